// SPDX-License-Identifier: GPL-3.0-or-later
// A procedure's run on the panel's own line, the fake crate's readings scripted, on the fake clock: what each
// step sends and waits for, its time-outs, what a failure sends, what aborts a run and what it leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "line/line.hpp"
#include "procedure/procedure_run.hpp"
#include "protocol/command_text.hpp"
#include "rehearsal/line_procedures.hpp"
#include "sim/line_codec.hpp"
#include "snapshot/restore.hpp"
#include "window/panel.hpp"

namespace zmk7::procedure {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Drops the frame's last character, because the lines the rig records are compared without it.
// AllOffText() is compared as it stands, so it must not go through here.
std::string OnLine(const std::string& text) {
    const std::string frame = sim::CommandFrame(text);
    return frame.substr(0, frame.size() - 1);
}

// A READ reply's payload: output, the sense a volt below it, the current in amperes and the status byte.
std::string ReadPayload(int channel, double volts, bool on, double amperes = 0.0, int fault_bits = 0) {
    // Channel 0 at 300.0 V, on, 2.5 A gives "R03000 2990 0250 01": tenths of a volt, sense,
    // hundredths of an ampere, status in hex. That is 19 characters and the terminating zero, so
    // 40 bytes leave room as long as the values keep to their widths.
    char payload[40];
    // Adding 0.5 before the cast rounds to the nearest tenth, since the cast alone would cut off a
    // product that lands just below a whole number. It holds for values of zero and up, which is
    // all the tests use.
    const int tenths = static_cast<int>(volts * 10 + 0.5);
    // The sense is held at 0: a channel at 0 V would otherwise give -10 and put a minus sign into
    // a field of digits.
    std::snprintf(payload, sizeof payload, "R%d%04d %04d %04d %02X", channel, tenths, std::max(tenths - 10, 0),
                  static_cast<int>(amperes * 100 + 0.5), (on ? 0x01 : 0x00) | fault_bits);
    return payload;
}

// Sorts three kinds of event into lists of their own, in the order they arrive, so that a test can
// take a list's size as a mark and later look only at what came after it.
struct Heard : EventSink {
    void Report(const Event& event) override {
        if (const auto* changed = std::get_if<event::ProcedureChanged>(&event.body)) changes.push_back(*changed);
        if (const auto* sent = std::get_if<event::CommandSent>(&event.body)) commands.push_back(sent->command);
        if (const auto* ramp = std::get_if<event::RampChanged>(&event.body)) ramps.push_back(*ramp);
    }
    std::vector<event::ProcedureChange> What() const {
        std::vector<event::ProcedureChange> what;
        for (const auto& c : changes) what.push_back(c.what);
        return what;
    }
    // Counts from a mark taken earlier as commands.size(). Each comparison adds 0 or 1. Commands
    // given by a button or a ramp stand in the same list and are left out here by their source.
    int ProcedureCommandsSince(std::size_t from) const {
        int n = 0;
        for (std::size_t i = from; i < commands.size(); ++i) n += commands[i].source == CommandSource::Procedure;
        return n;
    }
    std::vector<event::ProcedureChanged> changes;
    // Takes commands of whatever source. Polls do not show up here: the pause test expects the
    // size to stay the same over 20 polling ticks.
    std::vector<Command> commands;
    std::vector<event::RampChanged> ramps;
};

// The target is crate 0 and a channel counted from 0. The messages count channels from 1, so
// channel 0 here is "crate 0 channel 1" in a run's Why().
Step On(StepKind kind, int channel = 0) {
    Step step;
    step.kind = kind;
    step.target = Target{0, channel};
    return step;
}
// The set-point is in tenths of a volt, while VsetText takes volts: 1234 here goes out as 123.4.
// Without a rate the step leaves the pace of a ramp to the channel's own policy.
Step SetTo(StepKind kind, int channel, int tenths, std::optional<double> rate = std::nullopt) {
    Step step = On(kind, channel);
    step.tenths = tenths;
    step.rate = rate;
    return step;
}
// The duration means something different for each kind: the time-out of a WaitUntil, the length of
// a Hold, and 0 for a Check, which waits for no more than a reading.
Step Waiting(StepKind kind, Condition condition, Duration duration, int channel = 0) {
    Step step = On(kind, channel);
    step.condition = condition;
    step.duration = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
    return step;
}
// Below is strict: a reading of exactly 2.0 A does not satisfy it, which
// ACheckJudgesTheNextReading relies on.
constexpr Condition kCurrentBelow2{Quantity::Current, Comparison::Below, 2.0, 0.0};

// Stop is the default because it sends nothing on a failure, so a test that does not name a
// failure path sees only the frames of the steps themselves.
Procedure Of(std::vector<Step> steps, OnFailure on_failure = OnFailure::Stop) {
    Procedure p;
    p.name = "test";
    p.on_failure = on_failure;
    p.steps = std::move(steps);
    return p;
}

// The panel on the fake crate 0, its channels ready, off at 0 V until a test says otherwise; a run of a
// procedure beside it, moved on after every tick as the program does.
class ProcedureRig {
public:
    ProcedureRig() : panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, Access(RemoteAccess::All)} {
        // The listener is added before Form_Load and the first tick, so it is in place for
        // whatever these report.
        stream.Add(heard);
        panel.Form_Load();
        rig.payloads["@00STATE"] = "07";
        for (int channel = 0; channel < kChannels; ++channel) Reading(channel, 0.0, false);
        // With start at 1 the timer polls; put back to 0 it stops the polling and aborts a run.
        // The tick that follows reads the payloads scripted above, so a test begins with a line
        // that already knows its channels are off.
        rig.toolkit.start = 1;
        Tick();
    }
    // Changes only what the crate will answer at the next poll. The line goes on with the old
    // reading until a Tick, so a test that needs the channel known as on before its run starts
    // must tick in between. The payload does not follow SET commands by itself either.
    void Reading(int channel, double volts, bool on, double amperes = 0.0, int fault_bits = 0) {
        rig.payloads[ReadText(0, channel)] = ReadPayload(channel, volts, on, amperes, fault_bits);
    }
    Line& TheLine() { return panel.TheLine(); }
    // The crate's channel reads on from the ON sent to it, as the crate does out of SHUTDOWN.
    void SwitchesOnWhenAsked(int channel, double volts = 0.0) {
        // Wraps the handler already in place, copied into answer, so further calls stack up
        // instead of replacing one another. The reading is changed before the old handler answers,
        // so a poll after the ON finds the channel on. The comparison is by prefix because the
        // frame carries more characters after the command's text.
        rig.port.on_frame = [this, channel, volts, answer = rig.port.on_frame](const std::string& frame) {
            if (frame.starts_with(OnText(0, channel))) Reading(channel, volts, true);
            answer(frame);
        };
    }
    ProcedureRun& Run(Procedure procedure) {
        run.emplace(std::move(procedure), procedures, rig.toolkit, &stream);
        // The run must be on the stream before Start(), as it learns of readings and commands from
        // the events. Each case in the tests builds a new rig, so one stream gets one run.
        stream.Add(*run);
        run->Start();
        return *run;
    }
    // Moves the clock first, then polls, then advances the run, so that the run judges with this
    // tick's readings. What Advance() asks for therefore goes out in a later tick. The result is
    // the part of the record added by this tick; the count of frames serves as the index into
    // Lines(), which needs one line per frame.
    Lines Tick(Duration wait = 250ms) {
        rig.toolkit.AdvanceTo(rig.toolkit.Now() + wait);
        const std::size_t before = rig.port.frames.size();
        panel.Timer1_Timer();
        if (run) run->Advance();
        const Lines lines = rig.Lines();
        return Lines(lines.begin() + static_cast<long>(before), lines.end());
    }
    // Ticks until the run ends, at most `ticks`; every frame but the polls.
    Lines RunOut(int ticks = 600) {
        // At 250 ms a tick, 600 ticks are 150 s on the fake clock, enough for the 60 s holds.
        // Running out of ticks is not reported, so the caller has to check State() afterwards.
        Lines sent;
        for (int n = 0; n < ticks && !(run && run->Ended()); ++n)
            for (const std::string& line : Tick())
                if (line.find("READ") == std::string::npos && line.find("STATE") == std::string::npos)
                    sent.push_back(line);
        // What the end sends goes out in the next ticks.
        for (int n = 0; n < 6; ++n)
            for (const std::string& line : Tick())
                if (line.find("READ") == std::string::npos && line.find("STATE") == std::string::npos)
                    sent.push_back(line);
        return sent;
    }
    Duration Elapsed() const { return rig.toolkit.Elapsed(); }

