// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the operator is told when the serial port will not open.

#include <string>
#include <string_view>

#include "interfaces/port.hpp"

namespace zmk7 {

// The device, the system's reason and the remedy; a busy port's remedy names its holder when known.
std::string PortFailureText(std::string_view device, OpenError error, std::string_view reason,
                            std::string_view holder = {});

// A broadcast that could not go out: which one, then why, as above.
std::string BroadcastNotSentText(std::string_view b, std::string_view device, OpenError error, std::string_view reason,
                                 std::string_view holder = {});

}  // namespace zmk7
