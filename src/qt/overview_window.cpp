// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/overview_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "crate/texts.hpp"
#include "crate/values.hpp"
#include "ramp/ramp_step.hpp"
#include "window/window_layout.hpp"

namespace zmk7 {

namespace {

using namespace std::chrono_literals;

// Grey for everything normal, colour only for alarms: the high-performance HMI's palette.
const QColor kWindowGrey(0xc8, 0xc8, 0xc8);
const QColor kTileGrey(0xe2, 0xe2, 0xe2);
const QColor kEdgeGrey(0x96, 0x96, 0x96);
const QColor kRuleGrey(0xb8, 0xb8, 0xb8);
const QColor kText(0x1c, 0x1c, 0x1c);
const QColor kOldText(0x80, 0x80, 0x80);    // values that are not this moment's
const QColor kFaintText(0x9c, 0x9c, 0x9c);  // a lamp that is dark
const QColor kMark(0x34, 0x34, 0x34);       // "HV on", lit lamps' frames
const QColor kRed(0xc8, 0x00, 0x00);
const QColor kAmber(0xf0, 0xb0, 0x00);
const QColor kRefusalText(0xa0, 0x00, 0x00);

constexpr int kMargin = 14;
constexpr int kTileGap = 10;
constexpr int kLampsTop = 52;
constexpr int kRuleY = 86;
constexpr int kChannelsTop = 92;
constexpr int kChannelHeight = 84;
constexpr int kNumbersLeft = 140;
constexpr int kTickSize = 20;
constexpr int kLabelLeft = kMargin + kTickSize + 4;  // the channel's label, after its tick
constexpr int kPolicyLineTop = 64;                   // within a channel's row: the rates, the ramp, the latch
constexpr int kPolicyLineHeight = 18;

QFont Sans(int pixels, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

Severity Worse(Severity a, Severity b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

QColor AlarmColour(Severity alarm) { return alarm == Severity::High ? kRed : kAmber; }

QString AgeText(Duration age) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    if (seconds < 1) return QStringLiteral("just now");
    if (seconds < 120) return QStringLiteral("%1 s ago").arg(seconds);
    if (seconds < 120 * 60) return QStringLiteral("%1 min ago").arg(seconds / 60);
    return QStringLiteral("%1 h ago").arg(seconds / 3600);
}

// The crate sends tenths of a volt and hundredths of an ampere: so many decimals, always.
QString Volts(const std::optional<double>& volts) {
    return volts ? QString::number(*volts, 'f', 1) + QStringLiteral(" V") : QStringLiteral("--");
}
QString Amperes(const std::optional<double>& amperes) {
    return amperes ? QString::number(*amperes, 'f', 2) + QStringLiteral(" A") : QStringLiteral("--");
}

enum class ChipStyle { Alarm, Lit, HvOn, Outline };

// A word in a box at `left`, vertically centred on the band from `top`, `height` high; its width.
int DrawChip(QPainter& painter, int left, int top, int height, const QString& text, const QFont& font, ChipStyle style,
             Severity alarm = Severity::None) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text) + 12;
    const QRect box(left, top, width, height);
    QColor fill = kTileGrey, edge = kMark, ink = kText;
    switch (style) {
    case ChipStyle::Alarm:
        fill = AlarmColour(alarm);
        edge = fill;
        ink = alarm == Severity::High ? Qt::white : kText;
        break;
    case ChipStyle::Lit: break;
    case ChipStyle::HvOn:
        fill = kMark;
        ink = Qt::white;
        break;
    case ChipStyle::Outline:
        edge = kOldText;
        ink = kOldText;
        break;
    }
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(ink);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, text);
    return width;
}

}  // namespace

// --- the tile ---

OverviewTile::OverviewTile(int address, Actions actions, QWidget* parent)
    : QWidget(parent), address_(address), actions_(std::move(actions)), choose_later_(new QTimer(this)) {
    setObjectName(QStringLiteral("crate%1").arg(address));
    choose_later_->setSingleShot(true);
    connect(choose_later_, &QTimer::timeout, this, [this] {
        if (actions_.choose) actions_.choose(address_);
    });
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click: crate %1 in the main window (MAIN marks the one it shows). Double-click the "
                              "title or a channel: name it. Right-click: a channel's settings.")
                   .arg(address));
    for (int channel = 0; channel < kChannels; ++channel) {
        auto* tick = new QCheckBox(this);
        tick->setObjectName(QStringLiteral("tick%1").arg(channel + 1));
        tick->setToolTip(QStringLiteral("Tick channel %1 of crate %2 to ramp it with the others ticked")
                             .arg(channel + 1)
                             .arg(address));
        tick->setAccessibleName(QStringLiteral("Ramp channel %1 of crate %2 together").arg(channel + 1).arg(address));
        tick->setCursor(Qt::ArrowCursor);
        tick->setGeometry(kMargin, kChannelsTop + channel * kChannelHeight + 6, kTickSize, kTickSize);
        ticks_[channel] = tick;
    }
    look_.address = address;
}

