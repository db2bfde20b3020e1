#pragma once
// The addressed request/reply exchange and the unanswered broadcast, over a Port, waiting through a Toolkit.

#include <string>
#include <string_view>

#include "link/port.hpp"
#include "window/toolkit.hpp"

namespace zmk7 {

class Link {
public:
    Link(Port& port, Toolkit& toolkit) : port_(port), toolkit_(toolkit) {}

    // Sends the command text `b` framed with its checksum and LF, and returns the reply payload.
    // Returns the empty text when the operator chose Ignore or `b` is too long; Abort ends the program.
    std::string SendFrame(std::string_view b);

    // Sends `b` and LF, then holds the line for a little over a second. Nothing is read.
    void Broadcast(std::string_view b);

private:
    Port& port_;
    Toolkit& toolkit_;
};

}  // namespace zmk7
