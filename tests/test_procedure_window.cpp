// SPDX-License-Identifier: GPL-3.0-or-later
// The procedure window over a real run on a line of the test's, on the fake clock: the buttons each state
// lets through, a confirm step's question asked in the window and its answer taken by the run, the current
// step and the value of the condition waited for, the failures of a run that carries on, the question
// before an unrehearsed run, and a rehearsal's outcome and timeline.

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "crate/event_stream.hpp"
#include "fakes/fake_toolkit.hpp"
#include "procedure/procedure_run.hpp"
#include "qt/procedure_window.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;
using procedure::Comparison;
using procedure::Condition;
using procedure::Quantity;
using procedure::RunState;
using procedure::Step;
using procedure::StepKind;

// The run's line: takes every command, recorded until the test sends them, and keeps no ramps.
class TestLine : public procedure::ProcedureLine {
public:
    // Nothing reaches the stream here. A command stays in the queue until Tick reports it as sent,
    // so a test decides when each one goes out; the answer is true, so no command is refused.
    bool Submit(Command command) override {
        waiting.push_back(command);
        return true;
    }
    // The line offers no state of its own: the readings a run judges by are the snapshots that
    // Tick reports on the stream.
    const CrateState* State(int) const override { return nullptr; }
    ramp::ChannelPolicy Policy(int, int) const override { return {}; }
    bool RampingUp(int, int) const override { return false; }
    void StopRamp(int, int, const std::string&) override {}
    // The argument is ignored and the whole queue dropped, so the next Tick reports none of the
    // commands withdrawn.
    void Withdraw(const std::string&) override { waiting.clear(); }

    std::vector<Command> waiting;
};

// The target is crate 0 and channel index 0, which the texts call channel 1. The value is in
// tenths of a volt, so 1000 is 100.0 V; steps that carry no value leave it at 0.
Step OnChannel(StepKind kind, int tenths = 0) {
    Step step;
    step.kind = kind;
    step.target = procedure::Target{0, 0};
    step.tenths = tenths;
    return step;
}

// Up to 100 V, an operator's yes, then a hold.
procedure::Procedure Raise() {
    // The tests count on the order of these six steps: by index, the wait is 2, the question 3 and
    // the hold 4. A step added before them shifts the indexes and the "Step 3 of 6" texts.
    procedure::Procedure p;
    p.name = "raise channel 1";
    p.steps.push_back(OnChannel(StepKind::Set, 1000));
    p.steps.push_back(OnChannel(StepKind::On));
    Step wait = OnChannel(StepKind::WaitUntil);
    // A reading of 45.5 V keeps the run waiting here, and 95 V or the 100 V of RunToTheQuestion
    // lets it go on.
    wait.condition = Condition{Quantity::Voltage, Comparison::Above, 90.0, 0.0};
    // The limit of the wait, shown as "of 1 min 0 s". The ticks of the tests stay well below it on
    // the fake clock.
    wait.duration = 60s;
    p.steps.push_back(wait);
    // The question and the log entry are made without OnChannel, as they act on no channel.
    Step confirm;
    confirm.kind = StepKind::Confirm;
    confirm.text = "Channel 1 is at 100 V. Go on to the hold?";
    p.steps.push_back(confirm);
    Step hold = OnChannel(StepKind::Hold);
    hold.duration = 30s;
    p.steps.push_back(hold);
    Step log;
    log.kind = StepKind::Log;
    log.text = "held";
    p.steps.push_back(log);
    return p;
}

// Joins a window, a stream and a fake clock to real runs. A click calls a hook, the hook acts on
// the newest run, and Tick plays the crate: it reports the queued commands as sent, then a
// reading, and lets the run advance. No time passes for the run except through Tick, so the step
// times in the labels are exact.
class ProcedureWindowTest : public ::testing::Test {
protected:
    ProcedureWindowTest() { stream.Add(window); }
    // This body runs before the members are destroyed, so the window is told to show no run while
    // the window and its runs all still exist.
    ~ProcedureWindowTest() override { window.Show(nullptr); }

