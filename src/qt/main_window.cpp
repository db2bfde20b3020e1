#include "qt/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "logic/window/window_layout.hpp"

namespace zmk7 {

namespace {

using layout::Align;
using layout::Face;
using layout::Kind;

constexpr int kPollIntervalMs = 250;
// Display boxes: 0xA8A571 in 0xBBGGRR, a grey teal.
constexpr Colour kDisplayBackground = 0xA8A571;
// The address box while its text is no crate address.
const QColor kInvalidAddress(255, 150, 150);

int Px(int twips) { return static_cast<int>(std::lround(twips / double(layout::kTwipsPerPixel))); }

QColor FromBgr(Colour colour) {
    return QColor(int(colour & 0xFFu), int((colour >> 8) & 0xFFu), int((colour >> 16) & 0xFFu));
}

// "MS Sans Serif" is seldom installed. DejaVu Sans has every Czech letter; its condensed cut, where
// installed, is as narrow as the original, so captions fit the boxes drawn for them.
QFont SansFont(qreal points, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont FontFor(Face face) {
    switch (face) {
    case Face::Channel: return SansFont(8.25, true);
    case Face::Display: return SansFont(9.75, true);
    case Face::Window: break;
    }
    return SansFont(8.25, false);
}

Qt::Alignment AlignmentFor(Align align) {
    switch (align) {
    case Align::Centre: return Qt::AlignHCenter;
    case Align::Right: return Qt::AlignRight;
    case Align::Left: break;
    }
    return Qt::AlignLeft;
}

// "Name(i)" stands for each channel's "Name(0)", "Name(1)", "Name(2)".
bool PerChannel(const char* name) { return QLatin1String(name).endsWith(QLatin1String("(i)")); }

QString ForChannel(const char* name, int channel) {
    QString text = QString::fromLatin1(name);
    if (text.endsWith(QLatin1String("(i)"))) text.replace(text.size() - 2, 1, QString::number(channel));
    return text;
}

// A flat sunken panel: the default style's rounded, shaded frame made repainting the boxes, which change
// with every exchange, the larger part of what polling costs. It paints every pixel of the box, so the
// window behind need not be repainted with it.
QStyle* BoxStyle() {
    static QStyle* const style = [] {
        QStyle* plain = QStyleFactory::create(QStringLiteral("Windows"));
        if (plain != nullptr) plain->setParent(qApp);
        return plain;
    }();
    return style;
}

QLineEdit* MakeBox(const layout::Control& control, QWidget* parent, const QColor* background) {
    auto* box = new QLineEdit(QString::fromLatin1(control.caption), parent);
    if (QStyle* style = BoxStyle()) {
        box->setStyle(style);
        box->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    box->setAlignment(AlignmentFor(control.align) | Qt::AlignVCenter);
    if (background != nullptr) {
        box->setReadOnly(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, *background);
        box->setPalette(palette);
    }
    return box;
}

QWidget* MakeControl(const layout::Control& control, QWidget* parent) {
    const QString caption = QString::fromLatin1(control.caption);
    switch (control.kind) {
    case Kind::Frame: return new FrameShape(caption, parent);
    case Kind::Label: {
        auto* label = new QLabel(caption, parent);
        label->setAlignment(AlignmentFor(control.align) | Qt::AlignTop);
        label->setWordWrap(true);
        return label;
    }
    case Kind::Lamp: {
        auto* lamp = new LampShape(parent);
        lamp->SetFill(FromBgr(control.fill));
        return lamp;
    }
    case Kind::TextBox: return MakeBox(control, parent, nullptr);
    case Kind::DisplayBox: {
        const QColor teal = FromBgr(kDisplayBackground);
        return MakeBox(control, parent, &teal);
    }
    case Kind::MenuBox: {
        const QColor menu = QApplication::palette("QMenu").color(QPalette::Window);
        return MakeBox(control, parent, &menu);
    }
    case Kind::Button: return new QPushButton(caption, parent);
    case Kind::Toggle: {
        auto* toggle = new QPushButton(caption, parent);
        toggle->setCheckable(true);
        return toggle;
    }
    case Kind::ComboBox: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // The operator's typing is the address as it stands: it neither joins the list nor completes.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setEditText(caption);
        return combo;
    }
    case Kind::Line:
        return new LineShape(QPoint(Px(control.left), Px(control.top)), QPoint(Px(control.width), Px(control.height)),
                             parent);
    }
    throw std::logic_error("unknown kind of control");
}

// Escape and the title bar's close would pick Abort and end the program; the operator must choose.
class RequireChoice : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void EndProcessNow() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

ZMK7::ZMK7(Ender end_program, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      end_program_(std::move(end_program)) {
    setObjectName(QStringLiteral("ZMK7"));
    setWindowTitle(QString::fromLatin1(layout::kCaption));
    setFont(FontFor(Face::Window));
    setFixedSize(Px(layout::kClientWidth), Px(layout::kClientHeight));
    BuildControls();
    FindControls();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // A coarse timer may fire up to 5% late; the poll rate is four a second.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kPollIntervalMs);
    ConnectEvents();
    Timer1->start();

    wake_ = new QTimer(this);
    wake_->setSingleShot(true);
    wake_->setTimerType(Qt::PreciseTimer);
}

ZMK7::~ZMK7() = default;

void ZMK7::BuildControls() {
    QHash<QString, QWidget*> built;
    for (const layout::Control& control : layout::WindowLayout()) {
        const int copies = PerChannel(control.name) ? kChannels : 1;
        for (int channel = 0; channel < copies; ++channel) {
            const QString container = ForChannel(control.container, channel);
            QWidget* parent = container.isEmpty() ? this : built.value(container);
            if (parent == nullptr) throw std::logic_error("container listed after its contents");
            QWidget* widget = MakeControl(control, parent);
            widget->setObjectName(ForChannel(control.name, channel));
            // Each control has its own font: a channel frame's bold caption font stays its own.
            widget->setFont(FontFor(control.face));
            if (control.kind != Kind::Line)
                widget->setGeometry(Px(control.left), Px(control.top), Px(control.width), Px(control.height));
            built.insert(widget->objectName(), widget);
        }
    }
}

template <typename Widget>
Widget* ZMK7::Control(const QString& name) const {
    auto* widget = findChild<Widget*>(name);
    if (widget == nullptr) throw std::logic_error("no control " + name.toStdString());
    return widget;
}

void ZMK7::FindControls() {
    chkStart = Control<QPushButton>(QStringLiteral("chkStart"));
    Command1 = Control<QPushButton>(QStringLiteral("Command1"));
    Command2 = Control<QPushButton>(QStringLiteral("Command2"));
    Command3 = Control<QPushButton>(QStringLiteral("Command3"));
    Command4 = Control<QPushButton>(QStringLiteral("Command4"));
    Command5 = Control<QPushButton>(QStringLiteral("Command5"));
    Command6 = Control<QPushButton>(QStringLiteral("Command6"));
    for (int i = 0; i < kChannels; ++i) {
        const QString index = QStringLiteral("(%1)").arg(i);
        cmdOn[i] = Control<QPushButton>(QStringLiteral("cmdOn") + index);
        cmdOff[i] = Control<QPushButton>(QStringLiteral("cmdOff") + index);
        cmdMan[i] = Control<QPushButton>(QStringLiteral("cmdMan") + index);
        cmdAut[i] = Control<QPushButton>(QStringLiteral("cmdAut") + index);
        cmdVset[i] = Control<QPushButton>(QStringLiteral("cmdVset") + index);
        cmdSense[i] = Control<QPushButton>(QStringLiteral("cmdSense") + index);
        DispVoltage[i] = Control<QLineEdit>(QStringLiteral("DispVoltage") + index);
        DispSense[i] = Control<QLineEdit>(QStringLiteral("DispSense") + index);
        DispCurrent[i] = Control<QLineEdit>(QStringLiteral("DispCurrent") + index);
        DispPower[i] = Control<QLineEdit>(QStringLiteral("DispPower") + index);
        DispStatus[i] = Control<QLineEdit>(QStringLiteral("DispStatus") + index);
        txtVset[i] = Control<QLineEdit>(QStringLiteral("txtVset") + index);
        LowSense[i] = Control<QLineEdit>(QStringLiteral("LowSense") + index);
        HighSense[i] = Control<QLineEdit>(QStringLiteral("HighSense") + index);
    }
    Low200 = Control<QLineEdit>(QStringLiteral("Low200"));
    High200 = Control<QLineEdit>(QStringLiteral("High200"));
    Text1 = Control<QLineEdit>(QStringLiteral("Text1"));
    Text2 = Control<QLineEdit>(QStringLiteral("Text2"));
    Text3 = Control<QLineEdit>(QStringLiteral("Text3"));
    // The status echo is the panel's to write, like the display boxes.
    Text3->setReadOnly(true);
    AdrCrateCom = Control<QComboBox>(QStringLiteral("AdrCrateCom"));
    LEDready = Control<LampShape>(QStringLiteral("LEDready"));
    LEDsdown = Control<LampShape>(QStringLiteral("LEDsdown"));
    LEDremote = Control<LampShape>(QStringLiteral("LEDremote"));
    LEDinterlock = Control<LampShape>(QStringLiteral("LEDinterlock"));
    LEDBypass = Control<LampShape>(QStringLiteral("LEDBypass"));
}

void ZMK7::ConnectEvents() {
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (events_ != nullptr) events_->Timer1_Timer();
    });
    const auto forward = [this](QPushButton* button, Button which, int index) {
        connect(button, &QPushButton::clicked, this, [this, which, index] {
            if (events_ != nullptr) events_->Click(which, index);
        });
    };
    forward(Command1, Button::Command1, 0);
    forward(Command2, Button::Command2, 0);
    forward(Command3, Button::Command3, 0);
    forward(Command4, Button::Command4, 0);
    forward(Command5, Button::Command5, 0);
    forward(Command6, Button::Command6, 0);
    for (int i = 0; i < kChannels; ++i) {
        forward(cmdOn[i], Button::cmdOn, i);
        forward(cmdOff[i], Button::cmdOff, i);
        forward(cmdMan[i], Button::cmdMan, i);
        forward(cmdAut[i], Button::cmdAut, i);
        forward(cmdVset[i], Button::cmdVset, i);
        forward(cmdSense[i], Button::cmdSense, i);
    }
}

void ZMK7::Load() {
    if (const QScreen* on = screen(); on != nullptr)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), on->availableGeometry()));
    show();
    if (events_ != nullptr) events_->Form_Load();
}

