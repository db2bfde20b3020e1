// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/procedure_window.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "crate/texts.hpp"
#include "crate/values.hpp"
#include "qt/alarm_window.hpp"
#include "qt/phrase_text.hpp"

namespace zmk7 {

namespace {

using procedure::RunState;

// Seen from the operator's chair, with dark text on it: a question waits for the operator.
const QColor kQuestionFill(0xf0, 0xb0, 0x00);
// Used for the reason of a failed run and for the outcome line of a failed rehearsal.
const QColor kWhyColour(0xa0, 0x00, 0x00);

// The current step's mark: an arrow before it and bold.
const QString kCurrentMark = QStringLiteral("\u25b6 ");
const QString kOtherMark = QStringLiteral("    ");

// index counts from 0 and the text from 1: index 2 as the current step gives the arrow, "3. " and
// the step's text. ShowSteps() and Refresh() both build rows here, so a rewritten row matches a
// fresh one.
QString StepLine(int index, const procedure::Step& step, bool current) {
    return (current ? kCurrentMark : kOtherMark) + QString::number(index + 1) + QStringLiteral(". ") +
           QString::fromStdString(procedure::StepText(step));
}

// The switch has no default, so a compiler that warns about switches can name a quantity added
// later and left out here.
const char* UnitOf(procedure::Quantity quantity) {
    switch (quantity) {
    case procedure::Quantity::Voltage:
    case procedure::Quantity::Sensed: return "V";
    case procedure::Quantity::Current: return "A";
    case procedure::Quantity::Power: return "W";
    }
    return "";
}

// Whole seconds: the time in a step ticks by the second.
QString SecondsText(Duration duration) {
    // Fractions are cut, so 3.9 s shows as 3 s. A negative time, as when an event is stamped later
    // than the clock reads, shows as zero.
    return QString::fromStdString(
        rehearsal::DurationText(std::chrono::duration_cast<std::chrono::seconds>(std::max(duration, Duration{}))));
}

// A paused run is not active: its step time is hidden and Pause is off, while FollowState() still
// lets it be aborted.
bool Active(RunState state) { return state == RunState::Running || state == RunState::Confirming; }

// Builds a hidden bar around a label and two buttons. The layout makes them children of the bar,
// so hiding the bar hides all three and the bar deletes them with itself.
QFrame* QuestionBar(QWidget* parent, QLabel* text, QPushButton* yes, QPushButton* no) {
    auto* bar = new QFrame(parent);
    bar->setFrameShape(QFrame::StyledPanel);
    // A child widget does not paint its Window colour by itself; without this the fill would not
    // show.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, kQuestionFill);
    // The text colour is fixed along with the fill, or a dark theme would put light text on it.
    palette.setColor(QPalette::WindowText, QColor(0x1c, 0x1c, 0x1c));
    bar->setPalette(palette);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setBold(true);
    text->setFont(font);
    // An Enter typed for another window must not answer it.
    yes->setAutoDefault(false);
    no->setAutoDefault(false);
    auto* layout = new QHBoxLayout(bar);
    layout->addWidget(text, 1);
    layout->addWidget(yes);
    layout->addWidget(no);
    bar->hide();
    return bar;
}

}  // namespace

namespace {

// The end of what is written to it, a line at a time: the last `kept` lines, and how many there were.
struct TailLines {
    std::size_t kept = 0;
    std::deque<std::string> lines;
    // Text since the last newline; it is in neither lines nor total until its newline comes.
    std::string partial;
    // Finished lines, those already dropped included.
    std::size_t total = 0;

