// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command texts the crate understands, built from plain values. No window and no line here:
// the operations that read the entry boxes and send live in operations.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "crate/command.hpp"
#include "crate/values.hpp"

namespace zmk7 {

// The crate address as two upper-case hexadecimal digits: "00" .. "FF".
std::string AddressField(int address);

// The channel index as the one hexadecimal digit the crate expects: channel index 0 is "0".
char ChannelDigit(int channel);

// Four decimal digits giving floor(volts * 10): tenths are cut, never rounded ("195.57" is "1955").
// Only the last four digits are kept; a value that is not a number or is below 0 gives "0000".
std::string TenthsField(double volts);
// The last four decimal digits of a count of tenths.
std::string TenthsDigits(int tenths);

// --- addressed command texts; SendFrame adds the checksum and LF ---
std::string LocalText(int address);                                         // "@00LOCAL"
std::string RemoteText(int address);                                        // "@00REMOT"
std::string OnText(int address, int channel);                               // "@000ON  "
std::string OffText(int address, int channel);                              // "@000OFF "
std::string ManText(int address, int channel);                              // "@000MAN "
std::string AutText(int address, int channel);                              // "@000AUT "
std::string VsetText(int address, int channel, double volts);               // "@000SET2000"
std::string LimitsText(int address, int channel, double low, double high);  // "@000SLIMIT19502450"
std::string ToleranceText(int address, double low, double high);            // "@00SLIMIT19552005"
std::string ReadText(int address, int channel);                             // "@000READ"
std::string StateText(int address);                                         // "@00STATE"

// --- broadcasts: no address, no checksum; every crate on the line acts on them ---
std::string AllOffText();   // "*SDOWN*"
std::string RestoreText();  // "*START*"

// The text the command goes out as: its crate's address field, its channel digit, its word and its values.
std::string CommandText(const Command& command);

}  // namespace zmk7
