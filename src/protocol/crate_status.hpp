// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The STATE reply's payload: the crate status byte in its first two characters.

#include <string_view>

#include "crate/crate_state.hpp"

namespace zmk7 {

// Up to the first two characters read as a hexadecimal number, upper or lower case, stopping at the
// first character that is no hexadecimal digit: "4Z" is 4, "Z4" and "" are 0. Always 0..255.
int ReadHexByte(std::string_view text);

// The STATE payload decoded: the status byte, its lamps and which channels are ready.
CrateStatus DecodeStatus(std::string_view payload);

}  // namespace zmk7
