// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The procedure window: the procedure loaded, its steps with the current one marked, and its run as the
// program's ProcedureRun has it (the state, the condition waited for and its value, the time in the step,
// the failures and why it ended); the operator's Run, Pause, Resume and Abort handed to the program, a
// confirm step's question and the one before an unrehearsed run asked in a bar of the window, never in a
// modal box; and the rehearsal's outcome with its timeline. The rehearsal runs on a thread of its own, so
// that polling goes on while a long procedure rehearses.

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/event_loop.hpp"
#include "procedure/procedure.hpp"
#include "procedure/procedure_run.hpp"
#include "rehearsal/rehearsal.hpp"

class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace zmk7 {

// A rehearsal's result and the timeline it printed.
struct RehearsalOutcome {
    rehearsal::Result result;
    std::string timeline;   // its last `kept` lines
    std::size_t lines = 0;  // how many it had in all
};
// Rehearses `procedure`, keeping the timeline's last `kept` lines as text: a two-day rehearsal's timeline
// would be hundreds of megabytes.
RehearsalOutcome RehearseToText(const procedure::Procedure& procedure, const rehearsal::Options& options,
                                const CrateNames& names, std::size_t kept = 20000);

// The last `max_lines` lines of `text`; `lines` how many it had, `cut` whether some were left out.
struct LastLinesOf {
    std::string text;
    std::size_t lines = 0;
    bool cut = false;
};
LastLinesOf LastLines(const std::string& text, std::size_t max_lines);

// "Rehearsal: would succeed in 1 min 18 s", "Rehearsal: would fail after 12.5 s: <why>".
QString RehearsalOutcomeText(const rehearsal::Result& result);

class ProcedureWindow : public QWidget, public EventSink {
public:
    // The timeline's lines kept in view: its end, where a failure is.
    static constexpr std::size_t kTimelineLines = 20000;

    // Made on this thread from copies of what it reads; run on a thread of its own.
    using RehearsalJob = std::function<RehearsalOutcome()>;

    struct Hooks {
        // Run pressed (or Run anyway answered by the program's own callback): the program makes the run,
        // starts it and shows it here.
        std::function<void()> run;
        std::function<void()> pause;
        std::function<void()> resume;
        // Abort pressed, with the reason for the run's record.
        std::function<void(const std::string& why)> abort;
        // The operator's answer to a confirm step.
        std::function<void(bool yes)> confirm;
        // Rehearse pressed: the rehearsal of the procedure loaded, to be run off this thread. Null: greyed.
        std::function<RehearsalJob()> rehearse;
        // Open pressed: the program asks for a file and loads it. Null: greyed.
        std::function<void()> open;
    };

    // `clock` gives the monotonic time, the events' own.
    ProcedureWindow(std::function<Instant()> clock, Hooks hooks, QWidget* parent = nullptr);
    // Waits for a rehearsal under way: what it reads lives no longer than the window.
    ~ProcedureWindow() override;

    // The procedure read from `path`, whose text is `text`; the last rehearsal's outcome and an ended run go.
    void Load(procedure::Procedure procedure, const std::string& path, const std::string& text);
    // A file that is not a procedure: nothing is loaded and `why` ("line 4, column 7: ...") is shown.
    void LoadFailed(const std::string& path, const std::string& why);
    const std::optional<procedure::Procedure>& Loaded() const { return procedure_; }
    const std::string& Path() const { return path_; }
    const std::string& Text() const { return text_; }

    // The run to show, null for none; the program keeps it alive while shown.
    void Show(const procedure::ProcedureRun* run);
    const procedure::ProcedureRun* Shown() const { return run_; }
    // Shows the run as it is now: to be called on a timer and after the line's ticks.
    void Refresh();

    // The question asked before a run of a procedure not rehearsed since it changed; `answer` gets true
    // for Run anyway, false for Cancel. A question still open is answered Cancel.
    void AskToRunUnrehearsed(std::function<void(bool run_anyway)> answer);
    // Rehearses the procedure loaded through the hook, as the button does.
    void Rehearse();
    bool Rehearsing() const { return rehearsing_; }
    // A rehearsal's outcome and its timeline's end shown.
    void ShowRehearsal(const RehearsalOutcome& outcome);

