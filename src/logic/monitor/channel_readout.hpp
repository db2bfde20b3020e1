// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One channel's readings: the READ request, its payload cut into values, and the texts of the five
// display boxes of the channel's panel.

#include <optional>
#include <string>
#include <string_view>

#include "interfaces/view.hpp"
#include "logic/link/exchange.hpp"

namespace zmk7 {

// A numeric field read from its start: blanks skipped, one leading sign and one decimal point
// accepted, reading stops at any other character; no digit at all reads as 0. "ABCD" is 0.
double ReadDecimalField(std::string_view field);

// Each value is present only when the payload holds its whole field; power needs voltage and current.
struct ReadDecoding {
    std::optional<double> voltage;  // volts, positions 3..6 in tenths
    std::optional<double> sense;    // volts, positions 8..11 in tenths
    std::optional<double> current;  // amperes, positions 13..16 in hundredths
    std::optional<double> power;    // watts, voltage times current; the crate does not send it
    std::optional<int> status;      // channel status byte, positions 18..19, one character will do
};

ReadDecoding DecodeRead(std::string_view payload);

// A blank or a minus, then the magnitude to 15 significant digits without trailing zeros, without a
// point when no fraction is left and without a "0" before the point: " .07", " 299.7", "-1.5", " 0".
// Magnitudes from 1E-20 up to below 1E+21 are written out in full; beyond that " 1.5E+25".
std::string NumberText(double value);

// "On / " or "Off / ", "Aut." or "Man.", " - ", then the faults: "Fuse", ", OverCurrent",
// ", OverVoltage", ", PFC-fail".
std::string ChannelStatusText(int status_byte);

// The channel status bits that mean the channel tripped: fuse, over-current, over-voltage, PFC failure.
inline constexpr int kChannelFaultBits = 0x78;

// Asks the crate for one channel's readings; the READ payload, or empty when no answer is available.
std::string ReadData(Link& link, int address, int channel);

// Reads the channel and writes its boxes; an empty payload leaves them all, a short one leaves the
// boxes whose fields it lacks. What was decoded, or nothing when no answer is available.
std::optional<ReadDecoding> ShowChannel(View& view, Link& link, int address, int channel);

// Writes "----" into the four value boxes and " OFFLINE" into the status box.
void ShowOffline(View& view, int channel);

}  // namespace zmk7
