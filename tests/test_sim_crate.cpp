// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated crate's answers and its channels' behaviour over time, on exact time points.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "sim/crate_model.hpp"

namespace zmk7::sim {
namespace {

using namespace std::chrono_literals;

class SimCrate : public ::testing::Test {
protected:
    Clock::time_point At(std::chrono::milliseconds offset) const { return start_ + offset; }
    std::string Send(std::string_view body, std::chrono::milliseconds at) { return crate_.Answer(body, At(at)); }

    Clock::time_point start_ = Clock::time_point{} + 1000s;
    CrateModel crate_{CrateSettings{}, start_};
};

TEST_F(SimCrate, FreshCrateHasThreeReadyChannelsAtRest) {
    EXPECT_EQ(Send("STATE", 0ms), "07");
    EXPECT_EQ(Send("0READ", 0ms), "R00000 0000 0000 00");
    EXPECT_EQ(Send("2READ", 0ms), "R20000 0000 0000 00");
}

TEST_F(SimCrate, OutputRampsTowardTheSetVoltageWhileOn) {
    ASSERT_EQ(Send("0SET2000", 0ms), "OK");
    EXPECT_EQ(Send("0READ", 500ms), "R00000 0000 0000 00") << "set alone switches nothing on";
    ASSERT_EQ(Send("0ON  ", 1000ms), "OK");
    // 50 V/s: 50.0 V after one second, into 200 ohms 0.25 A, sensed 0.125 V lower.
    EXPECT_EQ(Send("0READ", 2000ms), "R00500 0499 0025 01");
    EXPECT_EQ(Send("0READ", 5000ms), "R02000 1995 0100 01");
    EXPECT_EQ(Send("0READ", 9000ms), "R02000 1995 0100 01") << "it stays at the set voltage";
    EXPECT_EQ(Send("1READ", 9000ms), "R10000 0000 0000 00") << "the other channels are untouched";
}

TEST_F(SimCrate, OffRampsDownAndClearsTheOnBit) {
    Send("1SET1000", 0ms);
    Send("1ON  ", 0ms);
    ASSERT_EQ(Send("1READ", 3000ms), "R11000 0998 0050 01");
    ASSERT_EQ(Send("1OFF ", 3000ms), "OK");
    EXPECT_EQ(Send("1READ", 4000ms), "R10500 0499 0025 00");
    EXPECT_EQ(Send("1READ", 6000ms), "R10000 0000 0000 00");
}

TEST_F(SimCrate, SetWhileOnRampsFromWhereTheOutputIs) {
    Send("0SET2000", 0ms);
    Send("0ON  ", 0ms);
    Send("0SET1000", 1000ms);  // at 50 V, now heading for 100 V
    EXPECT_EQ(Send("0READ", 1500ms), "R00750 0748 0038 01");
    EXPECT_EQ(Send("0READ", 4000ms), "R01000 0998 0050 01");
}

TEST_F(SimCrate, RemoteFromRemotUntilLocal) {
    EXPECT_EQ(Send("REMOT", 0ms), "OK");
    EXPECT_EQ(Send("STATE", 0ms), "87");
    EXPECT_EQ(Send("LOCAL", 0ms), "OK");
    EXPECT_EQ(Send("STATE", 0ms), "07");
}

TEST_F(SimCrate, ShutdownHoldsEveryOutputOffUntilStartThenRestoresIt) {
    Send("0SET1000", 0ms);
    Send("0ON  ", 0ms);
    ASSERT_EQ(Send("0READ", 2000ms), "R01000 0998 0050 01");
    crate_.Broadcast("*SDOWN*", At(2000ms));
    EXPECT_EQ(Send("STATE", 2000ms), "47");
    EXPECT_EQ(Send("0READ", 3000ms), "R00500 0499 0025 00") << "off and falling during the shutdown";
    EXPECT_EQ(Send("0ON  ", 3000ms), "OK");
    EXPECT_EQ(Send("0READ", 5000ms), "R00000 0000 0000 00") << "ON does not beat the shutdown";
    crate_.Broadcast("*START*", At(5000ms));
    EXPECT_EQ(Send("STATE", 5000ms), "07");
    EXPECT_EQ(Send("0READ", 6000ms), "R00500 0499 0025 01");
    crate_.Broadcast("*OTHER*", At(6000ms));
    EXPECT_EQ(Send("STATE", 6000ms), "07");
}

TEST_F(SimCrate, ModeBitFollowsManAndAut) {
    EXPECT_EQ(Send("2AUT ", 0ms), "OK");
    EXPECT_EQ(Send("2READ", 0ms), "R20000 0000 0000 02");
    EXPECT_EQ(Send("2MAN ", 0ms), "OK");
    EXPECT_EQ(Send("2READ", 0ms), "R20000 0000 0000 00");
}

TEST_F(SimCrate, SensedVoltageAboveTheHighLimitIsOverVoltage) {
    ASSERT_EQ(Send("0SLIMIT19502450", 0ms), "OK");
    EXPECT_EQ(crate_.State().channels[0].low_sense_tenths, 1950);
    EXPECT_EQ(crate_.State().channels[0].high_sense_tenths, 2450);
    Send("0SET3000", 0ms);
    Send("0ON  ", 0ms);
    EXPECT_EQ(Send("0READ", 2000ms), "R01000 0998 0050 01") << "below the low limit on the way up is no fault";
    EXPECT_EQ(Send("0READ", 4000ms), "R02000 1995 0100 01");
    EXPECT_EQ(Send("0READ", 5000ms), "R02500 2494 0125 11") << "249.4 V sensed is above 245.0";
    EXPECT_EQ(Send("0READ", 6000ms), "R03000 2993 0150 11");
    Send("0OFF ", 6000ms);
    EXPECT_EQ(Send("0READ", 6500ms), "R02750 2743 0138 10") << "still too high while falling";
}

TEST_F(SimCrate, SettledBelowTheLowLimitIsOverVoltageButOffIsNot) {
    Send("1SLIMIT19502450", 0ms);
    Send("1SET1000", 0ms);
    Send("1ON  ", 0ms);
    EXPECT_EQ(Send("1READ", 3000ms), "R11000 0998 0050 11");
    Send("1OFF ", 3000ms);
    EXPECT_EQ(Send("1READ", 6000ms), "R10000 0000 0000 00");
}

TEST_F(SimCrate, CurrentAboveTheLimitIsOverCurrent) {
    Send("2SET5000", 0ms);
    Send("2ON  ", 0ms);
    EXPECT_EQ(Send("2READ", 8000ms), "R24000 3990 0200 01") << "2 A is the limit itself";
    EXPECT_EQ(Send("2READ", 10000ms), "R25000 4988 0250 21");
}

TEST_F(SimCrate, CrateWideLimitsAreKept) {
    EXPECT_EQ(Send("SLIMIT19552005", 0ms), "OK");
    EXPECT_EQ(crate_.State().tolerance_low_tenths, 1955);
    EXPECT_EQ(crate_.State().tolerance_high_tenths, 2005);
    EXPECT_EQ(crate_.State().channels[0].high_sense_tenths, 9999) << "the channels keep their own";
}

TEST_F(SimCrate, AFuseKeepsTheChannelReadyCutsItsOutputAndShowsInItsStatus) {
    ASSERT_EQ(Send("1SET1000", 0ms), "OK");
    ASSERT_EQ(Send("1AUT ", 0ms), "OK");
    ASSERT_EQ(Send("1ON  ", 0ms), "OK");
    EXPECT_EQ(Send("1READ", 60s), "R11000 0998 0050 03");
    crate_.MutableState().channels[1].forced_faults = kChannelFuse | kChannelPfcFail;
    EXPECT_EQ(Send("STATE", 60s), "07");
    EXPECT_EQ(Send("1READ", 120s), "R10000 0000 0000 4B");
    crate_.MutableState().bypass = true;
    crate_.MutableState().interlock = true;
    EXPECT_EQ(Send("STATE", 120s), "37");
}

// Channel 0 sensed between 95.0 V and 105.0 V.
constexpr std::string_view kLimitsAroundHundredVolts = "0SLIMIT09501050";

std::string SetBody(int tenths) {
    const std::string digits = std::to_string(tenths);
    return "0SET" + std::string(4 - digits.size(), '0') + digits;
}

struct MoveCase {
    const char* name;
    int from_tenths;  // the set-point the output has settled at
    int to_tenths;    // the SET
    std::chrono::milliseconds after;
    bool flagged;  // OverVoltage in the READ this long after the SET
};

void PrintTo(const MoveCase& row, std::ostream* out) { *out << row.name; }

class SimCrateMove : public SimCrate, public ::testing::WithParamInterface<MoveCase> {};

// 50 V/s: a 20 V step takes 0.4 s, a 100 V step 2 s.
TEST_P(SimCrateMove, SenseLimitsAreFlaggedOnlyOnceTheOutputHasSettled) {
    const MoveCase& row = GetParam();
    ASSERT_EQ(Send(kLimitsAroundHundredVolts, 0ms), "OK");
    ASSERT_EQ(Send(SetBody(row.from_tenths), 0ms), "OK");
    ASSERT_EQ(Send("0ON  ", 0ms), "OK");
    ASSERT_EQ(Send(SetBody(row.to_tenths), 20s), "OK");
    crate_.AdvanceTo(At(20s + row.after));
    EXPECT_EQ((crate_.Reading(0).status & kChannelOverVoltage) != 0, row.flagged)
        << "output " << crate_.Reading(0).output_volts << " V";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SimCrateMove,
    ::testing::Values(MoveCase{"RisingPastTheHighLimit", 1000, 1200, 300ms, false},
                      MoveCase{"AtTheSetPointAboveTheHighLimitJustBeforeTheSettleTime", 1000, 1200, 999ms, false},
                      MoveCase{"SettledAboveTheHighLimit", 1000, 1200, 1000ms, true},
                      MoveCase{"FallingPastTheHighLimit", 1200, 1000, 100ms, false},
                      MoveCase{"SettledInsideTheLimits", 1200, 1000, 1000ms, false},
                      MoveCase{"AtTheSetPointBelowTheLowLimitBetweenTwoSteps", 800, 900, 500ms, false},
                      MoveCase{"SettledBelowTheLowLimit", 800, 900, 1000ms, true},
                      MoveCase{"FallenBelowTheLowLimitAndArrived", 1000, 800, 600ms, false},
                      MoveCase{"SettledAfterFallingBelowTheLowLimit", 1000, 800, 1000ms, true},
                      MoveCase{"LaggingBehindItsSetPointPastTheSettleTime", 1000, 2000, 1500ms, false},
                      MoveCase{"ArrivedLateAtASetPointAboveTheHighLimit", 1000, 2000, 2500ms, true},
                      MoveCase{"ASetOfTheSameValueHidesNothing", 1200, 1200, 100ms, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimCrate, ASettledMoveLeavesSwitchingOffFlaggedAsBefore) {
    Send(kLimitsAroundHundredVolts, 0ms);
    Send(SetBody(1000), 0ms);
    Send("0ON  ", 0ms);
    Send(SetBody(1200), 20s);
    ASSERT_EQ(Send("0READ", 21s), "R01200 1197 0060 11");
    Send("0OFF ", 21s);
    crate_.AdvanceTo(At(21100ms));
    EXPECT_NE(crate_.Reading(0).status & kChannelOverVoltage, 0u) << "falling after OFF, above 105.0 V";
}

struct RampSeen {
    unsigned status = 0;  // every status bit a READ showed between the first SET and the last
    Clock::time_point last_set;
};

// Channel 0's set-point stepped as the panel's ramp steps it: a SET every `step`, `tenths_per_step`
// apart and the last one the target itself, a READ every 100 ms between two SETs.
RampSeen RampSetPoint(CrateModel& crate, Clock::time_point first_set, int from_tenths, int to_tenths,
                      int tenths_per_step, std::chrono::milliseconds step) {
    RampSeen seen{0, first_set};
    for (int set = from_tenths; set != to_tenths;) {
        set = to_tenths > set ? std::min(to_tenths, set + tenths_per_step) : std::max(to_tenths, set - tenths_per_step);
        EXPECT_EQ(crate.Answer(SetBody(set), seen.last_set), "OK");
        if (set == to_tenths) break;
        for (auto read = 100ms; read < step; read += 100ms) {
            crate.AdvanceTo(seen.last_set + read);
            seen.status |= crate.Reading(0).status;
        }
        seen.last_set += step;
    }
    return seen;
}

TEST_F(SimCrate, ARampThroughBothSenseLimitsFlagsNothingUntilItHasSettled) {
    Send("0SLIMIT19502450", 0ms);
    Send("0ON  ", 0ms);
    // 20 V/s in 10 V steps: each step is reached in 0.2 s, below 195 V and then above 245 V.
    const RampSeen seen = RampSetPoint(crate_, At(1s), 0, 3000, 100, 500ms);
    EXPECT_EQ(seen.status & kChannelOverVoltage, 0u);
    crate_.AdvanceTo(seen.last_set + kSetPointSettleTime - 1ms);
    EXPECT_EQ(crate_.ReadPayload(0), "R03000 2993 0150 01");
    crate_.AdvanceTo(seen.last_set + kSetPointSettleTime);
    EXPECT_EQ(crate_.ReadPayload(0), "R03000 2993 0150 11") << "settled at 299.3 V, above 245.0 V";
}

struct LoadCase {
    const char* name;
    double load_ohms;
    bool over_current;
    const char* settled;  // READ once settled at 800 V
};

void PrintTo(const LoadCase& row, std::ostream* out) { *out << row.name; }

class SimCrateLoad : public ::testing::TestWithParam<LoadCase> {};

// Over 2 A is OverCurrent: 800 V wants a load of 400 ohms or more.
TEST_P(SimCrateLoad, ARampTo800VoltsIsOverCurrentOnlyOnALowLoad) {
    const Clock::time_point start = Clock::time_point{} + 1000s;
    CrateModel crate(CrateSettings{.load_ohms = GetParam().load_ohms}, start);
    ASSERT_EQ(crate.Answer("0ON  ", start), "OK");
    // 10 V/s in 6 V steps.
    const RampSeen seen = RampSetPoint(crate, start + 1s, 0, 8000, 60, 600ms);
    crate.AdvanceTo(seen.last_set + kSetPointSettleTime);
    EXPECT_EQ(((seen.status | crate.Reading(0).status) & kChannelOverCurrent) != 0, GetParam().over_current);
    EXPECT_EQ(crate.ReadPayload(0), GetParam().settled);
}

INSTANTIATE_TEST_SUITE_P(Loads, SimCrateLoad,
                         ::testing::Values(LoadCase{"TheDefault", 200.0, true, "R08000 7980 0400 21"},
                                           LoadCase{"TwoAmperesAtTheTop", 400.0, false, "R08000 7990 0200 01"},
                                           LoadCase{"HundredKiloOhms", 100000.0, false, "R08000 8000 0001 01"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct LoadTextCase {
    const char* name;
    const char* text;
    std::optional<double> ohms;
};

void PrintTo(const LoadTextCase& row, std::ostream* out) { *out << row.name; }

class SimLoadText : public ::testing::TestWithParam<LoadTextCase> {};

TEST_P(SimLoadText, IsAPositiveFiniteNumberOfOhms) {
    EXPECT_EQ(ParseLoadOhms(GetParam().text), GetParam().ohms) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SimLoadText,
    ::testing::Values(LoadTextCase{"Whole", "200", 200.0}, LoadTextCase{"Decimal", "2.5", 2.5},
                      LoadTextCase{"Exponent", "1e5", 100000.0}, LoadTextCase{"BelowOne", "0.001", 0.001},
                      LoadTextCase{"Zero", "0", std::nullopt}, LoadTextCase{"NegativeZero", "-0", std::nullopt},
                      LoadTextCase{"Negative", "-200", std::nullopt}, LoadTextCase{"Signed", "+200", std::nullopt},
                      LoadTextCase{"Empty", "", std::nullopt}, LoadTextCase{"Word", "ohms", std::nullopt},
                      LoadTextCase{"WithAUnit", "200ohm", std::nullopt},
                      LoadTextCase{"BlankBefore", " 200", std::nullopt},
                      LoadTextCase{"BlankAfter", "200 ", std::nullopt}, LoadTextCase{"NotANumber", "nan", std::nullopt},
                      LoadTextCase{"Infinite", "inf", std::nullopt},
                      LoadTextCase{"BeyondADouble", "1e400", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

struct ReadyCase {
    const char* name;
    int absent_channel;
    const char* state;
};

void PrintTo(const ReadyCase& row, std::ostream* out) { *out << row.name; }

class SimCrateReady : public SimCrate, public ::testing::WithParamInterface<ReadyCase> {};

// The panel reads channel index 0 on bit 2, index 1 on bit 1, index 2 on bit 0.
TEST_P(SimCrateReady, EachChannelHasItsOwnReadyBit) {
    crate_.MutableState().channels[GetParam().absent_channel].present = false;
    EXPECT_EQ(Send("STATE", 0ms), GetParam().state);
    EXPECT_EQ(Send(std::to_string(GetParam().absent_channel) + "READ", 0ms), "ER");
    EXPECT_EQ(Send(std::to_string(GetParam().absent_channel) + "ON  ", 0ms), "ER");
}

INSTANTIATE_TEST_SUITE_P(Channels, SimCrateReady,
                         ::testing::Values(ReadyCase{"IndexZeroIsBitTwo", 0, "03"},
                                           ReadyCase{"IndexOneIsBitOne", 1, "05"},
                                           ReadyCase{"IndexTwoIsBitZero", 2, "06"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct RefusedCase {
    const char* name;
    const char* body;
};

void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }

class SimCrateRefuses : public SimCrate, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SimCrateRefuses, WhatItDoesNotKnowAndChangesNothing) {
    EXPECT_EQ(Send(GetParam().body, 0ms), "ER");
    EXPECT_EQ(Send("STATE", 1000ms), "07");
    for (const char* read : {"0READ", "1READ", "2READ"}) {
        EXPECT_EQ(Send(read, 1000ms).substr(2), "0000 0000 0000 00") << read;
    }
    EXPECT_EQ(crate_.State().channels[0].set_tenths, 0);
    EXPECT_EQ(crate_.State().tolerance_low_tenths, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SimCrateRefuses,
    ::testing::Values(RefusedCase{"Empty", ""}, RefusedCase{"ChannelThree", "3ON  "},
                      RefusedCase{"OnWithoutBlanks", "0ON"}, RefusedCase{"Remote", "REMOTE"},
                      RefusedCase{"SetShort", "0SET200"}, RefusedCase{"SetLetters", "0SET20A0"},
                      RefusedCase{"SetSigned", "0SET-200"}, RefusedCase{"LimitsOneField", "0SLIMIT1950"},
                      RefusedCase{"CrateLimitsLetters", "SLIMIT1955200X"}, RefusedCase{"ReadWithoutChannel", "READ"},
                      RefusedCase{"StateWithChannel", "0STATE"}, RefusedCase{"LowerCase", "0on  "}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zmk7::sim
