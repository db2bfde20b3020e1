// SPDX-License-Identifier: GPL-3.0-or-later
#include "ramp/channel_policy.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zmk7::ramp {

namespace {

// Only space and tab count, so a line break around a value stays in it and gets it refused.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's text and lives no longer than that text; a text of
// nothing but blanks gives an empty view, which the parsers take as absent.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// Digits with at most one "." among them; anything else (signs, exponents, units, "nan") is refused
// with the reason a lab can act on.
Parsed<double> ParseVolts(std::string_view text, std::string_view unit) {
    text = TrimBlanks(text);
    if (text.empty()) return {};
    const std::string lower = Lower(text);
    // Has to come before the sign check, so that "-inf" is told it is not finite rather than
    // negative.
    if (lower == "nan" || lower == "inf" || lower == "infinity" || lower == "+inf" || lower == "-inf")
        return {std::nullopt, "not a finite number"};
    if (text.front() == '-') return {std::nullopt, "negative; write 0 or more " + std::string(unit)};
    bool point_seen = false;
    bool digit_seen = false;
    // This scan settles what counts as a number, since from_chars alone would also take "1e3".
    // "1.2.3" and "+5" stop here; ".5" and "5." pass, and a lone "." falls to the digit check
    // below.
    for (const char c : text) {
        if (IsDigit(c)) {
            digit_seen = true;
        } else if (c == '.' && !point_seen) {
            point_seen = true;
        } else {
            return {std::nullopt,
                    "not a number; write " + std::string(unit) + " as digits, \".\" before the fraction, no unit"};
        }
    }
    if (!digit_seen) return {std::nullopt, "not a number"};
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be out of range: a text of 400 nines passes the scan and is refused
    // here.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return {std::nullopt, "not a number the panel can hold"};
    return {value, {}};
}

}  // namespace

// ParseTripAction compares against these words, so changing one changes what the settings accept.
const char* TripActionWord(TripAction action) {
    switch (action) {
    case TripAction::None: return "none";
    case TripAction::Off: return "off";
    case TripAction::RampDown: return "ramp-down";
    case TripAction::AllOff: return "all-off";
    }
    return "none";
}

Parsed<double> ParseRate(std::string_view text) {
    Parsed<double> rate = ParseVolts(text, "V/s");
    if (!rate.value) return rate;
    // A zero, "0" or "0.0", drops the value without a reason, so ReadPolicy leaves the ramp absent
    // and reports nothing.
    if (*rate.value == 0.0) return {};
    // The same slack as the step rule's, so that every rate taken moves.
    if (*rate.value < kSlowestRate - 1e-9)
        return {std::nullopt, "too slow: below 0.1667 V/s a ramp cannot move 0.1 V in one step (0 is no ramp)"};
    return rate;
}

Parsed<int> ParseMaxVoltage(std::string_view text) {
    const Parsed<double> volts = ParseVolts(text, "V");
    if (!volts.value) return {std::nullopt, volts.refusal};
    // Cut as a SET's tenths field is cut, and judged on that field, so that nothing near 1000 wraps.
    const double tenths = std::floor(*volts.value * 10.0);
    // Tested as a double, before the cast, so that a huge number cannot overflow the int. 999.95
    // gives 9999 and passes; 1000 gives 10000 and is refused.
    if (tenths > 9999.0) return {std::nullopt, "above 999.9 V, the highest set-point a SET can carry"};
    return {static_cast<int>(tenths), {}};
}

Parsed<TripAction> ParseTripAction(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty()) return {};
    const std::string word = Lower(text);
    // An action left out of this list can never be read from the settings, even if it has a word.
    for (const TripAction action : {TripAction::None, TripAction::Off, TripAction::RampDown, TripAction::AllOff}) {
        if (word == TripActionWord(action)) return {action, {}};
    }
    return {std::nullopt, "not an action; write none, off, ramp-down or all-off"};
}

std::string PolicyGroup(int crate, int channel_index) {
    return "crate-" + std::to_string(crate) + "-channel-" + std::to_string(channel_index + 1);
}

PolicyReading ReadPolicy(const std::vector<std::pair<std::string, std::string>>& keys) {
    PolicyReading reading;
    ChannelPolicy& policy = reading.policy;
    // When a known key comes twice the last one wins, even if it is refused: ramp_up=10 and then
    // ramp_up=abc leaves no ramp_up, with one refusal.
    for (const auto& [key, text] : keys) {
        std::string refusal;
        if (key == kRampUpKey) {
            Parsed<double> rate = ParseRate(text);
            policy.ramp_up = rate.value;
            refusal = std::move(rate.refusal);
        } else if (key == kRampDownKey) {
            Parsed<double> rate = ParseRate(text);
            policy.ramp_down = rate.value;
            refusal = std::move(rate.refusal);
        } else if (key == kMaxVoltageKey) {
            Parsed<int> limit = ParseMaxVoltage(text);
            policy.max_voltage = limit.value;
            refusal = std::move(limit.refusal);
        } else {
            // The position in kTripKeys becomes the index into trip, which OnTrip looks up by
            // Fault, so both must keep the same order.
            const auto trip_key = std::find(kTripKeys.begin(), kTripKeys.end(), key);
            if (trip_key == kTripKeys.end()) {
                refusal = "not a key of a channel's settings";
            } else {
                Parsed<TripAction> action = ParseTripAction(text);
                // trip holds plain actions, not optionals, so a blank and a refused text both
                // become None, the alarm alone.
                policy.trip[static_cast<std::size_t>(trip_key - kTripKeys.begin())] =
                    action.value.value_or(TripAction::None);
                refusal = std::move(action.refusal);
            }
        }
        if (!refusal.empty()) reading.refusals.push_back({key, text, std::move(refusal)});
    }
    return reading;
}

// The text is quoted just as the settings hold it, blanks included, and no line end is added.
std::string RefusalLine(std::string_view group, const PolicyRefusal& refusal) {
    return std::string(group) + "/" + refusal.key + "=" + refusal.text + ": " + refusal.reason + "; taken as absent";
}

}  // namespace zmk7::ramp
