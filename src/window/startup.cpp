// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/startup.hpp"

#include "crate/texts.hpp"
#include "line/port_failure.hpp"

namespace zmk7 {

namespace {

constexpr int kCommPort = 1;
constexpr std::string_view kSettings = "4800,N,8,1";
constexpr int kInputLen = 120;
constexpr int kTextMode = 0;
constexpr int kAddresses = 16;

// Start-up's port steps: the port closed when open, configured, opened, and put in text mode.
OpenError ConfigureAndOpen(Port& port, std::string& reason) {
    if (port.PortOpen()) port.ClosePort();
    port.SetCommPort(kCommPort);
    port.SetSettings(kSettings);
    port.SetInputLen(kInputLen);
    const OpenError failure = port.OpenPort(reason);
    // Text mode is set on the open port.
    port.SetInputMode(kTextMode);
    return failure;
}

void ReportOpening(Prompts& prompts, const Port& port, OpenError failure, const std::string& reason,
                   const EventStream* events, const LineOpened& opened) {
    // The line learns of its port before the message, under which ALL OFF may be pressed.
    if (opened) opened(failure != OpenError::None);
    if (failure == OpenError::None) {
        Report(events, event::PortOpened{port.DeviceName()});
        return;
    }
    Report(events, event::PortFailed{port.DeviceName(), reason});
    prompts.MessageBox(PortFailureText(port.DeviceName(), {failure, reason, port.SystemError(), port.Holder()}),
                       texts::kPortFailureTitle, MessageButtons::Ok);
}

}  // namespace

void FormLoad(View& view, Prompts& prompts, Port& port, const EventStream* events, const LineOpened& opened) {
    std::string reason;
    const OpenError failure = ConfigureAndOpen(port, reason);
    for (int address = 0; address < kAddresses; ++address) view.AppendAddress(std::to_string(address));
    // Reported once the list is full, so that start-up is complete behind the message.
    ReportOpening(prompts, port, failure, reason, events, opened);
}

void ChangePort(Prompts& prompts, Port& port, std::string_view device, const EventStream* events,
                const LineOpened& opened) {
    port.ClosePort();
    port.SetDevice(device);
    std::string reason;
    const OpenError failure = ConfigureAndOpen(port, reason);
    ReportOpening(prompts, port, failure, reason, events, opened);
}

}  // namespace zmk7
