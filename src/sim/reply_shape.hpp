// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the crate's replies go wrong on demand: a fault of the reply, the gaps between its pieces and
// the terminator it ends with. The same words serve the command line and the control input.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/line_codec.hpp"

namespace zmk7::sim {

enum class ReplyFault {
    None,
    Silent,       // no reply at all
    BadChecksum,  // the checksum digit is one off
    Garbage,      // bytes before the reply
    GarbageOnly,  // bytes instead of the reply
    Short,        // fewer than five characters, the last of them a terminator
    Endless,      // characters without end, never a terminator
};

// After the `after`-th character of a reply the line falls quiet for `gap`.
struct Piece {
    std::size_t after = 0;
    std::chrono::milliseconds gap{0};
    bool operator==(const Piece&) const = default;
};

struct ReplyShape {
    ReplyFault fault = ReplyFault::None;
    std::string garbage = "~\x01\xFF?";  // Garbage and GarbageOnly
    std::size_t short_length = 2;        // Short: characters on the line, 0 to 4
    std::vector<Piece> pieces;
    Terminator terminator = Terminator::CR;
};

// The bytes of one reply as this shape sends them; for Endless only its beginning, the line goes on by itself.
std::string ShapeReply(const ReplyShape& shape, int address, std::string_view payload);

// "none", "silent", "bad-checksum", "garbage[=TEXT]", "garbage-only[=TEXT]", "short=N", "endless";
// TEXT takes the escapes \r \n \t \s \\ \xHH. Changes only the fault and its argument.
bool ApplyFault(std::string_view fault_text, ReplyShape& shape, std::string& error);

// "none" or "P:G[,P:G...]": after character P a gap of G milliseconds.
std::optional<std::vector<Piece>> ParsePieces(std::string_view list, std::string& error);

// "cr", "lf" or "crlf".
std::optional<Terminator> ParseTerminator(std::string_view name, std::string& error);

// A whole decimal number from `low` to `high`.
std::optional<long> ParseNumber(std::string_view text, long low, long high);

}  // namespace zmk7::sim
