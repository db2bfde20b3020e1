// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/command_table.hpp"

#include <stdexcept>

namespace zmk7 {

namespace {

void NoValues(Entries&, Command&) {}

// clang-format off
// Not in the order of the buttons on the window: "Tol. 200V", the lowest button, has 4.
constexpr CommandRow kCommands[] = {
//   kind                         button            code  scope           values
    {CommandKind::CrateTolerance, Button::Command6,    4, Scope::Crate,   [](Entries& entries, Command& c) {
         c.tenths = entries.Tenths(Entry::Low200, 0);
         c.high_tenths = entries.Tenths(Entry::High200, 0);
     }},
    {CommandKind::AllOff,         Button::Command2,    5, Scope::Crate,   NoValues},
    {CommandKind::RestoreAll,     Button::Command3,    6, Scope::Crate,   NoValues},
    {CommandKind::SendRemote,     Button::Command4,    7, Scope::Crate,   NoValues},
    {CommandKind::SendLocal,      Button::Command5,    8, Scope::Crate,   NoValues},
    {CommandKind::ChannelOn,      Button::cmdOn,     100, Scope::Channel, NoValues},
    {CommandKind::ChannelOff,     Button::cmdOff,    110, Scope::Channel, NoValues},
    {CommandKind::ChannelMan,     Button::cmdMan,    120, Scope::Channel, NoValues},
    {CommandKind::ChannelAut,     Button::cmdAut,    130, Scope::Channel, NoValues},
    {CommandKind::ChannelVset,    Button::cmdVset,   140, Scope::Channel, [](Entries& entries, Command& c) {
         c.tenths = entries.Tenths(Entry::txtVset, c.channel);
     }},
    {CommandKind::ChannelLimits,  Button::cmdSense,  150, Scope::Channel, [](Entries& entries, Command& c) {
         c.tenths = entries.Tenths(Entry::LowSense, c.channel);
         c.high_tenths = entries.Tenths(Entry::HighSense, c.channel);
     }},
};
// clang-format on

}  // namespace

std::span<const CommandRow> CommandTable() { return kCommands; }

const CommandRow* CommandFor(Button button) {
    for (const CommandRow& row : kCommands) {
        if (row.button == button) return &row;
    }
    return nullptr;
}

const CommandRow& RowOf(CommandKind kind) {
    for (const CommandRow& row : kCommands) {
        if (row.kind == kind) return row;
    }
    throw std::logic_error("a command kind with no row");
}

std::optional<PendingCommand> CommandForCode(int code) {
    for (const CommandRow& row : kCommands) {
        if (row.scope == Scope::Crate && row.code == code) return PendingCommand{&row, -1};
        const int channel = code - row.code;
        if (row.scope == Scope::Channel && channel >= 0 && channel < kChannels) return PendingCommand{&row, channel};
    }
    return std::nullopt;
}

std::int16_t CodeForButton(Button button, int index) {
    const CommandRow* row = CommandFor(button);
    if (row == nullptr) return 0;
    if (row->scope == Scope::Crate) return static_cast<std::int16_t>(row->code);
    if (index < 0 || index >= kChannels) return 0;
    return static_cast<std::int16_t>(row->code + index);
}

std::int16_t CodeOf(CommandKind kind, int channel) { return CodeForButton(RowOf(kind).button, channel); }

int AllOffCode() { return CodeForButton(Button::Command2, 0); }

}  // namespace zmk7