    // The write function of a fopencookie stream. The stream's buffer may end in mid-line, so a
    // line can arrive in pieces. With kept at 2, "a\nb" and then "\nc\n" leave "b\n" and "c\n", a
    // total of 3 and an empty partial. The full size is returned, since a smaller count tells the
    // stream that writing failed.
    static ssize_t Write(void* cookie, const char* data, std::size_t size) {
        auto& tail = *static_cast<TailLines*>(cookie);
        for (std::size_t i = 0; i < size; ++i) {
            tail.partial += data[i];
            if (data[i] != '\n') continue;
            tail.lines.push_back(std::move(tail.partial));
            // A moved-from string has no promised content, so it is emptied before the next line
            // begins.
            tail.partial.clear();
            ++tail.total;
            if (tail.lines.size() > tail.kept) tail.lines.pop_front();
        }
        return static_cast<ssize_t>(size);
    }
};

}  // namespace

// Runs the rehearsal against a stream that ends in memory. However long the timeline grows, the
// text held is the last kept lines and an unfinished one, while outcome.lines still counts them
// all.
RehearsalOutcome RehearseToText(const procedure::Procedure& procedure, const rehearsal::Options& options,
                                const CrateNames& names, std::size_t kept) {
    RehearsalOutcome outcome;
    TailLines tail;
    tail.kept = std::max<std::size_t>(kept, 1);
    std::FILE* out = fopencookie(&tail, "w", cookie_io_functions_t{nullptr, &TailLines::Write, nullptr, nullptr});
    outcome.result = rehearsal::Rehearse(procedure, options, names, out);
    // Closing flushes what the stream still buffers into tail, so it has to come before the lines
    // are gathered. The stream must also be gone before tail is, as it holds its address.
    if (out != nullptr) std::fclose(out);
    for (const std::string& line : tail.lines) outcome.timeline += line;
    outcome.timeline += tail.partial;
    // A last line without a newline counts as a line, the way LastLines() counts it.
    outcome.lines = tail.total + (tail.partial.empty() ? 0 : 1);
    return outcome;
}

// lines is the count for the whole text, not for what is left of it. For "a\nb\nc" and max_lines 2
// there are two newlines and an unfinished line, so 3 lines; one is skipped, from becomes 2, and
// the result is "b\nc" with cut set.
LastLinesOf LastLines(const std::string& text, std::size_t max_lines) {
    LastLinesOf last;
    last.lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++last.lines;
    if (last.lines <= max_lines) {
        last.text = text;
        return last;
    }
    std::size_t from = 0;
    for (std::size_t skipped = 0; skipped < last.lines - max_lines; ++skipped) from = text.find('\n', from) + 1;
    last.text = text.substr(from);
    last.cut = true;
    return last;
}

QString RehearsalOutcomeText(const rehearsal::Result& result) {
    const QString duration = QString::fromStdString(rehearsal::DurationText(result.duration));
    if (result.succeeded) return En(texts::kProcedureWouldSucceed).arg(duration);
    // Both values go into one arg() call, so a "%1" inside the reason is not taken for a
    // placeholder.
    return En(texts::kProcedureWouldFail).arg(duration, QString::fromStdString(result.why));
}

// clock must run on the same time base as the events' monotonic time, because Refresh() subtracts
// a start taken from either. Qt::Window keeps this a window of its own even with a parent. Hooks
// may be empty: the handlers check before calling, and FollowState() turns off the row buttons
// that have none.
ProcedureWindow::ProcedureWindow(std::function<Instant()> clock, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window),
      clock_(std::move(clock)),
      hooks_(std::move(hooks)),
      name_(new QLabel(this)),
      steps_(new QListWidget(this)),
      state_(new QLabel(this)),
      step_time_(new QLabel(this)),
      seen_(new QLabel(this)),
      why_(new QLabel(this)),
      failures_heading_(new QLabel(En(texts::kProcedureFailures), this)),
      failures_(new QListWidget(this)),
      run_button_(new QPushButton(En(texts::kProcedureRun), this)),
      pause_button_(new QPushButton(En(texts::kProcedurePause), this)),
      resume_button_(new QPushButton(En(texts::kProcedureResume), this)),
      abort_button_(new QPushButton(En(texts::kProcedureAbort), this)),
      rehearse_button_(new QPushButton(En(texts::kProcedureRehearse), this)),
      confirm_text_(new QLabel(this)),
      confirm_yes_(new QPushButton(En(texts::kProcedureYes), this)),
      confirm_no_(new QPushButton(En(texts::kProcedureNo), this)),
      run_anyway_(new QPushButton(En(texts::kProcedureRunAnyway), this)),
      cancel_(new QPushButton(En(texts::kProcedureCancel), this)),
      rehearsal_(new QLabel(this)),
      timeline_note_(new QLabel(this)),
      timeline_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("ProcedureWindow"));
    setWindowTitle(En(texts::kProcedureTitle) + QStringLiteral(" - ZMK7"));
    resize(720, 640);

    name_->setObjectName(QStringLiteral("name"));
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    name_->setWordWrap(true);
    steps_->setObjectName(QStringLiteral("steps"));
    steps_->setSelectionMode(QAbstractItemView::NoSelection);
    state_->setObjectName(QStringLiteral("state"));
    step_time_->setObjectName(QStringLiteral("stepTime"));
    seen_->setObjectName(QStringLiteral("seen"));
    why_->setObjectName(QStringLiteral("why"));
    why_->setWordWrap(true);
    QPalette why_palette = why_->palette();
    why_palette.setColor(QPalette::WindowText, kWhyColour);
    why_->setPalette(why_palette);
    failures_->setObjectName(QStringLiteral("failures"));
    failures_->setSelectionMode(QAbstractItemView::NoSelection);
    failures_->setMaximumHeight(120);

    run_button_->setObjectName(QStringLiteral("run"));
    pause_button_->setObjectName(QStringLiteral("pause"));
    resume_button_->setObjectName(QStringLiteral("resume"));
    abort_button_->setObjectName(QStringLiteral("abort"));
    rehearse_button_->setObjectName(QStringLiteral("rehearse"));
    // The hook may change the run's state, so the window is refreshed at once and does not wait
    // for an event. The next three buttons do the same.
    connect(run_button_, &QPushButton::clicked, this, [this] {
        if (hooks_.run) hooks_.run();
        Refresh();
    });
    connect(pause_button_, &QPushButton::clicked, this, [this] {
        if (hooks_.pause) hooks_.pause();
        Refresh();
    });
    connect(resume_button_, &QPushButton::clicked, this, [this] {
        if (hooks_.resume) hooks_.resume();
        Refresh();
    });
    connect(abort_button_, &QPushButton::clicked, this, [this] {
        if (hooks_.abort) hooks_.abort(En(texts::kProcedureAborted).toStdString());
        Refresh();
    });
    connect(rehearse_button_, &QPushButton::clicked, this, [this] { Rehearse(); });
    open_button_ = new QPushButton(En(texts::kProcedureOpen), this);
    open_button_->setObjectName(QStringLiteral("open"));
    // No refresh is needed here, since Load() and LoadFailed() each do their own.
    connect(open_button_, &QPushButton::clicked, this, [this] {
        if (hooks_.open) hooks_.open();
    });

    confirm_text_->setObjectName(QStringLiteral("question"));
    confirm_yes_->setObjectName(QStringLiteral("confirmYes"));
    confirm_no_->setObjectName(QStringLiteral("confirmNo"));
    confirm_bar_ = QuestionBar(this, confirm_text_, confirm_yes_, confirm_no_);
    confirm_bar_->setObjectName(QStringLiteral("confirmBar"));
    // The run may have moved on since the bar was last drawn. The state is checked at the click,
    // so a late answer is dropped and does not reach a later step.
    const auto confirm = [this](bool yes) {
        if (run_ == nullptr || run_->State() != RunState::Confirming) return;
        if (hooks_.confirm) hooks_.confirm(yes);
        Refresh();
    };
    connect(confirm_yes_, &QPushButton::clicked, this, [confirm] { confirm(true); });
    connect(confirm_no_, &QPushButton::clicked, this, [confirm] { confirm(false); });

    run_anyway_->setObjectName(QStringLiteral("runAnyway"));
    cancel_->setObjectName(QStringLiteral("cancel"));
    unrehearsed_bar_ = QuestionBar(this, new QLabel(En(texts::kProcedureUnrehearsed), this), run_anyway_, cancel_);
    unrehearsed_bar_->setObjectName(QStringLiteral("unrehearsedBar"));
    connect(run_anyway_, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Answer(false); });

    rehearsal_->setObjectName(QStringLiteral("rehearsal"));
    rehearsal_->setWordWrap(true);
    timeline_note_->setObjectName(QStringLiteral("timelineNote"));
    timeline_note_->hide();
    timeline_->setObjectName(QStringLiteral("timeline"));
    timeline_->setReadOnly(true);
    // Unwrapped lines in a fixed-width font keep the timeline's columns under each other.
    timeline_->setLineWrapMode(QPlainTextEdit::NoWrap);
    timeline_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_button_);
    buttons->addWidget(run_button_);
    buttons->addWidget(pause_button_);
    buttons->addWidget(resume_button_);
    buttons->addWidget(abort_button_);
    buttons->addStretch(1);
    buttons->addWidget(rehearse_button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name_);
    // Of the spare height the steps take two parts and the timeline one.
    layout->addWidget(steps_, 2);
    layout->addWidget(state_);
    layout->addWidget(step_time_);
    layout->addWidget(seen_);
    layout->addWidget(why_);
    layout->addWidget(failures_heading_);
    layout->addWidget(failures_);
    layout->addWidget(confirm_bar_);
    layout->addWidget(unrehearsed_bar_);
    layout->addLayout(buttons);
    layout->addWidget(rehearsal_);
    layout->addWidget(timeline_note_);
    layout->addWidget(timeline_, 1);
    // The rows have to exist before Refresh() can mark one of them.
    ShowSteps();
    Refresh();
}