    EventStream stream{rig.toolkit};
    test::CrateRig rig;
    Panel panel;
    Heard heard;
    LineProcedures procedures{panel.TheLine()};
    // Empty until Run() is called, which is why Tick() and RunOut() test it first. Being the last
    // member it is destroyed first, before the procedures and the toolkit it was built on.
    std::optional<ProcedureRun> run;
};

// The Log step behind each command sends nothing, so exactly one frame is expected, and its event
// proves that the run got past the command. Both steps report Step when they begin; the second
// adds Log.
TEST(ProcedureRun, EachCommandStepSendsItsFrameAndTheRunGoesOn) {
    struct Case {
        Step step;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {SetTo(StepKind::Set, 1, 1234), OnLine(VsetText(0, 1, 123.4))},
        {On(StepKind::On, 2), OnLine(OnText(0, 2))},
        {On(StepKind::Off, 0), OnLine(OffText(0, 0))},
        {On(StepKind::AllOff), AllOffText()},
    };
    for (const Case& c : cases) {
        ProcedureRig t;
        // An ON step is done when the channel reads on, not when the frame is answered. Channel 2
        // is the one switched on in the cases, so it alone needs a crate that follows.
        t.SwitchesOnWhenAsked(2);
        Step log;
        log.kind = StepKind::Log;
        log.text = "after";
        ProcedureRun& run = t.Run(Of({c.step, log}));
        const Lines sent = t.RunOut();
        EXPECT_EQ(run.State(), RunState::Succeeded) << c.frame << ": " << run.Why();
        EXPECT_EQ(sent, Lines{c.frame});
        EXPECT_EQ(t.heard.What(),
                  (std::vector<event::ProcedureChange>{event::ProcedureChange::Started, event::ProcedureChange::Step,
                                                       event::ProcedureChange::Step, event::ProcedureChange::Log,
                                                       event::ProcedureChange::Succeeded}))
            << c.frame;
    }
}

