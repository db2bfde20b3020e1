// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGINT, SIGTERM and SIGHUP end the program the way "Exit" does, from the event loop, so that what
// the end must tidy up (the simulated crate's directory, the port's lock file) is tidied.

#include <functional>

namespace zmk7 {

// Installs the handlers; `end` runs in the event loop after a signal and is not expected to return.
void EndOnSignals(std::function<void()> end);

}  // namespace zmk7
