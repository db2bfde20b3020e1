// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/reply_shape.hpp"

#include <charconv>

namespace zmk7::sim {

std::string ShapeReply(const ReplyShape& shape, int address, std::string_view payload) {
    std::string body = ReplyBody(address, payload);
    const std::string_view terminator = TerminatorText(shape.terminator);
    switch (shape.fault) {
    case ReplyFault::None: return body + std::string(terminator);
    case ReplyFault::Silent: return {};
    case ReplyFault::BadChecksum: {
        const std::string text = body.substr(0, body.size() - 1);
        const unsigned right = static_cast<unsigned>(std::string_view("0123456789ABCDEF").find(body.back()));
        return text + "0123456789ABCDEF"[(right + 1) % 16] + std::string(terminator);
    }
    case ReplyFault::Garbage: return shape.garbage + body + std::string(terminator);
    case ReplyFault::GarbageOnly: return shape.garbage;
    case ReplyFault::Short: {
        if (shape.short_length == 0) return {};
        return body.substr(0, shape.short_length - 1) + terminator.front();
    }
    case ReplyFault::Endless: return body;
    }
    return {};
}

std::optional<long> ParseNumber(std::string_view text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

bool ApplyFault(std::string_view fault_text, ReplyShape& shape, std::string& error) {
    const std::size_t equals = fault_text.find('=');
    const std::string_view name = fault_text.substr(0, equals);
    const bool has_argument = equals != std::string_view::npos;
    const std::string_view argument = has_argument ? fault_text.substr(equals + 1) : std::string_view();
    if (name == "garbage" || name == "garbage-only") {
        if (has_argument) {
            auto bytes = Unescape(argument);
            if (!bytes || bytes->empty()) {
                error = "garbage needs some bytes: \\r \\n \\t \\s \\\\ \\xHH or plain characters";
                return false;
            }
            shape.garbage = *bytes;
        }
        shape.fault = name == "garbage" ? ReplyFault::Garbage : ReplyFault::GarbageOnly;
        return true;
    }
    if (name == "short") {
        const auto length = has_argument ? ParseNumber(argument, 0, 4) : std::optional<long>(2);
        if (!length) {
            error = "short takes 0 to 4 characters";
            return false;
        }
        shape.short_length = static_cast<std::size_t>(*length);
        shape.fault = ReplyFault::Short;
        return true;
    }
    if (has_argument) {
        error = "fault " + std::string(name) + " takes no argument";
        return false;
    }
    if (name == "none") {
        shape.fault = ReplyFault::None;
    } else if (name == "silent") {
        shape.fault = ReplyFault::Silent;
    } else if (name == "bad-checksum") {
        shape.fault = ReplyFault::BadChecksum;
    } else if (name == "endless") {
        shape.fault = ReplyFault::Endless;
    } else {
        error = "unknown fault '" + std::string(name) +
                "' (none, silent, bad-checksum, garbage, garbage-only, short, endless)";
        return false;
    }
    return true;
}

std::optional<std::vector<Piece>> ParsePieces(std::string_view list, std::string& error) {
    std::vector<Piece> pieces;
    if (list == "none") return pieces;
    for (bool more = !list.empty(); more;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const std::size_t colon = item.find(':');
        const auto after = ParseNumber(item.substr(0, colon), 1, 1000);
        const auto gap =
            colon == std::string_view::npos ? std::nullopt : ParseNumber(item.substr(colon + 1), 0, 600000);
        if (!after || !gap) {
            error = "pieces are P:G[,P:G...]: after character P (1 to 1000) a gap of G ms, or none";
            return std::nullopt;
        }
        pieces.push_back({static_cast<std::size_t>(*after), std::chrono::milliseconds(*gap)});
        more = comma != std::string_view::npos;
        if (more) list.remove_prefix(comma + 1);
    }
    if (pieces.empty()) error = "pieces needs P:G[,P:G...] or none";
    return pieces.empty() ? std::nullopt : std::optional(pieces);
}

std::optional<Terminator> ParseTerminator(std::string_view name, std::string& error) {
    if (name == "cr") return Terminator::CR;
    if (name == "lf") return Terminator::LF;
    if (name == "crlf") return Terminator::CRLF;
    error = "terminator is cr, lf or crlf";
    return std::nullopt;
}

}  // namespace zmk7::sim
