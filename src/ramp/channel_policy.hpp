// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a lab configures per crate and channel: the ramp rates, the highest set-point the panel may send
// and what it does when a fault first shows. Read from the settings' key/value texts; a value that is
// not valid is refused with a reason and its key taken as absent.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crate/crate_state.hpp"

namespace zmk7::ramp {

enum class TripAction {
    None,      // nothing but the alarm
    Off,       // the channel's OFF at once
    RampDown,  // down at the channel's down rate, then OFF
    AllOff,    // the channel's OFF, then "*SDOWN*" to every crate on the line
};
inline constexpr int kTripActions = 4;

// The settings' word for it: "none", "off", "ramp-down", "all-off".
const char* TripActionWord(TripAction action);

struct ChannelPolicy {
    std::optional<double> ramp_up;           // V/s, above 0; absent: a set-point is sent in one SET
    std::optional<double> ramp_down;         // V/s, above 0
    std::optional<int> max_voltage;          // tenths of a volt; absent: no limit
    std::array<TripAction, kFaults> trip{};  // by Fault

    TripAction OnTrip(Fault fault) const { return trip[static_cast<int>(fault)]; }
};

// One key's text read: the value, or the reason it is refused; neither when the key means "absent"
// (a blank text, a rate of 0).
template <class T>
struct Parsed {
    std::optional<T> value;
    std::string refusal;
};

// The slowest rate that still moves: one tenth of a volt in the longest time a step may account for.
inline constexpr double kSlowestRate = 0.1 / 0.6;

// "10", "10.5", " 100 ": a rate in V/s. "0" is no ramp. Refused: signs, exponents, units, NaN, inf,
// and rates above 0 too slow to move a tenth in one step.
Parsed<double> ParseRate(std::string_view text);
// "800", "800.0": volts, kept in tenths cut as a SET's field is cut. Refused above 999.9 V.
Parsed<int> ParseMaxVoltage(std::string_view text);
// "none", "off", "ramp-down", "all-off", in any case, blanks around ignored.
Parsed<TripAction> ParseTripAction(std::string_view text);

// The settings' keys of a channel's group.
inline constexpr std::string_view kRampUpKey = "ramp_up";
inline constexpr std::string_view kRampDownKey = "ramp_down";
inline constexpr std::string_view kMaxVoltageKey = "max_voltage";
// By Fault: Fuse, OverCurrent, OverVoltage, PfcFail.
inline constexpr std::array<std::string_view, kFaults> kTripKeys = {"trip_fuse", "trip_overcurrent", "trip_overvoltage",
                                                                    "trip_pfc"};

// The group that holds a channel's keys: "crate-0-channel-1" for crate 0, channel index 0 (the
// window's "Channel 1").
std::string PolicyGroup(int crate, int channel_index);

struct PolicyRefusal {
    std::string key;
    std::string text;    // as the settings hold it
    std::string reason;  // one line: "not a number"
};

struct PolicyReading {
    ChannelPolicy policy;
    std::vector<PolicyRefusal> refusals;  // in the order of the keys given
};

// A channel's policy from its group's keys and texts. A key that is not one of the policy's is refused
// too, so that a misspelt key is said rather than silently doing nothing.
PolicyReading ReadPolicy(const std::vector<std::pair<std::string, std::string>>& keys);

// The line said once on standard error: "crate-0-channel-1/ramp_up=abc: not a number; taken as absent".
std::string RefusalLine(std::string_view group, const PolicyRefusal& refusal);

}  // namespace zmk7::ramp
