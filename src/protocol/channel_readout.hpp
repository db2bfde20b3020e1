// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The READ reply's payload cut into a channel's values, and the number text the window shows them in.

#include <string>
#include <string_view>

#include "crate/crate_state.hpp"

namespace zmk7 {

// A numeric field read from its start: blanks skipped, one leading sign and one decimal point
// accepted, reading stops at any other character; no digit at all reads as 0. "ABCD" is 0.
double ReadDecimalField(std::string_view field);

// Positions 3..6 volts in tenths, 8..11 volts in tenths, 13..16 amperes in hundredths, 18..19 the
// channel status byte (one character will do). Each value only when the payload holds its whole field.
ChannelReading DecodeRead(std::string_view payload);

// A blank or a minus, then the magnitude to 15 significant digits without trailing zeros, without a
// point when no fraction is left and without a "0" before the point: " .07", " 299.7", "-1.5", " 0".
// Magnitudes from 1E-20 up to below 1E+21 are written out in full; beyond that " 1.5E+25".
std::string NumberText(double value);

// The status text of a channel status byte.
std::string ChannelStatusText(int status_byte);

}  // namespace zmk7
