// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/commands/command_table.hpp"

#include "logic/commands/command_text.hpp"
#include "logic/texts.hpp"

namespace zmk7 {

namespace {

// clang-format off
// Not in the order of the buttons on the window: "Tol. 200V", the lowest button, has 4.
constexpr CommandRow kCommands[] = {
//   operation         button            code  scope           route
    {"CrateTolerance", Button::Command6,    4, Scope::Crate,   Route::Addressed,
     [](Entries& entries, int address, int) {
         // Separate statements fix the order of the two reads, low before high; written as
         // arguments of one call, their order would be unspecified.
         const double low = entries.Read(Entry::Low200, 0);
         const double high = entries.Read(Entry::High200, 0);
         return ToleranceText(address, low, high);
     }},
    {"AllOff",         Button::Command2,    5, Scope::Crate,   Route::Broadcast,
     [](Entries&, int, int) { return AllOffText(); }},
    {"RestoreAll",     Button::Command3,    6, Scope::Crate,   Route::Broadcast,
     [](Entries&, int, int) { return RestoreText(); }},
    {"SendRemote",     Button::Command4,    7, Scope::Crate,   Route::Addressed,
     [](Entries&, int address, int) { return RemoteText(address); }},
    {"SendLocal",      Button::Command5,    8, Scope::Crate,   Route::Addressed,
     [](Entries&, int address, int) { return LocalText(address); }},
    {"ChannelOn",      Button::cmdOn,     100, Scope::Channel, Route::Addressed,
     [](Entries&, int address, int channel) { return OnText(address, channel); }},
    {"ChannelOff",     Button::cmdOff,    110, Scope::Channel, Route::Addressed,
     [](Entries&, int address, int channel) { return OffText(address, channel); }},
    {"ChannelMan",     Button::cmdMan,    120, Scope::Channel, Route::Addressed,
     [](Entries&, int address, int channel) { return ManText(address, channel); }},
    {"ChannelAut",     Button::cmdAut,    130, Scope::Channel, Route::Addressed,
     [](Entries&, int address, int channel) { return AutText(address, channel); }},
    {"ChannelVset",    Button::cmdVset,   140, Scope::Channel, Route::Addressed,
     [](Entries& entries, int address, int channel) {
         // The channel index does double duty here: it selects the entry to read and becomes the
         // channel digit in the text.
         return VsetText(address, channel, entries.Read(Entry::txtVset, channel));
     }},
    {"ChannelLimits",  Button::cmdSense,  150, Scope::Channel, Route::Addressed,
     [](Entries& entries, int address, int channel) {
         const double low = entries.Read(Entry::LowSense, channel);
         const double high = entries.Read(Entry::HighSense, channel);
         return LimitsText(address, channel, low, high);
     }},
};
// clang-format on

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it and the row
// pointers taken from it.
std::span<const CommandRow> CommandTable() { return kCommands; }

const CommandRow* CommandFor(Button button) {
    for (const CommandRow& row : kCommands) {
        if (row.button == button) return &row;
    }
    return nullptr;
}

// Crate rows match one exact code, channel rows a run of kChannels codes from their base. For 142
// the row with 140 leaves 2, so the result is ChannelVset on channel index 2; 143 leaves 3 there
// and -7 at 150, and names nothing. A new row must keep its run clear of the others, because the
// first match wins.
std::optional<PendingCommand> CommandForCode(int code) {
    for (const CommandRow& row : kCommands) {
        if (row.scope == Scope::Crate && row.code == code) return PendingCommand{&row, -1};
        const int channel = code - row.code;
        if (row.scope == Scope::Channel && channel >= 0 && channel < kChannels) return PendingCommand{&row, channel};
    }
    return std::nullopt;
}

// The inverse of CommandForCode: cmdOff with index 1 gives 111, which decodes to ChannelOff on
// channel index 1. Crate rows ignore the index, and 0 is free to mean "no code" because no row
// uses it.
std::int16_t CodeForButton(Button button, int index) {
    const CommandRow* row = CommandFor(button);
    if (row == nullptr) return 0;
    if (row->scope == Scope::Crate) return static_cast<std::int16_t>(row->code);
    if (index < 0 || index >= kChannels) return 0;
    return static_cast<std::int16_t>(row->code + index);
}

// The index passed is irrelevant, since ALL OFF is a crate row; the result is its code, 5.
int AllOffCode() { return CodeForButton(Button::Command2, 0); }

namespace {

// A remote command's exchange, given up without a box when the crate does not answer or the port will not
// open, and said as a refusal.
class Unattended {
public:
    // For a button command remote is null, and both constructor and destructor leave the link's
    // mode alone.
    explicit Unattended(CommandTarget& target) : target_(target) {
        if (target_.remote) target_.link.SetUnattended(true);
    }
    // Runs on each way out of RunCommand, early returns included, so the unattended mode cannot
    // leak into the operator's next command. The mode is reset before GaveUp is asked, so the link
    // has to keep that answer across the reset.
    ~Unattended() {
        if (!target_.remote) return;
        target_.link.SetUnattended(false);
        if (target_.link.GaveUp())
            Report(target_.events, event::RemoteCommandRefused{target_.remote->control, target_.remote->payload,
                                                               "given up: no answer, or the port cannot be opened"});
    }
    // A copy would have its own destructor, which would reset the mode early and could report the
    // same refusal twice.
    Unattended(const Unattended&) = delete;
    Unattended& operator=(const Unattended&) = delete;

private:
    CommandTarget& target_;
};

}  // namespace

// The order is: set up the entries and the unattended mode, send a broadcast at once, otherwise
// check the address, build the text, check the entries and only then send.
void RunCommand(const CommandRow& row, CommandTarget& target, int channel) {
    Entries entries(target.view, target.remote ? target.remote->value : std::nullopt);
    // Needs a name although nothing reads it: a temporary would be destroyed at the end of this
    // statement, before anything is sent.
    const Unattended unattended(target);
    // Comes before the address check, so ALL OFF and restore go out even with no address. The 0
    // only fills the parameter, and no refusal is checked because neither broadcast row reads an
    // entry.
    if (row.route == Route::Broadcast) {
        target.link.Broadcast(row.text(entries, 0, channel));
        return;
    }
    // Only tells of the refusal; it returns from the lambda, not from RunCommand, so each use
    // needs its own return after it.
    const auto refuse = [&](std::string_view message) {
        if (target.remote) {
            // No box for a remote command: it would halt polling for an operator who did not ask.
            Report(target.events,
                   event::RemoteCommandRefused{target.remote->control, target.remote->payload, std::string(message)});
            return;
        }
        target.prompts.MessageBox(message, texts::kInputErrorTitle, MessageButtons::Ok);
        Report(target.events, event::CommandRefused{row.operation, channel, std::string(message)});
    };
    if (!target.address) {
        refuse(texts::kNoAddress);
        return;
    }
    const std::string text = row.text(entries, *target.address, channel);
    // Has to follow the building of the text, because the entries are read inside row.text; asked
    // earlier, there would be nothing to refuse yet.
    if (const std::string refusal = entries.Refusal(); !refusal.empty()) {
        refuse(refusal);
        return;
    }
    target.link.SendFrame(text);
}

void DispatchCommand(int code, CommandTarget& target) {
    const auto command = CommandForCode(code);
    if (!command) return;
    // Reported before the command runs, so in the event stream the taking of a command precedes
    // any refusal of it.
    Report(target.events, event::CommandTaken{code, command->row->operation, command->channel, target.source});
    RunCommand(*command->row, target, command->channel);
}

}  // namespace zmk7
