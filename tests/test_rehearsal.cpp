// SPDX-License-Identifier: GPL-3.0-or-later
// Procedures rehearsed on the simulated crates in process, on the rehearsal's own clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rehearsal/rehearsal.hpp"

namespace zmk7::rehearsal {
namespace {

using namespace std::chrono_literals;
using procedure::Step;
using procedure::StepKind;

// Steps made here are for crate 0. The channel counts from zero, so channel 0 is the "channel 1"
// of the texts, and voltages come in tenths, so 3000 is 300.0 V. Fields not set here keep the
// defaults of Step.
Step ChannelStep(StepKind kind, int channel, int tenths = 0) {
    Step step;
    step.kind = kind;
    step.target = procedure::Target{0, channel};
    step.tenths = tenths;
    return step;
}

// Six steps, which the timeline counts as "step 3/6" and so on. The tests below rely on their
// order and times, so a step added or a duration changed here moves the expected frames, the
// duration limits and the moment a scripted fault strikes.
procedure::Procedure BringUp() {
    procedure::Procedure p;
    p.name = "bring-up channel 1";
    p.on_failure = procedure::OnFailure::Off;
    p.steps.push_back(ChannelStep(StepKind::Set, 0, 0));
    p.steps.push_back(ChannelStep(StepKind::On, 0));
    // 300.0 V at 20 V/s takes 15 s.
    Step ramp = ChannelStep(StepKind::Ramp, 0, 3000);
    ramp.rate = 20.0;
    p.steps.push_back(ramp);
    Step wait = ChannelStep(StepKind::WaitUntil, 0);
    wait.condition = procedure::Condition{procedure::Quantity::Current, procedure::Comparison::Below, 2.0, 0.0};
    // This 60 s costs nothing when the condition holds at the first look, whereas the 60 s of the
    // hold below is spent in full.
    wait.duration = 60s;
    p.steps.push_back(wait);
    Step hold = ChannelStep(StepKind::Hold, 0);
    hold.condition = wait.condition;
    hold.duration = 60s;
    p.steps.push_back(hold);
    Step log;
    log.kind = StepKind::Log;
    log.text = "channel 1 is at 300 V";
    p.steps.push_back(log);
    return p;
}

// The documented conditioning: channel 1 raised in steps of 100 V to 999.9 V, held at each, two hours in all.
procedure::Procedure Conditioning() {
    std::ifstream file(std::string(ZMK7_PROCEDURE_EXAMPLES) + "/conditioning.yaml");
    std::stringstream text;
    text << file.rdbuf();
    CrateNames names;
    procedure::Parsed parsed = procedure::ParseProcedure(text.str(), names);
    // ADD_FAILURE marks the test failed but does not leave the function, so an empty procedure is
    // returned and the caller still runs to its end.
    if (!parsed.procedure) ADD_FAILURE() << (parsed.error ? parsed.error->Text() : "no procedure");
    return parsed.procedure.value_or(procedure::Procedure{});
}

// Rehearses the procedure with its output going to a memory stream, and returns that output as
// text. The outcome comes back through result, which is overwritten.
std::string Timeline(const procedure::Procedure& procedure, const Options& options, Result& result) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    CrateNames names;
    result = Rehearse(procedure, options, names, out);
    // The buffer and its size are only brought up to date by a flush or a close, so the stream is
    // closed before either is read. The buffer then belongs to the caller and is freed once
    // copied.
    std::fclose(out);
    std::string timeline(text, size);
    std::free(text);
    return timeline;
}

TEST(Rehearsal, TheBringUpSucceedsWithItsFramesAndDurationAsTheLineTakesThem) {
    Result result;
    const std::string timeline = Timeline(BringUp(), Options{}, result);
    EXPECT_TRUE(result.succeeded) << result.why << "\n" << timeline;
    // 0 V, ON, a ramp of 15 s, the wait seen at once, a hold of 60 s.
    EXPECT_GT(result.duration, 75s);
    // The ramp's 15 s and the hold's 60 s make 75 s, which leaves under 10 s for everything else.
    // Had the wait used up its own 60 s, the run would pass this limit.
    EXPECT_LT(result.duration, 85s);
    ASSERT_GE(result.command_frames.size(), 4u);
    // The character before the LF is a checksum: the bytes of "@000SET0000" add up to 27C in hex,
    // and its last digit, C, is sent.
    EXPECT_EQ(result.command_frames[0], "@000SET0000C\n");
    EXPECT_EQ(result.command_frames[1], "@000ON  D\n");
    // The last command is the ramp's end at exactly 300.0 V, so the wait, the hold and the log
    // step add no command after it.
    EXPECT_EQ(result.command_frames.back(), "@000SET3000F\n");
    // The doubled backslash matches a frame's LF written out as two characters, and the LF after
    // it ends the timeline's own line.
    for (const char* line :
         {"0:00:00.250  >> @00STATE1\\n\n", "step 3/6  ramp crate 0 channel 1 to 300.0 V at 20 V/s\n",
          "   saw current < 2 A: 1.5 A, holds\n", "   log: channel 1 is at 300 V\n",
          "procedure bring-up channel 1 succeeded\n"})
        EXPECT_NE(timeline.find(line), std::string::npos) << line << "\n" << timeline;
}

TEST(Rehearsal, ATwoHourConditioningRehearsesInSeconds) {
    Options options;
    options.load_ohms = 1e6;  // 1 mA at 1000 V: the crate reads 0.00 A
    Result result;
    // Machine time is measured here, apart from result.duration, which counts on the rehearsal's
    // clock.
    const auto began = std::chrono::steady_clock::now();
    const std::string timeline = Timeline(Conditioning(), options, result);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(result.succeeded) << result.why;
    EXPECT_GT(result.duration, 2h);
    EXPECT_LT(result.duration, 2h + 10min);
    std::printf("a rehearsal of %s took %.2f s of machine time, %zu frames\n", DurationText(result.duration).c_str(),
                std::chrono::duration<double>(took).count(), result.frames);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(took, 10s);
#endif
}

TEST(Rehearsal, AScriptedFuseShowsTheFailuresPath) {
    Options options;
    std::string error;
    // At 40 s the ramp of 15 s is over and the hold of 60 s is still running, so the fuse strikes
    // during the hold.
    const std::optional<ScriptedFault> fuse = ParseScriptedFault("at 40s: channel 1 fuse", error);
    ASSERT_TRUE(fuse) << error;
    options.faults.push_back(*fuse);
    Result result;
    const std::string timeline = Timeline(BringUp(), options, result);
    EXPECT_FALSE(result.succeeded);
    EXPECT_NE(result.why.find("crate 0 channel 1 shows Fuse"), std::string::npos) << result.why << "\n" << timeline;
    EXPECT_NE(timeline.find("  fault: at 40s: channel 1 fuse\n"), std::string::npos) << timeline;
    // on_failure off: the channel's OFF is the last command.
    EXPECT_EQ(result.command_frames.back(), "@000OFF B\n");
    // The fuse must be noticed and the run ended within 5 s of its scripted time.
    EXPECT_GT(result.duration, 40s);
    EXPECT_LT(result.duration, 45s);
}

TEST(Rehearsal, AFuseWithATripActionLatchesTheChannelAndAbortsTheRun) {
    Options options;
    ramp::ChannelPolicy policy;
    // The policy is filed under crate 0, channel 0, and its trip table is indexed by the fault's
    // number. With this entry the channel's own trip ends the run, so the reason differs from that
    // of the test above.
    policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::Off;
    options.policies[{0, 0}] = policy;
    std::string error;
    options.faults.push_back(*ParseScriptedFault("at 40s: crate 0 channel 1 fuse", error));
    Result result;
    const std::string timeline = Timeline(BringUp(), options, result);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.why, "crate 0 channel 1 latched off after its Fuse") << timeline;
    // The trip's own OFF; the run sends nothing after it.
    EXPECT_EQ(result.command_frames.back(), "@000OFF B\n");
}

