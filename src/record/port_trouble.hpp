// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial port that will not open, said in one line for standard error (besides the operator's message
// box) as the logic reports it: once a failure, not once a retry, naming who holds a busy port.

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "crate/event_sink.hpp"
#include "interfaces/port.hpp"

namespace zmk7 {

class PortTrouble final : public EventSink {
public:
    // `say` gets the line without the program's name; `port` is the one whose failures are reported.
    PortTrouble(const Port& port, std::function<void(const std::string&)> say) : port_(port), say_(std::move(say)) {}

    void Report(const Event& event) override {
        const auto* failed = std::get_if<event::PortFailed>(&event.body);
        if (failed == nullptr) return;
        std::string line = "cannot open the serial port " + failed->device;
        if (!failed->reason.empty()) line += " (" + failed->reason + ")";
        if (const std::string holder = port_.Holder(); !holder.empty()) line += "; it is held by " + holder;
        say_(line);
    }

private:
    const Port& port_;
    std::function<void(const std::string&)> say_;
};

}  // namespace zmk7
