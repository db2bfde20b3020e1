// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/crate_status.hpp"

#include <string>

namespace zmk7 {

namespace {

// Reads a status byte from the start of a hexadecimal text and hands it, with the whole payload,
// to CrateStatusOf.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int ReadHexByte(std::string_view text) {
    int value = 0;
    for (std::size_t i = 0; i < text.size() && i < 2; ++i) {
        const int digit = HexDigitValue(text[i]);
        // Digits read so far stand: "2A" is 42, "3G" is 3, and no digit gives 0.
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

CrateStatus DecodeStatus(std::string_view payload) { return CrateStatusOf(ReadHexByte(payload), std::string(payload)); }

}  // namespace zmk7
