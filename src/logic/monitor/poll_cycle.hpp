// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tick of Timer1: every exchange with the crate happens here, one after another.

#include <cstdint>
#include <string>

#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"
#include "interfaces/window_events.hpp"
#include "logic/commands/remote_commands.hpp"
#include "logic/events/event_stream.hpp"
#include "logic/link/exchange.hpp"

namespace zmk7 {

// The window's state that the tick reads and writes.
struct PollContext {
    View& view;
    Prompts& prompts;
    Link& link;
    std::int16_t& Sercomand;
    std::string& AdrCrate;
    int& AdrChanel;
    CommandSource source = CommandSource::Button;  // where the pending code came from
    const EventStream* events = nullptr;
    RemoteCommands* remote = nullptr;  // commands from outside, sent when the slot is empty
};

// Timer off; the address taken from the address box; with Start down the status, then the channels
// (cut short by a pending command); then the pending command, and the slot cleared; or, with the slot
// empty, the oldest remote command; timer on.
// The timer comes on again on every way out, an exception included, except the end of the program.
// An address box holding no crate address makes the tick exchange nothing and marks the box.
void PollTick(const PollContext& context);

}  // namespace zmk7
