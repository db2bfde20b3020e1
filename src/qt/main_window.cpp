// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/main_window.hpp"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <cmath>
#include <iterator>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "qt/serial_port.hpp"

namespace zmk7 {

namespace {

// With --trace, each text the address box takes, on the line trace's clock.
Q_LOGGING_CATEGORY(lcWindow, "zmk7.window", QtWarningMsg)

using layout::Align;
using layout::Face;
using layout::Kind;

constexpr int kPollIntervalMs = static_cast<int>(kPollInterval.count());
// Display boxes: 0xA8A571 in 0xBBGGRR, a grey teal.
constexpr Colour kDisplayBackground = 0xA8A571;
// The address box while its text is no crate address.
const QColor kInvalidAddress(255, 150, 150);
// The most characters the address box takes: a crate address is 0 to 255. The box shows no more than
// about five whole, and a longer text would show a part of what is read ("0000001", crate 1, showing
// "00000").
constexpr int kAddressLength = 3;

int Px(int twips) { return static_cast<int>(std::lround(twips / double(layout::kTwipsPerPixel))); }

QColor FromBgr(Colour colour) {
    return QColor(int(colour & 0xFFu), int((colour >> 8) & 0xFFu), int((colour >> 16) & 0xFFu));
}

// "MS Sans Serif" is seldom installed. Liberation Sans Narrow (Debian's fonts-liberation) has every
// Czech letter and digits narrow enough that " 722.76 W" and "999.9" fit the boxes drawn for them;
// DejaVu Sans Condensed, then DejaVu Sans, serve should it be missing.
QFont SansFont(qreal points, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans Narrow"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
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

QWidget* MakeFrame(const layout::Control& control, QWidget* parent) {
    return new FrameShape(QString::fromLatin1(control.caption), parent);
}

QWidget* MakeLabel(const layout::Control& control, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(control.caption), parent);
    label->setAlignment(AlignmentFor(control.align) | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

QWidget* MakeLamp(const layout::Control& control, QWidget* parent) {
    auto* lamp = new LampShape(parent);
    lamp->SetFill(FromBgr(control.fill));
    return lamp;
}

QWidget* MakeTextBox(const layout::Control& control, QWidget* parent) { return MakeBox(control, parent, nullptr); }

QWidget* MakeDisplayBox(const layout::Control& control, QWidget* parent) {
    const QColor teal = FromBgr(kDisplayBackground);
    return MakeBox(control, parent, &teal);
}

QWidget* MakeMenuBox(const layout::Control& control, QWidget* parent) {
    const QColor menu = QApplication::palette("QMenu").color(QPalette::Window);
    return MakeBox(control, parent, &menu);
}

QWidget* MakeButton(const layout::Control& control, QWidget* parent) {
    return new QPushButton(QString::fromLatin1(control.caption), parent);
}

QWidget* MakeToggle(const layout::Control& control, QWidget* parent) {
    auto* toggle = new QPushButton(QString::fromLatin1(control.caption), parent);
    toggle->setCheckable(true);
    return toggle;
}

QWidget* MakeComboBox(const layout::Control& control, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    // The operator's typing is the address as it stands: it neither joins the list nor completes.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    combo->lineEdit()->setMaxLength(kAddressLength);
    combo->setEditText(QString::fromLatin1(control.caption));
    return combo;
}

QWidget* MakeLine(const layout::Control& control, QWidget* parent) {
    return new LineShape(QPoint(Px(control.left), Px(control.top)), QPoint(Px(control.width), Px(control.height)),
                         parent);
}

struct KindRow {
    QWidget* (*make)(const layout::Control&, QWidget*);
    bool tab_stop;  // the operator reaches it with Tab; boxes the panel writes take the mouse only
    bool backdrop;  // part of the window's empty area, where a right-click opens the context menu
};

// One row per kind of control, in the order of layout::Kind.
constexpr KindRow kKinds[] = {
    {MakeFrame, false, true},       {MakeLabel, false, true},    {MakeLamp, false, true},   {MakeTextBox, true, false},
    {MakeDisplayBox, false, false}, {MakeMenuBox, false, false}, {MakeButton, true, false}, {MakeToggle, true, false},
    {MakeComboBox, true, false},    {MakeLine, false, true},
};
static_assert(std::size(kKinds) == static_cast<std::size_t>(Kind::Line) + 1);

const KindRow& RowOf(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// The role's place in the controls' map: its kind, its value, the channel index.
std::tuple<std::size_t, int, int> KeyOf(const layout::Role& role, int channel) {
    const int value = std::visit(
        [](auto identifier) {
            if constexpr (std::is_enum_v<decltype(identifier)>)
                return static_cast<int>(identifier);
            else
                return 0;
        },
        role);
    return {role.index(), value, channel};
}

}  // namespace

ZMK7::ZMK7(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("ZMK7"));
    setWindowTitle(QString::fromLatin1(layout::kCaption));
    setFont(FontFor(Face::Window));
    setFixedSize(Px(layout::kClientWidth), Px(layout::kClientHeight));
    BuildControls();

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    // A coarse timer may fire up to 5% late; the poll rate is four a second.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kPollIntervalMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (events_ != nullptr) events_->Timer1_Timer();
    });
    timer_->start();
    loss_watch_ = std::make_unique<LossWatch>(*this);
}

// Qt does not report a window that another X client destroyed (a window manager's destroy, xdotool
// windowclose, xkill of the window): the X server's destroy notice for it is watched for here.
class ZMK7::LossWatch final : public QAbstractNativeEventFilter {
public:
    explicit LossWatch(ZMK7& window) : window_(window) { qApp->installNativeEventFilter(this); }
    ~LossWatch() override { qApp->removeNativeEventFilter(this); }
    LossWatch(const LossWatch&) = delete;
    LossWatch& operator=(const LossWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (!window_.testAttribute(Qt::WA_WState_Created) || destroyed->window != window_.winId()) return false;
        if (window_.events_ != nullptr) window_.events_->Form_Unload();
        return false;
    }

private:
    ZMK7& window_;
};

ZMK7::~ZMK7() = default;

void ZMK7::BuildControls() {
    QHash<QString, QWidget*> built;
    // Tab goes in reading order: channel 1 left to right, channels 2 and 3, then the crate's controls.
    std::map<std::tuple<int, int, std::size_t>, QWidget*> tab_chain;
    const std::span<const layout::Control> table = layout::WindowLayout();
    for (std::size_t row = 0; row < table.size(); ++row) {
        const layout::Control& control = table[row];
        const bool per_channel = PerChannel(control.name);
        const int copies = per_channel ? kChannels : 1;
        for (int channel = 0; channel < copies; ++channel) {
            const QString container = ForChannel(control.container, channel);
            QWidget* parent = container.isEmpty() ? this : built.value(container);
            if (parent == nullptr) throw std::logic_error("container listed after its contents");
            QWidget* widget = RowOf(control.kind).make(control, parent);
            if (RowOf(control.kind).tab_stop)
                tab_chain.emplace(std::tuple{per_channel ? 0 : 1, channel, row}, widget);
            else if (widget->focusPolicy() != Qt::NoFocus)
                widget->setFocusPolicy(Qt::ClickFocus);
            widget->setObjectName(ForChannel(control.name, channel));
            // Each control has its own font: a channel frame's bold caption font stays its own.
            widget->setFont(FontFor(control.face));
            if (control.kind != Kind::Line)
                widget->setGeometry(Px(control.left), Px(control.top), Px(control.width), Px(control.height));
            built.insert(widget->objectName(), widget);
            if (RowOf(control.kind).backdrop) backdrop_.insert(widget);
            if (std::holds_alternative<std::monostate>(control.role)) continue;
            controls_.emplace(KeyOf(control.role, channel), widget);
            if (const auto* button = std::get_if<Button>(&control.role)) {
                connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, this,
                        [this, which = *button, channel] {
                            if (events_ != nullptr) events_->Click(which, channel, CommandSource::Button);
                        });
            }
        }
    }
    // The status echo is the panel's to write, like the display boxes.
    QLineEdit* status_echo = Find(Box::Text3);
    status_echo->setReadOnly(true);
    status_echo->setFocusPolicy(Qt::ClickFocus);
    connect(AddressBox()->lineEdit(), &QLineEdit::textChanged, this, [this] { TraceAddress(); });
    QWidget* previous = nullptr;
    for (const auto& [place, widget] : tab_chain) {
        if (widget == status_echo) continue;
        if (previous != nullptr) setTabOrder(previous, widget);
        previous = widget;
    }

