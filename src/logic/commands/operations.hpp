#pragma once
// The operator's commands: each reads what it needs from the window at the moment it runs, builds its
// command text and sends it. Replies are not examined; a command's effect shows in the next polls.

#include <optional>

#include "logic/link/exchange.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

// What a command works with during one tick.
struct CommandTarget {
    Toolkit& toolkit;
    Link& link;
    std::optional<int> address;  // the tick's crate address; empty when the address box holds none
};

// Title of the operator's input errors.
inline constexpr const char* kInputErrorTitle = " chyba zadání ";

// Addressed commands are dropped with one message when the tick has no crate address; SET and
// SLIMIT are dropped with one message naming each entry box that holds no voltage 0,0..999,9.
void SendLocal(CommandTarget& target);
void SendRemote(CommandTarget& target);
void ChannelOn(CommandTarget& target, int channel);
void ChannelOff(CommandTarget& target, int channel);
void ChannelMan(CommandTarget& target, int channel);
void ChannelAut(CommandTarget& target, int channel);
void ChannelVset(CommandTarget& target, int channel);
void ChannelLimits(CommandTarget& target, int channel);
void CrateTolerance(CommandTarget& target);
// Broadcasts carry no address, so they go out whatever the address box holds.
void AllOff(CommandTarget& target);
void RestoreAll(CommandTarget& target);

}  // namespace zmk7
