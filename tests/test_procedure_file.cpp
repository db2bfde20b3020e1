// SPDX-License-Identifier: GPL-3.0-or-later
// Procedure files read into steps: what each step means, every fault named at its line and column with
// nothing returned, the limits that keep a hostile file out, and the examples the documentation shows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/procedure.hpp"
#include "procedure_support.hpp"

namespace zmk7::procedure {
namespace {

using std::chrono::milliseconds;

// Crate 4 is "cathode" with its channel 2 "grid"; crate 9 has two channels both named "twin".
struct TestNames : CrateNames {
    // Channels are given here by index from 0, while a procedure file counts them from 1. So grid
    // is channel 2 of its crate, and the twins are channels 1 and 3 of crate 9. With two twins the
    // name picks no single channel and is refused, but number 3 in crate pair still gives target
    // {9, 2}.
    TestNames() {
        SetCrate(4, "cathode");
        SetChannel(4, 1, "grid");
        SetCrate(9, "pair");
        SetChannel(9, 0, "twin");
        SetChannel(9, 2, "twin");
    }
};

// Built on the first call and then shared as const, so no test can change the names that another
// one sees.
const CrateNames& Names() {
    static const TestNames names;
    return names;
}

Parsed Parse(const std::string& text) { return ParseProcedure(text, Names()); }

std::string OneStep(const std::string& step) { return "name: t\nsteps:\n  - " + step + "\n"; }

// Only Within uses the centre value. It defaults to 0 for the others, and since ExpectSameStep
// compares it too, the parser has to leave it at 0 for Below and Above.
Condition Cond(Quantity quantity, Comparison comparison, double value, double of = 0.0) {
    return Condition{quantity, comparison, value, of};
}

// Compares what a step means and leaves out where it stood, so the expected steps can be built
// without a line or column. Callers that care about the position check it themselves.
void ExpectSameStep(const Step& actual, const Step& expected) {
    EXPECT_EQ(actual.kind, expected.kind) << StepWord(actual.kind);
    EXPECT_EQ(actual.target, expected.target);
    EXPECT_EQ(actual.tenths, expected.tenths);
    // Presence is compared apart from the value, so a rate on one side only is reported as a
    // mismatch and neither side is read while empty.
    EXPECT_EQ(actual.rate.has_value(), expected.rate.has_value());
    if (actual.rate && expected.rate) {
        EXPECT_DOUBLE_EQ(*actual.rate, *expected.rate);
    }
    // Fatal, because the block below reads both conditions after testing only the actual one. Past
    // this line either both are present or neither is.
    ASSERT_EQ(actual.condition.has_value(), expected.condition.has_value());
    if (actual.condition) {
        EXPECT_EQ(actual.condition->quantity, expected.condition->quantity);
        EXPECT_EQ(actual.condition->comparison, expected.condition->comparison);
        EXPECT_DOUBLE_EQ(actual.condition->value, expected.condition->value);
        EXPECT_DOUBLE_EQ(actual.condition->of, expected.condition->of);
    }
    EXPECT_EQ(actual.duration, expected.duration);
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.on_failure, expected.on_failure);
    // Not compared with the expected step: for each step checked here the parser has to leave this
    // flag unset.
    EXPECT_FALSE(actual.skip_channel_on_failure);
}

TEST(ProcedureFile, TheBringUpOfChannelOneMeansEachStepExactly) {
    const Parsed parsed = Parse(
        "name: bring-up channel 1\n"
        "crate: 0\n"
        "on_failure: off\n"
        "steps:\n"
        "  - set: {channel: 1, to: 0}\n"
        "  - on: {channel: 1}\n"
        "  - ramp: {channel: 1, to: 300, rate: 20}\n"
        "  - wait_until: {channel: 1, current_below: 2.0, timeout: 60}\n"
        "  - hold: {minutes: 1, channel: 1, current_below: 2.0}\n"
        "  - log: channel 1 is at 300 V\n");
    // gtest evaluates the streamed message only when the assertion fails, which here means that an
    // error is present, so reading its text does not touch an empty value. The other tests rely on
    // the same thing.
    ASSERT_FALSE(parsed.error) << parsed.error->Text();
    ASSERT_TRUE(parsed.procedure);
    const Procedure& procedure = *parsed.procedure;
    EXPECT_EQ(procedure.name, "bring-up channel 1");
    EXPECT_EQ(procedure.crate, 0);
    EXPECT_EQ(procedure.on_failure, OnFailure::Off);  // the word, not YAML's boolean
    EXPECT_FALSE(procedure.carry_on);
    const Target channel_1{0, 0};
    // The file's units and the step's differ. 300 V becomes 3000 tenths, the bare time-out of 60
    // is in seconds and becomes 60,000 ms, and one minute of hold becomes the same 60,000 ms.
    // Channel 1 in the file is index 0 in the target.
    const std::vector<Step> expected = {
        StepOf(StepKind::Set).At(channel_1).To(0),
        StepOf(StepKind::On).At(channel_1),
        StepOf(StepKind::Ramp).At(channel_1).To(3000).Rate(20.0),
        StepOf(StepKind::WaitUntil)
            .At(channel_1)
            .When(Cond(Quantity::Current, Comparison::Below, 2.0))
            .For(milliseconds(60'000)),
        StepOf(StepKind::Hold)
            .At(channel_1)
            .When(Cond(Quantity::Current, Comparison::Below, 2.0))
            .For(milliseconds(60'000)),
        StepOf(StepKind::Log).Text("channel 1 is at 300 V"),
    };
    // Fatal, since the loop indexes the parsed steps by the length of the expected ones.
    ASSERT_EQ(procedure.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        ExpectSameStep(procedure.steps[i], expected[i]);
        EXPECT_EQ(procedure.steps[i].line, static_cast<int>(5 + i));
        EXPECT_EQ(procedure.steps[i].column, 5);
    }
}

struct GoodStep {
    const char* text;  // one step, after "  - "
    Step expected;
};

TEST(ProcedureFile, EveryStepWithItsParametersUnitsAndNames) {
    // These names count channels as a file does, from 1, while the values count from 0: c0_3 is
    // index 2.
    const Target c0_1{0, 0}, c0_2{0, 1}, c0_3{0, 2};
    // A bare number is in volts, amperes, watts or seconds, and a unit scales it: 0.5 kV is 500 V,
    // or 5000 tenths, and 50 uA is 50e-6 A. Set-points are rounded to tenths: 123.46 V is 1234.6
    // tenths and gives 1235, while 123.44 V gives 1234. 999.94 V still rounds down to the highest
    // set-point, 9999. The conditions keep their values unrounded.
    const GoodStep cases[] = {
        // Set-points go to the nearest tenth the crate can set.
        {"set: {channel: 2, to: 123.46}", StepOf(StepKind::Set).At(c0_2).To(1235)},
        {"set: {channel: 2, to: 123.44}", StepOf(StepKind::Set).At(c0_2).To(1234)},
        {"set: {channel: 2, to: 195.57}", StepOf(StepKind::Set).At(c0_2).To(1956)},
        {"set: {channel: 1, to: 999.94}", StepOf(StepKind::Set).At(c0_1).To(9999)},
        {"set: {channel: 1, to: 999.9}", StepOf(StepKind::Set).At(c0_1).To(9999)},
        {"set: {channel: 1, to: 0.5 kV}", StepOf(StepKind::Set).At(c0_1).To(5000)},
        {"set: {channel: 1, to: \"12 V\"}", StepOf(StepKind::Set).At(c0_1).To(120)},
        {"ramp: {channel: 3, to: 800}", StepOf(StepKind::Ramp).At(c0_3).To(8000)},
        {"ramp: {channel: 1, to: 300, rate: 0.5}", StepOf(StepKind::Ramp).At(c0_1).To(3000).Rate(0.5)},
        {"on: {channel: 3}", StepOf(StepKind::On).At(c0_3)},
        {"off: {channel: 2}", StepOf(StepKind::Off).At(c0_2)},
        {"all_off:", StepOf(StepKind::AllOff)},
        {"all_off: {}", StepOf(StepKind::AllOff)},
        {"all_off: ~", StepOf(StepKind::AllOff)},
        {"wait_until: {channel: 1, current_above: 0.5, timeout: 90 s}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Current, Comparison::Above, 0.5))
             .For(milliseconds(90'000))},
        {"wait_until: {channel: 1, voltage_within: 2, of: 800, timeout: 2 min}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Voltage, Comparison::Within, 2.0, 800.0))
             .For(milliseconds(120'000))},
        {"wait_until: {channel: 2, voltage_below: 5, timeout: 1 h}",
         StepOf(StepKind::WaitUntil)
             .At(c0_2)
             .When(Cond(Quantity::Voltage, Comparison::Below, 5.0))
             .For(milliseconds(3'600'000))},
        {"wait_until: {channel: 2, voltage_above: 0.1 kV, timeout: 500 ms}",
         StepOf(StepKind::WaitUntil)
             .At(c0_2)
             .When(Cond(Quantity::Voltage, Comparison::Above, 100.0))
             .For(milliseconds(500))},
        {"wait_until: {channel: 1, sensed_below: 10, timeout: 1.5}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Sensed, Comparison::Below, 10.0))
             .For(milliseconds(1500))},
        {"wait_until: {channel: 1, sensed_above: 10 V, timeout: 10}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Sensed, Comparison::Above, 10.0))
             .For(milliseconds(10'000))},
        {"wait_until: {channel: 1, power_below: 5 W, timeout: 10}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Power, Comparison::Below, 5.0))
             .For(milliseconds(10'000))},
        // The longest time-out taken: 24 h exactly.
        {"wait_until: {channel: 1, power_above: 1 kW, timeout: 24 h}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Power, Comparison::Above, 1000.0))
             .For(milliseconds(86'400'000))},
        {"wait_until: {channel: 1, current_below: 50 uA, timeout: 86400}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Current, Comparison::Below, 50e-6))
             .For(milliseconds(86'400'000))},
        {"wait_until: {channel: 1, condition: \"current < 0.5 mA\", timeout: 60}",
         StepOf(StepKind::WaitUntil)
             .At(c0_1)
             .When(Cond(Quantity::Current, Comparison::Below, 0.5e-3))
             .For(milliseconds(60'000))},
        {"check: {channel: 2, condition: \"voltage > 100 V\"}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Voltage, Comparison::Above, 100.0))},
        {"check: {channel: 2, condition: \"voltage within 2 V of 800\"}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Voltage, Comparison::Within, 2.0, 800.0))},
        {"check: {channel: 2, condition: \"voltage within 20 mV of 0.8 kV\"}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Voltage, Comparison::Within, 0.02, 800.0))},
        {"check: {channel: 2, condition: \"sensed < 10 V\"}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Sensed, Comparison::Below, 10.0))},
        {"check: {channel: 2, condition: \"power<5W\"}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Power, Comparison::Below, 5.0))},
        {"check: {channel: 2, condition: \"current above 20 uA\"}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Current, Comparison::Above, 20e-6))},
        {"check: {channel: 2, current_within: 1 mA, of: 10 mA}",
         StepOf(StepKind::Check).At(c0_2).When(Cond(Quantity::Current, Comparison::Within, 1e-3, 10e-3))},
        // A hold without a condition watches no channel.
        {"hold: {seconds: 30}", StepOf(StepKind::Hold).For(milliseconds(30'000))},
        {"hold: {seconds: 0.25}", StepOf(StepKind::Hold).For(milliseconds(250))},
        {"hold: {hours: 2}", StepOf(StepKind::Hold).For(milliseconds(7'200'000))},
        {"hold: {hours: 24}", StepOf(StepKind::Hold).For(milliseconds(86'400'000))},
        {"hold: {for: \"10 min\"}", StepOf(StepKind::Hold).For(milliseconds(600'000))},
        {"hold: {for: 45}", StepOf(StepKind::Hold).For(milliseconds(45'000))},
        {"hold: {minutes: 10, channel: 2, current_below: 0.05}",
         StepOf(StepKind::Hold)
             .At(c0_2)
             .When(Cond(Quantity::Current, Comparison::Below, 0.05))
             .For(milliseconds(600'000))},
        {"hold: {for: 1 h, channel: 3, condition: \"voltage > 790\"}",
         StepOf(StepKind::Hold)
             .At(c0_3)
             .When(Cond(Quantity::Voltage, Comparison::Above, 790.0))
             .For(milliseconds(3'600'000))},
        {"log: {text: hello}", StepOf(StepKind::Log).Text("hello")},
        {"log: 42", StepOf(StepKind::Log).Text("42")},
        {"confirm: Is the door shut?", StepOf(StepKind::Confirm).Text("Is the door shut?")},
        {"confirm: {text: \"  Grid cable in?  \"}", StepOf(StepKind::Confirm).Text("Grid cable in?")},
        {"log: |\n      a block ends in a line break\n", StepOf(StepKind::Log).Text("a block ends in a line break")},
        // A step's own crate and failure word; crates and channels by their names.
        {"on: {channel: 1}\n    on_failure: all_off", StepOf(StepKind::On).At(c0_1).Failing(OnFailure::AllOff)},
        {"on_failure: ramp_down\n    off: {channel: 1}", StepOf(StepKind::Off).At(c0_1).Failing(OnFailure::RampDown)},
        {"on: {channel: 1}\n    crate: 7", StepOf(StepKind::On).At(Target{7, 0})},
        {"on: {channel: 1, crate: 255}", StepOf(StepKind::On).At(Target{255, 0})},
        {"on: {channel: grid, crate: cathode}", StepOf(StepKind::On).At(Target{4, 1})},
        {"crate: cathode\n    ramp: {channel: grid, to: 10}", StepOf(StepKind::Ramp).At(Target{4, 1}).To(100)},
        {"on: {channel: 3, crate: pair}", StepOf(StepKind::On).At(Target{9, 2})},
        {"log: x\n    crate: 5", StepOf(StepKind::Log).Text("x")},
    };
    for (const GoodStep& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed parsed = Parse(OneStep(c.text));
        // A fatal failure here ends the whole test and not just this case, so the cases after the
        // first refused one are not tried. The trace above tells which one it was.
        ASSERT_FALSE(parsed.error) << parsed.error->Text();
        ASSERT_TRUE(parsed.procedure);
        ASSERT_EQ(parsed.procedure->steps.size(), 1u);
        ExpectSameStep(parsed.procedure->steps[0], c.expected);
    }
}

TEST(ProcedureFile, TheProceduresCrateAndFailureWordAndTheirDefaults) {
    const Parsed plain = Parse("name: t\nsteps:\n  - on: {channel: 1}\n");
    ASSERT_TRUE(plain.procedure);
    EXPECT_EQ(plain.procedure->crate, 0);
    EXPECT_EQ(plain.procedure->on_failure, OnFailure::Stop);
    // A step without its own failure word leaves the field empty. The procedure's word is not
    // copied into it, so whoever uses the step can tell the two apart.
    EXPECT_FALSE(plain.procedure->steps[0].on_failure);

    // The procedure's crate is given by name and resolves to 4, and the first step looks up grid
    // among that crate's channels, which gives {4, 1}. The second step names crate 3 for itself,
    // which takes precedence, so its channel 1 becomes {3, 0}.
    const Parsed named = Parse(
        "name: t\ncrate: cathode\non_failure: ramp_down\nsteps:\n"
        "  - on: {channel: grid}\n"
        "  - on: {channel: 1, crate: 3}\n");
    ASSERT_FALSE(named.error) << named.error->Text();
    EXPECT_EQ(named.procedure->crate, 4);
    EXPECT_EQ(named.procedure->on_failure, OnFailure::RampDown);
    EXPECT_EQ(named.procedure->steps[0].target, (Target{4, 1}));
    EXPECT_EQ(named.procedure->steps[1].target, (Target{3, 0}));

    // The plain word off is a boolean in older YAML, so it is tried both bare and in quotes. Both
    // have to give the same failure word.
    const std::pair<const char*, OnFailure> words[] = {{"stop", OnFailure::Stop},
                                                       {"ramp_down", OnFailure::RampDown},
                                                       {"off", OnFailure::Off},
                                                       {"all_off", OnFailure::AllOff},
                                                       {"\"off\"", OnFailure::Off}};
    for (const auto& [word, on_failure] : words) {
        SCOPED_TRACE(word);
        const Parsed parsed = Parse(std::string("name: t\non_failure: ") + word + "\nsteps:\n  - log: x\n");
        // Here the message reads the error when the procedure is absent, which relies on the
        // parser giving an error whenever it gives no procedure. ExpectRefused checks that same
        // pairing for the refused files.
        ASSERT_TRUE(parsed.procedure) << parsed.error->Text();
        EXPECT_EQ(parsed.procedure->on_failure, on_failure);
    }
}

TEST(ProcedureFile, AStepRepeatedByAnAliasIsReadEachTime) {
    // The anchor marks the first step and each alias stands for the same YAML node. Reading that
    // node again has to give a full step each time, so one entry and two aliases come out as three
    // steps with equal text.
    const Parsed parsed = Parse("name: t\nsteps:\n  - &tick {log: tick}\n  - *tick\n  - *tick\n");
    ASSERT_FALSE(parsed.error) << parsed.error->Text();
    ASSERT_EQ(parsed.procedure->steps.size(), 3u);
    for (const Step& step : parsed.procedure->steps) EXPECT_EQ(step.text, "tick");
}

// Line and column count from 1. An empty message matches whatever text the parser gives, and is
// used where the wording is yaml-cpp's own and only the position is pinned.
struct BadFile {
    std::string text;
    int line;
    int column;
    const char* message;  // a part of it
};

// A refusal means that no procedure comes back at all and that the error carries the expected
// position and wording. The ASSERT leaves only this helper, so the remaining cases in a caller's
// loop still run.
void ExpectRefused(const BadFile& c) {
    SCOPED_TRACE(c.text);
    const Parsed parsed = Parse(c.text);
    EXPECT_FALSE(parsed.procedure);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->line, c.line) << parsed.error->Text();
    EXPECT_EQ(parsed.error->column, c.column) << parsed.error->Text();
    // The search is for a part of the message, which lets a case pin just the words that matter.
    // Searching for an empty string finds it at position 0, so such a case always passes this
    // line.
    EXPECT_NE(parsed.error->message.find(c.message), std::string::npos) << parsed.error->Text();
    // The error has to fit on one line, even where the offending text in the file contains a line
    // break, as the log case with an escaped break does.
    EXPECT_EQ(parsed.error->message.find('\n'), std::string::npos) << parsed.error->Text();
}

TEST(ProcedureFile, AFileThatIsNoProcedureIsRefusedWhereItGoesWrong) {
    const BadFile cases[] = {
        {"", 1, 1, "the file is empty"},
        {"# only a comment\n", 1, 1, "the file is empty"},
        {"name: t\nsteps: [\n  - log: x\n", 3, 3, ""},  // yaml-cpp's own message at its own mark
        {"name: t\n  steps: x\n", 2, 8, ""},
        {"- log: x\n", 1, 1, "a procedure is a map with 'name' and 'steps', not a list"},
        {"name: t\nstep:\n  - log: x\n", 2, 1, "'step' is not a key of a procedure"},
        {"name: t\nsteps:\n  - log: x\nonfailure: off\n", 4, 1, "'onfailure' is not a key of a procedure"},
        {"steps:\n  - log: x\n", 1, 1, "a procedure needs 'name'"},
        {"name: t\n", 1, 1, "a procedure needs 'steps'"},
        {"name: t\nname: u\nsteps:\n  - log: x\n", 2, 1, "'name' is given twice"},
        {"name:\nsteps:\n  - log: x\n", 1, 1, "'name' takes a line of text"},
        {"name: [a]\nsteps:\n  - log: x\n", 1, 7, "'name' takes a line of text, not a list"},
        {"name: t\nsteps: []\n", 2, 8, "'steps' takes a list of one step or more"},
        {"name: t\nsteps: {log: x}\n", 2, 8, "'steps' takes a list of one step or more, not a map"},
        {"name: t\ncrate: 256\nsteps:\n  - log: x\n", 2, 8, "'crate' takes an address 0..255 or the name of a crate"},
        {"name: t\ncrate: -1\nsteps:\n  - log: x\n", 2, 8, "'crate' takes an address 0..255"},
        {"name: t\ncrate: anode\nsteps:\n  - log: x\n", 2, 8, "not 'anode'"},
        {"name: t\non_failure: halt\nsteps:\n  - log: x\n", 2, 13,
         "'on_failure' takes stop, ramp_down, off or all_off"},
        {"name: t\non_failure: true\nsteps:\n  - log: x\n", 2, 13, "'on_failure' takes stop"},
        {"name: a\nsteps:\n  - log: x\n---\nname: b\nsteps:\n  - log: y\n", 4, 1, "a file holds one procedure"},
        // A ',' where YAML takes none: yaml-cpp would read documents from it for ever.
        {",", 1, 1, "a ',' outside a [...] list or a {...} map"},
        {"name: t\nsteps:\n  - log: x\n, log: y\n", 4, 1, ""},  // inside a map yaml-cpp finds it itself
        {"- log: x\n, y\n", 2, 1, "a ',' outside"},
        // Steps after the first bad one are not read; the fault in step 2 is the one named.
        {"name: t\nsteps:\n  - log: x\n  - on: {channel: 9}\n  - on: {channel: 8}\n", 4, 19, "'channel' takes 1, 2, 3"},
        // Names: a channel's name belongs to its crate, and a name given twice names nothing.
        {"name: t\ncrate: pair\nsteps:\n  - on: {channel: twin}\n", 4, 19, "names more than one channel of crate 9"},
        {"name: t\nsteps:\n  - on: {channel: grid, crate: 3}\n", 3, 19, "a channel of crate 3, not 'grid'"},
    };
    for (const BadFile& c : cases) ExpectRefused(c);
}

struct BadStep {
    const char* step;  // after "  - " on line 3, so a step's own column is 5
    int line;
    int column;
    const char* message;
};

TEST(ProcedureFile, AStepThatIsWrongIsRefusedAtTheValueAtFault) {
    // Columns count the four characters before the step. In the first rate case, 34 characters of
    // the step come before the word fast, so it starts at 4 + 34 + 1 = 39. A missing parameter is
    // reported at the brace that opens the map, column 10 for set. Limits apply after rounding:
    // 999.96 V is 9999.6 tenths, rounds to 10000 and is refused, while 999.94 V is taken. A
    // time-out of 86401 s is one second over the 24 h allowed.
    const BadStep cases[] = {
        {"rmp: {channel: 1, to: 3}", 3, 5, "'rmp' is not a step"},
        {"set: {channel: 1, to: 3}\n    ramp: {channel: 1, to: 3}", 4, 5, "a step does one thing"},
        {"crate: 1", 3, 5, "a step needs one of set, ramp"},
        {"log", 3, 5, "a step is a map"},
        {"ramp: {channel: 1, to: 300, rate: fast}", 3, 39,
         "'rate' takes a number of volts per second above 0, not 'fast'"},
        {"ramp: {channel: 1, to: 300, rate: 0}", 3, 39, "'rate' takes a number of volts per second above 0, not '0'"},
        {"ramp: {channel: 1, to: 300, rate: -5}", 3, 39, "'rate' takes a number of volts per second above 0"},
        {"ramp: {channel: 1, to: 300, rate: 0.1}", 3, 39,
         "'rate' '0.1' is too slow to move; it takes at least 0.17 V/s"},
        {"ramp: {channel: 1, to: 300, rate: 20 V/s}", 3, 39, "'rate' takes a number of volts per second"},
        {"set: {channel: 1, to: 1000}", 3, 27, "'to' takes a voltage 0..999.9 V, not '1000'"},
        {"set: {channel: 1, to: 999.96}", 3, 27, "'to' takes a voltage 0..999.9 V"},
        {"set: {channel: 1, to: -1}", 3, 27, "'to' takes a voltage 0..999.9 V"},
        {"set: {channel: 1, to: 5 A}", 3, 27, "'to' takes a voltage"},
        {"set: {channel: 1, to: .nan}", 3, 27, "'to' takes a voltage"},
        {"set: {channel: 1, to: 0x10}", 3, 27, "'to' takes a voltage"},
        {"set: {channel: 1, to: [3]}", 3, 27, "'to' takes a voltage 0..999.9 V, not a list"},
        {"set: {channel: 1, to: 300, rate: 20}", 3, 32, "'rate' is not a parameter of 'set'"},
        {"set: {channel: 4, to: 3}", 3, 20, "'channel' takes 1, 2, 3 or the name of a channel of crate 0, not '4'"},
        {"set: {channel: 0, to: 3}", 3, 20, "'channel' takes 1, 2, 3"},
        {"set: {channel: 1.5, to: 3}", 3, 20, "'channel' takes 1, 2, 3"},
        {"set: {channel: grid, to: 3}", 3, 20,
         "'channel' takes 1, 2, 3 or the name of a channel of crate 0, not 'grid'"},
        {"set: {to: 3}", 3, 10, "'set' needs 'channel'"},
        {"set: {channel: 1}", 3, 10, "'set' needs 'to'"},
        {"set: {channel: 1, to: 3, to: 4}", 3, 30, "'to' is given twice"},
        {"on: {channel: 1, rate: 3}", 3, 22, "'rate' is not a parameter of 'on'"},
        {"on: 1", 3, 9, "'on' takes a map of its parameters"},
        {"all_off: {channel: 1}", 3, 14, "'all_off' takes nothing"},
        {"wait_until: {channel: 1, current_below: 2}", 3, 17, "'wait_until' needs 'timeout'"},
        {"wait_until: {channel: 1, timeout: 60}", 3, 17, "'wait_until' needs a condition"},
        {"wait_until: {current_below: 2, timeout: 60}", 3, 17, "'wait_until' needs 'channel'"},
        {"wait_until: {channel: 1, current_below: 2, voltage_above: 5, timeout: 60}", 3, 48,
         "one condition: 'current_below' and 'voltage_above'"},
        {"wait_until: {channel: 1, current_below: 2, condition: \"power < 5\", timeout: 60}", 3, 48, "one condition"},
        {"wait_until: {channel: 1, voltage_within: 2, timeout: 60}", 3, 30, "'voltage_within' needs 'of'"},
        {"wait_until: {channel: 1, current_below: 2, of: 5, timeout: 60}", 3, 48, "'of' goes with current_within"},
        {"wait_until: {channel: 1, of: 5, timeout: 60}", 3, 30, "'of' goes with voltage_within"},
        {"wait_until: {channel: 1, voltage_within: 2, of: 5 A, timeout: 60}", 3, 53, "'of' takes a number of volts"},
        {"wait_until: {channel: 1, current_below: 2 V, timeout: 60}", 3, 45,
         "'current_below' takes a number of amperes, 0 or above (units A, mA or uA), not '2 V'"},
        {"wait_until: {channel: 1, current_below: -2, timeout: 60}", 3, 45,
         "'current_below' takes a number of amperes, 0 or above"},
        {"wait_until: {channel: 1, current_blow: 2, timeout: 60}", 3, 30,
         "'current_blow' is not a parameter of 'wait_until'"},
        {"wait_until: {channel: 1, condition: \"current << 2\", timeout: 60}", 3, 41, "'condition' takes a quantity"},
        {"wait_until: {channel: 1, condition: \"current < 2 V\", timeout: 60}", 3, 41, "'condition' takes a quantity"},
        {"wait_until: {channel: 1, condition: \"temperature < 2\", timeout: 60}", 3, 41,
         "'condition' takes a quantity"},
        {"wait_until: {channel: 1, condition: \"voltage within 2 V\", timeout: 60}", 3, 41,
         "'condition' takes a quantity"},
        {"wait_until: {channel: 1, condition: \"voltage > 100 V and more\", timeout: 60}", 3, 41,
         "'condition' takes a quantity"},
        {"wait_until: {channel: 1, current_below: 2, timeout: 25 h}", 3, 57, "'timeout' is '25 h', longer than 24 h"},
        {"wait_until: {channel: 1, current_below: 2, timeout: 86401}", 3, 57, "longer than 24 h"},
        {"wait_until: {channel: 1, current_below: 2, timeout: 0}", 3, 57, "'timeout' takes a time above 0"},
        {"wait_until: {channel: 1, current_below: 2, timeout: 0.0001}", 3, 57, "'timeout' takes a time above 0"},
        {"wait_until: {channel: 1, current_below: 2, timeout: soon}", 3, 57, "'timeout' takes a time above 0"},
        {"wait_until: {channel: 1, current_below: 2, timeout: 5 fortnights}", 3, 57, "'timeout' takes a time above 0"},
        {"hold: {minutes: 1, seconds: 30}", 3, 24, "'hold' takes one of seconds, minutes, hours or for"},
        {"hold: {channel: 1}", 3, 11, "'hold' needs how long"},
        {"hold: {minutes: 1, channel: 1}", 3, 24, "'hold' watches a channel only with a condition"},
        {"hold: {minutes: 1, current_below: 2}", 3, 11, "'hold' needs 'channel'"},
        {"hold: {hours: 25}", 3, 19, "'hours' is '25', longer than 24 h"},
        {"hold: {minutes: -1}", 3, 21, "'minutes' takes a number of minutes above 0"},
        {"hold: {seconds: 10 min}", 3, 21, "'seconds' takes a number of seconds above 0"},
        {"hold: {for: 10 parsecs}", 3, 17, "'for' takes a time above 0"},
        {"hold: {minutes: 1, timeout: 5}", 3, 24, "'timeout' is not a parameter of 'hold'"},
        {"check: {channel: 1}", 3, 12, "'check' needs a condition"},
        {"check: {channel: 1, current_below: 2, timeout: 5}", 3, 43, "'timeout' is not a parameter of 'check'"},
        {"log: {txt: hi}", 3, 11, "'txt' is not a parameter of 'log'"},
        {"log: {}", 3, 10, "'log' needs 'text'"},
        {"log:", 3, 5, "'log' takes a line of text or {text: ...}, not nothing"},
        {"log: \"\"", 3, 10, "'log' takes a line of text, not an empty one"},
        {"log: \"a\\nb\"", 3, 10, "without line breaks"},
        {"confirm: [a, b]", 3, 14, "'confirm' takes a line of text or {text: ...}, not a list"},
        {"log: x\n    on_failure: panic", 4, 17, "'on_failure' takes stop, ramp_down, off or all_off, not 'panic'"},
        {"log: x\n    crate: 300", 4, 12, "'crate' takes an address 0..255 or the name of a crate, not '300'"},
        {"on: {channel: 1, crate: 1}\n    crate: 1", 3, 22, "'crate' is given twice for this step"},
        {"on: {channel: 1, crate: anode}", 3, 29,
         "'crate' takes an address 0..255 or the name of a crate, not 'anode'"},
        {"on: {channel: 1}\n    ? [a, b]\n    : 3", 4, 7, "a key is a plain word, not a list"},
    };
    // Wraps the step into a whole file first, so these cases pass through the same checks as the
    // faults of complete files.
    for (const BadStep& c : cases) ExpectRefused({OneStep(c.step), c.line, c.column, c.message});
}

TEST(ProcedureFile, TheNumberOfStepsAndTheLengthOfATextAreCapped) {
    std::string most = "name: t\nsteps:\n";
    // Builds exactly the largest number of steps that is taken, so the text can be used twice: as
    // it is, and with one more step added to go over the limit.
    for (int i = 0; i < 10000; ++i) most += "  - log: x\n";
    const Parsed ten_thousand = Parse(most);
    ASSERT_FALSE(ten_thousand.error) << ten_thousand.error->Text();
    EXPECT_EQ(ten_thousand.procedure->steps.size(), 10000u);
    EXPECT_EQ(ten_thousand.procedure->steps.back().line, 10002);
    ExpectRefused({most + "  - log: x\n", 3, 3, "'steps' holds 10001 steps; at most 10000 are taken"});

    // Exactly 1000 characters are taken and 1001 are refused. The three refusals below add one
    // more character and cover the procedure's name, a step's plain text and a text given as a
    // parameter, each reported at the start of the value.
    const std::string longest(1000, 'n');
    EXPECT_TRUE(Parse("name: " + longest + "\nsteps:\n  - log: x\n").procedure);
    ExpectRefused({"name: " + longest + "n\nsteps:\n  - log: x\n", 1, 7, "'name' is 1001 characters long"});
    ExpectRefused({OneStep("log: " + longest + "n"), 3, 10, "'log' is 1001 characters long"});
    ExpectRefused({OneStep("confirm: {text: " + longest + "n}"), 3, 21, "'text' is 1001 characters long"});
}

TEST(ProcedureFile, AHostileFileIsRefusedWithoutHarm) {
    // Nesting far deeper than any procedure: yaml-cpp's own guard, not the stack, ends it.
    const std::string deep = "name: t\nsteps:\n  - log: " + std::string(100000, '[') + "\n";
    // Checked here and not through ExpectRefused, because only the refusal and its wording are
    // pinned. The position depends on the depth at which yaml-cpp gives up.
    const Parsed nested = Parse(deep);
    EXPECT_FALSE(nested.procedure);
    ASSERT_TRUE(nested.error);
    EXPECT_NE(nested.error->message.find("nested too deep"), std::string::npos) << nested.error->Text();

    // A billion laughs: yaml-cpp shares an alias's node, so loading costs the text's size, not its expansion.
    std::string laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // Each line is a list of ten aliases to the line before it. a0 holds ten words, a1 stands for
    // a hundred, and a9 for ten to the power of ten, all from ten short lines of text. Copying the
    // nodes out in full would not finish in reasonable time or memory.
    for (int i = 1; i < 10; ++i) {
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        // The separator is left out before the first alias, so that the line is a valid flow list.
        for (int j = 0; j < 10; ++j) laughs += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
        laughs += "]\n";
    }
    // The error is about a0, the first key, which no procedure knows. The whole text has been
    // loaded by then, with its aliases, so the case shows that loading is bounded, and that the
    // refusal comes before the name is looked at.
    ExpectRefused({laughs + "name: *a9\nsteps:\n  - log: *a9\n", 1, 1, "'a0' is not a key of a procedure"});
    // An alias to a list is judged by what it stands for. The name is refused at its value in
    // column 7, before the step that repeats the alias is reached.
    ExpectRefused({"name: &n [a, b]\nsteps:\n  - log: *n\n", 1, 7, "'name' takes a line of text, not a list"});

    // An enormous file is refused before it is read.
    const std::string enormous = "name: t\nsteps:\n  - log: " + std::string(5 * 1024 * 1024, 'x') + "\n";
    ExpectRefused({enormous, 1, 1, "at most 4194304 are taken"});

    // Bytes that are no YAML text at all.
    const Parsed binary = Parse(std::string("name: t\nsteps:\n  - log: \x01\x02\xff\xfe\0\n", 30));
    EXPECT_FALSE(binary.procedure);
    ASSERT_TRUE(binary.error);
}

TEST(ProcedureFile, EveryExampleOfTheDocumentationParses) {
    std::set<std::string> seen;
    // ZMK7_PROCEDURE_EXAMPLES is a string literal that the build has to define, naming the
    // directory of the examples. The iterator throws if that directory is missing, which gtest
    // reports as a failure. Files come in no fixed order, so the names are gathered in a set.
    for (const auto& entry : std::filesystem::directory_iterator(ZMK7_PROCEDURE_EXAMPLES)) {
        if (entry.path().extension() != ".yaml") continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path());
        std::stringstream text;
        // Copies the whole file in one go. If the file could not be opened the text stays empty,
        // and the parser refuses an empty file, so the failure still shows below.
        text << file.rdbuf();
        const Parsed parsed = Parse(text.str());
        // Non-fatal, unlike in most tests here, so that one faulty example does not hide the
        // faults of the others.
        EXPECT_FALSE(parsed.error) << parsed.error->Text();
        EXPECT_TRUE(parsed.procedure);
        seen.insert(entry.path().filename().string());
    }
    // Without these two checks an empty directory would pass, since the loop would have nothing to
    // test.
    EXPECT_TRUE(seen.count("bring-up.yaml"));
    EXPECT_TRUE(seen.count("conditioning.yaml"));
}

TEST(ProcedureFile, TheConditioningExampleHoldsTwoHoursUnderItsCurrentWatch) {
    std::ifstream file(std::string(ZMK7_PROCEDURE_EXAMPLES) + "/conditioning.yaml");
    std::stringstream text;
    text << file.rdbuf();
    const Parsed parsed = Parse(text.str());
    ASSERT_TRUE(parsed.procedure) << parsed.error->Text();
    // Sums the durations of the hold steps, so the example may split its two hours over several
    // holds. Every hold has to carry the current condition, which means that no part of the time
    // goes unwatched.
    milliseconds held{0};
    int highest = 0;
    for (const Step& step : parsed.procedure->steps) {
        // Ramps are looked at before the line below skips everything that is not a hold. Moved
        // after that line, this would never see a ramp and highest would stay 0.
        if (step.kind == StepKind::Ramp) highest = std::max(highest, step.tenths);
        if (step.kind != StepKind::Hold) continue;
        held += step.duration;
        // Fatal, because the lines below read the condition, and a hold without one is valid in a
        // procedure file.
        ASSERT_TRUE(step.condition);
        EXPECT_EQ(step.condition->quantity, Quantity::Current);
        EXPECT_EQ(step.condition->comparison, Comparison::Below);
        EXPECT_DOUBLE_EQ(step.condition->value, 0.05);
    }
    // The comparison converts both sides to a common unit, so two hours are compared as 7,200,000
    // ms.
    EXPECT_EQ(held, std::chrono::hours(2));
    // In tenths of a volt: the highest ramp of the example ends at 999.9 V, the top set-point the
    // parser takes.
    EXPECT_EQ(highest, 9999);
}

}  // namespace
}  // namespace zmk7::procedure
