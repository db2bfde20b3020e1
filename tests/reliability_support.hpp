// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What may appear on the line whatever the operator or the crate does: a command in the crate's layout
// with a checksum that verifies, or one of the two broadcasts.

#include <string>
#include <string_view>

#include "sim/line_codec.hpp"

namespace zmk7::test {

namespace frame_rules {

inline bool Digits(std::string_view text, std::size_t count, std::string_view allowed) {
    if (text.size() != count) return false;
    for (char c : text)
        if (allowed.find(c) == std::string_view::npos) return false;
    return true;
}

// What follows "@" and the address: a crate-wide word, or a channel digit and a channel word, with the
// tenths fields SET and SLIMIT take.
inline bool Command(std::string_view rest) {
    constexpr std::string_view kDecimal = "0123456789";
    if (rest == "LOCAL" || rest == "REMOT" || rest == "STATE") return true;
    if (rest.starts_with("SLIMIT")) return Digits(rest.substr(6), 8, kDecimal);
    if (rest.empty() || rest[0] < '0' || rest[0] > '2') return false;
    rest.remove_prefix(1);
    if (rest == "ON  " || rest == "OFF " || rest == "MAN " || rest == "AUT " || rest == "READ") return true;
    if (rest.starts_with("SET")) return Digits(rest.substr(3), 4, kDecimal);
    if (rest.starts_with("SLIMIT")) return Digits(rest.substr(6), 8, kDecimal);
    return false;
}

}  // namespace frame_rules

inline bool WellFormedFrame(std::string_view frame) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    if (frame == "*SDOWN*\n" || frame == "*START*\n") return true;
    if (frame.size() < 6 || frame.front() != '@' || frame.back() != '\n') return false;
    const std::string_view text = frame.substr(0, frame.size() - 2);
    if (!frame_rules::Digits(text.substr(1, 2), 2, kHex) || !frame_rules::Command(text.substr(3))) return false;
    return frame[frame.size() - 2] == sim::ChecksumDigit(text);
}

}  // namespace zmk7::test
