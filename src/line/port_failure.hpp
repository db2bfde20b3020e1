// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the operator is told when the serial port will not open.

#include <string>
#include <string_view>

#include "crate/message.hpp"
#include "interfaces/port.hpp"

namespace zmk7 {

// Why a port did not open, as the port says it: the system's errno when it knows one, else its own words.
struct PortFailure {
    OpenError error = OpenError::Other;
    std::string reason;
    int system_error = 0;
    std::string holder;  // a busy port's holder ("PID 1234, minicom"), when known
};

// What failed on which device, and why; the remedy; that the panel goes on.
Message PortFailureText(std::string_view device, const PortFailure& failure);

// A broadcast that could not go out: which one, then why, as above.
Message BroadcastNotSentText(std::string_view b, std::string_view device, const PortFailure& failure);

}  // namespace zmk7
