// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/alarm_window.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "crate/texts.hpp"
#include "qt/phrase_text.hpp"

namespace zmk7 {

namespace {

// The room left between the main window's frame and this one's.
constexpr int kGap = 8;

// Strong enough to be seen from the operator's chair, each with dark text on it.
const QColor kHighFill(0xf0, 0x70, 0x70);
const QColor kMediumFill(0xf0, 0xb0, 0x00);
const QColor kLowFill(0xff, 0xf2, 0x99);

QDateTime Local(WallClock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

QString DurationText(std::chrono::minutes duration) {
    // Only whole hours are told in hours: 120 minutes become 2 hours, while 90 stay 90 minutes.
    if (duration.count() % 60 == 0) return En(texts::kHours).arg(duration.count() / 60);
    return En(texts::kMinutes).arg(duration.count());
}

// A channel latched off after its trip, still latched: what Clear trip lets go.
bool StandingLatch(const Alarm& alarm) {
    // ClearChosenTrips dereferences the crate and passes the channel on after this test alone, so
    // both have to be part of it.
    return alarm.key.kind == AlarmKind::Latched && alarm.active && alarm.key.crate && alarm.key.channel >= 0;
}

// A shelved alarm does not count as unacknowledged: its row stays plain, the title does not count
// it, and it does not enable the acknowledge buttons.
bool Unacknowledged(const Alarm& alarm) { return alarm.Listed() && !alarm.acknowledged && !alarm.shelved; }

}  // namespace

// Tries right, left, below and above the main window in that order, keeping the sides where the
// window fits whole. The first place that overlaps none of the others wins; sizes and positions
// are those of window frames.
QPoint PlaceBeside(const QRect& main, QSize size, const QRect& screen, const std::vector<QRect>& others) {
    const auto clamped = [&screen, size](int x, int y) {
        // The screen's left and top edges are applied last, so they win for a window larger than
        // the screen: 1200 wide on a screen of 1000 starting at 0, min() gives at most -200 and
        // max() brings it back to 0.
        x = std::max(screen.left(), std::min(x, screen.left() + screen.width() - size.width()));
        y = std::max(screen.top(), std::min(y, screen.top() + screen.height() - size.height()));
        return QPoint(x, y);
    };
    // QRect's right() and bottom() are its last pixel: the first one after it is one further.
    const int right_of = main.left() + main.width() + kGap;
    // With the main window at 500 and a width of 300 this is 500 - 8 - 300 = 192: the window
    // covers 192 to 491 and the gap 492 to 499.
    const int left_of = main.left() - kGap - size.width();
    const int below = main.top() + main.height() + kGap;
    const int above = main.top() - kGap - size.height();
    std::vector<QPoint> roomy;
    // Each test looks only at the direction away from the main window; along the other one,
    // clamped() shifts the window onto the screen.
    if (right_of + size.width() <= screen.left() + screen.width()) roomy.push_back(clamped(right_of, main.top()));
    if (left_of >= screen.left()) roomy.push_back(clamped(left_of, main.top()));
    if (below + size.height() <= screen.top() + screen.height()) roomy.push_back(clamped(main.left(), below));
    if (above >= screen.top()) roomy.push_back(clamped(main.left(), above));
    for (const QPoint& place : roomy) {
        const QRect taken(place, size);
        if (std::none_of(others.begin(), others.end(),
                         [&taken](const QRect& other) { return other.intersects(taken); }))
            return place;
    }
    // Every roomy side is partly taken, so another window gets covered rather than the main one.
    if (!roomy.empty()) return roomy.front();
    // No side has room, so the window is pushed back onto the screen from below and may cover part
    // of the main window.
    return clamped(main.left(), below);
}

// Returns the size unchanged if it fits on some side, otherwise the trimmed size with the largest
// area. Example: a screen of 1000x800, the main window 600x500 at (100, 100) and a wanted 760x300
// leave 292 right, 92 left, 192 below and 92 above; below gives 760x192, more than the 292x300 on
// the right.
QSize SizeBeside(const QRect& main, QSize size, const QRect& screen) {
    const int right = screen.left() + screen.width() - (main.left() + main.width() + kGap);
    const int left = main.left() - kGap - screen.left();
    const int below = screen.top() + screen.height() - (main.top() + main.height() + kGap);
    const int above = main.top() - kGap - screen.top();
    const QSize sides[] = {
        {right, screen.height()}, {left, screen.height()}, {screen.width(), below}, {screen.width(), above}};
    QSize best(0, 0);
    for (const QSize& side : sides) {
        // A side that takes the whole size ends the search, even after an earlier side has offered
        // a trimmed one.
        if (side.width() >= size.width() && side.height() >= size.height()) return size;
        const QSize taken = size.boundedTo(side);
        // A room is negative where the main window reaches the screen's edge (-8 when it just
        // touches it), so both lengths are tested before they are multiplied.
        if (taken.width() > 0 && taken.height() > 0 && taken.width() * taken.height() > best.width() * best.height())
            best = taken;
    }
    // With no room on any side the wanted size is kept, and PlaceBeside then has to overlap the
    // main window.
    return best.isEmpty() ? size : best;
}

AlarmRowTexts RowTexts(const Alarm& alarm, const CrateNames& names, WallClock::time_point now) {
    AlarmRowTexts row;
    const QDateTime raised = Local(alarm.raised);
    // The local calendar day decides, not the age: at 00:05 an alarm raised at 23:58 is already
    // shown with its date.
    row.time = raised.date() == Local(now).date() ? raised.toString(QStringLiteral("HH:mm:ss"))
                                                  : raised.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const AlarmKey& key = alarm.key;
    if (key.crate) {
        row.crate = QString::fromStdString(names.Label(*key.crate));
        if (key.channel >= 0) {
            // Channels are counted from 0 in the key and from 1 on the screen.
            row.channel = En(texts::kAlarmChannel).arg(key.channel + 1);
            const std::string name = names.Channel(*key.crate, key.channel);
            if (!name.empty()) row.channel += QStringLiteral(" (%1)").arg(QString::fromStdString(name));
        }
    }
    row.alarm = En(KindPhrase(key.kind));
    // The parts follow one another after colons: the kind, the fault's name for a trip that has
    // one, then the detail if there is any.
    if (key.kind == AlarmKind::Trip && key.fault)
        row.alarm += QStringLiteral(": ") + QString::fromLatin1(FaultName(*key.fault));
    if (!alarm.detail.empty()) row.alarm += QStringLiteral(": ") + QString::fromStdString(alarm.detail);
    row.priority = En(PriorityPhrase(alarm.priority));
    row.state = En(StatePhrase(alarm.State()));
    // The hour and minute are enough for the end, as the longest shelving the dialog offers is 8
    // hours. Both texts go into one arg() call, so a "%1" typed in the reason is not taken for a
    // placeholder.
    if (alarm.shelved)
        row.state += En(texts::kShelvedUntil)
                         .arg(Local(alarm.shelved_until).toString(QStringLiteral("HH:mm")),
                              QString::fromStdString(alarm.shelve_reason)) +
                     En(alarm.active ? texts::kShelvedStanding : texts::kShelvedReturned);
    return row;
}

AlarmRowLook RowLook(const Alarm& alarm) {
    AlarmRowLook look;
    // An acknowledged or shelved alarm keeps the default look.
    if (!Unacknowledged(alarm)) return look;
    look.bold = true;
    // One that returned waits only for its acknowledgement: bold, but not on the alarm's colour.
    if (!alarm.active) return look;
    // Refresh touches the cell's colours only when this is set, so other rows keep those of the
    // desktop theme.
    look.filled = true;
    switch (alarm.priority) {
    case AlarmPriority::High: look.background = kHighFill; break;
    case AlarmPriority::Medium: look.background = kMediumFill; break;
    case AlarmPriority::Low: look.background = kLowFill; break;
    }
    return look;
}

// --- the shelving dialog ---

ShelveDialog::ShelveDialog(AlarmWindow& window)
    : QDialog(&window),
      window_(window),
      which_(new QLabel(this)),
      reason_(new QLineEdit(this)),
      duration_(new QComboBox(this)),
      ends_(new QLabel(this)),
      refusal_(new QLabel(this)) {
    setObjectName(QStringLiteral("ShelveDialog"));
    setWindowTitle(En(texts::kShelveTitle));
    // Modal to the alarm window only: the main window and its ALL OFF stay in reach.
    setWindowModality(Qt::WindowModal);
    reason_->setObjectName(QStringLiteral("reason"));
    duration_->setObjectName(QStringLiteral("duration"));
    refusal_->setObjectName(QStringLiteral("refusal"));
    QPalette refusal_palette = refusal_->palette();
    refusal_palette.setColor(QPalette::WindowText, QColor(0xa0, 0x00, 0x00));
    refusal_->setPalette(refusal_palette);
    refusal_->hide();
    // The entries go in in the order of Durations(), because the chosen index is later used to
    // look the duration up there.
    for (const std::chrono::minutes choice : Durations()) duration_->addItem(DurationText(choice));

    auto* form = new QFormLayout;
    form->addRow(En(texts::kShelveReason), reason_);
    auto* how_long = new QHBoxLayout;
    how_long->addWidget(duration_);
    how_long->addWidget(ends_, 1);
    // A label of its own: a layout can be no buddy, and the mnemonic would show as "&".
    auto* for_label = new QLabel(En(texts::kShelveFor), this);
    for_label->setBuddy(duration_);
    form->addRow(for_label, how_long);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The button reuses the alarm window's text without its mnemonic and its dots, since here it
    // acts at once instead of opening a dialog.
    buttons->button(QDialogButtonBox::Ok)
        ->setText(En(texts::kShelve).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    // accept() is virtual, so this reaches ShelveDialog::accept, which may refuse and leave the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(which_);
    layout->addLayout(form);
    layout->addWidget(refusal_);
    layout->addWidget(buttons);
    // Connected only after the list was filled, so adding the first entry does not call ShowEnd
    // yet.
    connect(duration_, &QComboBox::currentIndexChanged, this, [this] { ShowEnd(); });
    // textEdited comes from the operator's typing only, not from the clear() in Open.
    connect(reason_, &QLineEdit::textEdited, this, [this] { refusal_->hide(); });
}

const std::vector<std::chrono::minutes>& ShelveDialog::Durations() {
    using namespace std::chrono_literals;
    // Open looks for the 60 minutes in this list, so that entry has to stay; entries of a day or
    // more would make an end told as hour and minute ambiguous.
    static const std::vector<std::chrono::minutes> durations{5min, 15min, 30min, 1h, 2h, 4h, 8h};
    return durations;
}

// One dialog is reused for each shelving, so everything left from the last one is set anew before
// it is shown. The keys wait in keys_ until accept() takes them; the alarms may change meanwhile,
// which is why keys are held and not rows.
void ShelveDialog::Open(std::vector<AlarmKey> keys, const QString& what) {
    keys_ = std::move(keys);
    which_->setText(En(texts::kShelveWhich).arg(what));
    reason_->clear();
    // An hour unless chosen, each time: the last shelving's choice is no choice for this one.
    const auto hour = std::find(Durations().begin(), Durations().end(), std::chrono::minutes(60));
    duration_->setCurrentIndex(int(hour - Durations().begin()));
    refusal_->hide();
    // Called directly because choosing the index that is already current emits no signal, and the
    // end would then still be the one worked out last time.
    ShowEnd();
    // Not exec(): a dialog held open must not hold up a tick that waits for the crate.
    open();
    reason_->setFocus();
}

void ShelveDialog::ShowEnd() {
    // With nothing chosen the combo box's index is -1; max() turns that into the first duration.
    const std::chrono::minutes chosen = Durations().at(std::size_t(std::max(0, duration_->currentIndex())));
    const WallClock::time_point end = window_.Clock().WallNow() + chosen;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count();
    ends_->setText(
        En(texts::kShelveEnds).arg(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm"))));
}

void ShelveDialog::accept() {
    const QString reason = reason_->text().trimmed();
    // A reason of blanks only is refused as well. The dialog stays open with its keys kept, so the
    // operator can type one and try again.
    if (reason.isEmpty()) {
        refusal_->setText(En(texts::kShelveNoReason));
        refusal_->show();
        reason_->setFocus();
        return;
    }
    const std::chrono::minutes chosen = Durations().at(std::size_t(std::max(0, duration_->currentIndex())));
    // Taking the keys out leaves keys_ empty while the desk is called, so the loop runs on a list
    // of its own and a second accept() would shelve nothing.
    const std::vector<AlarmKey> keys = std::exchange(keys_, {});
    for (const AlarmKey& key : keys) window_.Desk().Shelve(key, chosen, reason.toStdString());
    // Only the base class's accept() closes the dialog, so it comes after the shelving.
    QDialog::accept();
}

// --- the window ---

AlarmWindow::AlarmWindow(AlarmDesk& desk, const CrateNames& names, const EventLoop& clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      desk_(desk),
      names_(names),
      clock_(clock),
      table_(new QTableWidget(0, kColumns, this)),
      acknowledge_(new QPushButton(En(texts::kAcknowledge), this)),
      acknowledge_all_(new QPushButton(En(texts::kAcknowledgeAll), this)),
      shelve_(new QPushButton(En(texts::kShelve), this)),
      unshelve_(new QPushButton(En(texts::kUnshelve), this)),
      clear_trip_(new QPushButton(En(texts::kClearTripButton), this)) {
    setObjectName(QStringLiteral("AlarmWindow"));
    setWindowTitle(En(texts::kAlarmsTitle) + QStringLiteral(" - ZMK7"));
    // Brought up by an alarm, it must leave the keyboard where the operator is typing.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(760, 300);

    table_->setObjectName(QStringLiteral("alarms"));
    table_->setHorizontalHeaderLabels({En(texts::kAlarmColumnTime), En(texts::kAlarmColumnCrate),
                                       En(texts::kAlarmColumnChannel), En(texts::kAlarmColumnAlarm),
                                       En(texts::kAlarmColumnPriority), En(texts::kAlarmColumnState)});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    // The buttons depend on the chosen rows, so each change of the selection sets them anew.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { FollowChoice(); });

    acknowledge_->setObjectName(QStringLiteral("acknowledge"));
    acknowledge_all_->setObjectName(QStringLiteral("acknowledgeAll"));
    shelve_->setObjectName(QStringLiteral("shelve"));
    unshelve_->setObjectName(QStringLiteral("unshelve"));
    connect(acknowledge_, &QPushButton::clicked, this, [this] { AcknowledgeChosen(); });
    // This one does not look at the selection: the desk acknowledges on its own account.
    connect(acknowledge_all_, &QPushButton::clicked, this, [this] { desk_.AcknowledgeAll(); });
    connect(shelve_, &QPushButton::clicked, this, [this] { OpenShelving(); });
    connect(unshelve_, &QPushButton::clicked, this, [this] { UnshelveChosen(); });
    clear_trip_->setObjectName(QStringLiteral("clearTrip"));
    connect(clear_trip_, &QPushButton::clicked, this, [this] { ClearChosenTrips(); });

    auto* bar = new QHBoxLayout;
    bar->addWidget(acknowledge_);
    bar->addWidget(acknowledge_all_);
    bar->addStretch(1);
    bar->addWidget(shelve_);
    bar->addWidget(unshelve_);
    bar->addWidget(clear_trip_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(bar);
    // Comes last, as it needs the table and all the buttons; it also sets the buttons' first
    // state.
    Refresh();
}

AlarmWindow::~AlarmWindow() = default;

void AlarmWindow::Report(const Event& event) {
    const auto* changed = std::get_if<event::AlarmChanged>(&event.body);
    if (changed == nullptr) return;
    // A new high alarm brings up a window that is hidden or minimised; one already on the screen
    // is left where it is and only redrawn, as for other changes.
    if (event::NewHighAlarm(*changed) && (isHidden() || isMinimized())) BringUp();
    // A hidden window's list is made when it is shown.
    if (isVisible()) Refresh();
}

// The window is placed next to the main one at most once, so a position the operator chose later
// is kept. With while_hidden set, a window that is already shown is not moved.
void ShowClearOf(QWidget& window, const QWidget* main, bool& placed, bool while_hidden) {
    if (!placed && main != nullptr && (!while_hidden || window.isHidden())) PlaceClearOf(window, *main);
    // Set even if nothing was moved: the first call is the only chance of being placed.
    placed = true;
    // show() alone would leave a minimised window minimised.
    if (window.isMinimized())
        window.showNormal();
    else
        window.show();
}

// Opened on request, so unlike BringUp it comes to the front and takes the keyboard.
void AlarmWindow::Open() {
    ShowClearOf(*this, main_, placed_, true);
    raise();
    activateWindow();
}

void PlaceClearOf(QWidget& window, const QWidget& main) {
    std::vector<QRect> others;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &window || other == &main || !other->isVisible() || other->isMinimized()) continue;
        // Menus and tooltips are gone in a moment and should not push the window to another side.
        if (other->windowType() == Qt::Popup || other->windowType() == Qt::ToolTip) continue;
        others.push_back(other->frameGeometry());
    }
    // The available area leaves out desktop panels and docks, and it is that of the screen the
    // main window is on.
    const QRect screen = main.screen()->availableGeometry();
    const QSize frame = window.frameGeometry().size();
    const QSize fits = SizeBeside(main.frameGeometry(), frame, screen);
    // The sizes compared include the frame while resize() takes the inside, so only the difference
    // is taken off: a frame of 770x330 around 760x300 that must fit 770x200 gives 760x170.
    if (fits != frame) window.resize(window.size() - (frame - fits));
    // The frame is read again after the resize, since a minimum size can keep the window larger
    // than asked for.
    window.move(PlaceBeside(main.frameGeometry(), window.frameGeometry().size(), screen, others));
}

void AlarmWindow::BringUp() {
    // Never activateWindow() here: the keys the operator is typing stay in the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    ShowClearOf(*this, main_, placed_, false);
}

void AlarmWindow::Refresh() {
    // The choice follows the alarms, not the rows they were in.
    std::set<AlarmKey> chosen;
    // Chosen() finds alarms through rows_, so the keys must be collected before rows_ is replaced.
    for (const Alarm& alarm : Chosen()) chosen.insert(alarm.key);

    rows_ = desk_.Listed();
    const WallClock::time_point now = clock_.WallNow();
    // Clearing and choosing rows again would call FollowChoice at each step on a half-built table;
    // it is called once at the end instead.
    const QSignalBlocker quiet(table_->selectionModel());
    table_->clearSelection();
    table_->setRowCount(int(rows_.size()));
    int unacknowledged = 0;
    for (int row = 0; row < int(rows_.size()); ++row) {
        const Alarm& alarm = rows_[std::size_t(row)];
        if (Unacknowledged(alarm)) ++unacknowledged;
        const AlarmRowTexts texts = RowTexts(alarm, names_, now);
        const AlarmRowLook look = RowLook(alarm);
        const QString cells[kColumns] = {texts.time,  texts.crate,    texts.channel,
                                         texts.alarm, texts.priority, texts.state};
        for (int column = 0; column < kColumns; ++column) {
            // The table takes ownership of the item in setItem() and deletes the one that was in
            // the cell.
            auto* item = new QTableWidgetItem(cells[column]);
            QFont font = table_->font();
            font.setBold(look.bold);
            item->setFont(font);
            // The text colour is set along with the fill, so that it stays dark on it under a dark
            // theme too.
            if (look.filled) {
                item->setBackground(look.background);
                item->setForeground(QColor(0x1c, 0x1c, 0x1c));
            }
            table_->setItem(row, column, item);
        }
        // An alarm that has left the list matches no row and so drops out of the choice.
        if (chosen.count(alarm.key) != 0)
            table_->selectionModel()->select(table_->model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    table_->resizeColumnsToContents();
    // Named as the panel's other windows are, for a window list.
    setWindowTitle((unacknowledged == 0
                        ? En(texts::kAlarmsTitle)
                        : En(texts::kAlarmsTitle) + En(texts::kAlarmsUnacknowledged).arg(unacknowledged)) +
                   QStringLiteral(" - ZMK7"));
    // Needed here because the selection's signals were blocked above, and because the alarms'
    // states may have changed under an unchanged choice.
    FollowChoice();
}

void AlarmWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Report does not redraw a hidden window, so the list may be out of date by the time it is
    // shown.
    Refresh();
}

// The signals are not blocked here, so the buttons follow this choice as they follow one made with
// the mouse.
void AlarmWindow::Select(const std::vector<int>& rows) {
    table_->clearSelection();
    for (const int row : rows)
        table_->selectionModel()->select(table_->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Returns copies, not references: acting on the desk can bring an event that makes Refresh replace
// rows_ while a caller is still going through the result.
std::vector<Alarm> AlarmWindow::Chosen() const {
    std::vector<Alarm> chosen;
    if (table_->selectionModel() == nullptr) return chosen;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        // A table row without an entry in rows_ is passed over.
        if (index.row() >= 0 && index.row() < int(rows_.size())) chosen.push_back(rows_[std::size_t(index.row())]);
    }
    return chosen;
}

void AlarmWindow::FollowChoice() {
    const std::vector<Alarm> chosen = Chosen();
    // One fitting alarm among the chosen enables a button; for shelving, unshelving and clearing
    // trips the handlers pass over the chosen alarms that do not fit.
    const auto any = [&chosen](auto test) { return std::any_of(chosen.begin(), chosen.end(), test); };
    acknowledge_->setEnabled(any([](const Alarm& alarm) { return Unacknowledged(alarm); }));
    // Looks at the whole list, as this button works without a choice.
    acknowledge_all_->setEnabled(std::any_of(rows_.begin(), rows_.end(), Unacknowledged));
    shelve_->setEnabled(any([](const Alarm& alarm) { return !alarm.shelved; }));
    unshelve_->setEnabled(any([](const Alarm& alarm) { return alarm.shelved; }));
    // Without an action set for clearing trips the button stays disabled, whatever is chosen.
    clear_trip_->setEnabled(clear_trip_action_ && any(StandingLatch));
}

void AlarmWindow::AcknowledgeChosen() {
    // Each acknowledgement comes back as an event that redraws the list: the keys are taken first.
    for (const Alarm& alarm : Chosen()) desk_.Acknowledge(alarm.key);
}

void AlarmWindow::OpenShelving() {
    std::vector<AlarmKey> keys;
    QString what;
    for (const Alarm& alarm : Chosen()) {
        if (alarm.shelved) continue;
        // Only the first alarm to be shelved is described in words, by its crate, channel and
        // kind; empty parts are left out so that no stray comma appears.
        if (keys.empty()) {
            const AlarmRowTexts texts = RowTexts(alarm, names_, clock_.WallNow());
            QStringList parts;
            for (const QString& part : {texts.crate, texts.channel, texts.alarm})
                if (!part.isEmpty()) parts << part;
            what = parts.join(QStringLiteral(", "));
        }
        keys.push_back(alarm.key);
    }
    if (keys.empty()) return;
    // Further alarms are only counted: three chosen give the first one's text and " (+2)".
    if (keys.size() > 1) what += QStringLiteral(" (+%1)").arg(keys.size() - 1);
    // Made at the first shelving and reused after that; as a child of this window it is deleted
    // with it.
    if (shelving_ == nullptr) shelving_ = new ShelveDialog(*this);
    shelving_->Open(std::move(keys), what);
}

void AlarmWindow::ClearChosenTrips() {
    // Calling an empty std::function would throw, so this is tested here as well as in
    // FollowChoice.
    if (!clear_trip_action_) return;
    for (const Alarm& alarm : Chosen())
        if (StandingLatch(alarm)) clear_trip_action_(*alarm.key.crate, alarm.key.channel);
}

void AlarmWindow::UnshelveChosen() {
    for (const Alarm& alarm : Chosen())
        if (alarm.shelved) desk_.Unshelve(alarm.key);
}

}  // namespace zmk7