void OverviewTile::SetLook(TileLook look) {
    if (look == look_) return;
    look_ = std::move(look);
    update();
}

int OverviewTile::ChannelAt(int y) {
    if (y < kChannelsTop) return -1;
    return std::min((y - kChannelsTop) / kChannelHeight, kChannels - 1);
}

void OverviewTile::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    const TileLook& look = look_;
    const QRect whole = rect();
    const int right = whole.width() - kMargin;
    const QColor values = look.current ? kText : kOldText;

    // The border says the worst alarm; a normal tile has a thin grey one.
    painter.fillRect(whole, kTileGrey);
    if (look.alarm == Severity::None) {
        painter.setPen(QPen(kEdgeGrey, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(whole.adjusted(0, 0, -1, -1));
    } else {
        const int edge = 6;
        painter.setPen(QPen(AlarmColour(look.alarm), edge, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(whole.adjusted(edge / 2, edge / 2, -edge / 2 - 1, -edge / 2 - 1));
    }

    // Title: the address and the name at the left, the condition and the age at the right.
    const QFont title_font = Sans(24, true);
    const QFont name_font = Sans(20, false);
    const QFont age_font = Sans(15, false);
    const QFont chip_font = Sans(14, true);
    const QRect title_band(kMargin, 10, whole.width() - 2 * kMargin, 36);
    painter.setFont(age_font);
    painter.setPen(look.current ? kText : kOldText);
    const int age_width = QFontMetrics(age_font).horizontalAdvance(look.age);
    painter.drawText(title_band, Qt::AlignRight | Qt::AlignVCenter, look.age);
    int title_right = right - age_width - 10;
    if (!look.condition.isEmpty()) {
        const int chip_width = QFontMetrics(chip_font).horizontalAdvance(look.condition) + 12;
        title_right -= chip_width;
        DrawChip(painter, title_right, title_band.top() + 5, 26, look.condition, chip_font,
                 look.condition_alarm == Severity::None ? ChipStyle::Outline : ChipStyle::Alarm, look.condition_alarm);
        title_right -= 10;
    }
    if (look.unacknowledged > 0) {
        const QString mark = QStringLiteral("ALARM %1").arg(look.unacknowledged);
        title_right -= QFontMetrics(chip_font).horizontalAdvance(mark) + 12;
        DrawChip(painter, title_right, title_band.top() + 5, 26, mark, chip_font, ChipStyle::Alarm, Severity::High);
        title_right -= 10;
    }
    painter.setFont(title_font);
    painter.setPen(kText);
    int left = kMargin + QFontMetrics(title_font).horizontalAdvance(look.title) + 12;
    painter.drawText(title_band, Qt::AlignLeft | Qt::AlignVCenter, look.title);
    if (look.main)
        left +=
            DrawChip(painter, left, title_band.top() + 5, 26, QStringLiteral("MAIN"), chip_font, ChipStyle::HvOn) + 10;
    if (!look.name.isEmpty()) {
        painter.setPen(kText);
        const QString name = QFontMetrics(name_font).elidedText(look.name, Qt::ElideRight, title_right - left);
        painter.setFont(name_font);
        painter.drawText(QRect(left, title_band.top(), title_right - left, title_band.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
    }

    // Lamps: a lit one framed, SHUTDOWN and INTERLOCK lit in amber; a dark one in faint grey.
    int x = kMargin;
    for (const TileLook::Lamp& lamp : look.lamps) {
        if (lamp.lit) {
            x += DrawChip(painter, x, kLampsTop, 26, lamp.word, chip_font,
                          lamp.alarm == Severity::None ? ChipStyle::Lit : ChipStyle::Alarm, lamp.alarm);
        } else {
            const int width = QFontMetrics(chip_font).horizontalAdvance(lamp.word) + 12;
            painter.setFont(chip_font);
            painter.setPen(kFaintText);
            painter.drawText(QRect(x, kLampsTop, width, 26), Qt::AlignCenter, lamp.word);
            x += width;
        }
        x += 6;
    }
    painter.setPen(QPen(kRuleGrey, 1));
    painter.drawLine(kMargin, kRuleY, right, kRuleY);

    // Channels: the label and name at the left, the output large, the status below it.
    const QFont label_font = Sans(18, true);
    const QFont channel_name_font = Sans(14, false);
    const QFont volts_font = Sans(32, true);
    const QFont amperes_font = Sans(24, false);
    const QFont status_font = Sans(15, false);
    const QFont policy_font = Sans(14, false);
    const QFont latch_font = Sans(13, true);
    const int volts_width = QFontMetrics(volts_font).horizontalAdvance(QStringLiteral("-8888.8 V"));
    const int amperes_width = QFontMetrics(amperes_font).horizontalAdvance(QStringLiteral("88.88 A"));
    for (int channel = 0; channel < kChannels; ++channel) {
        const TileLook::Channel& row = look.channels[channel];
        const int top = kChannelsTop + channel * kChannelHeight;
        if (channel > 0) {
            painter.setPen(QPen(kRuleGrey, 1));
            painter.drawLine(kMargin, top, right, top);
        }
        painter.setPen(kText);
        painter.setFont(label_font);
        painter.drawText(QRect(kLabelLeft, top + 4, kNumbersLeft - kLabelLeft, 24), Qt::AlignLeft | Qt::AlignVCenter,
                         row.label);
        if (!row.name.isEmpty()) {
            painter.setFont(channel_name_font);
            const QString name =
                QFontMetrics(channel_name_font).elidedText(row.name, Qt::ElideRight, kNumbersLeft - kMargin - 6);
            painter.drawText(QRect(kMargin, top + 30, kNumbersLeft - kMargin - 6, 20), Qt::AlignLeft | Qt::AlignVCenter,
                             name);
        }
        const QRect numbers(kNumbersLeft, top + 2, volts_width, 40);
        if (row.offline) {
            painter.setFont(Sans(24, true));
            painter.setPen(kOldText);
            painter.drawText(numbers.adjusted(0, 0, amperes_width, 0), Qt::AlignLeft | Qt::AlignVCenter, row.voltage);
        } else {
            painter.setPen(values);
            painter.setFont(volts_font);
            painter.drawText(numbers, Qt::AlignRight | Qt::AlignVCenter, row.voltage);
            painter.setFont(amperes_font);
            painter.drawText(QRect(numbers.right() + 16, top + 2, amperes_width, 40), Qt::AlignRight | Qt::AlignVCenter,
                             row.current);
        }
        if (row.hv_on) {
            const QString mark = QStringLiteral("HV on");
            const int width = QFontMetrics(chip_font).horizontalAdvance(mark) + 12;
            DrawChip(painter, right - width, top + 9, 26, mark, chip_font, ChipStyle::HvOn);
        }
        if (!row.status.isEmpty()) {
            if (row.alarm != Severity::None) {
                DrawChip(painter, kNumbersLeft, top + 41, 22, row.status, Sans(15, true), ChipStyle::Alarm, row.alarm);
            } else {
                painter.setFont(status_font);
                painter.setPen(values);
                painter.drawText(QRect(kNumbersLeft, top + 41, right - kNumbersLeft, 22),
                                 Qt::AlignLeft | Qt::AlignVCenter, row.status);
            }
        }

        // At the left the latch, which stands out, or else the ramp under way; the rates at the right where
        // they fit beside it.
        const int policy_top = top + kPolicyLineTop;
        const int rates_width = row.rates.isEmpty() ? 0 : QFontMetrics(policy_font).horizontalAdvance(row.rates);
        int used = kMargin;
        if (!row.latch.isEmpty()) {
            const QString latch = QFontMetrics(latch_font).elidedText(row.latch, Qt::ElideRight, right - kMargin - 12);
            used += DrawChip(painter, kMargin, policy_top, kPolicyLineHeight, latch, latch_font, ChipStyle::Alarm,
                             Severity::Low);
        } else if (!row.ramp.isEmpty()) {
            const QString ramp = QFontMetrics(policy_font).elidedText(row.ramp, Qt::ElideRight, right - kMargin);
            painter.setFont(policy_font);
            painter.setPen(values);
            painter.drawText(QRect(kMargin, policy_top, right - kMargin, kPolicyLineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, ramp);
            used += QFontMetrics(policy_font).horizontalAdvance(ramp);
        }
        if (rates_width > 0 && used + 12 + rates_width <= right) {
            painter.setFont(policy_font);
            painter.setPen(kText);
            painter.drawText(QRect(right - rates_width, policy_top, rates_width, kPolicyLineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, row.rates);
        }
    }
}

void OverviewTile::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void OverviewTile::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) choose_later_->start(QApplication::doubleClickInterval());
    event->accept();
}

void OverviewTile::mouseDoubleClickEvent(QMouseEvent* event) {
    choose_later_->stop();
    if (event->button() == Qt::LeftButton && actions_.name)
        actions_.name(address_, ChannelAt(event->position().toPoint().y()));
    event->accept();
}

void OverviewTile::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("TileMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int address = address_;
    menu->addAction(QStringLiteral("Show in the main window"), this, [this, address] {
        if (actions_.choose) actions_.choose(address);
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Name crate %1...").arg(address), this, [this, address] {
        if (actions_.name) actions_.name(address, -1);
    });
    for (int channel = 0; channel < kChannels; ++channel) {
        menu->addAction(QStringLiteral("Name channel %1...").arg(channel + 1), this, [this, address, channel] {
            if (actions_.name) actions_.name(address, channel);
        });
    }
    menu->addSeparator();
    for (int channel = 0; channel < kChannels; ++channel) {
        QAction* settings =
            menu->addAction(QStringLiteral("Channel %1 settings...").arg(channel + 1), this, [this, address, channel] {
                if (actions_.settings) actions_.settings(address, channel);
            });
        settings->setEnabled(static_cast<bool>(actions_.settings));
    }
    // Not exec(): a menu held open must not hold up a tick that waits for the crate.
    menu->popup(event->globalPos());
    event->accept();
}

// --- the grid: as many columns of tiles as the width holds, each at least a tile's least width ---

class OverviewWindow::Grid : public QWidget {
public:
    explicit Grid(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("tiles"));
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, kWindowGrey);
        setPalette(palette);
        setMinimumWidth(OverviewTile::kMinWidth + 2 * kTileGap);
    }

    void SetTiles(std::vector<OverviewTile*> tiles) {
        tiles_ = std::move(tiles);
        Arrange();
    }

    int Columns() const { return std::max(1, (width() - kTileGap) / (OverviewTile::kMinWidth + kTileGap)); }

protected:
    void resizeEvent(QResizeEvent*) override { Arrange(); }

private:
    void Arrange() {
        const int columns = Columns();
        const int width = std::max(OverviewTile::kMinWidth, (this->width() - kTileGap - columns * kTileGap) / columns);
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            const int column = int(i) % columns, row = int(i) / columns;
            tiles_[i]->setGeometry(kTileGap + column * (width + kTileGap),
                                   kTileGap + row * (OverviewTile::kHeight + kTileGap), width, OverviewTile::kHeight);
            tiles_[i]->show();
        }
        const int rows = (int(tiles_.size()) + columns - 1) / columns;
        setMinimumHeight(kTileGap + rows * (OverviewTile::kHeight + kTileGap));
    }

    std::vector<OverviewTile*> tiles_;
};

// --- the name dialog: one at a time, beside the overview; it holds nothing up ---

class OverviewWindow::Namer : public QDialog {
public:
    explicit Namer(OverviewWindow& overview)
        : QDialog(&overview), overview_(overview), field_(new QLineEdit(this)), refusal_(new QLabel(this)) {
        setObjectName(QStringLiteral("NameDialog"));
        setWindowModality(Qt::NonModal);
        auto* layout = new QVBoxLayout(this);
        prompt_ = new QLabel(this);
        layout->addWidget(prompt_);
        field_->setObjectName(QStringLiteral("name"));
        field_->setMinimumWidth(320);
        layout->addWidget(field_);
        refusal_->setObjectName(QStringLiteral("refusal"));
        QPalette palette = refusal_->palette();
        palette.setColor(QPalette::WindowText, kRefusalText);
        refusal_->setPalette(palette);
        layout->addWidget(refusal_);
        layout->addWidget(new QLabel(
            QStringLiteral("Up to %1 characters; an empty name clears the one given.").arg(kLongestName), this));
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons_);
        connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(field_, &QLineEdit::textChanged, this, [this] { Check(); });
    }

    void Open(int address, int channel, const std::string& current) {
        address_ = address;
        channel_ = channel;
        if (channel < 0) {
            setWindowTitle(QStringLiteral("Name crate %1 - ZMK7").arg(address));
            prompt_->setText(QStringLiteral("Name of crate %1:").arg(address));
        } else {
            setWindowTitle(QStringLiteral("Name channel %1 of crate %2 - ZMK7").arg(channel + 1).arg(address));
            prompt_->setText(QStringLiteral("Name of channel %1 of crate %2:").arg(channel + 1).arg(address));
        }
        field_->setText(QString::fromStdString(current));
        field_->selectAll();
        Check();
        show();
        raise();
        activateWindow();
        field_->setFocus();
    }

    void accept() override {
        if (Check()) return;
        overview_.Named(address_, channel_, Text());
        QDialog::accept();
    }

private:
    std::string Text() const { return field_->text().trimmed().toStdString(); }

    // Shows why the text is no name, and keeps OK from taking it; true when refused.
    bool Check() {
        const std::optional<std::string> refusal = NameRefusal(Text());
        refusal_->setText(refusal ? QStringLiteral("Not taken: %1.").arg(QString::fromStdString(*refusal)) : QString());
        refusal_->setVisible(refusal.has_value());
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(!refusal);
        return refusal.has_value();
    }

    OverviewWindow& overview_;
    QLabel* prompt_ = nullptr;
    QLineEdit* field_;
    QLabel* refusal_;
    QDialogButtonBox* buttons_ = nullptr;
    int address_ = 0;
    int channel_ = -1;
};

// --- the window ---

OverviewWindow::OverviewWindow(CrateNames& names, double hv_on_threshold, std::function<Instant()> clock, Hooks hooks,
                               QWidget* parent)
    : QWidget(parent, Qt::Window),
      names_(names),
      hv_on_threshold_(hv_on_threshold),
      clock_(std::move(clock)),
      hooks_(std::move(hooks)),
      watch_field_(new QLineEdit(this)),
      apply_(new QPushButton(QStringLiteral("&Apply"), this)),
      all_off_(new QPushButton(QStringLiteral("ALL OFF"), this)),
      refusal_(new QLabel(this)),
      group_target_(new QLineEdit(this)),
      ramp_together_(new QPushButton(QStringLiteral("&Ramp together"), this)),
      group_count_(new QLabel(this)),
      group_refusal_(new QLabel(this)),
      scroll_(new QScrollArea(this)),
      grid_(new Grid(scroll_)),
      redraw_(new QTimer(this)) {
    setObjectName(QStringLiteral("OverviewWindow"));
    setWindowTitle(QStringLiteral("Overview - ZMK7"));
    resize(2 * OverviewTile::kMinWidth + 3 * kTileGap + 40, 2 * OverviewTile::kHeight + 3 * kTileGap + 110);

    auto* bar = new QHBoxLayout;
    auto* watch_label = new QLabel(QStringLiteral("&Watch:"), this);
    watch_label->setBuddy(watch_field_);
    watch_field_->setObjectName(QStringLiteral("watch"));
    watch_field_->setPlaceholderText(QStringLiteral("0,1,5"));
    watch_field_->setToolTip(
        QStringLiteral("The crates polled beside the one the address box names: addresses "
                       "0 to 255, separated by commas"));
    watch_field_->setMinimumWidth(240);
    apply_->setObjectName(QStringLiteral("apply"));
    refusal_->setObjectName(QStringLiteral("watchRefusal"));
    QPalette refusal_palette = refusal_->palette();
    refusal_palette.setColor(QPalette::WindowText, kRefusalText);
    refusal_->setPalette(refusal_palette);
    refusal_->hide();
    QFont bar_font = font();
    bar_font.setPixelSize(16);
    for (QWidget* widget : std::initializer_list<QWidget*>{watch_label, watch_field_, apply_, refusal_})
        widget->setFont(bar_font);
    bar->addWidget(watch_label);
    bar->addWidget(watch_field_);
    bar->addWidget(apply_);
    bar->addWidget(refusal_);
    bar->addStretch(1);
    // ALL OFF is within reach from every window of the panel, with the main window's shortcut too.
    all_off_->setObjectName(QStringLiteral("allOff"));
    all_off_->setToolTip(QStringLiteral("Switch every channel of every crate on the line off (Ctrl+Shift+A)"));
    QFont all_off_font = bar_font;
    all_off_font.setBold(true);
    all_off_->setFont(all_off_font);
    all_off_->setMinimumWidth(140);
    bar->addWidget(all_off_);
    connect(all_off_, &QPushButton::clicked, this, [this] {
        if (hooks_.all_off) hooks_.all_off(CommandSource::Button);
    });
    for (const layout::Shortcut& shortcut : layout::Shortcuts()) {
        if (shortcut.button != Button::Command2) continue;
        auto* key = new QShortcut(QKeySequence(QString::fromLatin1(shortcut.keys)), this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this] {
            if (hooks_.all_off) hooks_.all_off(CommandSource::Shortcut);
        });
    }
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyWatchText(watch_field_->text()); });
    connect(watch_field_, &QLineEdit::returnPressed, this, [this] { ApplyWatchText(watch_field_->text()); });

    scroll_->setObjectName(QStringLiteral("scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(grid_);

    // The group ramp: no dialog, so that ALL OFF above stays in reach.
    auto* group_bar = new QHBoxLayout;
    auto* target_label = new QLabel(QStringLiteral("Ramp the ticked channels &to:"), this);
    target_label->setBuddy(group_target_);
    group_target_->setObjectName(QStringLiteral("groupTarget"));
    group_target_->setPlaceholderText(QStringLiteral("800.0"));
    group_target_->setToolTip(
        QStringLiteral("The voltage every ticked channel ramps to at its own rates, all "
                       "arriving together: 0 to 999.9 V, a point or a comma before the tenths"));
    group_target_->setMaximumWidth(110);
    auto* volts_label = new QLabel(QStringLiteral("V"), this);
    ramp_together_->setObjectName(QStringLiteral("rampTogether"));
    ramp_together_->setToolTip(QStringLiteral("Ramp the channels ticked on the tiles to the target together"));
    group_count_->setObjectName(QStringLiteral("groupCount"));
    group_refusal_->setObjectName(QStringLiteral("groupRefusal"));
    group_refusal_->setPalette(refusal_palette);
    group_refusal_->hide();
    for (QWidget* widget : std::initializer_list<QWidget*>{target_label, group_target_, volts_label, ramp_together_,
                                                           group_count_, group_refusal_})
        widget->setFont(bar_font);
    group_bar->addWidget(target_label);
    group_bar->addWidget(group_target_);
    group_bar->addWidget(volts_label);
    group_bar->addWidget(ramp_together_);
    group_bar->addWidget(group_count_);
    group_bar->addWidget(group_refusal_, 1);
    // Only the button starts it: a Return typed into the field moves no high voltage.
    connect(ramp_together_, &QPushButton::clicked, this, [this] { RampTogether(); });
    CountTicked();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(scroll_, 1);
    layout->addLayout(group_bar);

    redraw_->setObjectName(QStringLiteral("redraw"));
    redraw_->setInterval(int(kRedrawInterval.count()));
    connect(redraw_, &QTimer::timeout, this, [this] { OnTimer(); });
}

OverviewWindow::~OverviewWindow() = default;

void OverviewWindow::Report(const Event& event) {
    // Cheap work only: the state kept, the redraw left to the timer.
    if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) {
        const int address = snapshot->state.address;
        states_[address] = snapshot->state;
        if (snapshot->shown && main_ != address) {
            main_ = address;
            Listed(address, event.monotonic);
            tiles_dirty_ = true;
        }
        dirty_ = true;
    } else if (const auto* switched = std::get_if<event::PollingSwitched>(&event.body)) {
        polling_ = switched->on;
        polling_since_ = event.monotonic;
        dirty_ = true;
    } else if (const auto* alarm_changed = std::get_if<event::AlarmChanged>(&event.body)) {
        // The alarm as it is now: counted while it waits for the operator.
        const Alarm& alarm = alarm_changed->alarm;
        if (!alarm.key.crate) return;
        std::set<AlarmKey>& waiting = unacknowledged_[*alarm.key.crate];
        if (alarm.Listed() && !alarm.acknowledged && !alarm.shelved)
            waiting.insert(alarm.key);
        else
            waiting.erase(alarm.key);
        if (waiting.empty()) unacknowledged_.erase(*alarm.key.crate);
        dirty_ = true;
    } else if (const auto* ramp_changed = std::get_if<event::RampChanged>(&event.body)) {
        const ramp::ChannelKey key{ramp_changed->crate, ramp_changed->channel};
        if (ramp_changed->what == event::RampChange::Reached || ramp_changed->what == event::RampChange::Cancelled) {
            ramps_.erase(key);
        } else {
            ramps_[key] =
                QString::fromStdString(ramp::RampingText(ramp_changed->target_tenths, ramp_changed->seconds_left));
        }
        dirty_ = true;
    } else if (const auto* latched = std::get_if<event::TripLatched>(&event.body)) {
        latches_[{latched->crate, latched->channel}] =
            QString::fromStdString(ramp::Fill(texts::kLatchedAfter.en, {FaultName(latched->fault), latched->action}));
        dirty_ = true;
    } else if (const auto* cleared = std::get_if<event::TripCleared>(&event.body)) {
        latches_.erase({cleared->crate, cleared->channel});
        dirty_ = true;
    } else if (const auto* changed = std::get_if<event::AddressChanged>(&event.body)) {
        if (changed->address != main_) {
            main_ = changed->address;
            if (main_) Listed(*main_, event.monotonic);
            tiles_dirty_ = true;
            dirty_ = true;
        }
    }
}