// The thread uses this window, and destroying a std::thread that is still joinable ends the
// program. Closing down may therefore wait until a rehearsal under way has finished.
ProcedureWindow::~ProcedureWindow() { JoinRehearsal(); }

// Does nothing without a thread or after an earlier join, so callers need not keep track. It
// blocks the window's thread for as long as the job still runs.
void ProcedureWindow::JoinRehearsal() {
    if (rehearsal_thread_.joinable()) rehearsal_thread_.join();
}

// Sets the procedure for the next run or rehearsal. A run that has not ended stays on show and is
// not touched.
void ProcedureWindow::Load(procedure::Procedure procedure, const std::string& path, const std::string& text) {
    procedure_ = std::move(procedure);
    path_ = path;
    text_ = text;
    Loading();
}

// The common end of Load() and LoadFailed(), called once procedure_, path_ and text_ are set.
void ProcedureWindow::Loading() {
    // An ended run gives way to the file just loaded; otherwise ShowSteps() would go on listing
    // the old run's steps.
    if (run_ != nullptr && run_->Ended()) run_ = nullptr;
    // An outcome still to come is of the procedure before.
    ++loads_;
    rehearsal_->clear();
    timeline_note_->hide();
    timeline_->clear();
    ShowSteps();
    Refresh();
}

