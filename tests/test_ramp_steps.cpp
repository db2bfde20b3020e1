// SPDX-License-Identifier: GPL-3.0-or-later
// The ramp's step rule: each SET moves at most rate x time since the last answered step (that time
// capped), never past the target, the last one exactly the target; and the time left as the tile says it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ramp/ramp_step.hpp"

namespace zmk7::ramp {
namespace {

using namespace std::chrono_literals;

// Pins down the arithmetic of a ramp without a line or a crate: set-points are tenths of a volt,
// rates are volts per second, and the elapsed time is passed in. A table covers single steps, two
// loops feed each step back in as the next starting point to show that whole ramps arrive, and the
// last tests turn the remaining distance into seconds and then into the text shown. An empty step
// means that there is nothing to send yet, so the caller has to let the time add up.
struct StepCase {
    const char* name;
    int last;
    int target;
    RampRates rates;
    Duration since;
    std::optional<int> next;
};

// A move is rate x seconds x 10, cut to whole tenths: 10 V/s over 250 ms is 25. A rate of exactly
// 0 means no ramp, so the target goes out in one SET even with no time elapsed; a negative rate or
// one that is not a number gives no step instead.
TEST(RampSteps, NextSetFromTheLastAnswered) {
    // NaN compares false with everything, so a test such as rate <= 0 doesn't catch it; it needs a
    // case of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const StepCase cases[] = {
        {"up at 10 V/s over a tick", 0, 8000, {10, 100}, 250ms, 25},
        {"up at 10.5 V/s over 0.2 s", 1000, 8000, {10.5, 100}, 200ms, 1021},
        {"9 V/s over 0.3 s is 27 tenths, though the product falls a hair short", 0, 8000, {9, 100}, 300ms, 27},
        {"4.5 V/s at the cap is 27 tenths too", 0, 8000, {4.5, 100}, 5s, 27},
        {"up at 10 V/s over 0.1 s", 1000, 8000, {10, 100}, 100ms, 1010},
        {"a part tenth is cut", 0, 8000, {10, 100}, 260ms, 26},
        {"a stall is not caught up: 5 s counts as 0.6 s", 2000, 8000, {10, 100}, 5s, 2060},
        {"exactly the cap", 2000, 8000, {10, 100}, 600ms, 2060},
        {"down uses the down rate", 8000, 0, {10, 100}, 250ms, 7750},
        {"down after a stall, capped too", 8000, 0, {10, 100}, 30s, 7400},
        {"up uses the up rate though down is faster", 5000, 6000, {1, 100}, 500ms, 5005},
        {"the last step is the target, never past it", 7990, 8000, {10, 100}, 250ms, 8000},
        {"a step that lands on the target", 7975, 8000, {10, 100}, 250ms, 8000},
        {"the last step down is the target", 10, 0, {10, 100}, 250ms, 0},
        {"at the target nothing is left to send", 8000, 8000, {10, 100}, 250ms, std::nullopt},
        {"a tiny rate waits while the move is below a tenth", 0, 100, {0.2, 100}, 250ms, std::nullopt},
        {"the same rate moves a tenth once the time adds up", 0, 100, {0.2, 100}, 500ms, 1},
        {"the slowest rate moves a tenth at the cap", 0, 100, {kSlowestRate, 100}, 600ms, 1},
        {"the slowest rate after a stall still moves only a tenth", 0, 100, {kSlowestRate, 100}, 1h, 1},
        {"below the slowest rate nothing ever moves", 0, 100, {0.1, 100}, 1h, std::nullopt},
        {"a tiny down rate waits too", 100, 0, {10, 0.2}, 250ms, std::nullopt},
        {"no time since the last step", 0, 8000, {10, 100}, 0ms, std::nullopt},
        {"a clock that went back counts as no time", 0, 8000, {10, 100}, -1s, std::nullopt},
        {"no up rate: the target in one SET", 0, 8000, {0, 100}, 0ms, 8000},
        {"no down rate: the target in one SET", 8000, 100, {10, 0}, 0ms, 100},
        {"a rate not a number never jumps", 0, 8000, {nan, 100}, 250ms, std::nullopt},
        {"a negative rate never jumps", 0, 8000, {-10, 100}, 250ms, std::nullopt},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextStep(c.last, c.target, c.rates, c.since), c.next);
    }
}

