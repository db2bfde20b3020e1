// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame.hpp"

namespace zmk7 {

namespace {
constexpr std::string_view kChecksumDigits = "0123456789ABCDEF";
}  // namespace

char FrameChecksum(std::string_view text) {
    unsigned sum = 0;
    // Codes are byte values: characters above 127 count as 128..255.
    for (char c : text) sum += static_cast<unsigned char>(c);
    // Reducing the sum modulo 16 keeps the index inside the sixteen digits: "ABC" adds up to 65 +
    // 66 + 67 = 198, 198 % 16 is 6, and the checksum is '6'.
    return kChecksumDigits[sum % 16];
}

bool CommandTooLong(std::string_view command_text) { return command_text.size() > kLongestCommandText; }

std::string AddressedFrame(std::string_view command_text) {
    std::string frame(command_text);
    frame += FrameChecksum(command_text);
    frame += kLineFeed;
    return frame;
}

std::string BroadcastFrame(std::string_view command_text) {
    std::string frame(command_text);
    frame += kLineFeed;
    return frame;
}

bool EndsReply(std::string_view read) {
    return !read.empty() && (read.back() == kLineFeed || read.back() == kCarriageReturn);
}

bool ReplyPasses(std::string_view reply) {
    // The length is tested before size() - 2 is used below, which would wrap around for a shorter
    // text.
    if (reply.size() < kShortestReply || !EndsReply(reply)) return false;
    const std::string_view checked = reply.substr(0, reply.size() - 2);
    return reply[reply.size() - 2] == FrameChecksum(checked);
}

std::optional<std::string> UnwrapReply(std::string_view reply) {
    if (!ReplyPasses(reply)) return std::nullopt;
    // Three characters go from the front and two from the end: "ABC17\n" gives "1", while "ABC6\n"
    // gives an empty payload, which is not the same as nothing.
    return std::string(reply.substr(kReplyLeadLength, reply.size() - kShortestReply));
}

}  // namespace zmk7
