// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A command to the crate as a typed value: what it does, the crate and channel it names, its values in
// tenths of a volt as the crate takes them, and where it came from. Every source (a button, the shortcut,
// a client of a bridge, later a ramp or a procedure) hands the line one of these.

#include <optional>
#include <string>

#include "interfaces/event_loop.hpp"
#include "interfaces/window_events.hpp"

namespace zmk7 {

// The operations of the command set, by the names the panel has always journaled them with.
enum class CommandKind {
    CrateTolerance,  // crate-wide sense limits, two values
    AllOff,          // broadcast "*SDOWN*": every crate on the line
    RestoreAll,      // broadcast "*START*": every crate on the line
    SendRemote,
    SendLocal,
    ChannelOn,
    ChannelOff,
    ChannelMan,
    ChannelAut,
    ChannelVset,    // one value
    ChannelLimits,  // two values, low before high
};
inline constexpr int kCommandKinds = 11;

const char* OperationName(CommandKind kind);  // "ChannelOn"
bool IsBroadcast(CommandKind kind);
bool IsPerChannel(CommandKind kind);
// How many values in tenths the kind carries: 0, 1 or 2.
int ValuesOf(CommandKind kind);
// Switches off, never on: ALL OFF and a channel's OFF.
bool SwitchesOff(CommandKind kind);

const char* SourceName(CommandSource source);  // "button", "shortcut", "remote", "ramp", "trip", "procedure"
inline constexpr int kCommandSources = 6;

struct Command {
    CommandKind kind = CommandKind::AllOff;
    int crate = 0;                   // the crate address; a broadcast reaches every crate
    int channel = -1;                // channel index 0..2; -1 for the crate-wide kinds
    std::optional<int> tenths;       // Vset; the low limit
    std::optional<int> high_tenths;  // the high limit
    CommandSource source = CommandSource::Button;
    Instant issued{};  // when the source gave it
    // A client's own words for it, for the journal: the bridge's control and the payload as it came.
    std::string client_control;
    std::string client_payload;
    // A set voltage's ramp rate in V/s, at most the channel's own where it has one; none: the channel's.
    std::optional<double> ramp_rate;
};

}  // namespace zmk7