TEST(ProcedureRun, ARampOnAChannelThatIsOffFailsAndSendsWhatItsFailureSays) {
    ProcedureRig t;
    ProcedureRun& run = t.Run(Of({SetTo(StepKind::Ramp, 0, 3000, 20.0)}, OnFailure::Off));
    const Lines sent = t.RunOut();
    EXPECT_EQ(run.State(), RunState::Failed);
    EXPECT_NE(run.Why().find("crate 0 channel 1 is off"), std::string::npos) << run.Why();
    // The OFF is the failure's command and the only frame: the ramp is refused before any SET of
    // its own goes out.
    EXPECT_EQ(sent, Lines{OnLine(OffText(0, 0))});
}

TEST(ProcedureRun, ARampsRateIsAtMostTheChannelsConfiguredRate) {
    // The lower of the two rates wins: asked 20 with 10 configured gives 10, with 50 configured
    // gives 20, and with none configured the asked rate stands.
    for (const auto& [configured, asked, expected] : std::vector<std::tuple<std::optional<double>, double, double>>{
             {std::nullopt, 20.0, 20.0}, {10.0, 20.0, 10.0}, {50.0, 20.0, 20.0}}) {
        ProcedureRig t;
        ramp::ChannelPolicy policy;
        policy.ramp_up = configured;
        t.TheLine().SetPolicy(0, 0, policy);
        t.Reading(0, 100.0, true);
        // Lets the line see the channel on at 100 V. Without it the run would start on the
        // constructor's off reading, and a ramp on a channel that is off fails.
        t.Tick();
        ProcedureRun& run = t.Run(Of({SetTo(StepKind::Ramp, 0, 3000, asked)}));
        for (int n = 0; n < 4; ++n) t.Tick();
        ASSERT_FALSE(t.heard.ramps.empty());
        EXPECT_EQ(t.heard.ramps.front().what, event::RampChange::Started);
        EXPECT_DOUBLE_EQ(t.heard.ramps.front().rate, expected);
        EXPECT_EQ(run.State(), RunState::Running);
        // The step ends when the ramp has got there.
        t.RunOut();
        EXPECT_EQ(run.State(), RunState::Succeeded) << run.Why();
        // The scripted reading stays at 100 V throughout, so the ramp counts as there by the
        // set-points it has sent, not by the voltage read back.
        EXPECT_EQ(t.heard.ramps.back().what, event::RampChange::Reached);
    }
}

// A rate too slow to move a tenth in one step would leave the ramp, and its step, where they are for ever.
TEST(ProcedureRun, ARampTooSlowToMoveIsRefusedAndItsStepFails) {
    // The asked 0.1 is the lower rate with or without the configured 10, so both cases come to the
    // same refusal. The empty list of ramps checks that the refused ramp is not left behind in the
    // guards.
    for (const std::optional<double> configured : {std::optional<double>(), std::optional<double>(10.0)}) {
        ProcedureRig t;
        ramp::ChannelPolicy policy;
        policy.ramp_up = configured;
        t.TheLine().SetPolicy(0, 0, policy);
        t.Reading(0, 100.0, true);
        t.Tick();
        ProcedureRun& run = t.Run(Of({SetTo(StepKind::Ramp, 0, 3000, 0.1)}));
        t.RunOut(200);
        EXPECT_EQ(run.State(), RunState::Failed) << RunStateWord(run.State());
        EXPECT_TRUE(t.TheLine().Guards().Ramps().empty());
    }
}

TEST(ProcedureRun, AWaitEndsWhenItsConditionHoldsAndFailsAtItsTimeOut) {
    {
        ProcedureRig t;
        t.Reading(0, 300.0, true, 2.5);
        ProcedureRun& run = t.Run(Of({Waiting(StepKind::WaitUntil, kCurrentBelow2, 60s)}));
        // Twelve ticks are 3 s, far from the 60 s time-out. The value can be compared exactly, as
        // 2.5 A travels as 0250 and 2.5 has an exact binary form.
        for (int n = 0; n < 12; ++n) t.Tick();
        EXPECT_EQ(run.State(), RunState::Running);
        ASSERT_TRUE(run.SeenNow());
        EXPECT_EQ(run.SeenNow()->value, 2.5);
        EXPECT_FALSE(run.SeenNow()->holds);
        t.Reading(0, 300.0, true, 1.9);
        t.RunOut();
        EXPECT_EQ(run.State(), RunState::Succeeded);
        // Far below the 60 s time-out, so it was the reading of 1.9 A that ended the wait.
        EXPECT_LT(t.Elapsed(), 20s);
    }
    {
        ProcedureRig t;
        t.Reading(0, 300.0, true, 2.5);
        ProcedureRun& run = t.Run(Of({Waiting(StepKind::WaitUntil, kCurrentBelow2, 30s)}));
        const Instant began = t.rig.toolkit.Now();
        t.RunOut(400);
        EXPECT_EQ(run.State(), RunState::Failed);
        EXPECT_NE(run.Why().find("time-out after 30 s: 2.5 A"), std::string::npos) << run.Why();
        EXPECT_GE(t.rig.toolkit.Now() - began, 30s);
        // The slack over 30 s takes in the six ticks, 1.5 s, that RunOut adds after the end,
        // besides the time it takes to notice the time-out.
        EXPECT_LT(t.rig.toolkit.Now() - began, 35s);
    }
}