    // Called from the initializer of the window, the last member, when the members the hooks use
    // are already built. The hooks keep only the fixture's address and read `run` when they are
    // called, so a click acts on the run of that moment.
    ProcedureWindow::Hooks Hooks() {
        ProcedureWindow::Hooks hooks;
        // The order matters: the run listens to the stream and is on show in the window before
        // Start, so both are in place when its first step begins.
        hooks.run = [this] {
            ++runs;
            // Every run stays a listener of the stream: each lives as long as the test.
            runs_made.push_back(std::make_unique<procedure::ProcedureRun>(*window.Loaded(), line, clock, &stream));
            // The vector may move its pointers as it grows but not the runs they own, so the
            // address kept here, and those the stream has, stay good.
            run = runs_made.back().get();
            stream.Add(*run);
            window.Show(run);
            run->Start();
        };
        // `run` is null until the first Run. Pause, Resume and Abort are disabled until then, so
        // these hooks are not reached by a click without a run.
        hooks.pause = [this] { run->Pause(); };
        hooks.resume = [this] { run->Resume(); };
        hooks.abort = [this](const std::string& why) { run->Abort(why); };
        hooks.confirm = [this](bool yes) { run->Confirm(yes); };
        // The outcome is copied when the hook is called, and the job holds that copy. A test
        // therefore sets `rehearsed` before it starts the rehearsal; a change made later does not
        // reach a job already handed out.
        hooks.rehearse = [this]() -> ProcedureWindow::RehearsalJob {
            const RehearsalOutcome outcome = rehearsed;
            return [outcome] { return outcome; };
        };
        return hooks;
    }

    // One tick of the line: what waits goes out, channel 1 is read at `volts`, on, and the run moves on.
    void Tick(double volts, Duration after = 250ms) {
        // The clock moves first, so the reports and the run's step below all happen at the new
        // time.
        clock.AdvanceTo(clock.Now() + after);
        // The queue is emptied before anything is reported. A command submitted in answer to a
        // report then waits for the next tick and does not change the vector being walked.
        const std::vector<Command> sent = std::exchange(line.waiting, {});
        for (const Command& command : sent) stream.Report(event::CommandSent{command, "@000..."});
        CrateState state;
        state.address = 0;
        ChannelReading reading;
        reading.voltage = volts;
        reading.current = 0.01;
        // The channel reads as on in each tick, whether or not an ON has gone out, so it is the
        // order of the sent commands that paces the first steps.
        reading.status = ChannelStatusOf(0x01);
        state.channels[0] = ChannelState{false, reading};
        stream.Report(event::CrateSnapshot{CrateUpdate::Reading, 0, state, true});
        // The run advances after the snapshot, to judge by this tick's reading, and the window is
        // refreshed last, to show the state the run has just reached.
        run->Advance();
        window.Refresh();
    }

    // The buttons enabled, in the window's order.
    std::string Enabled() const {
        // Gives the names with one space between them, such as "pause abort", or an empty string
        // when no button is enabled. One comparison then covers all five buttons, also those that
        // must be off.
        std::string enabled;
        const std::pair<QPushButton*, const char*> buttons[] = {
            {window.RunButton(), "run"},     {window.PauseButton(), "pause"},       {window.ResumeButton(), "resume"},
            {window.AbortButton(), "abort"}, {window.RehearseButton(), "rehearse"},
        };
        for (const auto& [button, name] : buttons)
            if (button->isEnabled()) enabled += (enabled.empty() ? "" : " ") + std::string(name);
        return enabled;
    }

    std::vector<QString> Steps() const {
        std::vector<QString> lines;
        for (int i = 0; i < window.StepList()->count(); ++i) lines.push_back(window.StepList()->item(i)->text());
        return lines;
    }

    // Runs until the confirm step asks.
    void RunToTheQuestion() {
        // A failed ASSERT in here leaves this helper but not the test that called it.
        QTest::mouseClick(window.RunButton(), Qt::LeftButton);
        ASSERT_TRUE(run);
        // Three ticks bring the run to the wait and a fourth at 100 V ends it, so eight leave
        // room. The bound makes a run that is stuck fail the assertion below.
        for (int i = 0; i < 8 && run->State() != RunState::Confirming; ++i) Tick(100.0);
        ASSERT_EQ(run->State(), RunState::Confirming);
    }