TEST(Rehearsal, ScriptedFaultsAreReadOrRefusedWithAReason) {
    // An empty "at" marks a line that must be refused, with "refusal" a part of the expected
    // error. An empty "crate" on an accepted line means that the line names none.
    struct Case {
        const char* line;
        std::optional<std::chrono::milliseconds> at;
        std::optional<int> crate;
        const char* refusal;
    };
    // A number without a unit counts as seconds, units can be joined (1h30m is 90 min), and spaces
    // around the line are ignored. "49h" is well formed but still refused.
    const std::vector<Case> cases = {
        {"at 10m: channel 1 fuse", 10min, std::nullopt, ""},
        {"  at 1h30m: crate 5 channel 2 pfc-fail ", 90min, 5, ""},
        {"at 90s: crate 1 fault silent", 90s, 1, ""},
        {"at 2.5s: interlock on", 2500ms, std::nullopt, ""},
        {"at 600: channel 3 healthy", 600s, std::nullopt, ""},
        {"10m: channel 1 fuse", std::nullopt, std::nullopt, "reads 'at TIME: CONTROL'"},
        {"at 10x: channel 1 fuse", std::nullopt, std::nullopt, "'10x' is no time"},
        {"at 49h: channel 1 fuse", std::nullopt, std::nullopt, "is no time"},
        {"at 10m: channel 4 fuse", std::nullopt, std::nullopt, "is not a fault the rehearsal can put on"},
        {"at 10m: drop 100", std::nullopt, std::nullopt, "is not a fault the rehearsal can put on"},
        {"at 10m channel 1 fuse", std::nullopt, std::nullopt, "reads 'at TIME: CONTROL'"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<ScriptedFault> fault = ParseScriptedFault(c.line, error);
        if (!c.at) {
            EXPECT_FALSE(fault) << c.line;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.line << ": " << error;
            // A refused case has no time to compare, so the checks below, which read c.at and
            // fault, must be skipped.
            continue;
        }
        ASSERT_TRUE(fault) << c.line << ": " << error;
        EXPECT_EQ(fault->at, *c.at) << c.line;
        EXPECT_EQ(fault->crate, c.crate) << c.line;
    }
}

}  // namespace
}  // namespace zmk7::rehearsal