// A watched crate among many is read seldom: a wait on it fails for want of readings only after its own
// time to stale, when that is longer than the 5 s that serve the crate the box names.
TEST(ProcedureRun, AWaitOnASeldomReadCrateFailsForWantOfReadingsOnlyAfterItsTimeToStale) {
    ProcedureRig t;
    Step wait = Waiting(StepKind::WaitUntil, kCurrentBelow2, 120s);
    wait.target = Target{5, 0};
    // The run has to exist before the snapshot is reported below, since it hears of crate 5
    // through the stream alone. That one report is the last reading it gets of this crate.
    ProcedureRun& run = t.Run(Of({wait}));
    CrateState seldom;
    seldom.address = 5;
    seldom.stale_after = 20s;
    ChannelReading reading;
    reading.current = 2.5;
    reading.status = ChannelStatus{};
    seldom.channels[0] = ChannelState{false, reading};
    t.stream.Report(event::CrateSnapshot{CrateUpdate::Reading, 0, seldom, false});
    // The clock has not moved since the report, so this is the time of the reading. At 15 s the 5
    // s limit is long past but not the 20 s of stale_after; at 22 s that is past too, while the
    // 120 s time-out is still far off, so the failure can only be the missing readings.
    const Instant read_at = t.rig.toolkit.Now();
    while (t.rig.toolkit.Now() - read_at < 15s) t.Tick();
    EXPECT_EQ(run.State(), RunState::Running) << run.Why();
    while (t.rig.toolkit.Now() - read_at < 22s) t.Tick();
    EXPECT_EQ(run.State(), RunState::Failed);
    EXPECT_NE(run.Why().find("no reading of crate 5 channel 1 for 20 s"), std::string::npos) << run.Why();
}

TEST(ProcedureRun, AHoldLastsItsTimeAndFailsAtTheFirstReadingThatBreaksIt) {
    {
        ProcedureRig t;
        t.Reading(0, 300.0, true, 1.5);
        ProcedureRun& run = t.Run(Of({Waiting(StepKind::Hold, kCurrentBelow2, 60s)}));
        const Instant began = t.rig.toolkit.Now();
        t.RunOut();
        EXPECT_EQ(run.State(), RunState::Succeeded);
        EXPECT_GE(t.rig.toolkit.Now() - began, 60s);
    }
    {
        ProcedureRig t;
        t.Reading(0, 300.0, true, 1.5);
        ProcedureRun& run = t.Run(Of({Waiting(StepKind::Hold, kCurrentBelow2, 60s)}, OnFailure::RampDown));
        // Five seconds of the hold pass with 1.5 A before 2.2 A breaks it. The limit of 20 s below
        // shows that the run did not sit out the 60 s first.
        for (int n = 0; n < 20; ++n) t.Tick();
        t.Reading(0, 300.0, true, 2.2);
        const Lines sent = t.RunOut();
        EXPECT_EQ(run.State(), RunState::Failed);
        EXPECT_NE(run.Why().find("current < 2 A broken: 2.2 A"), std::string::npos) << run.Why();
        EXPECT_LT(t.Elapsed(), 20s);
        // ramp_down: the procedure's channel to 0 V; without a rate of its own, in one SET.
        EXPECT_EQ(sent, Lines{OnLine(VsetText(0, 0, 0.0))});
    }
}

TEST(ProcedureRun, ACheckJudgesTheNextReading) {
    for (const auto& [amperes, state] :
         std::vector<std::pair<double, RunState>>{{1.0, RunState::Succeeded}, {2.0, RunState::Failed}}) {
        ProcedureRig t;
        t.Reading(0, 300.0, true, amperes);
        // 2.0 A is the boundary case: it is not below 2, so the check fails and ALL OFF goes out.
        // At 1.0 A the same procedure sends nothing at all.
        ProcedureRun& run = t.Run(Of({Waiting(StepKind::Check, kCurrentBelow2, 0s)}, OnFailure::AllOff));
        const Lines sent = t.RunOut();
        EXPECT_EQ(run.State(), state) << amperes;
        EXPECT_EQ(sent, state == RunState::Failed ? Lines{AllOffText()} : Lines{}) << amperes;
    }
}

TEST(ProcedureRun, EachFailurePathSendsItsCommandsToTheProceduresOwnChannels) {
    const std::vector<std::pair<OnFailure, Lines>> cases = {
        {OnFailure::Stop, {}},
        {OnFailure::RampDown, {OnLine(VsetText(0, 0, 0.0)), OnLine(VsetText(0, 2, 0.0))}},
        {OnFailure::Off, {OnLine(OffText(0, 0)), OnLine(OffText(0, 2))}},
        {OnFailure::AllOff, {AllOffText()}},
    };
    for (const auto& [on_failure, expected] : cases) {
        ProcedureRig t;
        t.Reading(0, 300.0, true, 2.5);
        t.Reading(2, 300.0, true, 0.5);
        // Channel 2 passes its check at 0.5 A, then channel 0 fails at 2.5 A. Both get the
        // failure's command, the one that passed too, and in the order of the channels, 0 before
        // 2, not of the steps. Channel 1 is in no step and is left alone.
        ProcedureRun& run =
            t.Run(Of({Waiting(StepKind::Check, kCurrentBelow2, 0s, 2), Waiting(StepKind::Check, kCurrentBelow2, 0s, 0)},
                     on_failure));
        const Lines sent = t.RunOut();
        EXPECT_EQ(run.State(), RunState::Failed) << OnFailureWord(on_failure);
        EXPECT_EQ(sent, expected) << OnFailureWord(on_failure);
    }
}

