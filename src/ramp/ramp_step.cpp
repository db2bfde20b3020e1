// SPDX-License-Identifier: GPL-3.0-or-later
#include "ramp/ramp_step.hpp"

#include "crate/texts.hpp"
#include "crate/values.hpp"
#include "ramp/safeguards.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zmk7::ramp {

namespace {

// Rates and times in binary floating point miss whole tenths by a hair: 10.5 V/s over 0.2 s is 21.
constexpr double kTenthsSlack = 1e-9;

}  // namespace

double RateToward(int from_tenths, int target_tenths, const RampRates& rates) {
    return target_tenths >= from_tenths ? rates.up : rates.down;
}

RampRates RatesOf(const ChannelPolicy& policy) {
    return {policy.ramp_up.value_or(0.0), policy.ramp_down.value_or(0.0)};
}

// A configured rate can only be lowered, and a direction without one takes the asked rate: up 10
// and down 0 with 20 asked give 10 and 20.
RampRates CappedRates(const RampRates& configured, double asked) {
    const auto capped = [asked](double rate) { return rate > 0.0 ? std::min(rate, asked) : asked; };
    return {capped(configured.up), capped(configured.down)};
}

std::optional<int> NextStep(int last_answered_tenths, int target_tenths, const RampRates& rates,
                            Duration since_last_step) {
    if (last_answered_tenths == target_tenths) return std::nullopt;
    const double rate = RateToward(last_answered_tenths, target_tenths, rates);
    if (rate == 0.0) return target_tenths;
    // Written as a negation so that NaN stops here too, along with negative rates.
    if (!(rate > 0.0)) return std::nullopt;
    // A late call moves no further than kLongestStep allows, and a negative time counts as none.
    const Duration counted = std::clamp(since_last_step, Duration::zero(), kLongestStep);
    const double seconds = std::chrono::duration<double>(counted).count();
    const int distance = std::abs(target_tenths - last_answered_tenths);
    const double reach = rate * seconds * 10.0 + kTenthsSlack;
    // Compared before the cast, so that a large reach never has to fit an int, and the last step
    // lands on the target instead of passing it.
    if (reach >= distance) return target_tenths;
    // Cutting down keeps the step within the rate: 5.25 V/s over 0.2 s reaches 10.5 tenths and
    // moves 10.
    const int move = static_cast<int>(std::floor(reach));
    // Less than a tenth gives no step, and the fraction is not stored, so the caller's elapsed
    // time has to go on growing until a tenth is reached.
    if (move < 1) return std::nullopt;
    return target_tenths > last_answered_tenths ? last_answered_tenths + move : last_answered_tenths - move;
}

double SecondsLeft(int current_tenths, int target_tenths, const RampRates& rates) {
    const double rate = RateToward(current_tenths, target_tenths, rates);
    if (!(rate > 0.0)) return 0.0;
    return std::abs(target_tenths - current_tenths) / 10.0 / rate;
}

std::string TimeLeftText(double seconds) {
    // A quotient that is whole but for a hair (700 tenths at 10 V/s) shows as the whole second.
    const double whole = std::ceil(seconds - 1e-9);
    // The cap keeps the cast in range; NaN and negatives show as 0 s.
    const long total = whole > 0 ? static_cast<long>(std::min(whole, 1e9)) : 0;
    const long hours = total / 3600;
    const long minutes = total % 3600 / 60;
    const long rest = total % 60;
    std::string text;
    // From an hour up the seconds are dropped: 3725 gives "1 h 2 min left", while 70 gives "1 min
    // 10 s left".
    if (hours > 0) {
        text = std::to_string(hours) + " h";
        if (minutes > 0) text += " " + std::to_string(minutes) + " min";
    } else if (minutes > 0) {
        text = std::to_string(minutes) + " min";
        if (rest > 0) text += " " + std::to_string(rest) + " s";
    } else {
        text = std::to_string(rest) + " s";
    }
    return text + " left";
}

std::string RampingText(int target_tenths, double seconds_left) {
    return Fill(texts::kRamping.en, {TenthsText(target_tenths), TimeLeftText(seconds_left)});
}

}  // namespace zmk7::ramp
