// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's commands as one table: the button, the pending code it writes into Sercomand, the text
// it sends and how. A button press only leaves the code; the tick's dispatch runs the row it names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"
#include "interfaces/window_events.hpp"
#include "logic/commands/entries.hpp"
#include "logic/commands/remote_commands.hpp"
#include "logic/events/event_stream.hpp"
#include "logic/link/exchange.hpp"

namespace zmk7 {

// What a command works with during one tick.
struct CommandTarget {
    View& view;
    Prompts& prompts;
    Link& link;
    std::optional<int> address;  // the tick's crate address; empty when the address box holds none
    const EventStream* events = nullptr;
    CommandSource source = CommandSource::Button;  // where the pending code came from
    const RemoteCommand* remote = nullptr;         // the remote command being run, with its value
};

enum class Scope {
    Crate,    // one code
    Channel,  // one code per channel: the row's code plus the channel index
};

enum class Route {
    Addressed,  // SendFrame; dropped with one message when the tick has no crate address
    Broadcast,  // Broadcast; carries no address, so it goes out whatever the address box holds
};

// The command text from the tick's crate address, the channel index and the entry boxes it reads.
// An entry that holds no voltage is refused in `entries`, and the text is then not sent.
using CommandTextOf = std::string (*)(Entries& entries, int address, int channel);

struct CommandRow {
    const char* operation;  // the operation's name, for the journal and the trace
    Button button;
    int code;
    Scope scope;
    Route route;
    CommandTextOf text;
};

std::span<const CommandRow> CommandTable();

// The row of a button; nothing for "Exit", which is no command.
const CommandRow* CommandFor(Button button);

struct PendingCommand {
    const CommandRow* row;
    int channel;  // channel index 0..2, or -1 for crate-wide commands
};

// The command a pending code names; nothing for 0 and for every code no button writes.
std::optional<PendingCommand> CommandForCode(int code);

// The code a button writes; 0 for "Exit", which writes none, and for an index outside 0..2.
std::int16_t CodeForButton(Button button, int index);

// The code of ALL OFF, which nothing replaces in the slot once it is pending.
int AllOffCode();

// Reads what the row needs, builds its text and sends it; replies are not examined. A refusal is shown
// in a box for the operator's commands and only reported for a remote one.
void RunCommand(const CommandRow& row, CommandTarget& target, int channel);

// Runs the one command the code names, or nothing; reports it taken from the slot.
void DispatchCommand(int code, CommandTarget& target);

}  // namespace zmk7