TEST(ProcedureRun, AStepsOwnFailureWordWinsOverTheProcedures) {
    ProcedureRig t;
    t.Reading(0, 300.0, true, 2.5);
    Step check = Waiting(StepKind::Check, kCurrentBelow2, 0s);
    // With the procedure's ALL OFF in force the crate would get that frame; the single OFF of
    // channel 0 shows that the step's word replaces it and does not come on top of it.
    check.on_failure = OnFailure::Off;
    ProcedureRun& run = t.Run(Of({check}, OnFailure::AllOff));
    EXPECT_EQ(t.RunOut(), Lines{OnLine(OffText(0, 0))});
    EXPECT_EQ(run.State(), RunState::Failed);
}

// What aborts a run: it ends at once, nothing of it goes out after, and a ramp of its own stops.
TEST(ProcedureRun, EachAbortEndsTheRunAtOnceAndNothingOfItFollows) {
    struct Case {
        const char* what;
        std::function<void(ProcedureRig&)> act;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"ALL OFF from the operator",
         [](ProcedureRig& t) { t.TheLine().Press(CommandKind::AllOff, 0, CommandSource::Button); },
         "ALL OFF from button"},
        {"the operator's OFF of its channel",
         [](ProcedureRig& t) { t.TheLine().Press(CommandKind::ChannelOff, 1, CommandSource::Button); },
         "OFF of crate 0 channel 2 from button"},
        {"a latched trip",
         [](ProcedureRig& t) {
             ramp::ChannelPolicy policy;
             policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::Off;
             // The policy has to be in place before the poll that brings the fault bit, or the
             // trip would have no action to take. It is set for channel 1 alone, so the ramp rate
             // of channel 0 stays.
             t.TheLine().SetPolicy(0, 1, policy);
             t.Reading(1, 300.0, true, 0.5, 0x40);
         },
         "crate 0 channel 2 latched off after its Fuse"},
        {"the no-answer dialog",
         [](ProcedureRig& t) {
             // No payload means no answer, which brings up the box; Ignore is the reply scripted
             // for it. As the crate answers again from then on, the case also shows that the run
             // stays aborted once polling works again.
             t.rig.payloads["@00STATE"] = std::nullopt;
             t.rig.toolkit.AnswerDialog(MessageChoice::Ignore);
             // The crate answers again once the operator has seen the box.
             t.rig.toolkit.while_box_up = [&t](const auto&) { t.rig.payloads["@00STATE"] = "07"; };
         },
         "crate 0 did not answer"},
    };
    for (const Case& c : cases) {
        ProcedureRig t;
        ramp::ChannelPolicy rates;
        // The Ramp step below names no rate, so this one drives it. From 100 V to 300 V takes far
        // longer than the six ticks before the act, so each abort falls in the middle of the ramp.
        rates.ramp_up = 5.0;
        t.TheLine().SetPolicy(0, 0, rates);
        t.Reading(0, 100.0, true, 0.5);
        t.Reading(1, 300.0, true, 0.5);
        t.Tick();
        // The hold and the OFF are never reached; they make channel 1 one of the procedure's
        // channels, so its OFF or trip ends the run while the ramp is on channel 0. The failure
        // word is ALL OFF so that an abort wrongly handled as a failure would show up as a command
        // of the procedure.
        ProcedureRun& run = t.Run(
            Of({SetTo(StepKind::Ramp, 0, 3000), Waiting(StepKind::Hold, kCurrentBelow2, 600s, 1), On(StepKind::Off, 1)},
               OnFailure::AllOff));
        for (int n = 0; n < 6; ++n) t.Tick();
        ASSERT_EQ(t.heard.ramps.size() > 0, true) << c.what;
        // Taken before the act: the button's own command falls behind this mark too, which is why
        // the checks below go by source and not by the size of the list.
        const std::size_t before = t.heard.commands.size();
        c.act(t);
        t.RunOut(40);
        EXPECT_EQ(run.State(), RunState::Aborted) << c.what;
        EXPECT_EQ(run.Why(), c.why) << c.what;
        EXPECT_EQ(t.heard.ProcedureCommandsSince(before), 0) << c.what;
        EXPECT_TRUE(t.TheLine().Guards().Ramps().empty()) << c.what;
        // A ramp's steps after the abort: none.
        int steps_after = 0;
        for (std::size_t i = before; i < t.heard.commands.size(); ++i)
            steps_after += t.heard.commands[i].source == CommandSource::Ramp;
        EXPECT_EQ(steps_after, 0) << c.what;
    }
}