void OverviewWindow::Listed(int address, Instant since) {
    // A crate watched and named in the box counts from when it was first listed.
    if (std::find(watched_.begin(), watched_.end(), address) != watched_.end() && listed_since_.contains(address))
        return;
    listed_since_[address] = since;
}

void OverviewWindow::SetWatched(std::vector<int> crates) {
    std::sort(crates.begin(), crates.end());
    crates.erase(std::unique(crates.begin(), crates.end()), crates.end());
    const Instant now = clock_();
    for (const int address : crates) {
        if (std::find(watched_.begin(), watched_.end(), address) == watched_.end() && main_ != address)
            listed_since_[address] = now;
    }
    watched_ = std::move(crates);
    watch_field_->setText(QString::fromStdString(CrateListText(watched_)));
    tiles_dirty_ = true;
    dirty_ = true;
    if (isVisible()) Refresh();
}

void OverviewWindow::SetInterlockWhenSet(std::set<int> crates) { interlock_when_set_ = std::move(crates); }

void OverviewWindow::SetPolicy(int crate, int channel, const ramp::ChannelPolicy& policy) {
    policies_[{crate, channel}] = policy;
    dirty_ = true;
}

void OverviewWindow::SetMainCrate(std::optional<int> address) {
    main_ = address;
    if (main_) Listed(*main_, clock_());
    tiles_dirty_ = true;
    dirty_ = true;
}