    for (const layout::Shortcut& shortcut : layout::Shortcuts()) {
        const QKeySequence keys(QString::fromLatin1(shortcut.keys));
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this, which = shortcut.button] {
            if (events_ != nullptr) events_->Click(which, 0, CommandSource::Shortcut);
        });
        QPushButton* button = Find(shortcut.button);
        button->setToolTip(button->text() + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                           QStringLiteral(")"));
    }
}

QWidget* ZMK7::Control(const layout::Role& role, int channel) const {
    const auto found = controls_.find(KeyOf(role, channel));
    if (found == controls_.end()) throw std::out_of_range("no such control on the window");
    return found->second;
}

template <typename Widget>
Widget* ZMK7::ControlAs(const layout::Role& role, int channel) const {
    return static_cast<Widget*>(Control(role, channel));
}

QLineEdit* ZMK7::Find(Box box, int channel) const {
    // The single boxes answer to any channel index.
    return ControlAs<QLineEdit>(box, box == Box::Text1 || box == Box::Text3 ? 0 : channel);
}

QLineEdit* ZMK7::Find(Entry entry, int channel) const {
    return ControlAs<QLineEdit>(entry, entry == Entry::Low200 || entry == Entry::High200 ? 0 : channel);
}

LampShape* ZMK7::Find(Lamp lamp) const { return ControlAs<LampShape>(lamp, 0); }

