/*
 * Turns a button press into a number and that number back into a call. CodeForButton encodes a
 * button and its index, CommandForCode decodes the number into an operation and a channel, and
 * DispatchCommand calls the operation's function with the tick's target. Both directions read the
 * same two constant tables, one for crate-wide codes and one for per-channel bases, so a changed
 * code stays consistent between them. No state is kept here between calls.
 */
#include "logic/commands/dispatch.hpp"

namespace zmk7 {

namespace {

// One row stands for kChannels consecutive codes, so bases must lie at least that far apart; they
// are 10 apart now.
struct ChannelBase {
    Button button;
    Operation operation;
    int base;
};

// Per-channel codes are the base plus the channel index.
constexpr ChannelBase kChannelBases[] = {
    {Button::cmdOn, Operation::ChannelOn, 100},     {Button::cmdOff, Operation::ChannelOff, 110},
    {Button::cmdMan, Operation::ChannelMan, 120},   {Button::cmdAut, Operation::ChannelAut, 130},
    {Button::cmdVset, Operation::ChannelVset, 140}, {Button::cmdSense, Operation::ChannelLimits, 150},
};

struct CrateCode {
    Button button;
    Operation operation;
    int code;
};

// Not in the order of the buttons on the window: "Tol. 200V", the lowest button, has 4.
constexpr CrateCode kCrateCodes[] = {
    {Button::Command6, Operation::CrateTolerance, 4}, {Button::Command2, Operation::AllOff, 5},
    {Button::Command3, Operation::RestoreAll, 6},     {Button::Command4, Operation::SendRemote, 7},
    {Button::Command5, Operation::SendLocal, 8},
};

}  // namespace

// Crate codes are tried first and must match exactly; the -1 marks that no channel applies.
std::optional<Command> CommandForCode(int code) {
    for (const auto& crate : kCrateCodes) {
        if (crate.code == code) return Command{crate.operation, -1};
    }
    for (const auto& row : kChannelBases) {
        // For 121 the base 120 leaves 1, so the command is ChannelMan on channel index 1; the
        // bases above 121 leave negative numbers, which the range check rejects.
        const int channel = code - row.base;
        if (channel >= 0 && channel < kChannels) return Command{row.operation, channel};
    }
    return std::nullopt;
}

std::int16_t CodeForButton(Button button, int index) {
    for (const auto& crate : kCrateCodes) {
        if (crate.button == button) return static_cast<std::int16_t>(crate.code);
    }
    for (const auto& row : kChannelBases) {
        if (row.button == button) {
            // Without this check an index of 10 on cmdOn would give 110, the code of ChannelOff.
            if (index < 0 || index >= kChannels) return 0;
            return static_cast<std::int16_t>(row.base + index);
        }
    }
    return 0;
}

void DispatchCommand(int code, CommandTarget& target) {
    const auto command = CommandForCode(code);
    // An unknown code, 0 included, ends here without touching the target.
    if (!command) return;
    const int channel = command->channel;
    // There is no default, and each Operation has its case; a new enumerator needs one here too,
    // or its code would decode and then do nothing.
    switch (command->operation) {
    case Operation::CrateTolerance: CrateTolerance(target); break;
    case Operation::AllOff: AllOff(target); break;
    case Operation::RestoreAll: RestoreAll(target); break;
    case Operation::SendRemote: SendRemote(target); break;
    case Operation::SendLocal: SendLocal(target); break;
    case Operation::ChannelOn: ChannelOn(target, channel); break;
    case Operation::ChannelOff: ChannelOff(target, channel); break;
    case Operation::ChannelMan: ChannelMan(target, channel); break;
    case Operation::ChannelAut: ChannelAut(target, channel); break;
    case Operation::ChannelVset: ChannelVset(target, channel); break;
    case Operation::ChannelLimits: ChannelLimits(target, channel); break;
    }
}

}  // namespace zmk7