bool OverviewWindow::ApplyWatchText(const QString& text) {
    if (watch_field_->text() != text) watch_field_->setText(text);
    const std::optional<std::vector<int>> crates = ParseCrateList(text.toStdString());
    if (!crates) {
        refusal_->setText(QStringLiteral("Not a list of crates: \"%1\". Give addresses 0 to 255 separated by "
                                         "commas, as 0,1,5.")
                              .arg(text.trimmed()));
        refusal_->show();
        return false;
    }
    refusal_->clear();
    refusal_->hide();
    SetWatched(*crates);
    if (hooks_.watch) hooks_.watch(watched_);
    return true;
}

QString OverviewWindow::WatchRefusal() const { return refusal_->isHidden() ? QString() : refusal_->text(); }

std::vector<ramp::ChannelKey> OverviewWindow::GroupTicked() const {
    std::vector<ramp::ChannelKey> ticked;
    for (const auto& [address, tile] : tiles_) {
        for (int channel = 0; channel < kChannels; ++channel)
            if (tile->GroupTick(channel)->isChecked()) ticked.push_back({address, channel});
    }
    return ticked;
}

void OverviewWindow::CountTicked() {
    const auto ticked = GroupTicked().size();
    group_count_->setText(ticked == 0   ? QStringLiteral("no channel ticked")
                          : ticked == 1 ? QStringLiteral("1 channel ticked")
                                        : QStringLiteral("%1 channels ticked").arg(ticked));
}

