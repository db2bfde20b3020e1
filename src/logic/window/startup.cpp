// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/window/startup.hpp"

#include "logic/link/port_failure.hpp"
#include "logic/texts.hpp"

namespace zmk7 {

namespace {

constexpr int kCommPort = 1;
constexpr std::string_view kSettings = "4800,N,8,1";
constexpr int kInputLen = 120;
constexpr int kTextMode = 0;
constexpr int kAddresses = 16;

}  // namespace

void FormLoad(View& view, Prompts& prompts, Port& port, const EventStream* events) {
    if (port.PortOpen()) port.ClosePort();
    port.SetCommPort(kCommPort);
    port.SetSettings(kSettings);
    port.SetInputLen(kInputLen);
    std::string reason;
    const OpenError failure = port.OpenPort(reason);
    // Text mode is set on the open port.
    port.SetInputMode(kTextMode);
    for (int address = 0; address < kAddresses; ++address) view.AppendAddress(std::to_string(address));
    if (failure == OpenError::None) Report(events, event::PortOpened{port.DeviceName()});
    // Reported once the list is full, so that start-up is complete behind the message.
    if (failure != OpenError::None) {
        Report(events, event::PortFailed{port.DeviceName(), reason});
        prompts.MessageBox(PortFailureText(port.DeviceName(), failure, reason), texts::kPortFailureTitle,
                           MessageButtons::Ok);
    }
}

}  // namespace zmk7