void ProcedureWindow::LoadFailed(const std::string& path, const std::string& why) {
    // With no procedure left, FollowState() keeps Run and Rehearse off.
    procedure_.reset();
    path_ = path;
    text_.clear();
    Loading();
    // This comes after Loading(), which writes the name label itself and would overwrite the
    // message. A run still on show keeps its name there.
    if (run_ == nullptr)
        name_->setText(En(texts::kProcedureNotLoaded)
                           .arg(QString::fromStdString(path) + QStringLiteral(": ") + QString::fromStdString(why)));
}

// The run is not owned: it is read at each refresh and must outlive its time in this window. Null
// goes back to the loaded procedure. The path is copied now, so this must be called while path_
// still names the run's file.
void ProcedureWindow::Show(const procedure::ProcedureRun* run) {
    run_ = run;
    run_path_ = path_;
    // Forget the run before. Left at Paused, a new run found Running would pass for a resumed one;
    // left at Confirming, its first question might not bring the window up.
    shown_state_ = RunState::Ready;
    shown_step_ = -1;
    ShowSteps();
    Refresh();
}

// Rebuilds the whole list, for when another procedure comes on show. As a run advances, Refresh()
// rewrites just the rows whose mark changes.
void ProcedureWindow::ShowSteps() {
    steps_->clear();
    // Refresh() compares the number of failures, not their texts, so those of an earlier run must
    // go here or an equal count would leave them standing.
    failures_->clear();
    // The run's own steps go before the loaded ones, which may be another file's by now.
    const procedure::Procedure* shown = run_ != nullptr ? &run_->Steps() : procedure_ ? &*procedure_ : nullptr;
    if (shown == nullptr) {
        name_->setText(En(texts::kProcedureNone));
        return;
    }
    // A file loaded while a run goes on is not the run's.
    const std::string& path = run_ != nullptr ? run_path_ : path_;
    name_->setText(En(texts::kProcedureNamed).arg(QString::fromStdString(shown->name), QString::fromStdString(path)));
    // -1 matches no row, so without a run no step is marked.
    const int current = run_ != nullptr ? run_->StepIndex() : -1;
    for (int i = 0; i < int(shown->steps.size()); ++i) {
        auto* item = new QListWidgetItem(StepLine(i, shown->steps[std::size_t(i)], i == current), steps_);
        QFont font = steps_->font();
        font.setBold(i == current);
        item->setFont(font);
    }
    shown_step_ = current;
}

