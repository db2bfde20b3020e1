// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/snapshot_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "crate/texts.hpp"
#include "crate/values.hpp"
#include "qt/phrase_text.hpp"
#include "snapshot/compare.hpp"

namespace zmk7 {

namespace {

// Lets an operator save a snapshot of crates to a file, open one, compare it with the live crates
// and restore it after confirmation. SaveTo and OpenFile fill stored_, which Refresh compares with
// a fresh live reading, once a second while the window is shown. DryRun and AskRestore each build
// a new plan from stored_ and the live values; AskRestore also parks it in pending_, where
// Confirmed takes it and hands it to the restore callback. Opening another file drops the parked
// plan. LiveOfLine builds the live reading from a line and its safeguards.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The frame as text: its LF shown, not taken as a line end.
QString FrameText(const std::string& frame) {
    QString text = Q(frame);
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

// Two decimals below ten seconds, one from there on: 9.5 gives "9.50" and 12.34 gives "12.3".
QString SecondsText(double seconds) { return QString::number(seconds, 'f', seconds < 10 ? 2 : 1); }

// Starts with no rows; Refresh and ShowPlan set the row count before they fill cells. Sorting
// stays off, so a row index keeps naming the same row while its cells are set.
QTableWidget* Table(const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The row must already exist. The table owns each new item and deletes the one that stood in the
// cell, so refilling every second leaks nothing. A marked row is both bold and coloured, so the
// difference does not rest on colour alone.
void SetRow(QTableWidget* table, int row, const QStringList& cells, bool marked) {
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        if (marked) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
            item->setBackground(QColor(0xff, 0xf2, 0x99));
        }
        table->setItem(row, column, item);
    }
}

// Puts a space after each comma, so "1,2,5" reads "1, 2, 5" and a long list can wrap in the
// confirmation's label.
QString CratesText(const std::vector<int>& crates) { return Q(CrateListText(crates)).replace(',', ", "); }

}  // namespace

// Visits the given crates one by one. A crate with no decoded state yet skips AddState but still
// gets the set-point and policy of each channel, because these come from the safeguards and not
// from the state.
snapshot::Live LiveOfLine(const Line& line, const std::vector<int>& crates,
                          const snapshot::CommandedMemory& commanded) {
    snapshot::Live live;
    for (int address : crates) {
        snapshot::LiveCrate& crate = live.crates[address];
        if (const CrateState* state = line.State(address)) snapshot::AddState(crate, *state);
        for (int channel = 0; channel < kChannels; ++channel) {
            const ramp::ChannelKey key{address, channel};
            const ramp::Safeguards& guards = line.Guards();
            // What the crate holds: the last SET it answered, not a ramp's target it has not reached.
            crate.channels[channel].vset = guards.LastAnswered(key);
            crate.channels[channel].policy = guards.Policy(key);
        }
    }
    // Laid on last, when the states and set-points of the listed crates are already in place.
    commanded.AddTo(live);
    return live;
}

// Builds the widgets from top to bottom and connects the signals only after all of them exist:
// Refresh reads the threshold, the check box and the compare table, so a signal during the
// construction would meet null pointers.
SnapshotWindow::SnapshotWindow(SnapshotSources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), sources_(std::move(sources)) {
    setWindowTitle(En(texts::kSnapshotTitle) + QStringLiteral(" - ZMK7"));
    auto* layout = new QVBoxLayout(this);

    auto* files = new QHBoxLayout;
    auto* crate_label = new QLabel(En(texts::kSnapshotCrate), this);
    crate_ = new QComboBox(this);
    crate_label->setBuddy(crate_);
    auto* save = new QPushButton(En(texts::kSnapshotSave), this);
    auto* open = new QPushButton(En(texts::kSnapshotOpen), this);
    files->addWidget(crate_label);
    files->addWidget(crate_);
    files->addWidget(save);
    files->addWidget(open);
    files->addStretch(1);
    layout->addLayout(files);

    status_ = new QLabel(En(texts::kSnapshotNone), this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* filters = new QHBoxLayout;
    auto* threshold_label = new QLabel(En(texts::kSnapshotThreshold), this);
    threshold_ = new QDoubleSpinBox(this);
    // The value goes straight to Compare as its threshold. One decimal and a step of 0.1 match;
    // 0.5 is the start value.
    threshold_->setRange(0.0, 100.0);
    threshold_->setDecimals(1);
    threshold_->setSingleStep(0.1);
    threshold_->setValue(0.5);
    threshold_label->setBuddy(threshold_);
    hide_equal_ = new QCheckBox(En(texts::kSnapshotHideEqual), this);
    filters->addWidget(threshold_label);
    filters->addWidget(threshold_);
    filters->addWidget(hide_equal_);
    filters->addStretch(1);
    layout->addLayout(filters);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    compare_ = Table({tr("Crate"), tr("Channel"), tr("Quantity"), tr("Stored"), tr("Live")}, splitter);
    plan_view_ = Table({tr("Command"), tr("Frame"), tr("Time (s)")}, splitter);
    splitter->addWidget(compare_);
    splitter->addWidget(plan_view_);
    layout->addWidget(splitter, 1);

    auto* actions = new QHBoxLayout;
    total_ = new QLabel(this);
    dry_run_ = new QPushButton(En(texts::kSnapshotDryRun), this);
    restore_ = new QPushButton(En(texts::kSnapshotRestore), this);
    // Both buttons stay off until Refresh finds a stored snapshot.
    restore_->setEnabled(false);
    dry_run_->setEnabled(false);
    actions->addWidget(total_, 1);
    actions->addWidget(dry_run_);
    actions->addWidget(restore_);
    layout->addLayout(actions);

    // The confirmation stays in the window: a box would hold up the line's exchanges while it is open.
    confirm_bar_ = new QFrame(this);
    confirm_bar_->setFrameShape(QFrame::StyledPanel);
    confirm_bar_->setStyleSheet(QStringLiteral("QFrame { background: #fff2cc; }"));
    auto* bar = new QHBoxLayout(confirm_bar_);
    confirm_text_ = new QLabel(confirm_bar_);
    confirm_text_->setWordWrap(true);
    confirm_ = new QPushButton(confirm_bar_);
    cancel_ = new QPushButton(En(texts::kSnapshotCancel), confirm_bar_);
    bar->addWidget(confirm_text_, 1);
    bar->addWidget(confirm_);
    bar->addWidget(cancel_);
    confirm_bar_->hide();
    layout->addWidget(confirm_bar_);

    // Only set up here: showEvent starts the timer and hideEvent stops it, so a hidden window does
    // not query the live crates.
    refresh_ = new QTimer(this);
    refresh_->setInterval(1000);
    connect(refresh_, &QTimer::timeout, this, &SnapshotWindow::Refresh);
    connect(save, &QPushButton::clicked, this, [this] { ChooseFile(true); });
    connect(open, &QPushButton::clicked, this, [this] { ChooseFile(false); });
    connect(threshold_, &QDoubleSpinBox::valueChanged, this, &SnapshotWindow::Refresh);
    connect(hide_equal_, &QCheckBox::toggled, this, &SnapshotWindow::Refresh);
    connect(dry_run_, &QPushButton::clicked, this, &SnapshotWindow::DryRun);
    connect(restore_, &QPushButton::clicked, this, &SnapshotWindow::AskRestore);
    connect(confirm_, &QPushButton::clicked, this, &SnapshotWindow::Confirmed);
    connect(cancel_, &QPushButton::clicked, this, &SnapshotWindow::CloseConfirm);
    FillCrates();
    resize(760, 620);
}

// Refills the chooser and keeps the choice by address, not by position: with 3 and 5 listed, 5 is
// at index 2, and once 4 joins them it is found again at index 3. A chosen crate that is no longer
// listed falls back to index 0, all watched crates.
void SnapshotWindow::FillCrates() {
    const QVariant chosen = crate_->currentData();
    crate_->clear();
    // An invalid QVariant as data marks the "all" entry; SaveTo tells it from a single crate by
    // isValid().
    crate_->addItem(En(texts::kSnapshotAllWatched), QVariant());
    if (sources_.crates)
        for (int address : sources_.crates()) crate_->addItem(QString::number(address), address);
    const int again = crate_->findData(chosen);
    crate_->setCurrentIndex(again >= 0 ? again : 0);
}

// The crates may have changed while the window was hidden, so the chooser is refilled, and the
// table is brought up to date at once instead of a second later.
void SnapshotWindow::showEvent(QShowEvent* event) {
    FillCrates();
    Refresh();
    refresh_->start();
    QWidget::showEvent(event);
}

void SnapshotWindow::hideEvent(QHideEvent* event) {
    refresh_->stop();
    QWidget::hideEvent(event);
}

void SnapshotWindow::Tell(const QString& text, bool trouble) {
    status_->setText(text);
    // The empty style sheet takes the red of an earlier trouble off again.
    status_->setStyleSheet(trouble ? QStringLiteral("color: #a00000;") : QString());
}

// Returns before a file is picked; the work is done later, in the fileSelected handler.
void SnapshotWindow::ChooseFile(bool saving) {
    // Non-modal, as the window is: the line keeps polling while the operator picks a file.
    auto* dialog =
        new QFileDialog(this, saving ? En(texts::kSnapshotSave).remove('&') : En(texts::kSnapshotOpen).remove('&'));
    // Nothing else deletes the dialog before the window itself goes, so without this each use
    // would leave one behind.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setNameFilter(tr("Snapshots (*.json)"));
    dialog->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (saving)
        dialog->setDefaultSuffix(QStringLiteral("json"));
    else
        dialog->setFileMode(QFileDialog::ExistingFile);
    // Emitted only when a file is accepted: a cancelled dialog leaves the stored snapshot and the
    // status as they were.
    connect(dialog, &QFileDialog::fileSelected, this, [this, saving](const QString& path) {
        if (saving)
            SaveTo(path);
        else
            OpenFile(path);
    });
    dialog->show();
}

// Takes a fresh live reading, writes it and, once it is written, makes it the snapshot that the
// window compares and restores. Any failure returns false and leaves the former snapshot in place.
bool SnapshotWindow::SaveTo(const QString& path) {
    std::vector<int> crates;
    if (const QVariant chosen = crate_->currentData(); chosen.isValid())
        crates.push_back(chosen.toInt());
    else if (sources_.crates)
        crates = sources_.crates();
    // Reached when "all" is chosen and the callback is missing or lists no crate; no file is
    // written.
    if (crates.empty()) {
        Tell(En(texts::kSnapshotNoCrates), true);
        return false;
    }
    const snapshot::Live live = sources_.live ? sources_.live() : snapshot::Live{};
    snapshot::Snapshot taken = snapshot::TakeSnapshot(live, crates, WallClock::now(), sources_.user, sources_.host);
    // An empty string means success; anything else is the reason, shown as it stands.
    if (const std::string error = snapshot::SaveSnapshot(taken, path.toStdString()); !error.empty()) {
        Tell(Q(error), true);
        return false;
    }
    // Moved only after the write succeeded, so stored_ and stored_path_ go on naming the same
    // file.
    stored_ = std::move(taken);
    stored_path_ = path;
    Tell(En(texts::kSnapshotSaved).arg(path), false);
    Refresh();
    return true;
}

// Replaces the stored snapshot on success and clears it on failure. Either way the open
// confirmation, the plan table and the total go too, since they were made from the snapshot shown
// before.
bool SnapshotWindow::OpenFile(const QString& path) {
    snapshot::SnapshotRead read = snapshot::LoadSnapshot(path.toStdString());
    if (!read.snapshot) {
        // Nothing of the file shown before may be restored in the name of this one.
        stored_.reset();
        stored_path_.clear();
        CloseConfirm();
        plan_view_->setRowCount(0);
        total_->clear();
        Refresh();
        Tell(Q(read.error), true);
        return false;
    }
    stored_ = std::move(read.snapshot);
    stored_path_ = path;
    // The four texts go in by one arg call: chained calls would take a "%2" inside the path for a
    // place to fill.
    Tell(En(texts::kSnapshotOpened).arg(path, Q(stored_->time), Q(stored_->user), Q(stored_->host)), false);
    CloseConfirm();
    plan_view_->setRowCount(0);
    total_->clear();
    Refresh();
    return true;
}

// Also the one place that turns the restore and dry run buttons on or off, so it must run after
// each change of stored_.
void SnapshotWindow::Refresh() {
    const bool have = stored_.has_value();
    restore_->setEnabled(have);
    dry_run_->setEnabled(have);
    if (!have) {
        compare_->setRowCount(0);
        return;
    }
    const snapshot::Live live = sources_.live ? sources_.live() : snapshot::Live{};
    std::vector<snapshot::CompareRow> rows = snapshot::Compare(*stored_, live, threshold_->value());
    // Filters after the comparison, so the threshold decides what counts as equal and thus what is
    // hidden.
    if (hide_equal_->isChecked()) rows = snapshot::OnlyDiffering(rows);
    compare_->setRowCount(static_cast<int>(rows.size()));
    for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
        const snapshot::CompareRow& row = rows[index];
        // A row without a channel concerns the crate as a whole and shows "-".
        SetRow(compare_, index,
               {QString::number(row.crate), row.channel ? QString::number(*row.channel) : QStringLiteral("-"),
                Q(row.quantity), Q(row.stored), Q(row.live)},
               row.differs);
    }
}

void SnapshotWindow::ShowPlan(const snapshot::RestorePlan& plan) {
    plan_view_->setRowCount(static_cast<int>(plan.entries.size()));
    for (int index = 0; index < static_cast<int>(plan.entries.size()); ++index) {
        const snapshot::RestoreEntry& entry = plan.entries[index];
        SetRow(plan_view_, index, {Q(entry.text), FrameText(entry.frame), SecondsText(entry.seconds)}, false);
    }
    // The total is rounded up to whole seconds, 12.2 to "13", so that it does not promise less
    // time than was reckoned.
    total_->setText(
        En(texts::kSnapshotTotal).arg(plan.entries.size()).arg(QString::number(std::ceil(plan.total_seconds), 'f', 0)));
    plan_view_->resizeColumnsToContents();
}

// The plan is shown and then dropped. AskRestore makes its own, so values that changed after a dry
// run are taken into account.
void SnapshotWindow::DryRun() {
    if (!stored_) return;
    snapshot::RestorePlan plan = snapshot::PlanRestore(*stored_, sources_.live ? sources_.live() : snapshot::Live{},
                                                       sources_.policies ? sources_.policies() : snapshot::Policies{});
    // The planner is not given the path; the plan carries it to whoever receives it.
    plan.file = stored_path_.toStdString();
    ShowPlan(plan);
}

// Shows the plan in the table as well, so the operator sees the very commands being asked about.
// Nothing is sent until Confirmed.
void SnapshotWindow::AskRestore() {
    if (!stored_) return;
    snapshot::RestorePlan plan = snapshot::PlanRestore(*stored_, sources_.live ? sources_.live() : snapshot::Live{},
                                                       sources_.policies ? sources_.policies() : snapshot::Policies{});
    plan.file = stored_path_.toStdString();
    ShowPlan(plan);
    // A plan with no commands but with policies still goes on to the question, as the restore
    // callback puts the policies in force too.
    if (plan.entries.empty() && plan.policies.empty()) {
        Tell(En(texts::kSnapshotNothingToSend), true);
        return;
    }
    confirm_text_->setText(En(texts::kSnapshotConfirm)
                               .arg(plan.entries.size())
                               .arg(CratesText(plan.crates), QString::number(std::ceil(plan.total_seconds), 'f', 0)));
    // Without loosened protections this press starts the restore, so the label loses its "...";
    // otherwise another question follows and the button says so.
    confirm_->setText(plan.Loosening().empty() ? En(texts::kSnapshotRestore).remove('&').remove(QStringLiteral("..."))
                                               : En(texts::kSnapshotGoOn));
    // Moved last, after all the texts are made from the plan. Clearing loosening_asked_ makes a
    // new request ask about loosened protections again.
    pending_ = std::move(plan);
    loosening_asked_ = false;
    confirm_bar_->show();
    confirm_->setFocus();
}

// Runs once or twice for one restore. If the plan loosens nothing, the first press restores. If it
// loosens something, the first press only swaps in the list and the button's text, and the second
// restores. Cancelling in between drops the plan.
void SnapshotWindow::Confirmed() {
    if (!pending_) return;
    const std::vector<std::string> loosening = pending_->Loosening();
    if (!loosening.empty() && !loosening_asked_) {
        // Each protection the stored policies loosen is confirmed apart from the restore itself.
        QString text = En(texts::kSnapshotLoosening);
        for (const std::string& line : loosening) text += QStringLiteral("\n  ") + Q(line);
        confirm_text_->setText(text);
        confirm_->setText(En(texts::kSnapshotLoosen));
        loosening_asked_ = true;
        return;
    }
    // Taken out before CloseConfirm, which resets pending_. The question is thus closed before the
    // callback runs, and a further press finds no plan to send twice.
    const snapshot::RestorePlan plan = std::move(*pending_);
    CloseConfirm();
    // The callback answers with an empty string when the restore was taken on; a missing callback
    // gives a reason of its own.
    const std::string refused = sources_.restore ? sources_.restore(plan) : std::string("no line to restore on");
    if (refused.empty())
        Tell(En(texts::kSnapshotRestoring).arg(plan.entries.size()), false);
    else
        Tell(Q(refused), true);
}

void SnapshotWindow::CloseConfirm() {
    pending_.reset();
    loosening_asked_ = false;
    confirm_bar_->hide();
}

}  // namespace zmk7

// The moc output of the window's Q_OBJECT, compiled with this file rather than in a file of its own.
#include "moc_snapshot_window.cpp"
