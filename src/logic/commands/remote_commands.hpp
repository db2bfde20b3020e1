// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Commands from outside the window (a bridge). They wait in a small queue of their own and go out one
// per tick, by the tick's dispatch and the command table, only when the operator's slot is empty: a
// remote command never displaces the operator's. A refusal is reported, never shown in a box.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "logic/events/event_stream.hpp"

namespace zmk7 {

// What remote commands are taken: none, only the safe half (ALL OFF and each channel's OFF), or all.
enum class RemoteAccess { None, OffOnly, All };

struct RemoteCommand {
    int code = 0;                      // the pending code the button would write
    std::string control;               // the bridge's name for what was asked, for the journal
    std::string payload;               // as it came
    std::optional<std::string> value;  // an entry's text that travels with the command (Vset); never typed into a box
};

class RemoteCommands {
public:
    static constexpr std::size_t kCapacity = 8;

    RemoteCommands(RemoteAccess access, const EventStream* events) : access_(access), events_(events) {}

    // Queues the command, or refuses it with a report; true when queued. ALL OFF is never refused: the
    // commands queued before it would undo it, so they are refused and it goes first.
    bool Submit(RemoteCommand command);

    // Refuses every command queued, but an ALL OFF when `keep_all_off`: an ALL OFF sent from anywhere,
    // or another crate named by the address box, makes them mean something else than they were sent for.
    void Cancel(const std::string& reason, bool keep_all_off);
    bool AllOffWaiting() const;

    // Reports a command not taken: not allowed, malformed, out of range.
    void Refuse(const std::string& control, const std::string& payload, const std::string& reason) const;

    bool Waiting() const { return !queue_.empty(); }
    std::size_t Size() const { return queue_.size(); }
    // The oldest command, taken out of the queue; nothing when none waits.
    std::optional<RemoteCommand> Take();
    RemoteAccess Access() const { return access_; }

private:
    RemoteAccess access_;
    const EventStream* events_;
    std::deque<RemoteCommand> queue_;
};

// Whether the code is one of the safe half: ALL OFF or a channel's OFF.
bool SafeCommand(int code);

}  // namespace zmk7