// Brings the widgets in line with the run as it is now. What changed is found by comparing with
// shown_state_ and shown_step_ from the time before, so it may be called as often as wanted.
void ProcedureWindow::Refresh() {
    const RunState state = run_ != nullptr ? run_->State() : RunState::Ready;
    const int step = run_ != nullptr ? run_->StepIndex() : -1;
    const procedure::Procedure* shown = run_ != nullptr ? &run_->Steps() : procedure_ ? &*procedure_ : nullptr;
    const int steps = shown != nullptr ? int(shown->steps.size()) : 0;
    // The index can lie outside the list, as -1 does without a run. There is then no current step,
    // and the parts below that need one are hidden.
    const bool in_range = step >= 0 && step < steps;

    // A step begun again after a pause counts its time again; without its event the time is this refresh's.
    const bool resumed = shown_state_ == RunState::Paused && state == RunState::Running;
    const bool new_step = step != shown_step_;
    if (new_step || resumed) {
        // Report() may already have set the start from the event for this step; that time is kept.
        // For a change to step 3 with heard_step_ at 3 nothing is set, while with it empty the
        // clock is read.
        if (heard_step_ != step) step_started_ = clock_();
        // An event counts for one change. Kept longer, it would leave the old start in place when
        // the same step is resumed later without an event.
        heard_step_.reset();
        // Just the row that loses the mark and the row that gains it. On a resume both are the
        // same row, and writing it twice does no harm.
        for (const int row : {shown_step_, step}) {
            QListWidgetItem* item = steps_->item(row);
            // Without a procedure steps is 0, so this check also keeps shown from being read while
            // it is null.
            if (item == nullptr || row < 0 || row >= steps) continue;
            item->setText(StepLine(row, shown->steps[std::size_t(row)], row == step));
            QFont font = item->font();
            font.setBold(row == step);
            item->setFont(font);
        }
        if (QListWidgetItem* item = steps_->item(step)) steps_->scrollToItem(item);
        shown_step_ = step;
    }

    if (run_ == nullptr) {
        state_->setText(shown != nullptr ? En(texts::kProcedureState).arg(QString::fromLatin1(RunStateWord(state)))
                                         : QString());
    } else {
        state_->setText(En(texts::kProcedureState).arg(QString::fromLatin1(RunStateWord(state))));
    }

    // Non-null means there is a run and its index is in the list; the code below relies on both.
    const procedure::Step* current = run_ != nullptr && in_range ? &shown->steps[std::size_t(step)] : nullptr;
    if (current != nullptr && Active(state)) {
        QString text =
            En(texts::kProcedureStepTime)
                .arg(QString::number(step + 1), QString::number(steps), SecondsText(clock_() - step_started_));
        // Holds and waits also show the step's full duration after the time spent; other kinds
        // show the time spent alone.
        if (current->kind == procedure::StepKind::Hold || current->kind == procedure::StepKind::WaitUntil)
            text += En(texts::kProcedureStepOf).arg(SecondsText(current->duration));
        step_time_->setText(text);
        step_time_->show();
    } else {
        step_time_->hide();
    }

    const std::optional<procedure::Seen>* seen = run_ != nullptr ? &run_->SeenNow() : nullptr;
    // The condition is shown while the step runs, not while it is paused or asking.
    if (current != nullptr && current->condition && state == RunState::Running) {
        const QString condition = QString::fromStdString(procedure::ConditionText(*current->condition));
        // There may be no observation yet, or one without a value; both are shown as no reading.
        if (seen != nullptr && *seen && (*seen)->value) {
            const QString value = QString::fromStdString(PlainDecimal(*(*seen)->value)) + QStringLiteral(" ") +
                                  QString::fromLatin1(UnitOf(current->condition->quantity));
            seen_->setText(
                En((*seen)->holds ? texts::kProcedureSeenHolds : texts::kProcedureSeenNotYet).arg(condition, value));
        } else {
            seen_->setText(condition + QStringLiteral(": ") + En(texts::kProcedureNoReading));
        }
        seen_->show();
    } else {
        seen_->hide();
    }

    const bool failed = state == RunState::Failed || state == RunState::Aborted;
    // Without a run the state reads Ready, so failed implies that run_ is set.
    if (failed && !run_->Why().empty()) {
        why_->setText(En(texts::kProcedureWhy).arg(QString::fromStdString(run_->Why())));
        why_->show();
    } else {
        why_->hide();
    }

    const bool carry_on = run_ != nullptr && run_->Steps().carry_on;
    failures_heading_->setVisible(carry_on);
    failures_->setVisible(carry_on);
    // Refilled when the count differs, so a refresh that brings no new failure leaves the list and
    // its scroll position alone.
    if (carry_on && failures_->count() != int(run_->Failures().size())) {
        failures_->clear();
        for (const std::string& failure : run_->Failures()) failures_->addItem(QString::fromStdString(failure));
    }

    const bool asking = state == RunState::Confirming && current != nullptr;
    if (asking) {
        confirm_text_->setText(QString::fromStdString(current->text));
        // A new question brings the window up; one asked before stays where the operator put it.
        if (shown_state_ != RunState::Confirming || new_step || confirm_bar_->isHidden()) {
            confirm_bar_->show();
            BringUp();
        }
    } else {
        confirm_bar_->hide();
    }
    // Set last, because the tests for a resumed step and for a new question need the state of the
    // refresh before.
    shown_state_ = state;
    FollowState();
}