TEST(ProcedureRun, AnOnTheCrateAnsweredButDidNotCarryOutFailsTheStepAndSaysWhy) {
    ProcedureRig t;
    t.rig.payloads["@00STATE"] = "47";  // SHUTDOWN after an ALL OFF: the channels stay off
    // The new state has to be polled before the run starts, as the reason given for the failure
    // comes from it. The channel's reading stays off because SwitchesOnWhenAsked is not called.
    t.Tick();
    ProcedureRun& run = t.Run(Of({On(StepKind::On, 0), SetTo(StepKind::Ramp, 0, 1000, 10.0)}));
    const Lines sent = t.RunOut();
    EXPECT_EQ(run.State(), RunState::Failed);
    EXPECT_NE(run.Why().find("crate 0 channel 1 did not switch on: the crate is in SHUTDOWN after an ALL OFF; "
                             "RESTORE lifts it"),
              std::string::npos)
        << run.Why();
    // One ON and no more: the crate answered it, so it is not repeated, and the ramp behind it is
    // not begun.
    EXPECT_EQ(sent, Lines{OnLine(OnText(0, 0))});
}

TEST(ProcedureRun, StartUpAbortsTheRunSinceNothingIsReadAnyMore) {
    ProcedureRig t;
    t.Reading(0, 300.0, true, 1.0);
    ProcedureRun& run = t.Run(Of({Waiting(StepKind::Hold, kCurrentBelow2, 60s)}, OnFailure::Off));
    for (int n = 0; n < 8; ++n) t.Tick();
    t.rig.toolkit.start = 0;
    // The failure word is OFF, yet nothing is sent: losing the polling aborts the run, and an
    // abort does not take the failure path.
    const Lines sent = t.RunOut();
    EXPECT_EQ(run.State(), RunState::Aborted);
    EXPECT_EQ(run.Why(), "polling stopped (Start up)");
    EXPECT_EQ(sent, Lines{});
}

TEST(ProcedureRun, APauseStopsItsRampWhereItIsAndResumeBeginsTheStepAgain) {
    ProcedureRig t;
    ramp::ChannelPolicy rates;
    rates.ramp_up = 10.0;
    t.TheLine().SetPolicy(0, 0, rates);
    t.Reading(0, 100.0, true);
    t.Tick();
    ProcedureRun& run = t.Run(Of({SetTo(StepKind::Ramp, 0, 2000)}));
    for (int n = 0; n < 8; ++n) t.Tick();
    ASSERT_FALSE(t.TheLine().Guards().Ramps().empty());
    // There is no tick between this call and the checks after it: the pause cancels the ramp
    // within the call, and the Cancelled event tells at which set-point it stopped.
    run.Pause();
    EXPECT_EQ(run.State(), RunState::Paused);
    EXPECT_TRUE(t.TheLine().Guards().Ramps().empty());
    EXPECT_EQ(t.heard.ramps.back().what, event::RampChange::Cancelled);
    const int at = t.heard.ramps.back().at_tenths;
    const std::size_t before = t.heard.commands.size();
    for (int n = 0; n < 20; ++n) t.Tick();
    EXPECT_EQ(t.heard.commands.size(), before);
    // The scripted reading does not follow the ramp's SETs, so it is moved by hand to where the
    // ramp stopped. The step begun again then starts from there and not from the old 100 V.
    t.Reading(0, at / 10.0, true);
    t.Tick();
    run.Resume();
    t.RunOut();
    EXPECT_EQ(run.State(), RunState::Succeeded) << run.Why();
    EXPECT_EQ(t.heard.ramps.back().what, event::RampChange::Reached);
    EXPECT_EQ(t.heard.ramps.back().at_tenths, 2000);
}

TEST(ProcedureRun, TheOperatorsAbortStopsARampAndWithdrawsWhatWaits) {
    ProcedureRig t;
    ramp::ChannelPolicy rates;
    rates.ramp_up = 10.0;
    t.TheLine().SetPolicy(0, 0, rates);
    t.Reading(0, 100.0, true);
    t.Tick();
    ProcedureRun& run = t.Run(Of({SetTo(StepKind::Ramp, 0, 2000)}));
    for (int n = 0; n < 8; ++n) t.Tick();
    run.Abort("the operator aborted it");
    EXPECT_EQ(run.State(), RunState::Aborted);
    EXPECT_TRUE(t.TheLine().Guards().Ramps().empty());
    // Nothing may follow the abort, neither a further step of the ramp nor a command that was
    // already waiting to go out.
    EXPECT_EQ(t.RunOut(), Lines{});
}

// ON with a ramp-up rate goes out as SET 0.0, ON, then a ramp: the operator's pause or abort given while
// the SET 0.0 waits for its answer lets neither the ON nor the ramp follow.
TEST(ProcedureRun, APauseOrAbortWhileARampedOnWaitsForItsFirstAnswerSwitchesNothingOn) {
    for (const bool pause : {true, false}) {
        ProcedureRig t;
        ProcedureRun& run = t.Run(Of({SetTo(StepKind::Set, 0, 3000), On(StepKind::On, 0)}));
        // Ticks until the first SET has gone out, four at most. The step index checked next makes
        // sure that the run has moved on to the ON before the policy changes under it.
        for (int n = 0; n < 4 && t.heard.commands.empty(); ++n) t.Tick();
        ASSERT_EQ(run.StepIndex(), 1) << run.Why();
        // The rate comes after the set-point went out as one SET.
        ramp::ChannelPolicy rates;
        rates.ramp_up = 10.0;
        t.TheLine().SetPolicy(0, 0, rates);
        const std::size_t before = t.heard.commands.size();
        bool acted = false;
        // Called while the line waits for the answer to a command, so the pause or abort comes
        // from inside the line's own sending. It reacts to the SET 0.0 alone, and acted keeps it
        // to one time should that wait come round again.
        t.rig.while_waiting_for = [&run, &acted, pause](const std::string& text) {
            if (acted || text != VsetText(0, 0, 0.0)) return;
            acted = true;
            if (pause)
                run.Pause();
            else
                run.Abort("the operator aborted it");
        };
        for (int n = 0; n < 20; ++n) t.Tick();
        ASSERT_TRUE(acted) << pause;
        EXPECT_EQ(run.State(), pause ? RunState::Paused : RunState::Aborted) << pause;
        // Looks for an ON from whatever source, since a ramped ON might be sent under another
        // source than the procedure's.
        for (std::size_t i = before; i < t.heard.commands.size(); ++i)
            EXPECT_NE(t.heard.commands[i].kind, CommandKind::ChannelOn) << pause;
        EXPECT_TRUE(t.TheLine().Guards().Ramps().empty()) << pause;
    }
}

