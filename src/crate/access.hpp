// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who may give which command: the one gate every command passes. The operator may give all; a bridge's
// clients none, only the commands that switch off, or all, as the panel was started.

#include <optional>
#include <string>

#include "crate/command.hpp"

namespace zmk7 {

enum class RemoteAccess { None, OffOnly, All };

class Access {
public:
    explicit Access(RemoteAccess remote = RemoteAccess::None) : remote_(remote) {}

    bool Allows(CommandSource source, CommandKind kind) const { return !Refusal(source, kind); }
    // Why the command is not taken; nothing when it is.
    std::optional<std::string> Refusal(CommandSource source, CommandKind kind) const;

    RemoteAccess Remote() const { return remote_; }
    // "off", "off-only", "all": what the start line says.
    const char* RemoteWords() const;

private:
    RemoteAccess remote_;
};

}  // namespace zmk7
