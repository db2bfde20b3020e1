// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/line_codec.hpp"

namespace zmk7::sim {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsBroadcastWord(std::string_view line) { return line == "*SDOWN*" || line == "*START*"; }

}  // namespace

char ChecksumDigit(std::string_view text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    return kHexDigits[sum % 16];
}

ReceivedLine ParseLine(std::string_view line) {
    ReceivedLine parsed;
    if (IsBroadcastWord(line)) {
        parsed.kind = FrameKind::Broadcast;
        parsed.body = std::string(line);
        return parsed;
    }
    // "@", two address digits, the checksum: four characters at the least.
    if (line.size() < 4 || line.front() != '@') return parsed;
    const std::string_view text = line.substr(0, line.size() - 1);
    if (line.back() != ChecksumDigit(text)) return parsed;
    const int high = HexValue(line[1]);
    const int low = HexValue(line[2]);
    if (high < 0 || low < 0) return parsed;
    parsed.kind = FrameKind::Addressed;
    parsed.address = high * 16 + low;
    parsed.body = std::string(text.substr(3));
    return parsed;
}

std::string_view TerminatorText(Terminator terminator) {
    switch (terminator) {
    case Terminator::CR: return "\r";
    case Terminator::LF: return "\n";
    case Terminator::CRLF: return "\r\n";
    }
    return "\r";
}

std::string HexByte(unsigned value) { return {kHexDigits[(value >> 4) & 0xF], kHexDigits[value & 0xF]}; }

std::string ReplyLead(int address) { return "#" + HexByte(static_cast<unsigned>(address)); }

std::string ReplyBody(int address, std::string_view payload) {
    std::string body = ReplyLead(address);
    body += payload;
    body += ChecksumDigit(body);
    return body;
}

std::string Reply(int address, std::string_view payload, Terminator terminator) {
    return ReplyBody(address, payload) + std::string(TerminatorText(terminator));
}

bool ReplyVerifies(std::string_view reply) {
    if (reply.size() < 5 || (reply.back() != '\r' && reply.back() != '\n')) return false;
    return reply[reply.size() - 2] == ChecksumDigit(reply.substr(0, reply.size() - 2));
}

std::string CommandFrame(std::string_view command_text) {
    std::string frame(command_text);
    frame += ChecksumDigit(command_text);
    frame += '\n';
    return frame;
}

std::string Visible(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (code >= 0x20 && code < 0x7F) {
                out += c;
            } else {
                out += "\\x";
                out += HexByte(code);
            }
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        case '\\': out += '\\'; break;
        case 'x': {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace zmk7::sim