// A command of the run that the crate did not answer is not tried again once the run has ended.
TEST(ProcedureRun, ACommandOfARunAbortedWhileItWaitsForItsAnswerIsNotTriedAgain) {
    ProcedureRig t;
    t.rig.payloads[OnText(0, 0)] = std::nullopt;
    ProcedureRun& run = t.Run(Of({On(StepKind::On, 0)}));
    bool acted = false;
    t.rig.while_waiting_for = [&run, &acted](const std::string& text) {
        if (acted || text != OnText(0, 0)) return;
        acted = true;
        run.Abort("the operator aborted it");
    };
    const Lines sent = t.RunOut(20);
    ASSERT_TRUE(acted);
    EXPECT_EQ(run.State(), RunState::Aborted);
    // An unanswered command otherwise gets three tries, as the restore test below shows; the abort
    // during the first wait cuts that to one.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), OnLine(OnText(0, 0))), 1);
}

// ON with a ramp-up rate whose SET 0.0 the crate does not answer: the step fails, it does not wait for ever.
TEST(ProcedureRun, ARampedOnWhoseFirstSetIsNotAnsweredFailsTheStep) {
    ProcedureRig t;
    // Only the SET to 0.0 goes unanswered. The first step's SET to 300.0 has another text and is
    // answered as usual, so the run gets to the ON.
    t.rig.payloads[VsetText(0, 0, 0.0)] = std::nullopt;
    ProcedureRun& run = t.Run(Of({SetTo(StepKind::Set, 0, 3000), On(StepKind::On, 0)}));
    for (int n = 0; n < 4 && t.heard.commands.empty(); ++n) t.Tick();
    ASSERT_EQ(run.StepIndex(), 1) << run.Why();
    ramp::ChannelPolicy rates;
    rates.ramp_up = 10.0;
    t.TheLine().SetPolicy(0, 0, rates);
    const Lines sent = t.RunOut(200);
    EXPECT_EQ(run.State(), RunState::Failed) << RunStateWord(run.State());
    EXPECT_EQ(run.StepIndex(), 1);
    // The ON must not go out when the SET 0.0 before it failed, or the channel would come up at
    // the 300.0 V still set.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), OnLine(OnText(0, 0))), 0);
}

TEST(ProcedureRun, AConfirmWaitsForTheOperatorAndANoFailsTheStep) {
    for (const bool yes : {true, false}) {
        ProcedureRig t;
        Step confirm;
        confirm.kind = StepKind::Confirm;
        confirm.text = "Is the detector closed?";
        ProcedureRun& run = t.Run(Of({confirm, On(StepKind::Off, 0)}, OnFailure::Stop));
        // The run stays at the question for as long as no answer comes: 2.5 s here without a step
        // forward. A no fails the step, and with Stop that sends nothing.
        for (int n = 0; n < 10; ++n) t.Tick();
        EXPECT_EQ(run.State(), RunState::Confirming);
        run.Confirm(yes);
        const Lines sent = t.RunOut();
        EXPECT_EQ(run.State(), yes ? RunState::Succeeded : RunState::Failed);
        EXPECT_EQ(sent, yes ? Lines{OnLine(OffText(0, 0))} : Lines{});
    }
}

// An answer given after an ALL OFF, before the run was moved on: the run is aborted, not failed, and its
// failure's commands are not given.
TEST(ProcedureRun, AnAnswerAfterWhatAbortsTheRunDoesNotFailIt) {
    for (const bool yes : {true, false}) {
        ProcedureRig t;
        Step confirm;
        confirm.kind = StepKind::Confirm;
        confirm.text = "Is the detector closed?";
        ProcedureRun& run = t.Run(Of({confirm, On(StepKind::On, 0)}, OnFailure::Off));
        t.Tick();
        ASSERT_EQ(run.State(), RunState::Confirming);
        t.TheLine().Press(CommandKind::AllOff, 0, CommandSource::Button);
        // The timer is called directly, because Tick() would also advance the run and let it
        // notice the ALL OFF by itself. This way Confirm() is the first call on the run after it
        // and has to put the abort before the answer, whether that is yes or no.
        t.panel.Timer1_Timer();
        run.Confirm(yes);
        EXPECT_EQ(run.State(), RunState::Aborted) << yes;
        EXPECT_EQ(run.Why(), "ALL OFF from button") << yes;
        for (const event::ProcedureChanged& changed : t.heard.changes)
            EXPECT_NE(changed.what, event::ProcedureChange::Failed) << yes << ": " << changed.text;
        EXPECT_EQ(t.RunOut(), Lines{}) << yes;
    }
}