void OverviewWindow::RefuseGroup(const QString& why) {
    group_refusal_->setText(why);
    group_refusal_->show();
}

bool OverviewWindow::RampTogether() {
    const std::vector<ramp::ChannelKey> ticked = GroupTicked();
    if (ticked.empty()) {
        RefuseGroup(QStringLiteral("No channel ticked: tick the channels to ramp on their tiles."));
        return false;
    }
    const QString text = group_target_->text();
    const std::optional<double> volts = ParseEntry(text.toStdString());
    if (!volts) {
        RefuseGroup(QStringLiteral("Not a voltage: \"%1\". Give 0 to 999.9 V, as 800 or 800,5.").arg(text.trimmed()));
        return false;
    }
    group_refusal_->clear();
    group_refusal_->hide();
    std::vector<Line::GroupMember> members;
    for (const ramp::ChannelKey& key : ticked) members.push_back({key.crate, key.channel, TenthsOf(*volts)});
    if (hooks_.group_ramp) hooks_.group_ramp(members);
    return true;
}

QString OverviewWindow::GroupRefusal() const { return group_refusal_->isHidden() ? QString() : group_refusal_->text(); }

void OverviewWindow::OpenNameDialog(int address, int channel) {
    if (namer_ == nullptr) namer_ = new Namer(*this);
    namer_->Open(address, channel, channel < 0 ? names_.Crate(address) : names_.Channel(address, channel));
}