void ZMK7::closeEvent(QCloseEvent* event) {
    if (events_ != nullptr) events_->Form_Unload();
    event->accept();
}

QLineEdit* ZMK7::BoxFor(Box box, int channel) const {
    switch (box) {
    case Box::Text1: return Text1;
    case Box::Text3: return Text3;
    case Box::DispVoltage: return DispVoltage.at(channel);
    case Box::DispSense: return DispSense.at(channel);
    case Box::DispCurrent: return DispCurrent.at(channel);
    case Box::DispPower: return DispPower.at(channel);
    case Box::DispStatus: return DispStatus.at(channel);
    }
    throw std::logic_error("unknown box");
}

QLineEdit* ZMK7::EntryFor(Entry entry, int channel) const {
    switch (entry) {
    case Entry::txtVset: return txtVset.at(channel);
    case Entry::LowSense: return LowSense.at(channel);
    case Entry::HighSense: return HighSense.at(channel);
    case Entry::Low200: return Low200;
    case Entry::High200: return High200;
    }
    throw std::logic_error("unknown entry box");
}

LampShape* ZMK7::LampFor(Lamp lamp) const {
    switch (lamp) {
    case Lamp::LEDready: return LEDready;
    case Lamp::LEDsdown: return LEDsdown;
    case Lamp::LEDremote: return LEDremote;
    case Lamp::LEDinterlock: return LEDinterlock;
    case Lamp::LEDBypass: return LEDBypass;
    }
    throw std::logic_error("unknown lamp");
}

