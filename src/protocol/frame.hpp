// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What travels on the line: command texts framed with checksum and LF, broadcasts framed with LF only,
// and replies "LLL<payload>C<terminator>" checked and cut down to their payload.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zmk7 {

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';

// The crate's input line takes a command text of at most 55 characters.
inline constexpr std::size_t kLongestCommandText = 55;

// Three leading characters, the checksum and the terminator.
inline constexpr std::size_t kShortestReply = 5;
inline constexpr std::size_t kReplyLeadLength = 3;

// The last hexadecimal digit (upper case) of the sum of the character codes; "0" for the empty text.
char FrameChecksum(std::string_view text);

bool CommandTooLong(std::string_view command_text);

// Command text, checksum, LF.
std::string AddressedFrame(std::string_view command_text);
// Command text, LF: broadcasts carry no checksum.
std::string BroadcastFrame(std::string_view command_text);

// A read whose last character is LF or CR ends the reply.
bool EndsReply(std::string_view read);

// A reply passes when it holds at least five characters, ends in LF or CR, and the character before the
// terminator is exactly the checksum of everything before it (a lower-case digit never matches).
bool ReplyPasses(std::string_view reply);

// The payload of a reply that passes (it less its first three and last two characters); nothing otherwise.
std::optional<std::string> UnwrapReply(std::string_view reply);

}  // namespace zmk7
