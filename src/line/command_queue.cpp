// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/command_queue.hpp"

namespace zmk7 {

bool CommandQueue::Push(Command command) {
    if (command.kind == CommandKind::AllOff) {
        if (AllOffWaiting()) return true;  // the ALL OFF waiting does the same
        Cancel("cancelled by a later ALL OFF", [](const Command&) { return true; });
    } else if (queue_.size() >= kCapacity) {
        Refuse(command, "too many remote commands waiting");
        return false;
    }
    queue_.push_back(std::move(command));
    return true;
}

void CommandQueue::Cancel(const std::string& reason, const std::function<bool(const Command&)>& which) {
    std::deque<Command> kept;
    for (Command& command : queue_) {
        if (which(command))
            Refuse(command, reason);
        else
            kept.push_back(std::move(command));
    }
    queue_ = std::move(kept);
}

void CommandQueue::Expire(Instant now) {
    // ALL OFF is never too old: switching off late is still switching off.
    Cancel("cancelled: too old", [now](const Command& command) {
        return command.kind != CommandKind::AllOff && now - command.issued > kLifetime;
    });
}

bool CommandQueue::AllOffWaiting() const {
    for (const Command& command : queue_)
        if (command.kind == CommandKind::AllOff) return true;
    return false;
}

std::optional<Command> CommandQueue::TakeAllOff() {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->kind != CommandKind::AllOff) continue;
        Command command = std::move(*it);
        queue_.erase(it);
        return command;
    }
    return std::nullopt;
}

std::optional<Command> CommandQueue::Take(Instant now) {
    Expire(now);
    if (queue_.empty()) return std::nullopt;
    Command command = std::move(queue_.front());
    queue_.pop_front();
    return command;
}

void CommandQueue::Refuse(const Command& command, const std::string& reason) const {
    Report(events_, event::CommandRefused{command, reason, {}, {}});
}

}  // namespace zmk7
