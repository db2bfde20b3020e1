// SPDX-License-Identifier: GPL-3.0-or-later
// A channel's settings read into its policy: what a lab writes is taken, anything else is refused with
// a reason and its key taken as absent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ramp/channel_policy.hpp"

namespace zmk7::ramp {
namespace {

// Checks how the text of a channel's settings becomes a policy. Tables of single values go through
// the rate, limit and trip action parsers, and each result is judged by its value and its refusal
// text separately, because a blank setting yields no value and no refusal while a bad one yields
// no value and a reason. Whole groups of keys then go through ReadPolicy, to show that one bad
// entry leaves its neighbours in force. The last checks tie the refusal line and the group name to
// the channel they speak of.
struct RateCase {
    const char* text;
    std::optional<double> value;
    bool refused;
};

// Zero counts as absent here, so "0" and "0.0" come back empty without a refusal, while "-0" is
// refused for its sign. The slowest rate taken sits between "0.1666" and "0.1667": over 0.6 s the
// first moves 0.9996 of a tenth, which is cut to nothing, the second 1.0002.
TEST(RampPolicy, RatesAsALabWritesThemAndRefusals) {
    // Digits alone, so a check of the characters lets it through; its value is beyond the largest
    // double, about 1.8e308, and must end in a refusal rather than an infinite rate.
    const std::string beyond_a_double(400, '9');
    const RateCase cases[] = {
        {"10", 10.0, false},
        {"10.5", 10.5, false},
        {"  100\t", 100.0, false},
        {"0.5", 0.5, false},
        {".5", 0.5, false},
        {"5.", 5.0, false},
        {"0.1667", 0.1667, false},   // the slowest that still moves a tenth in 0.6 s
        {"0", std::nullopt, false},  // no ramp
        {"0.0", std::nullopt, false},
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"0.1666", std::nullopt, true},  // would never move
        {"0.01", std::nullopt, true},
        {"-10", std::nullopt, true},
        {"-0", std::nullopt, true},
        {"+10", std::nullopt, true},
        {"abc", std::nullopt, true},
        {"10 V/s", std::nullopt, true},
        {"10,5", std::nullopt, true},
        {"1e2", std::nullopt, true},
        {"1.2.3", std::nullopt, true},
        {".", std::nullopt, true},
        {"nan", std::nullopt, true},
        {"NaN", std::nullopt, true},
        {"inf", std::nullopt, true},
        {"-Infinity", std::nullopt, true},
        {"0x10", std::nullopt, true},
        {beyond_a_double.c_str(), std::nullopt, true},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const Parsed<double> rate = ParseRate(c.text);
        // Compared as optionals, exactly: an empty value differs from 0.0, and "0.1667" must give
        // the same double as the literal in the table.
        EXPECT_EQ(rate.value, c.value);
        EXPECT_EQ(!rate.refusal.empty(), c.refused) << rate.refusal;
        // A refusal goes into a one-line message, so it may hold no line break; an empty refusal
        // passes too.
        EXPECT_EQ(rate.refusal.find('\n'), std::string::npos);
    }
}

struct LimitCase {
    const char* text;
    std::optional<int> tenths;
    bool refused;
};

// Unlike a rate, "0" is a real value here: a limit of 0 V, not the lack of one. The range ends at
// 9999 tenths because a set voltage has four digits on the line. Cutting comes before that check
// matters: "999.95" becomes 9999 and is taken, where rounding would make it 10000.
TEST(RampPolicy, MaxVoltageInTenthsCutAsASetIsCut) {
    const LimitCase cases[] = {
        {"800", 8000, false},
        {"800.0", 8000, false},
        {" 95.5 ", 955, false},
        {"195.57", 1955, false},  // cut, never rounded: the limit only comes down
        {"0", 0, false},
        {"999.9", 9999, false},
        {"999.95", 9999, false},
        {"", std::nullopt, false},  // no limit
        {"1000", std::nullopt, true},
        {"1000.0", std::nullopt, true},
        {"5000", std::nullopt, true},  // would wrap to "0000" on the line
        {"-1", std::nullopt, true},
        {"800 V", std::nullopt, true},
        {"800,0", std::nullopt, true},
        {"inf", std::nullopt, true},
        {"nan", std::nullopt, true},
        {"high", std::nullopt, true},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const Parsed<int> limit = ParseMaxVoltage(c.text);
        EXPECT_EQ(limit.value, c.tenths);
        EXPECT_EQ(!limit.refusal.empty(), c.refused) << limit.refusal;
    }
}

TEST(RampPolicy, TripActionWords) {
    // Case and surrounding blanks don't matter, as " OFF " and "Ramp-Down" show; the empty text is
    // an absent key, with neither an action nor a refusal.
    const std::pair<const char*, std::optional<TripAction>> taken[] = {
        {"none", TripAction::None},
        {"off", TripAction::Off},
        {"ramp-down", TripAction::RampDown},
        {"all-off", TripAction::AllOff},
        {" OFF ", TripAction::Off},
        {"Ramp-Down", TripAction::RampDown},
        {"", std::nullopt},
    };
    for (const auto& [text, action] : taken) {
        SCOPED_TRACE(text);
        const Parsed<TripAction> parsed = ParseTripAction(text);
        EXPECT_EQ(parsed.value, action);
        EXPECT_TRUE(parsed.refusal.empty()) << parsed.refusal;
        // The word written for an action must read back as the same action, so the two tables
        // can't drift apart. The empty case is left out because it has no action to dereference.
        if (action) {
            EXPECT_EQ(ParseTripAction(TripActionWord(*action)).value, action);
        }
    }
    // Near misses are refused rather than guessed at: the hyphen is part of the word, and a number
    // is not an action.
    for (const char* text : {"rampdown", "ramp_down", "all off", "alloff", "shutdown", "1", "off!"}) {
        SCOPED_TRACE(text);
        const Parsed<TripAction> parsed = ParseTripAction(text);
        EXPECT_FALSE(parsed.value);
        // The reason lists the words that are taken, so whoever wrote the setting can correct it
        // from the message alone.
        EXPECT_NE(parsed.refusal.find("none, off, ramp-down or all-off"), std::string::npos) << parsed.refusal;
    }
}

TEST(RampPolicy, AGroupAsALabRollsItOut) {
    const PolicyReading reading = ReadPolicy({{"ramp_up", "10"},
                                              {"ramp_down", "100"},
                                              {"max_voltage", "800.0"},
                                              {"trip_fuse", "off"},
                                              {"trip_overcurrent", "ramp-down"},
                                              {"trip_overvoltage", "off"},
                                              {"trip_pfc", "all-off"}});
    EXPECT_TRUE(reading.refusals.empty());
    const ChannelPolicy& policy = reading.policy;
    EXPECT_EQ(policy.ramp_up, 10.0);
    EXPECT_EQ(policy.ramp_down, 100.0);
    // The limit is held in tenths of a volt, the rates above in volts per second: "800.0" becomes
    // 8000.
    EXPECT_EQ(policy.max_voltage, 8000);
    EXPECT_EQ(policy.OnTrip(Fault::Fuse), TripAction::Off);
    EXPECT_EQ(policy.OnTrip(Fault::OverCurrent), TripAction::RampDown);
    EXPECT_EQ(policy.OnTrip(Fault::OverVoltage), TripAction::Off);
    EXPECT_EQ(policy.OnTrip(Fault::PfcFail), TripAction::AllOff);
}

TEST(RampPolicy, NothingConfiguredIsNoRampNoLimitNoAction) {
    const PolicyReading reading = ReadPolicy({});
    EXPECT_TRUE(reading.refusals.empty());
    // These test whether a value is present, not whether it is zero.
    EXPECT_FALSE(reading.policy.ramp_up);
    EXPECT_FALSE(reading.policy.ramp_down);
    EXPECT_FALSE(reading.policy.max_voltage);
    // Walks the faults by number, which relies on them being numbered from 0 up to kFaults - 1.
    for (int fault = 0; fault < kFaults; ++fault)
        EXPECT_EQ(reading.policy.OnTrip(static_cast<Fault>(fault)), TripAction::None);
}

// The misspelt key "rampup" is refused like a bad value, and its 10 doesn't find its way into
// ramp_up.
TEST(RampPolicy, EachBadValueIsRefusedOnceAndItsKeyTakenAsAbsent) {
    const PolicyReading reading = ReadPolicy({{"ramp_up", "fast"},
                                              {"ramp_down", "50"},
                                              {"max_voltage", "1200"},
                                              {"trip_fuse", "explode"},
                                              {"trip_pfc", "all-off"},
                                              {"rampup", "10"}});
    EXPECT_FALSE(reading.policy.ramp_up);
    EXPECT_EQ(reading.policy.ramp_down, 50.0);
    EXPECT_FALSE(reading.policy.max_voltage);
    EXPECT_EQ(reading.policy.OnTrip(Fault::Fuse), TripAction::None);
    EXPECT_EQ(reading.policy.OnTrip(Fault::PfcFail), TripAction::AllOff);

    // Key and text joined, so one comparison covers which entries were refused, how often and in
    // what order; the line checked below takes entry 1, max_voltage, by that order.
    std::vector<std::string> refused;
    for (const PolicyRefusal& refusal : reading.refusals) refused.push_back(refusal.key + "=" + refusal.text);
    EXPECT_EQ(refused,
              (std::vector<std::string>{"ramp_up=fast", "max_voltage=1200", "trip_fuse=explode", "rampup=10"}));
    const std::string line = RefusalLine(PolicyGroup(0, 0), reading.refusals[1]);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the wording free.
    EXPECT_EQ(line.rfind("crate-0-channel-1/max_voltage=1200: above 999.9 V", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The crate keeps its number while the channel, counted from 0 in the code, is written one higher:
// (15, 2) gives "crate-15-channel-3".
TEST(RampPolicy, GroupNamesTheChannelAsTheWindowNumbersIt) {
    EXPECT_EQ(PolicyGroup(0, 0), "crate-0-channel-1");
    EXPECT_EQ(PolicyGroup(15, 2), "crate-15-channel-3");
    EXPECT_EQ(PolicyGroup(255, 1), "crate-255-channel-2");
}

}  // namespace
}  // namespace zmk7::ramp