// Sets the row of buttons from the run's state, the loaded procedure, a rehearsal under way and an
// open question. It is separate from Refresh() for changes that touch nothing but the buttons.
void ProcedureWindow::FollowState() {
    const RunState state = run_ != nullptr ? run_->State() : RunState::Ready;
    // A run that is Ready has not begun, so it counts as idle just as an ended one does.
    const bool idle = run_ == nullptr || run_->Ended() || state == RunState::Ready;
    const bool loaded = procedure_.has_value();
    // Run waits for a rehearsal to finish and for the unrehearsed question to be answered, so a
    // second start cannot be asked for meanwhile.
    run_button_->setEnabled(idle && loaded && !rehearsing_ && !unrehearsed_answer_ && hooks_.run);
    pause_button_->setEnabled(Active(state) && hooks_.pause);
    resume_button_->setEnabled(state == RunState::Paused && hooks_.resume);
    abort_button_->setEnabled((Active(state) || state == RunState::Paused) && hooks_.abort);
    rehearse_button_->setEnabled(idle && loaded && !rehearsing_ && hooks_.rehearse);
    // Off while the question is open, so that the answer is about the procedure it was asked for.
    open_button_->setEnabled(idle && !unrehearsed_answer_ && hooks_.open);
}

void ProcedureWindow::AskToRunUnrehearsed(std::function<void(bool run_anyway)> answer) {
    // A question still open is answered with no before its callback is replaced, so whoever asked
    // first still hears back.
    if (unrehearsed_answer_) Answer(false);
    unrehearsed_answer_ = std::move(answer);
    unrehearsed_bar_->show();
    BringUp();
    FollowState();
}

void ProcedureWindow::Answer(bool run_anyway) {
    // The callback is taken out before it is called. It may then ask again without its new
    // question being wiped, and a second click finds nothing to answer.
    std::function<void(bool)> answer = std::exchange(unrehearsed_answer_, nullptr);
    unrehearsed_bar_->hide();
    FollowState();
    if (answer) answer(run_anyway);
    // The answer may have started a run, so the whole window is refreshed after it.
    Refresh();
}