QPushButton* ZMK7::Find(Button button, int channel) const { return ControlAs<QPushButton>(button, channel); }

QPushButton* ZMK7::StartToggle() const { return ControlAs<QPushButton>(Input::chkStart, 0); }

QComboBox* ZMK7::AddressBox() const { return ControlAs<QComboBox>(Input::AdrCrateCom, 0); }

void ZMK7::Load() {
    if (const QScreen* on = screen(); on != nullptr)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), on->availableGeometry()));
    show();
    TraceAddress();
    if (events_ != nullptr) events_->Form_Load();
}

void ZMK7::contextMenuEvent(QContextMenuEvent* event) {
    // A button passes a right-click on to the window; it is no empty area. The Menu key opens it anywhere.
    const QWidget* under = childAt(event->pos());
    if (menu_.empty() ||
        (event->reason() == QContextMenuEvent::Mouse && under != nullptr && !backdrop_.contains(under))) {
        event->ignore();
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& row : menu_) {
        if (row.action)
            menu->addAction(row.text, this, row.action);
        else
            menu->addAction(row.text)->setEnabled(false);
    }
    menu->popup(event->globalPos());
    event->accept();
}

void ZMK7::closeEvent(QCloseEvent* event) {
    if (events_ != nullptr) events_->Form_Unload();
    event->accept();
}

void ZMK7::SetText(Box box, int channel, std::string_view text) {
    QLineEdit* shown = Find(box, channel);
    const QString written = QString::fromLatin1(text.data(), qsizetype(text.size()));
    // A reading that holds steady comes back every poll; writing it again lays out and repaints the box.
    if (shown->text() == written) return;
    shown->setText(written);
    // A text wider than its box must show its first characters: "105.923 W" cut to "05.923 W" misleads.
    shown->setCursorPosition(0);
}

std::string ZMK7::EntryText(Entry entry, int channel) const {
    return Find(entry, channel)->text().toLatin1().toStdString();
}

std::string ZMK7::AddressText() const { return AddressBox()->currentText().toLatin1().toStdString(); }

void ZMK7::TraceAddress() const {
    if (!lcWindow().isDebugEnabled()) return;
    qCDebug(lcWindow, "%.6f address box \"%s\"", TraceSeconds(), VisibleCharacters(AddressText()).c_str());
}

void ZMK7::AppendAddress(std::string_view entry) {
    QComboBox* combo = AddressBox();
    // The first entry of an empty list would become the selection and replace the box's text.
    const QString text = combo->currentText();
    const int selected = combo->currentIndex();
    combo->addItem(QString::fromLatin1(entry.data(), qsizetype(entry.size())));
    if (combo->currentIndex() != selected) {
        combo->setCurrentIndex(selected);
        combo->setEditText(text);
    }
}

void ZMK7::ChooseAddress(int address) { AddressBox()->setEditText(QString::number(address)); }

void ZMK7::ShowAddressValid(bool valid) {
    QComboBox* combo = AddressBox();
    if (valid) {
        combo->setPalette(QPalette());
        return;
    }
    QPalette palette = combo->palette();
    palette.setColor(QPalette::Base, kInvalidAddress);
    combo->setPalette(palette);
}

int ZMK7::StartState() const { return StartToggle()->isChecked() ? 1 : 0; }

void ZMK7::SetLampColour(Lamp lamp, Colour colour) { Find(lamp)->SetFill(FromBgr(colour)); }

void ZMK7::SetTimerEnabled(bool enabled) {
    if (enabled)
        timer_->start();
    else
        timer_->stop();
}

}  // namespace zmk7
