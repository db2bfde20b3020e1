#pragma once
// The two ends of a run: start-up (the window's load event) and the end of the program.

#include <string>
#include <string_view>

#include "interfaces/port.hpp"
#include "logic/link/port_failure.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

// Configures and opens the serial port and fills the crate-address list. Sends nothing.
// A port that cannot be opened is reported to the operator once; the panel keeps running.
void FormLoad(Toolkit& toolkit, Port& port);

}  // namespace zmk7