QDialog* OverviewWindow::NameDialog() const { return namer_; }

void OverviewWindow::Named(int address, int channel, const std::string& name) {
    const bool taken = channel < 0 ? names_.SetCrate(address, name) : names_.SetChannel(address, channel, name);
    if (!taken) return;
    if (hooks_.named) hooks_.named(address, channel, name);
    dirty_ = true;
    Refresh();
}

std::vector<int> OverviewWindow::Wanted() const {
    std::vector<int> wanted = watched_;
    if (main_ && std::find(wanted.begin(), wanted.end(), *main_) == wanted.end()) wanted.push_back(*main_);
    std::sort(wanted.begin(), wanted.end());
    return wanted;
}

void OverviewWindow::PlaceTiles() {
    const std::vector<int> wanted = Wanted();
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            // Later: the tile may be the one whose menu or click led here.
            it->second->hide();
            it->second->deleteLater();
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<OverviewTile*> ordered;
    for (const int address : wanted) {
        OverviewTile*& tile = tiles_[address];
        if (tile == nullptr) {
            OverviewTile::Actions actions{[this](int chosen) {
                                              if (hooks_.choose) hooks_.choose(chosen);
                                          },
                                          [this](int named, int channel) { OpenNameDialog(named, channel); },
                                          {}};
            if (hooks_.channel_settings) actions.settings = hooks_.channel_settings;
            tile = new OverviewTile(address, std::move(actions), grid_);
            for (int channel = 0; channel < kChannels; ++channel)
                connect(tile->GroupTick(channel), &QCheckBox::toggled, this, [this] { CountTicked(); });
        }
        ordered.push_back(tile);
    }
    grid_->SetTiles(std::move(ordered));
    tiles_dirty_ = false;
    CountTicked();
}

