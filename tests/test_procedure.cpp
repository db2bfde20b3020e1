// SPDX-License-Identifier: GPL-3.0-or-later
// A procedure's conditions against the readings they watch, and the one-line texts of its steps.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "procedure/procedure.hpp"
#include "procedure_support.hpp"

namespace zmk7::procedure {
namespace {

// Checks when a condition holds for a channel's reading, and how conditions and steps are worded
// in one line. Readings are built with this helper, whose fields may each be absent, and go
// through Holds in a table of cases that covers the edges of each comparison. The texts are
// checked in the same table form against ConditionText and StepText. No state is shared between
// the tests.
ChannelReading Reading(std::optional<double> voltage, std::optional<double> sense, std::optional<double> current,
                       std::optional<double> power) {
    ChannelReading reading;
    reading.voltage = voltage;
    reading.sense = sense;
    reading.current = current;
    reading.power = power;
    return reading;
}

struct HoldsCase {
    Condition condition;
    ChannelReading reading;
    bool holds;
};

TEST(Procedure, AConditionHoldsOnItsOwnFieldStrictlyAndWithinInclusively) {
    // The third value is the half-width and the fourth the centre, so this window runs from 800 -
    // 2 = 798 V to 800 + 2 = 802 V.
    const Condition within{Quantity::Voltage, Comparison::Within, 2.0, 800.0};
    // Below and Above leave out their limit: 1.99 A is below 2 A but 2.0 A is not. Where the
    // watched field is absent the condition does not hold, whatever the other fields say.
    const HoldsCase cases[] = {
        {within, Reading(798.0, 0, 0, 0), true},  // both edges belong to the window
        {within, Reading(802.0, 0, 0, 0), true},
        {within, Reading(800.0, 0, 0, 0), true},
        {within, Reading(797.9, 0, 0, 0), false},
        {within, Reading(802.1, 0, 0, 0), false},
        {within, Reading(std::nullopt, 800.0, 0, 0), false},  // the sensed voltage is not the output's
        {{Quantity::Current, Comparison::Below, 2.0}, Reading(0, 0, 1.99, 0), true},
        {{Quantity::Current, Comparison::Below, 2.0}, Reading(0, 0, 2.0, 0), false},
        {{Quantity::Current, Comparison::Below, 2.0}, Reading(0, 0, std::nullopt, 0), false},
        {{Quantity::Voltage, Comparison::Above, 100.0}, Reading(100.0, 0, 0, 0), false},
        {{Quantity::Voltage, Comparison::Above, 100.0}, Reading(100.1, 0, 0, 0), true},
        {{Quantity::Sensed, Comparison::Below, 10.0}, Reading(50.0, 9.0, 0, 0), true},
        {{Quantity::Sensed, Comparison::Below, 10.0}, Reading(5.0, std::nullopt, 0, 0), false},
        {{Quantity::Power, Comparison::Above, 5.0}, Reading(0, 0, 0, 6.0), true},
        {{Quantity::Power, Comparison::Above, 5.0}, Reading(0, 0, 0, std::nullopt), false},
    };
    for (const HoldsCase& c : cases) {
        // The trace names the condition but not the reading, so rows that share a condition are
        // told apart by their expected value only.
        SCOPED_TRACE(ConditionText(c.condition));
        EXPECT_EQ(Holds(c.condition, c.reading), c.holds);
    }
}

TEST(Procedure, ConditionTextsGiveTheQuantityComparisonAndUnit) {
    // Numbers are written without trailing zeros and stay in the base unit: 2.0 reads as 2, and
    // 0.0005 A is not turned into 0.5 mA.
    const std::pair<Condition, const char*> cases[] = {
        {{Quantity::Current, Comparison::Below, 2.0}, "current < 2 A"},
        {{Quantity::Current, Comparison::Below, 0.0005}, "current < 0.0005 A"},
        {{Quantity::Voltage, Comparison::Above, 100.0}, "voltage > 100 V"},
        {{Quantity::Voltage, Comparison::Within, 2.0, 800.0}, "voltage within 2 V of 800 V"},
        {{Quantity::Sensed, Comparison::Below, 10.5}, "sensed < 10.5 V"},
        {{Quantity::Power, Comparison::Above, 5.0}, "power > 5 W"},
    };
    for (const auto& [condition, text] : cases) EXPECT_EQ(ConditionText(condition), text);
}

TEST(Procedure, StepTextsNameTheChannelFromOneAndTheirValues) {
    using std::chrono::milliseconds;
    // A Target counts channels from 0 and the texts count from 1, so {0, 0} is worded as channel 1
    // and {5, 2} as crate 5 channel 3.
    const Target crate_0_channel_1{0, 0};
    const Condition below{Quantity::Current, Comparison::Below, 2.0};
    // To() takes tenths of a volt, so 3000 is worded as 300.0 V and 5 as 0.5 V. Durations are kept
    // in milliseconds and worded in seconds: 1500 gives 1.5 s.
    const std::pair<Step, const char*> cases[] = {
        {StepOf(StepKind::Ramp).At(crate_0_channel_1).To(3000).Rate(20.0),
         "ramp crate 0 channel 1 to 300.0 V at 20 V/s"},
        {StepOf(StepKind::Set).At(Target{5, 2}).To(5), "set crate 5 channel 3 to 0.5 V"},
        {StepOf(StepKind::On).At(Target{0, 1}), "on crate 0 channel 2"},
        {StepOf(StepKind::AllOff), "all_off"},
        {StepOf(StepKind::WaitUntil).At(crate_0_channel_1).When(below).For(milliseconds(60'000)),
         "wait_until crate 0 channel 1: current < 2 A, time-out 60 s"},
        {StepOf(StepKind::Hold).For(milliseconds(1500)), "hold for 1.5 s"},
        {StepOf(StepKind::Hold).At(crate_0_channel_1).When(below).For(milliseconds(60'000)),
         "hold crate 0 channel 1 for 60 s while current < 2 A"},
        {StepOf(StepKind::Check).At(crate_0_channel_1).When(below), "check crate 0 channel 1: current < 2 A"},
        {StepOf(StepKind::Log).Text("at 300 V"), "log: at 300 V"},
        {StepOf(StepKind::Confirm).Text("Door shut?"), "confirm: Door shut?"},
    };
    for (const auto& [step, text] : cases) EXPECT_EQ(StepText(step), text);
}

}  // namespace
}  // namespace zmk7::procedure
