// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ramp's step rule: how far the next SET moves from the last one the crate answered, and how long
// the rest of the ramp will take.

#include <chrono>
#include <optional>
#include <string>

#include "interfaces/event_loop.hpp"
#include "ramp/channel_policy.hpp"

namespace zmk7::ramp {

// Time lost to a dialog, a stall or a broadcast is not caught up: a step never accounts for more.
inline constexpr Duration kLongestStep = std::chrono::milliseconds(600);

// V/s each way; 0 is no ramp that way (the target in one SET).
struct RampRates {
    double up = 0.0;
    double down = 0.0;
};
RampRates RatesOf(const ChannelPolicy& policy);
// The rates a command's own rate gives: at most the configured rate of a direction that has one.
RampRates CappedRates(const RampRates& configured, double asked);
// The rate of the direction from `from_tenths` to `target_tenths`.
double RateToward(int from_tenths, int target_tenths, const RampRates& rates);

// The next SET's tenths from the last answered SET toward the target, at the rate of the direction,
// over the time since the last answered step (at most kLongestStep): never past the target, the last
// step exactly the target. Nothing when the step would move less than a tenth short of the target
// (wait for the next tick), when at the target already, and for a rate that is negative or not a number.
std::optional<int> NextStep(int last_answered_tenths, int target_tenths, const RampRates& rates,
                            Duration since_last_step);

// Seconds from the current value to the target at the rate of the direction; 0 at the target or with
// no ramp that way.
double SecondsLeft(int current_tenths, int target_tenths, const RampRates& rates);

// "45 s left", "1 min 10 s left", "2 min left", "1 h 38 min left": whole seconds, rounded up so that a
// ramp still moving never shows "0 s".
std::string TimeLeftText(double seconds);
// "ramping to 800.0 V, 1 min 10 s left": what a ramp toward `target_tenths` says.
std::string RampingText(int target_tenths, double seconds_left);

}  // namespace zmk7::ramp
