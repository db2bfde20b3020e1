// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The crate's side of the line protocol: checking the frames it receives and building its replies.
// Kept apart from the panel's own frame code so that each can catch the other's mistakes: this is the
// one oracle of the line that the tests, benchmarks and fuzz targets build frames and replies with.

#include <optional>
#include <string>
#include <string_view>

namespace zmk7::sim {

// Last upper-case hexadecimal digit of the sum of the character codes.
char ChecksumDigit(std::string_view text);

enum class FrameKind { Addressed, Broadcast, Invalid };

struct ReceivedLine {
    FrameKind kind = FrameKind::Invalid;
    int address = -1;  // Addressed only: the two hexadecimal digits after "@"
    std::string body;  // Addressed: what follows the address, checksum dropped; Broadcast: the whole word
};

// Reads one line as the crate sees it, without its LF. A line whose checksum does not verify,
// or that is neither an addressed frame nor a broadcast word, is Invalid.
ReceivedLine ParseLine(std::string_view line);

enum class Terminator { CR, LF, CRLF };

std::string_view TerminatorText(Terminator terminator);

// The three leading characters of every reply from this crate: "#" and the two address digits.
std::string ReplyLead(int address);

// Lead, payload and checksum digit, without the terminator.
std::string ReplyBody(int address, std::string_view payload);

// A whole reply: lead, payload, checksum digit and terminator.
std::string Reply(int address, std::string_view payload, Terminator terminator = Terminator::CR);

// Whether a reply verifies: at least five characters, one CR or LF at the end, and before it the checksum
// digit of everything before that.
bool ReplyVerifies(std::string_view reply);

// The frame the crate expects for a command text: the text, its checksum digit and LF.
std::string CommandFrame(std::string_view command_text);

// Two upper-case hexadecimal digits.
std::string HexByte(unsigned value);

// Control characters and bytes outside printable ASCII as \r, \n, \t, \\ and \xHH.
std::string Visible(std::string_view bytes);

// Reverses Visible; nullopt for a broken escape.
std::optional<std::string> Unescape(std::string_view text);

}  // namespace zmk7::sim
