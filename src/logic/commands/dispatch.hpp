#pragma once
// The pending command codes: what each button writes into Sercomand and what each code runs.

#include <cstdint>
#include <optional>

#include "logic/commands/operations.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

enum class Operation {
    CrateTolerance,
    AllOff,
    RestoreAll,
    SendRemote,
    SendLocal,
    ChannelOn,
    ChannelOff,
    ChannelMan,
    ChannelAut,
    ChannelVset,
    ChannelLimits,
};

struct Command {
    Operation operation;
    int channel;  // channel index 0..2, or -1 for crate-wide commands
    bool operator==(const Command&) const = default;
};

// The command a pending code names; nothing for 0 and for every code no button writes.
std::optional<Command> CommandForCode(int code);

// The code a button writes: crate-wide buttons 4..8, per-channel buttons base + channel index.
// 0 for "Exit", which writes none, and for an index outside 0..2.
std::int16_t CodeForButton(Button button, int index);

// Runs the one command the code names, or nothing.
void DispatchCommand(int code, CommandTarget& target);

}  // namespace zmk7