    // Keeps the event loop turning on the test's own thread until the window has finished with the
    // rehearsal.
    void AwaitRehearsal() {
        while (window.Rehearsing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // The order of these members counts. Qt needs its application object before the first widget
    // and after the last, so it comes first; the clock, the stream and the line come before the
    // runs that refer to them and so outlive them.
    WithApplication application;
    FakeToolkit clock;
    EventStream stream{clock};
    TestLine line;
    RehearsalOutcome rehearsed;
    int runs = 0;
    std::vector<std::unique_ptr<procedure::ProcedureRun>> runs_made;
    procedure::ProcedureRun* run = nullptr;
    // The window reads the time from the fake clock, so its step times move only when a test moves
    // that clock.
    ProcedureWindow window{[this] { return clock.Now(); }, Hooks()};
};

TEST_F(ProcedureWindowTest, TheButtonsFollowTheRunsState) {
    EXPECT_EQ(window.windowTitle().toStdString(), "Procedure - ZMK7");
    EXPECT_EQ(Enabled(), "") << "nothing loaded";
    window.Load(Raise(), "/lab/raise.yaml", "name: raise channel 1\n");
    EXPECT_EQ(Enabled(), "run rehearse");
    EXPECT_EQ(window.NameLabel()->text().toStdString(), "raise channel 1 (/lab/raise.yaml)");

    QTest::mouseClick(window.RunButton(), Qt::LeftButton);
    // An ASSERT, because `run` is null if the hook was not called and the lines below use it.
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(window.StateLabel()->text().toStdString(), "State: running");
    EXPECT_EQ(Enabled(), "pause abort");

    QTest::mouseClick(window.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(run->State(), RunState::Paused);
    // No tick comes between the click and this check: the window has to follow the run's state at
    // once.
    EXPECT_EQ(window.StateLabel()->text().toStdString(), "State: paused");
    EXPECT_EQ(Enabled(), "resume abort");

    QTest::mouseClick(window.ResumeButton(), Qt::LeftButton);
    EXPECT_EQ(run->State(), RunState::Running);
    EXPECT_EQ(Enabled(), "pause abort");

    QTest::mouseClick(window.AbortButton(), Qt::LeftButton);
    EXPECT_EQ(run->State(), RunState::Aborted);
    EXPECT_EQ(window.StateLabel()->text().toStdString(), "State: aborted");
    // The window may never have been shown here, and a child of a hidden window is never visible.
    // isHidden() tells whether the label itself was hidden.
    EXPECT_FALSE(window.WhyLabel()->isHidden());
    EXPECT_EQ(window.WhyLabel()->text().toStdString(), "Why: aborted by the operator");
    EXPECT_EQ(Enabled(), "run rehearse") << "an ended run may be run again";
}

TEST_F(ProcedureWindowTest, TheCurrentStepIsMarkedWithTheConditionsValueAndTheTimeInTheStep) {
    window.Load(Raise(), "/lab/raise.yaml", "");
    QTest::mouseClick(window.RunButton(), Qt::LeftButton);
    Tick(0.0);  // the SET goes out
    Tick(0.0);  // the ON goes out
    Tick(0.0);  // a reading shows the channel on: the wait begins
    ASSERT_EQ(run->StepIndex(), 2);
    // The wait began during the tick before, so this one puts the run exactly 12 s into it, and
    // 45.5 V is not enough to end it.
    Tick(45.5, 12s);

    const std::vector<QString> steps = Steps();
    ASSERT_EQ(steps.size(), 6u);
    // The list counts from 1, so index 2 is shown as "3."; the mark stands where the other rows
    // have four spaces.
    EXPECT_EQ(steps[2].toStdString(), "\u25b6 3. " + StepText(Raise().steps[2]));
    EXPECT_TRUE(window.StepList()->item(2)->font().bold());
    for (const int other : {0, 1, 3, 4, 5}) {
        EXPECT_TRUE(steps[std::size_t(other)].startsWith(QStringLiteral("    ") + QString::number(other + 1) + "."))
            << steps[std::size_t(other)].toStdString();
        EXPECT_FALSE(window.StepList()->item(other)->font().bold());
    }
    EXPECT_EQ(window.SeenLabel()->text().toStdString(), "voltage > 90 V: 45.5 V, does not hold");
    EXPECT_EQ(window.StepTimeLabel()->text().toStdString(), "Step 3 of 6, for 12 s of 1 min 0 s");

    // The wait ends within this tick and the question starts at the same clock time. Its time is
    // therefore 0 s, and with no duration set no "of" follows.
    Tick(95.0);
    EXPECT_EQ(run->StepIndex(), 3) << "the wait holds: on to the question";
    EXPECT_TRUE(window.SeenLabel()->isHidden()) << "a question waits on no reading";
    EXPECT_TRUE(Steps()[3].startsWith(QString::fromUtf8("\u25b6 4.")));
    EXPECT_TRUE(Steps()[2].startsWith(QStringLiteral("    3.")));
    EXPECT_EQ(window.StepTimeLabel()->text().toStdString(), "Step 4 of 6, for 0 s");
}

TEST_F(ProcedureWindowTest, AConfirmStepAsksInTheWindowAndTheAnswerGoesToTheRun) {
    struct Case {
        bool yes;
        RunState state;
        int step;
        const char* why;
    };
    // A yes moves the run on to the hold, index 4. A no ends it where it stands, so the index
    // stays 3.
    const Case cases[] = {
        {true, RunState::Running, 4, ""},
        {false, RunState::Failed, 3, "the operator did not confirm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yes ? "yes" : "no");
        // Hidden again for each case, so that the visible window found below is the work of this
        // question and not left from the case before.
        window.hide();
        window.Load(Raise(), "/lab/raise.yaml", "");
        RunToTheQuestion();
        EXPECT_FALSE(window.ConfirmBar()->isHidden());
        EXPECT_EQ(window.ConfirmText()->text().toStdString(), "Channel 1 is at 100 V. Go on to the hold?");
        EXPECT_TRUE(window.isVisible()) << "the question brings the window up";
        EXPECT_EQ(Enabled(), "pause abort");

        QTest::mouseClick(c.yes ? window.ConfirmYes() : window.ConfirmNo(), Qt::LeftButton);
        EXPECT_EQ(run->State(), c.state);
        EXPECT_EQ(run->StepIndex(), c.step);
        EXPECT_TRUE(window.ConfirmBar()->isHidden());
        if (*c.why != '\0') {
            EXPECT_TRUE(window.WhyLabel()->text().contains(QString::fromLatin1(c.why)))
                << window.WhyLabel()->text().toStdString();
        }
        // After a yes the run is in its hold. It has to end before the next case, since a
        // procedure loaded during a run waits and the Run button is disabled until then.
        if (run->State() == RunState::Running) QTest::mouseClick(window.AbortButton(), Qt::LeftButton);
    }
}

TEST_F(ProcedureWindowTest, ARunThatCarriesOnListsItsFailures) {
    procedure::Procedure restore;
    restore.name = "restore";
    restore.carry_on = true;
    Step check = OnChannel(StepKind::Check);
    // The readings of 250 V are 50 V away from the 300 V asked for, far outside the margin of 2,
    // so the check fails.
    check.condition = Condition{Quantity::Voltage, Comparison::Within, 2.0, 300.0};
    restore.steps.push_back(check);
    // The Off after the failed check is still carried out. It succeeds, which is why one failure
    // is listed for two steps, and the run as a whole still ends as failed.
    restore.steps.push_back(OnChannel(StepKind::Off));
    window.Load(restore, "/lab/snapshot.json", "");
    EXPECT_TRUE(window.FailureList()->isHidden());
    QTest::mouseClick(window.RunButton(), Qt::LeftButton);
    Tick(250.0);
    Tick(250.0);
    ASSERT_TRUE(run->Ended());
    EXPECT_EQ(window.StateLabel()->text().toStdString(), "State: failed");
    EXPECT_FALSE(window.FailureList()->isHidden());
    ASSERT_EQ(window.FailureList()->count(), 1);
    EXPECT_EQ(window.FailureList()->item(0)->text().toStdString(), run->Failures().at(0));
    EXPECT_TRUE(window.FailureList()->item(0)->text().contains("does not hold"));
    EXPECT_EQ(window.WhyLabel()->text().toStdString(), "Why: 1 of its steps failed");
}

TEST_F(ProcedureWindowTest, TheQuestionBeforeAnUnrehearsedRunIsAnsweredOnceInTheWindow) {
    window.Load(Raise(), "/lab/raise.yaml", "");
    std::vector<bool> answers;
    // The callback records each answer in order, so the vector shows both what was answered and
    // how often.
    window.AskToRunUnrehearsed([&answers](bool run_anyway) { answers.push_back(run_anyway); });
    EXPECT_FALSE(window.UnrehearsedBar()->isHidden());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Enabled(), "rehearse") << "no second Run while the first is asked about";

    // Asked again, the question still open is the one given up.
    window.AskToRunUnrehearsed([&answers](bool run_anyway) { answers.push_back(run_anyway); });
    // The second call has answered the first callback with false. Its own question is still open,
    // so there is one answer so far.
    EXPECT_EQ(answers, std::vector<bool>{false});
    QTest::mouseClick(window.RunAnywayButton(), Qt::LeftButton);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_TRUE(window.UnrehearsedBar()->isHidden());
    EXPECT_EQ(Enabled(), "run rehearse");

    window.AskToRunUnrehearsed([&answers](bool run_anyway) { answers.push_back(run_anyway); });
    QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));
    // No question is open now, so this click must not reach the callback that Cancel has already
    // answered.
    QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(answers.size(), 3u) << "an answer given is not given again";
}

TEST_F(ProcedureWindowTest, TheRehearsalsOutcomeAndTimelineAreShown) {
    struct Case {
        bool succeeded;
        std::string why;
        std::chrono::milliseconds duration;
        const char* text;
    };
    // 78 s is 60 + 18 and reads "1 min 18 s", while 12500 ms keeps its half second as "12.5 s".
    // The reason is added to the text of a failure only.
    const Case cases[] = {
        {true, "", 78s, "Rehearsal: would succeed in 1 min 18 s"},
        {false, "step 3 (wait until ...): time-out after 60 s: 45 V", 12500ms,
         "Rehearsal: would fail after 12.5 s: step 3 (wait until ...): time-out after 60 s: 45 V"},
    };
    window.Load(Raise(), "/lab/raise.yaml", "");
    for (const Case& c : cases) {
        rehearsed.result.succeeded = c.succeeded;
        rehearsed.result.why = c.why;
        rehearsed.result.duration = c.duration;
        rehearsed.timeline = "0:00:00.250  step 1/6  set crate 0 channel 1 to 100.0 V\n";
        QTest::mouseClick(window.RehearseButton(), Qt::LeftButton);
        EXPECT_EQ(Enabled(), "") << "nothing runs while it rehearses";
        AwaitRehearsal();
        EXPECT_EQ(window.RehearsalLabel()->text().toStdString(), c.text);
        EXPECT_EQ(window.Timeline()->toPlainText().toStdString(), rehearsed.timeline);
        EXPECT_TRUE(window.TimelineNote()->isHidden());
        EXPECT_EQ(Enabled(), "run rehearse");
    }
}

TEST_F(ProcedureWindowTest, ALongTimelineKeepsItsEndAndSaysSo) {
    window.Load(Raise(), "/lab/raise.yaml", "");
    const std::size_t lines = ProcedureWindow::kTimelineLines + 5;
    for (std::size_t i = 1; i <= lines; ++i) rehearsed.timeline += "line " + std::to_string(i) + "\n";
    window.Rehearse();
    AwaitRehearsal();
    EXPECT_TRUE(window.Timeline()->toPlainText().startsWith("line 6\n"));
    EXPECT_TRUE(
        window.Timeline()->toPlainText().endsWith(QString::fromStdString("line " + std::to_string(lines) + "\n")));
    EXPECT_FALSE(window.TimelineNote()->isHidden());
    EXPECT_EQ(window.TimelineNote()->text().toStdString(), "The last 20000 of the timeline's 20005 lines are shown.");
}

TEST_F(ProcedureWindowTest, AnOutcomeOfTheProcedureBeforeIsNotShownForTheOneLoadedSince) {
    window.Load(Raise(), "/lab/raise.yaml", "");
    rehearsed.result.succeeded = true;
    rehearsed.timeline = "old\n";
    window.Rehearse();
    // The steps are the same and only the path differs, yet this counts as another procedure: the
    // outcome still on its way must not appear under the new name.
    window.Load(Raise(), "/lab/raise-2.yaml", "");
    AwaitRehearsal();
    EXPECT_EQ(window.RehearsalLabel()->text().toStdString(), "");
    EXPECT_EQ(window.Timeline()->toPlainText().toStdString(), "");
}

TEST_F(ProcedureWindowTest, AFileLoadedDuringARunWaitsForItsEnd) {
    window.Load(Raise(), "/lab/raise.yaml", "");
    QTest::mouseClick(window.RunButton(), Qt::LeftButton);
    procedure::Procedure other;
    other.name = "other";
    other.steps.push_back(OnChannel(StepKind::Off));
    // The run under way keeps its name and its six steps on show. The file loaded meanwhile is
    // taken up once the run has ended, so the next Run starts "other" with its single step.
    window.Load(other, "/lab/other.yaml", "");
    EXPECT_EQ(window.NameLabel()->text().toStdString(), "raise channel 1 (/lab/raise.yaml)");
    EXPECT_EQ(window.StepList()->count(), 6);
    EXPECT_EQ(Enabled(), "pause abort");

    QTest::mouseClick(window.AbortButton(), Qt::LeftButton);
    QTest::mouseClick(window.RunButton(), Qt::LeftButton);
    ASSERT_EQ(runs, 2);
    EXPECT_EQ(run->Steps().name, "other");
    EXPECT_EQ(window.NameLabel()->text().toStdString(), "other (/lab/other.yaml)");
    EXPECT_EQ(window.StepList()->count(), 1);
}

TEST(LastLines, KeepsTheEndOfALongText) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string kept;
        std::size_t lines;
        bool cut;
    };
    // `lines` counts the whole text, not the part kept. A last line without a newline counts, so
    // "a\nb\nc" has 3, and so do empty lines, so "a\n\n\nd\n" has 4. A text of exactly `max` lines
    // is not cut.
    const Case cases[] = {
        {"", 2, "", 0, false},           {"a\nb\n", 2, "a\nb\n", 2, false}, {"a\nb\nc\n", 2, "b\nc\n", 3, true},
        {"a\nb\nc", 2, "b\nc", 3, true}, {"a\n\n\nd\n", 1, "d\n", 4, true},
    };
    for (const Case& c : cases) {
        const LastLinesOf last = LastLines(c.text, c.max);
        EXPECT_EQ(last.text, c.kept) << c.text;
        EXPECT_EQ(last.lines, c.lines) << c.text;
        EXPECT_EQ(last.cut, c.cut) << c.text;
    }
}

