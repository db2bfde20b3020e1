// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A channel's policy as one line, so that two compare with a readable difference.

#include <cstdio>
#include <optional>
#include <string>

#include "ramp/channel_policy.hpp"

namespace zmk7::test {

inline std::string PolicyLine(const ramp::ChannelPolicy& policy) {
    const auto rate = [](const std::optional<double>& value) {
        if (!value) return std::string("none");
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", *value);
        return std::string(text);
    };
    std::string line = "up " + rate(policy.ramp_up) + ", down " + rate(policy.ramp_down) + ", max " +
                       (policy.max_voltage ? std::to_string(*policy.max_voltage) + " tenths" : std::string("none"));
    for (int fault = 0; fault < kFaults; ++fault)
        line +=
            std::string(", ") + FaultName(Fault(fault)) + " " + ramp::TripActionWord(policy.trip[std::size_t(fault)]);
    return line;
}

// The policy a lab might write: ramps both ways, a limit, an action for two of the faults.
inline ramp::ChannelPolicy SomePolicy(double up, double down, std::optional<int> max_voltage) {
    ramp::ChannelPolicy policy;
    policy.ramp_up = up;
    policy.ramp_down = down;
    policy.max_voltage = max_voltage;
    policy.trip[std::size_t(Fault::OverCurrent)] = ramp::TripAction::RampDown;
    policy.trip[std::size_t(Fault::PfcFail)] = ramp::TripAction::AllOff;
    return policy;
}

}  // namespace zmk7::test