// The hook is called here on the window's thread and returns the job; the job itself runs on a
// thread of its own, so the window stays usable. An empty job means there is nothing to rehearse.
void ProcedureWindow::Rehearse() {
    if (!hooks_.rehearse || rehearsing_ || !procedure_) return;
    RehearsalJob job = hooks_.rehearse();
    if (!job) return;
    // Assigning to a std::thread that is still joinable would end the program.
    JoinRehearsal();
    rehearsing_ = true;
    rehearsal_->setText(En(texts::kProcedureRehearsing));
    timeline_note_->hide();
    timeline_->clear();
    FollowState();
    // Notes which load the job belongs to. If it starts at 3 and another file is loaded meanwhile,
    // loads_ is 4 when the outcome comes, and the outcome is not shown.
    const int load = loads_;
    rehearsal_thread_ = std::thread([this, load, job = std::move(job)] {
        RehearsalOutcome outcome;
        // An exception that leaves a thread's function ends the program, so a std::exception
        // becomes a failed outcome with its message as the reason.
        try {
            outcome = job();
        } catch (const std::exception& failure) {
            outcome.result.succeeded = false;
            outcome.result.why = failure.what();
        }
        // Queued to the window's thread; dropped with the window, which waits for this thread first.
        QMetaObject::invokeMethod(
            this,
            [this, load, outcome = std::move(outcome)] {
                // Posting this call is the thread's last act, so the join is short.
                JoinRehearsal();
                // Cleared even when the outcome is dropped, or Run and Rehearse would stay off.
                rehearsing_ = false;
                if (load == loads_) ShowRehearsal(outcome);
                FollowState();
            },
            Qt::QueuedConnection);
    });
}

void ProcedureWindow::ShowRehearsal(const RehearsalOutcome& outcome) {
    rehearsal_->setText(RehearsalOutcomeText(outcome.result));
    QPalette palette = rehearsal_->palette();
    // Success sets the colour too, since the rehearsal before may have left it red.
    palette.setColor(QPalette::WindowText, outcome.result.succeeded ? palette.color(QPalette::Text) : kWhyColour);
    rehearsal_->setPalette(palette);
    LastLinesOf last = LastLines(outcome.timeline, kTimelineLines);
    // Lines the rehearsal kept no more are cut too.
    if (outcome.lines > last.lines) {
        // The note then gives the number written, not the number handed over: with 900 written and
        // 300 kept it says 900.
        last.lines = outcome.lines;
        last.cut = true;
    }
    timeline_->setPlainText(QString::fromStdString(last.text));
    // The end of the timeline, where the rehearsal stopped, is brought into view.
    timeline_->moveCursor(QTextCursor::End);
    if (last.cut) {
        timeline_note_->setText(En(texts::kProcedureTimelineCut)
                                    .arg(QString::number(kTimelineLines), QString::number(qulonglong(last.lines))));
        timeline_note_->show();
    } else {
        timeline_note_->hide();
    }
}

// Takes in events of the run on show. Other kinds of event, and changes of a procedure by another
// name, are passed over.
void ProcedureWindow::Report(const Event& event) {
    const auto* changed = std::get_if<event::ProcedureChanged>(&event.body);
    if (changed == nullptr || run_ == nullptr || changed->name != run_->Steps().name) return;
    if (changed->what == event::ProcedureChange::Step) {
        // The event's own time is used, so a late delivery does not shorten the step: stamped at
        // 10.0 s and handled at 10.4 s, it counts from 10.0. It is set before Refresh(), which
        // would otherwise read the clock.
        step_started_ = event.monotonic;
        heard_step_ = changed->step;
    }
    Refresh();
}

// For when the operator asks for the window, so it takes the keyboard. The attribute set by
// BringUp() stays on, and activateWindow() is what gives the focus here all the same.
void ProcedureWindow::Open() {
    ShowClearOf(*this, main_, placed_, true);
    raise();
    activateWindow();
}

void ProcedureWindow::BringUp() {
    // Never activateWindow() here: keys typed elsewhere must not answer the question.
    setAttribute(Qt::WA_ShowWithoutActivating);
    ShowClearOf(*this, main_, placed_, false);
    raise();
}

}  // namespace zmk7