TEST(RehearseToText, TheTimelineOfARealRehearsalIsKept) {
    // No window and no fake outcome here: the procedure, to 50 V and then a hold of 5 s, goes
    // through the rehearsal itself.
    procedure::Procedure p;
    p.name = "set and hold";
    p.steps.push_back(OnChannel(StepKind::Set, 500));
    p.steps.push_back(OnChannel(StepKind::On));
    Step hold = OnChannel(StepKind::Hold);
    hold.duration = 5s;
    p.steps.push_back(hold);
    CrateNames names;
    rehearsal::Options options;
    options.frames = false;
    const RehearsalOutcome outcome = RehearseToText(p, options, names);
    EXPECT_TRUE(outcome.result.succeeded) << outcome.result.why << "\n" << outcome.timeline;
    EXPECT_NE(outcome.timeline.find("step 3/3"), std::string::npos) << outcome.timeline;
    EXPECT_NE(outcome.timeline.find("succeeded"), std::string::npos) << outcome.timeline;

    // Only the end is kept, and the count of all the lines.
    rehearsal::Options every_frame;
    // With the options left at their defaults the timeline has more than 20 lines. The limit of 3
    // keeps the last ones, among them the line with the result.
    const RehearsalOutcome end = RehearseToText(p, every_frame, names, 3);
    EXPECT_EQ(std::count(end.timeline.begin(), end.timeline.end(), '\n'), 3) << end.timeline;
    EXPECT_GT(end.lines, 20u);
    EXPECT_NE(end.timeline.find("procedure set and hold succeeded\n"), std::string::npos) << end.timeline;
}

}  // namespace
}  // namespace zmk7::test
