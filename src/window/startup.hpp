// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Start-up: the window's load event, and the opening of another port the way start-up opens its own.

#include <functional>
#include <string_view>

#include "crate/event_stream.hpp"
#include "interfaces/port.hpp"
#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

// Told whether the port failed to open, before the operator is told.
using LineOpened = std::function<void(bool failed)>;

// Configures and opens the serial port and fills the crate-address list. Sends nothing.
// A port that cannot be opened is reported to the operator once; the panel keeps running.
// The port's opening goes to `events`, when given.
void FormLoad(View& view, Prompts& prompts, Port& port, const EventStream* events = nullptr,
              const LineOpened& opened = {});

// Closes the port (its lock goes with it), then sets up and opens `device` in start-up's order, with
// start-up's report and message when it will not open. Sends nothing.
void ChangePort(Prompts& prompts, Port& port, std::string_view device, const EventStream* events = nullptr,
                const LineOpened& opened = {});

}  // namespace zmk7