    // --- EventSink: a step's start at its event's time, and the run shown at once on a change ---
    void Report(const Event& event) override;

    // The window it is first placed beside.
    void KeepClearOf(const QWidget* main) { main_ = main; }
    // From the menu: shown, raised and given the keyboard.
    void Open();

    QLabel* NameLabel() const { return name_; }
    QListWidget* StepList() const { return steps_; }
    QLabel* StateLabel() const { return state_; }
    QLabel* StepTimeLabel() const { return step_time_; }
    QLabel* SeenLabel() const { return seen_; }
    QLabel* WhyLabel() const { return why_; }
    QListWidget* FailureList() const { return failures_; }
    QPushButton* RunButton() const { return run_button_; }
    QPushButton* PauseButton() const { return pause_button_; }
    QPushButton* ResumeButton() const { return resume_button_; }
    QPushButton* AbortButton() const { return abort_button_; }
    QPushButton* RehearseButton() const { return rehearse_button_; }
    QPushButton* OpenButton() const { return open_button_; }
    // The confirm step's bar: its question and its answers.
    QFrame* ConfirmBar() const { return confirm_bar_; }
    QLabel* ConfirmText() const { return confirm_text_; }
    QPushButton* ConfirmYes() const { return confirm_yes_; }
    QPushButton* ConfirmNo() const { return confirm_no_; }
    // The bar of the question before an unrehearsed run.
    QFrame* UnrehearsedBar() const { return unrehearsed_bar_; }
    QPushButton* RunAnywayButton() const { return run_anyway_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* RehearsalLabel() const { return rehearsal_; }
    QLabel* TimelineNote() const { return timeline_note_; }
    QPlainTextEdit* Timeline() const { return timeline_; }

private:
    void ShowSteps();
    void FollowState();
    void Answer(bool run_anyway);
    // Shown if hidden or minimised and raised, the keyboard left where it is: the operator is to see it.
    void BringUp();
    // What a file loaded, or not, leaves: an ended run, the last rehearsal and its timeline go.
    void Loading();
    void Finished(const RehearsalOutcome& outcome);
    void JoinRehearsal();

    std::function<Instant()> clock_;
    Hooks hooks_;
    std::optional<procedure::Procedure> procedure_;
    std::string path_;
    std::string text_;
    const procedure::ProcedureRun* run_ = nullptr;
    std::string run_path_;  // the file of the procedure the run shown runs
    // What the window last showed of the run, to see a new step, a new question and a resumed step.
    procedure::RunState shown_state_ = procedure::RunState::Ready;
    int shown_step_ = -1;
    Instant step_started_{};
    std::optional<int> heard_step_;  // the step whose start an event told, since the last refresh
    int loads_ = 0;                  // a rehearsal's outcome is shown only for the procedure it rehearsed
    std::function<void(bool)> unrehearsed_answer_;
    bool rehearsing_ = false;
    std::thread rehearsal_thread_;
    const QWidget* main_ = nullptr;
    bool placed_ = false;

    QLabel* name_;
    QListWidget* steps_;
    QLabel* state_;
    QLabel* step_time_;
    QLabel* seen_;
    QLabel* why_;
    QLabel* failures_heading_;
    QListWidget* failures_;
    QPushButton* run_button_;
    QPushButton* pause_button_;
    QPushButton* resume_button_;
    QPushButton* abort_button_;
    QPushButton* open_button_ = nullptr;
    QPushButton* rehearse_button_;
    QFrame* confirm_bar_;
    QLabel* confirm_text_;
    QPushButton* confirm_yes_;
    QPushButton* confirm_no_;
    QFrame* unrehearsed_bar_;
    QPushButton* run_anyway_;
    QPushButton* cancel_;
    QLabel* rehearsal_;
    QLabel* timeline_note_;
    QPlainTextEdit* timeline_;
};

}  // namespace zmk7
