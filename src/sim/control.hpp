// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control input: one command a line, the same words as the command-line options.
//
//   [crate N] CONTROL                  on crate N alone; without the prefix on every crate of the line
//   fault none|silent|bad-checksum|garbage[=TEXT]|garbage-only[=TEXT]|short=N|endless
//   pieces none|P:G[,P:G...]         after reply character P the line falls quiet for G ms
//   terminator cr|lf|crlf
//   turnaround MS
//   drop [MS]                        the line goes away and comes back after MS (default 1000)
//   bypass on|off, interlock on|off  the crate's BYPASS and INTERLOCK
//   channel 1|2|3 absent|present|fuse|pfc-fail|healthy
//   quit
// drop and quit act on the line itself and take no crate prefix.
// Blank lines and lines starting with "#" are ignored.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/reply_shape.hpp"

namespace zmk7::sim {

struct FaultCommand {
    std::string text;  // already checked
};
struct PiecesCommand {
    std::vector<Piece> pieces;
};
struct TerminatorCommand {
    Terminator terminator = Terminator::CR;
};
struct TurnaroundCommand {
    std::chrono::milliseconds turnaround{0};
};
struct DropCommand {
    std::chrono::milliseconds down_for{1000};
};
struct CrateSwitchCommand {
    enum class Switch { Bypass, Interlock } which = Switch::Bypass;
    bool on = false;
};
struct ChannelCommand {
    enum class Condition { Absent, Present, Fuse, PfcFail, Healthy };
    int channel = 0;
    Condition condition = Condition::Healthy;
};
struct QuitCommand {};

using ControlCommand = std::variant<std::monostate, FaultCommand, PiecesCommand, TerminatorCommand, TurnaroundCommand,
                                    DropCommand, CrateSwitchCommand, ChannelCommand, QuitCommand>;

// nullopt and a reason in `error` for a line that is not a command; monostate for a blank or comment line.
// Takes no crate prefix: see ParseControlLine.
std::optional<ControlCommand> ParseControl(std::string_view line, std::string& error);

struct ControlLine {
    std::optional<int> crate;  // the one crate it acts on; every crate of the line when none
    ControlCommand command;
};

// A control with an optional "crate N" before it (N a decimal address 0 to 255); nullopt and a reason in
// `error` for a line that is not one.
std::optional<ControlLine> ParseControlLine(std::string_view line, std::string& error);

// The crate addresses of a line, "0,1,5": decimal 0 to 255 separated by commas, blanks around each
// ignored. In address order, each once; nullopt for an empty list or one holding anything else.
std::optional<std::vector<int>> ParseAddresses(std::string_view list);

}  // namespace zmk7::sim
