// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of the sources other than the operator's buttons (a bridge's clients, later ramps and
// procedures): a small queue of typed commands, each naming its own crate, that the ticks send one at a
// time when the operator's slot is empty. A command refused or cancelled is reported, never shown in a
// box.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "crate/command.hpp"
#include "crate/event_stream.hpp"

namespace zmk7 {

class CommandQueue {
public:
    static constexpr std::size_t kCapacity = 8;
    // A command not sent this long after its source gave it is refused: the client that asked may no
    // longer want it, and an HV frame long after the asking is the worst surprise on the line. A crate
    // answers in some 60 ms and a tick takes some 300 ms, so a few seconds is ample while the line works.
    static constexpr std::chrono::seconds kLifetime{5};

    explicit CommandQueue(const EventStream* events) : events_(events) {}

    // Queues the command; false, with a report, when the queue is full. ALL OFF is always taken: what
    // waits before it would undo it, so that is refused and it goes first.
    bool Push(Command command);
    // Refuses every command waiting that `which` picks.
    void Cancel(const std::string& reason, const std::function<bool(const Command&)>& which);
    // Refuses what waited longer than kLifetime.
    void Expire(Instant now);

    bool AllOffWaiting() const;
    // The ALL OFF waiting, taken out of the queue.
    std::optional<Command> TakeAllOff();
    bool Empty() const { return queue_.empty(); }
    std::size_t Size() const { return queue_.size(); }
    // The oldest command still in time, taken out; nothing when none waits.
    std::optional<Command> Take(Instant now);

    void Refuse(const Command& command, const std::string& reason) const;

private:
    const EventStream* events_;
    std::deque<Command> queue_;
};

}  // namespace zmk7
