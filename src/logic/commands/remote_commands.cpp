// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/commands/remote_commands.hpp"

#include "logic/commands/command_table.hpp"

namespace zmk7 {

namespace {

bool IsAllOff(int code) { return code == AllOffCode(); }

}  // namespace

// Judged by the button in the command's table row, so cmdOff matches whichever channel the code is
// for. A code without a row is not safe.
bool SafeCommand(int code) {
    const auto command = CommandForCode(code);
    if (!command) return false;
    return command->row->button == Button::Command2 || command->row->button == Button::cmdOff;
}

// The checks run from unknown code to access to room in the queue, and the first that fails gives
// the only reason reported.
bool RemoteCommands::Submit(RemoteCommand command) {
    if (!CommandForCode(command.code)) {
        Refuse(command.control, command.payload, "no such command");
        return false;
    }
    if (access_ == RemoteAccess::None) {
        Refuse(command.control, command.payload, "remote commands are not enabled");
        return false;
    }
    if (access_ == RemoteAccess::OffOnly && !SafeCommand(command.code)) {
        Refuse(command.control, command.payload, "only ALL OFF and OFF are taken");
        return false;
    }
    if (IsAllOff(command.code)) {
        if (AllOffWaiting()) return true;  // the ALL OFF waiting does the same
        // With keep_all_off false this empties the queue, so the ALL OFF pushed below needs no
        // capacity check. For other commands the ninth is refused while eight wait.
        Cancel("cancelled by a later ALL OFF", false);
    } else if (queue_.size() >= kCapacity) {
        Refuse(command.control, command.payload, "too many remote commands waiting");
        return false;
    }
    queue_.push_back(std::move(command));
    return true;
}

void RemoteCommands::Cancel(const std::string& reason, bool keep_all_off) {
    // Kept commands are moved to a second queue in their old order, so nothing is erased from
    // queue_ while the loop walks it.
    std::deque<RemoteCommand> kept;
    for (RemoteCommand& command : queue_) {
        if (keep_all_off && IsAllOff(command.code))
            kept.push_back(std::move(command));
        else
            Refuse(command.control, command.payload, reason);
    }
    queue_ = std::move(kept);
}

bool RemoteCommands::AllOffWaiting() const {
    for (const RemoteCommand& command : queue_)
        if (IsAllOff(command.code)) return true;
    return false;
}

void RemoteCommands::Refuse(const std::string& control, const std::string& payload, const std::string& reason) const {
    // Only reports; the queue is left alone, so dropping the command is up to the caller.
    Report(events_, event::RemoteCommandRefused{control, payload, reason});
}

std::optional<RemoteCommand> RemoteCommands::Take() {
    if (queue_.empty()) return std::nullopt;
    // Moved out before pop_front, which destroys the front element.
    RemoteCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
}

}  // namespace zmk7