void ZMK7::SetText(Box box, int channel, std::string_view text) {
    QLineEdit* shown = BoxFor(box, channel);
    const QString written = QString::fromLatin1(text.data(), qsizetype(text.size()));
    // A reading that holds steady comes back every poll; writing it again lays out and repaints the box.
    if (shown->text() == written) return;
    shown->setText(written);
    // A text wider than its box must show its first characters: "105.923 W" cut to "05.923 W" misleads.
    shown->setCursorPosition(0);
}

std::string ZMK7::EntryText(Entry entry, int channel) const {
    return EntryFor(entry, channel)->text().toLatin1().toStdString();
}

std::string ZMK7::AddressText() const { return AdrCrateCom->currentText().toLatin1().toStdString(); }

void ZMK7::AppendAddress(std::string_view entry) {
    // The first entry of an empty list would become the selection and replace the box's text.
    const QString text = AdrCrateCom->currentText();
    const int selected = AdrCrateCom->currentIndex();
    AdrCrateCom->addItem(QString::fromLatin1(entry.data(), qsizetype(entry.size())));
    if (AdrCrateCom->currentIndex() != selected) {
        AdrCrateCom->setCurrentIndex(selected);
        AdrCrateCom->setEditText(text);
    }
}

void ZMK7::ShowAddressValid(bool valid) {
    if (valid) {
        AdrCrateCom->setPalette(QPalette());
        return;
    }
    QPalette palette = AdrCrateCom->palette();
    palette.setColor(QPalette::Base, kInvalidAddress);
    AdrCrateCom->setPalette(palette);
}

