// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An alarm told in one line where the window is not seen (a desktop notification, the alarm command):
// what it is, the fault of a trip, and where, "Trip: Fuse — crate 0 channel 1".

#include <string>

#include "crate/alarm.hpp"
#include "crate/crate_names.hpp"

namespace zmk7 {

// The kind's text, the fault of a trip, the crate's label and the channel (1..3, with its name); the
// panel's own alarms end with what their fault said.
std::string AlarmText(const Alarm& alarm, const CrateNames& names);

}  // namespace zmk7
