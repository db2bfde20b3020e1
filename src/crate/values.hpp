// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The values the operator and the clients give and read: crate addresses, voltages to send in tenths,
// and numbers written back as plain decimals.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zmk7 {

// The address field is one byte: two hexadecimal digits.
inline constexpr int kMaxCrateAddress = 255;

// The crate address typed into the address box: a whole decimal number 0..255, blanks around it
// ignored. Anything else (empty, a sign, a point, letters, "0x0F") is no address.
std::optional<int> ParseCrateAddress(std::string_view text);

// A list of crate addresses, "0,1,5": decimal addresses 0..255 separated by commas, blanks around each
// ignored, the empty text the empty list. Returned in address order, each once; nothing for a list
// holding anything that is not an address.
std::optional<std::vector<int>> ParseCrateList(std::string_view text);
// "0,1,5".
std::string CrateListText(const std::vector<int>& crates);

// A voltage typed into an entry box: a decimal number 0.0..999.9 with "." or "," before the fraction,
// blanks around it ignored. Signs, exponents, units and anything that would not fit four tenths
// digits are refused.
std::optional<double> ParseEntry(std::string_view text);

// floor(volts * 10): tenths are cut, never rounded (195.57 V is 1955). Below 0 or not a number: 0.
int TenthsOf(double volts);
// Tenths of a volt as the operator reads them: "800.0", "0.5"; below 0 as 0.
std::string TenthsText(int tenths);

// A number to 15 significant digits, with no trailing zeros, no blank and a "0" before the point:
// "0.07", "199.8", "-1.5", "0". Magnitudes from 1E-20 up to below 1E+21 are written out in full;
// beyond that "1.5E+25".
std::string PlainDecimal(double value);

}  // namespace zmk7