TEST(ProcedureRun, ARunThatCarriesOnSkipsOnlyTheFailedChannelsLaterStepsAndListsTheFailures) {
    ProcedureRig t;
    ramp::ChannelPolicy limited;
    // In tenths of a volt, as the set-points are: the limit is 100.0 V, so the SET to 200.0 V is
    // refused and no frame goes out for it.
    limited.max_voltage = 1000;
    t.TheLine().SetPolicy(0, 0, limited);
    t.SwitchesOnWhenAsked(1, 50.0);
    Procedure p =
        Of({SetTo(StepKind::Set, 0, 2000), On(StepKind::On, 0), SetTo(StepKind::Set, 1, 500), On(StepKind::On, 1)});
    p.carry_on = true;
    // With carry_on alone the run goes on after a failure; this flag makes it leave out the later
    // steps of the channel that failed. The ON of channel 0 is skipped and not counted as a
    // failure, hence one entry in the list.
    for (Step& step : p.steps) step.skip_channel_on_failure = true;
    ProcedureRun& run = t.Run(p);
    const Lines sent = t.RunOut();
    EXPECT_EQ(run.State(), RunState::Failed);
    ASSERT_EQ(run.Failures().size(), 1u) << ::testing::PrintToString(run.Failures());
    EXPECT_NE(run.Failures()[0].find("set crate 0 channel 1 to 200.0 V"), std::string::npos) << run.Failures()[0];
    EXPECT_EQ(sent, (Lines{OnLine(VsetText(0, 1, 50.0)), OnLine(OnText(0, 1))}));
}

// A snapshot restored: one channel's SET refused by its limit, another's SET unanswered; each skips its own
// ON, the third channel goes on, and the run lists both failures at its end.
TEST(RestoreRun, ARefusedAndAFailedSetSkipTheirOwnOnAndTheOtherChannelsGoOn) {
    ProcedureRig t;
    ramp::ChannelPolicy limited;
    limited.max_voltage = 1000;
    t.TheLine().SetPolicy(0, 0, limited);
    snapshot::Snapshot stored;
    snapshot::StoredCrate crate;
    crate.address = 0;
    for (int number = 1; number <= 3; ++number) {
        snapshot::StoredChannel channel;
        channel.number = number;
        channel.on = true;
        // The stored numbers count from 1 and the line's channels from 0. The policy is the one
        // now in force, so stored and live policies agree.
        channel.policy = t.TheLine().Guards().Policy({0, number - 1});
        crate.channels.push_back(channel);
    }
    crate.channels[0].vset = 2000;
    crate.channels[1].vset = 500;
    // In tenths like the set-points: 400 to 600 goes out as limits of 40.0 and 60.0 V, ahead of
    // the SET to 50.0 V that lies within them.
    crate.channels[1].limits = snapshot::Window{400, 600};
    crate.channels[2].vset = 300;
    stored.crates.push_back(crate);
    snapshot::Live live;
    for (int channel = 0; channel < kChannels; ++channel)
        live.crates[0].channels[static_cast<std::size_t>(channel)].reading =
            t.TheLine().State(0)->channels[static_cast<std::size_t>(channel)].reading;
    const snapshot::RestorePlan plan = snapshot::PlanRestore(stored, live, {});
    // Channel 2 alone needs to follow its ON, because the ONs of the other two are skipped after
    // their failed SETs.
    t.SwitchesOnWhenAsked(2, 30.0);
    // Payloads are looked up by the command's bare text, so one more character comes off what
    // OnLine leaves. Without a payload this SET gets no answer.
    t.rig.payloads[OnLine(VsetText(0, 1, 50.0)).substr(0, OnLine(VsetText(0, 1, 50.0)).size() - 1)] = std::nullopt;
    ProcedureRun& run = t.Run(snapshot::RestoreProcedure(plan));
    const Lines sent = t.RunOut();
    EXPECT_EQ(run.State(), RunState::Failed);
    ASSERT_EQ(run.Failures().size(), 2u) << ::testing::PrintToString(run.Failures());
    EXPECT_NE(run.Failures()[0].find("channel 1"), std::string::npos) << run.Failures()[0];
    EXPECT_NE(run.Failures()[1].find("channel 2"), std::string::npos) << run.Failures()[1];
    Lines commands;
    for (const std::string& line : sent)
        if (line.find("SET") != std::string::npos || line.find("ON") != std::string::npos ||
            line.find("SLIMIT") != std::string::npos)
            commands.push_back(line);
    // The unanswered SET has the line's three tries, and no box: it is no button's.
    const std::string unanswered = OnLine(VsetText(0, 1, 50.0));
    // The first channel shows up nowhere, since its SET was refused before it reached the line.
    // The second gets its limits and the three tries but no ON, and the third gets both SET and
    // ON.
    EXPECT_EQ(commands, (Lines{OnLine(LimitsText(0, 1, 40.0, 60.0)), unanswered, unanswered, unanswered,
                               OnLine(VsetText(0, 2, 30.0)), OnLine(OnText(0, 2))}));
    EXPECT_TRUE(t.rig.toolkit.messages.empty());
}

}  // namespace
}  // namespace zmk7::procedure