// A tick every 250 ms, each step answered: 0 to 300.0 V at 20 V/s takes 15 s in steps of 5.0 V.
TEST(RampSteps, ARampOnSteadyTicksArrivesOnTimeAtExactlyTheTarget) {
    const RampRates rates{20, 100};
    int set = 0;
    int steps = 0;
    // The bound on steps ends the loop if the set-point stops moving or passes the target, so a
    // mistake fails the test instead of hanging it.
    while (set != 3000 && steps < 1000) {
        const std::optional<int> next = NextStep(set, 3000, rates, 250ms);
        ASSERT_TRUE(next);
        // 20 V/s x 0.25 s x 10 is 50 tenths, and 3000 / 50 gives the 60 steps expected below.
        EXPECT_EQ(*next - set, 50);
        set = *next;
        ++steps;
    }
    EXPECT_EQ(set, 3000);
    EXPECT_EQ(steps, 60);
}

// Ticks of uneven length, with a 4 s stall in the middle: no step moves more than rate x 0.6 s, each
// moves toward the target, and the ramp ends on it.
TEST(RampSteps, UnevenTicksAndAStallNeverJump) {
    const RampRates rates{10, 100};
    // Upwards at 10 V/s one round of these gives 25 + 31 + 60 + 27 + 9 + 25 = 177 tenths, the 4 s
    // counting as 0.6 s. The 8000 tenths take some 272 ticks, far below the loop's bound.
    const Duration ticks[] = {250ms, 310ms, 4s, 270ms, 90ms, 250ms};
    for (const int target : {8000, 0}) {
        SCOPED_TRACE(target);
        int set = target == 0 ? 8000 : 0;
        const double rate = target == 0 ? rates.down : rates.up;
        Duration waited = 0ms;
        for (int tick = 0; set != target && tick < 10000; ++tick) {
            waited += ticks[tick % 6];
            const std::optional<int> next = NextStep(set, target, rates, waited);
            // No step was sent, so the time waited is kept and added to; clearing it here could
            // leave a slow ramp standing still for good.
            if (!next) continue;
            const int move = std::abs(*next - set);
            // The small allowance covers floating-point error in the product, not a larger step.
            EXPECT_LE(move, rate * 0.6 * 10 + 1e-6);
            EXPECT_LE(move, rate * std::chrono::duration<double>(waited).count() * 10 + 1e-6);
            // Both sides tell the direction, so a step away from the target fails in either run.
            EXPECT_EQ(*next > set, target > set);
            set = *next;
            waited = 0ms;
        }
        EXPECT_EQ(set, target);
    }
}

TEST(RampSteps, SecondsLeftAtTheRateOfTheDirection) {
    const RampRates rates{10, 100};
    // 7000 tenths are 700 V, which at 10 V/s take 70 s; the way down below uses the other rate,
    // 800 V at 100 V/s.
    EXPECT_DOUBLE_EQ(SecondsLeft(1000, 8000, rates), 70.0);
    EXPECT_DOUBLE_EQ(SecondsLeft(8000, 0, rates), 8.0);
    EXPECT_DOUBLE_EQ(SecondsLeft(8000, 8000, rates), 0.0);
    // Without a rate for the direction the move is a single SET, so no time is left, and there is
    // no division by zero.
    EXPECT_DOUBLE_EQ(SecondsLeft(0, 8000, RampRates{0, 100}), 0.0);
}

TEST(RampSteps, TimeLeftText) {
    // Parts that are zero are left out, and past an hour no seconds are shown: 5880 s is 3600 + 38
    // x 60. The values that are negative, not a number or infinite must still give a text, since
    // converting a double outside an integer's range is undefined.
    const std::pair<double, const char*> cases[] = {
        {70.0, "1 min 10 s left"},
        {70.2, "1 min 11 s left"},  // rounded up: never fewer seconds than the ramp needs
        {45.0, "45 s left"},
        {0.01, "1 s left"},
        {60.0, "1 min left"},
        {120.0, "2 min left"},
        {3600.0, "1 h left"},
        {5880.0, "1 h 38 min left"},
        {0.0, "0 s left"},
        {-3.0, "0 s left"},
        {std::numeric_limits<double>::quiet_NaN(), "0 s left"},
        {std::numeric_limits<double>::infinity(), "277777 h 46 min left"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(TimeLeftText(seconds), text);
    }
    EXPECT_EQ(TimeLeftText(SecondsLeft(1000, 8000, {10, 100})), "1 min 10 s left");
}

}  // namespace
}  // namespace zmk7::ramp
