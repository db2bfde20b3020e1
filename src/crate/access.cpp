// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/access.hpp"

namespace zmk7 {

namespace {

// Holds the fixed facts about each command kind in one table and decides whether a command from a
// given source may run. The small query functions read their column through RowOf. Access::Refusal
// uses one of them, SwitchesOff, so the table's last column also settles what a remote sender may
// do under OffOnly.
struct KindRow {
    CommandKind kind;
    const char* operation;
    bool broadcast;
    bool per_channel;
    int values;
    bool switches_off;
};

// clang-format off
constexpr KindRow kKinds[] = {
//   kind                         operation         broadcast per-channel values off
    {CommandKind::CrateTolerance, "CrateTolerance", false,    false,      2,     false},
    {CommandKind::AllOff,         "AllOff",         true,     false,      0,     true},
    {CommandKind::RestoreAll,     "RestoreAll",     true,     false,      0,     false},
    {CommandKind::SendRemote,     "SendRemote",     false,    false,      0,     false},
    {CommandKind::SendLocal,      "SendLocal",      false,    false,      0,     false},
    {CommandKind::ChannelOn,      "ChannelOn",      false,    true,       0,     false},
    {CommandKind::ChannelOff,     "ChannelOff",     false,    true,       0,     true},
    {CommandKind::ChannelMan,     "ChannelMan",     false,    true,       0,     false},
    {CommandKind::ChannelAut,     "ChannelAut",     false,    true,       0,     false},
    {CommandKind::ChannelVset,    "ChannelVset",    false,    true,       1,     false},
    {CommandKind::ChannelLimits,  "ChannelLimits",  false,    true,       2,     false},
};
// clang-format on
static_assert(std::size(kKinds) == kCommandKinds);

// The enum value is the row index, so the rows must stand in the enum's order. The static_assert
// checks only their number: two swapped rows would still compile and answer for each other.
const KindRow& RowOf(CommandKind kind) { return kKinds[static_cast<int>(kind)]; }

}  // namespace

const char* OperationName(CommandKind kind) { return RowOf(kind).operation; }
bool IsBroadcast(CommandKind kind) { return RowOf(kind).broadcast; }
bool IsPerChannel(CommandKind kind) { return RowOf(kind).per_channel; }
int ValuesOf(CommandKind kind) { return RowOf(kind).values; }
// True for AllOff and ChannelOff alone; setting it on another row also opens that command to
// remote senders under OffOnly.
bool SwitchesOff(CommandKind kind) { return RowOf(kind).switches_off; }

const char* SourceName(CommandSource source) {
    switch (source) {
    case CommandSource::Button: return "button";
    case CommandSource::Shortcut: return "shortcut";
    case CommandSource::Remote: return "remote";
    case CommandSource::Ramp: return "ramp";
    case CommandSource::Trip: return "trip";
    case CommandSource::Procedure: return "procedure";
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new source has no name here.
    return "?";
}

// Gives nullopt when the command may run, otherwise the reason it may not. Only Remote is ever
// held back. Under OffOnly a remote ChannelOff passes, while ChannelOn gets the "only ALL OFF and
// OFF" text.
std::optional<std::string> Access::Refusal(CommandSource source, CommandKind kind) const {
    if (source != CommandSource::Remote) return std::nullopt;
    switch (remote_) {
    case RemoteAccess::All: return std::nullopt;
    case RemoteAccess::OffOnly:
        if (SwitchesOff(kind)) return std::nullopt;
        return "only ALL OFF and OFF are taken";
    case RemoteAccess::None: break;
    }
    // Whatever is neither All nor OffOnly ends here, so the fallback is to refuse.
    return "remote commands are not enabled";
}

const char* Access::RemoteWords() const {
    switch (remote_) {
    case RemoteAccess::All: return "all";
    case RemoteAccess::OffOnly: return "off-only";
    case RemoteAccess::None: break;
    }
    return "off";
}

}  // namespace zmk7
