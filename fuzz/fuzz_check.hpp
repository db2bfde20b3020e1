// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every fuzz target shares: a check that aborts (so that libFuzzer keeps the input that broke it)
// and independent statements of the line's rules to hold the code under test against.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define ZMK7_FUZZ_CHECK(condition)                                                                \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

#include "sim/line_codec.hpp"

namespace zmk7::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The last hexadecimal digit of the sum of the byte values, from the line's oracle.
inline char SumDigit(std::string_view text) { return sim::ChecksumDigit(text); }

inline bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Up to two characters read as hexadecimal, stopping at the first that is no digit.
inline int HexPrefixValue(std::string_view text) {
    int value = 0;
    for (std::size_t i = 0; i < text.size() && i < 2; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

inline bool IsPrintableAscii(std::string_view text) {
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code > 0x7E) return false;
    }
    return true;
}

}  // namespace zmk7::fuzz
