// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a source other than the window's buttons hands its commands: the line, through its gate.

#include "crate/command.hpp"

namespace zmk7 {

class CommandSink {
public:
    virtual ~CommandSink() = default;
    // Takes the command (queued, or sent at once), or refuses it with a report; true when taken.
    virtual bool Submit(Command command) = 0;
};

}  // namespace zmk7