int ZMK7::StartState() const { return chkStart->isChecked() ? 1 : 0; }

void ZMK7::SetLampColour(Lamp lamp, Colour colour) { LampFor(lamp)->SetFill(FromBgr(colour)); }

void ZMK7::SetTimerEnabled(bool enabled) {
    if (enabled)
        Timer1->start();
    else
        Timer1->stop();
}

MessageChoice ZMK7::MessageBox(std::string_view text, std::string_view title, MessageButtons buttons) {
    const bool choose = buttons == MessageButtons::AbortRetryIgnore;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(title.data(), qsizetype(title.size())),
                    QString::fromUtf8(text.data(), qsizetype(text.size())),
                    choose ? QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore : QMessageBox::Ok, this);
    box.setDefaultButton(choose ? QMessageBox::Abort : QMessageBox::Ok);
    RequireChoice require_choice;
    if (choose) box.installEventFilter(&require_choice);
    switch (box.exec()) {
    case QMessageBox::Abort: return MessageChoice::Abort;
    case QMessageBox::Retry: return MessageChoice::Retry;
    case QMessageBox::Ignore: return MessageChoice::Ignore;
    default: break;
    }
    return MessageChoice::Ok;
}

void ChooseEventLoop() {
    // Qt's own dispatcher wakes for each received character with less work than GLib's, and nothing
    // the panel uses needs GLib's.
    qputenv("QT_NO_GLIB", "1");
}

void ZMK7::PumpEvents() { QCoreApplication::processEvents(); }

void ZMK7::WaitEvents(Instant deadline) {
    const Instant now = Now();
    if (now >= deadline) {
        QCoreApplication::processEvents();
        return;
    }
    // A wake-up already set for no later than this deadline serves it: a reply's wait moves its deadline
    // on with every character, and setting a new timer for each would cost more than the wait itself.
    if (!wake_->isActive() || wake_at_ > deadline) {
        // Rounded up: the wake-up comes no earlier than the deadline it is set for.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        wake_->start(wait);
        wake_at_ = now + wait;
    }
    // Sleeps until something is handled: the wake-up, a click, or the port's notice of a character.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ZMK7::Hold(Instant deadline) { std::this_thread::sleep_until(deadline); }

Instant ZMK7::Now() const { return Clock::now(); }

void ZMK7::EndProgram() {
    // A clean-up that fails must not keep the program alive: the operator asked for the end.
    try {
        if (end_program_) end_program_();
    } catch (const std::exception&) {
    }
    EndProcessNow();
}

}  // namespace zmk7
