// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/control.hpp"

namespace zmk7::sim {
namespace {

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<bool> OnOff(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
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
            "' (fault, pieces, terminator, turnaround, drop, bypass, interlock, channel, quit)";
    return std::nullopt;
}

}  // namespace zmk7::sim
