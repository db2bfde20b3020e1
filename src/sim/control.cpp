// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/control.hpp"

#include <algorithm>

namespace zmk7::sim {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<bool> OnOff(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

// A crate address as the line's users write it: decimal digits only, 0 to 255.
std::optional<int> Address(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto address = ParseNumber(text, 0, 255);
    if (!address) return std::nullopt;
    return static_cast<int>(*address);
}

}  // namespace

std::optional<ControlCommand> ParseControl(std::string_view line, std::string& error) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0].front() == '#') return ControlCommand{};
    const std::string_view verb = words[0];
    const std::size_t arguments = words.size() - 1;

    if (verb == "quit" && arguments == 0) return QuitCommand{};
    if (verb == "fault" && arguments == 1) {
        ReplyShape scratch;
        if (!ApplyFault(words[1], scratch, error)) return std::nullopt;
        return FaultCommand{std::string(words[1])};
    }
    if (verb == "pieces" && arguments == 1) {
        auto pieces = ParsePieces(words[1], error);
        if (!pieces) return std::nullopt;
        return PiecesCommand{std::move(*pieces)};
    }
    if (verb == "terminator" && arguments == 1) {
        auto terminator = ParseTerminator(words[1], error);
        if (!terminator) return std::nullopt;
        return TerminatorCommand{*terminator};
    }
    if (verb == "turnaround" && arguments == 1) {
        const auto ms = ParseNumber(words[1], 0, 60000);
        if (!ms) {
            error = "turnaround takes 0 to 60000 ms";
            return std::nullopt;
        }
        return TurnaroundCommand{std::chrono::milliseconds(*ms)};
    }
    if (verb == "drop" && arguments <= 1) {
        const auto ms = arguments == 0 ? std::optional<long>(1000) : ParseNumber(words[1], 0, 600000);
        if (!ms) {
            error = "drop takes 0 to 600000 ms";
            return std::nullopt;
        }
        return DropCommand{std::chrono::milliseconds(*ms)};
    }
    if ((verb == "bypass" || verb == "interlock") && arguments == 1) {
        const auto on = OnOff(words[1]);
        if (!on) {
            error = std::string(verb) + " takes on or off";
            return std::nullopt;
        }
        using Switch = CrateSwitchCommand::Switch;
        return CrateSwitchCommand{verb == "bypass" ? Switch::Bypass : Switch::Interlock, *on};
    }
    if (verb == "channel" && arguments == 2) {
        // Numbered 1 to 3, as the window's "Channel 1" to "Channel 3".
        const auto channel = ParseNumber(words[1], 1, 3);
        using Condition = ChannelCommand::Condition;
        std::optional<Condition> condition;
        if (words[2] == "absent") condition = Condition::Absent;
        if (words[2] == "present") condition = Condition::Present;
        if (words[2] == "fuse") condition = Condition::Fuse;
        if (words[2] == "pfc-fail") condition = Condition::PfcFail;
        if (words[2] == "healthy") condition = Condition::Healthy;
        if (!channel || !condition) {
            error = "channel takes a channel 1 to 3 and absent, present, fuse, pfc-fail or healthy";
            return std::nullopt;
        }
        return ChannelCommand{static_cast<int>(*channel) - 1, *condition};
    }
    error = "unknown control '" + std::string(line) +
            "' (fault, pieces, terminator, turnaround, drop, bypass, interlock, channel, quit; crate N before one)";
    return std::nullopt;
}

std::optional<ControlLine> ParseControlLine(std::string_view line, std::string& error) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0] != "crate") {
        auto command = ParseControl(line, error);
        if (!command) return std::nullopt;
        return ControlLine{std::nullopt, std::move(*command)};
    }
    const std::optional<int> crate = words.size() >= 2 ? Address(words[1]) : std::nullopt;
    if (!crate || words.size() < 3) {
        error = "crate takes an address 0 to 255 and a control: crate 5 fault silent";
        return std::nullopt;
    }
    const std::string_view rest = line.substr(static_cast<std::size_t>(words[2].data() - line.data()));
    auto command = ParseControl(rest, error);
    if (!command) return std::nullopt;
    if (std::holds_alternative<std::monostate>(*command)) {
        error = "crate " + std::to_string(*crate) + " takes a control after it";
        return std::nullopt;
    }
    if (std::holds_alternative<DropCommand>(*command) || std::holds_alternative<QuitCommand>(*command)) {
        error = std::string(words[2]) + " acts on the whole line, not on one crate";
        return std::nullopt;
    }
    return ControlLine{crate, std::move(*command)};
}

std::optional<std::vector<int>> ParseAddresses(std::string_view list) {
    std::vector<int> addresses;
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::optional<int> address = Address(list.substr(0, comma));
        if (!address) return std::nullopt;
        addresses.push_back(*address);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

}  // namespace zmk7::sim