void OverviewWindow::Refresh() {
    const Instant now = clock_();
    if (tiles_dirty_) PlaceTiles();
    for (const auto& [address, tile] : tiles_) tile->SetLook(LookOf(address, now));
    dirty_ = false;
    last_refresh_ = now;
}

void OverviewWindow::OnTimer() {
    if (isMinimized()) return;
    // The ages count in seconds: once a second is enough when nothing else changed.
    const Instant now = clock_();
    if (dirty_ || tiles_dirty_ || !last_refresh_ || now - *last_refresh_ >= 1s) Refresh();
}

bool OverviewWindow::RedrawScheduled() const { return redraw_->isActive(); }

void OverviewWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    redraw_->start();
}

void OverviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    redraw_->stop();
}

std::vector<OverviewTile*> OverviewWindow::Tiles() const {
    std::vector<OverviewTile*> tiles;
    for (const auto& [address, tile] : tiles_) tiles.push_back(tile);
    return tiles;
}

OverviewTile* OverviewWindow::Tile(int address) const {
    const auto found = tiles_.find(address);
    return found == tiles_.end() ? nullptr : found->second;
}

TileLook OverviewWindow::LookOf(int address, Instant now) const {
    TileLook look;
    look.address = address;
    look.title = QStringLiteral("Crate %1").arg(address);
    look.name = QString::fromStdString(names_.Crate(address));
    look.main = main_ == address;

    const auto found = states_.find(address);
    const CrateState* state = found == states_.end() ? nullptr : &found->second;
    const bool heard = state != nullptr && state->last_reply.has_value();

    // How old the values are, and whether the crate answers.
    if (state != nullptr && state->silent) {
        look.condition = QStringLiteral("NO ANSWER");
        look.condition_alarm = Severity::High;
        look.age = heard ? AgeText(now - *state->last_reply) : QStringLiteral("no reply yet");
    } else if (!heard) {
        const auto listed = listed_since_.find(address);
        const Instant since = std::max(polling_since_, listed == listed_since_.end() ? now : listed->second);
        if (!polling_) {
            look.age = QStringLiteral("not polled: Start is up");
        } else if (now - since >= kNoReplyWait) {
            look.condition = QStringLiteral("NO ANSWER");
            look.condition_alarm = Severity::High;
            look.age = QStringLiteral("no reply yet");
        } else {
            look.age = QStringLiteral("no answer yet");
        }
    } else {
        look.age = AgeText(now - *state->last_reply);
        if (state->Stale(now)) {
            look.condition = QStringLiteral("STALE");
            // With Start up nothing is polled: old values are expected then.
            look.condition_alarm = polling_ ? Severity::Low : Severity::None;
        }
    }
    look.current = heard && !state->silent && !state->Stale(now);
    if (const auto waiting = unacknowledged_.find(address); waiting != unacknowledged_.end())
        look.unacknowledged = int(waiting->second.size());
    look.alarm = look.condition_alarm;

    for (int i = 0; i < kCrateLamps; ++i) {
        const auto lamp = static_cast<CrateLamp>(i);
        TileLook::Lamp& shown = look.lamps[i];
        shown.word = QString::fromLatin1(LampName(lamp));
        shown.lit = state != nullptr && state->status && state->status->Lit(lamp);
        // The crate holds its outputs off: SHUTDOWN lit, or the interlock in its alarm state.
        if (shown.lit && lamp == CrateLamp::Shutdown) shown.alarm = Severity::Low;
        if (lamp == CrateLamp::Interlock && state != nullptr && state->status &&
            shown.lit == (interlock_when_set_.count(address) != 0))
            shown.alarm = Severity::Low;
        look.alarm = Worse(look.alarm, shown.alarm);
    }

    for (int channel = 0; channel < kChannels; ++channel) {
        TileLook::Channel& row = look.channels[channel];
        row.label = QStringLiteral("Ch %1").arg(channel + 1);
        row.name = QString::fromStdString(names_.Channel(address, channel));
        const ramp::ChannelKey key{address, channel};
        if (const auto policy = policies_.find(key); policy != policies_.end()) {
            const ramp::ChannelPolicy& rates = policy->second;
            const auto rate = [](const std::optional<double>& value) {
                return value ? PlainDecimal(*value) : std::string("-");
            };
            if (rates.ramp_up || rates.ramp_down)
                row.rates = QString::fromStdString(
                    ramp::Fill(texts::kRampRates.en, {rate(rates.ramp_up), rate(rates.ramp_down)}));
        }
        if (const auto running = ramps_.find(key); running != ramps_.end()) row.ramp = running->second;
        if (const auto latch = latches_.find(key); latch != latches_.end()) {
            row.latch = latch->second;
            // Held off by the panel until the operator clears it.
            look.alarm = Worse(look.alarm, Severity::Low);
        }
        row.voltage = QStringLiteral("--");
        row.current = QStringLiteral("--");
        if (state == nullptr) continue;
        const ChannelState& channel_state = state->channels[channel];
        if (channel_state.offline) {
            row.offline = true;
            row.voltage = QStringLiteral("OFFLINE");
            row.current.clear();
            continue;
        }
        if (!channel_state.reading) continue;
        const ChannelReading& reading = *channel_state.reading;
        row.voltage = Volts(reading.voltage);
        row.current = Amperes(reading.current);
        row.hv_on = reading.voltage && *reading.voltage > hv_on_threshold_;
        if (reading.status) {
            row.status = QString::fromStdString(ChannelStatusWords(*reading.status));
            if (reading.status->Tripped()) row.alarm = Severity::High;
        }
        look.alarm = Worse(look.alarm, row.alarm);
    }
    return look;
}

}  // namespace zmk7
