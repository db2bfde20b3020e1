// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's commands as one table, keyed by the kind: the button, the pending code it writes into
// the slot, its scope and the entry boxes it takes its values from. A press only leaves its kind in the
// slot; the tick reads the boxes then, and the command goes out.

#include <cstdint>
#include <optional>
#include <span>

#include "crate/command.hpp"
#include "interfaces/window_events.hpp"
#include "line/entries.hpp"

namespace zmk7 {

enum class Scope {
    Crate,    // one code
    Channel,  // one code per channel: the row's code plus the channel index
};

// Reads the values the command takes from the entry boxes into it; a box that holds no voltage is
// refused in `entries`.
using ReadValues = void (*)(Entries& entries, Command& command);

struct CommandRow {
    CommandKind kind;
    Button button;
    int code;
    Scope scope;
    ReadValues values;
    const char* operation() const { return OperationName(kind); }
};

std::span<const CommandRow> CommandTable();

// The row of a button; nothing for "Exit", which is no command.
const CommandRow* CommandFor(Button button);
const CommandRow& RowOf(CommandKind kind);

struct PendingCommand {
    const CommandRow* row;
    int channel;  // channel index 0..2, or -1 for crate-wide commands
};

// The command a pending code names; nothing for 0 and for every code no button writes.
std::optional<PendingCommand> CommandForCode(int code);

// The code a button writes; 0 for "Exit", which writes none, and for an index outside 0..2.
std::int16_t CodeForButton(Button button, int index);
// The code of a kind for a channel index (ignored for crate-wide kinds).
std::int16_t CodeOf(CommandKind kind, int channel);

// The code of ALL OFF, which nothing replaces in the slot once it is pending.
int AllOffCode();

}  // namespace zmk7
