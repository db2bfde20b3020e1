// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's logic: its three state variables and its event handlers, written against the window's
// view, the operator's prompts, the event loop and the port.

#include <cstdint>
#include <optional>
#include <string>

#include "interfaces/event_loop.hpp"
#include "interfaces/line_echo.hpp"
#include "interfaces/port.hpp"
#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"
#include "interfaces/window_events.hpp"
#include "logic/commands/remote_commands.hpp"
#include "logic/events/event_stream.hpp"
#include "logic/link/exchange.hpp"

namespace zmk7 {

class Panel : public Events {
public:
    // What happened goes to `events`, when given.
    Panel(View& view, Prompts& prompts, EventLoop& loop, Port& port, const EventStream* events = nullptr);

    void Form_Load() override;
    void Form_Unload() override;
    void Timer1_Timer() override;
    void Click(Button button, int index, CommandSource source) override;
    using Events::Click;

    // The operator's choice of serial device: the port in use is closed and `device` opened as start-up
    // opens its port, with the same message when it will not open. A choice made while a tick runs (its
    // exchanges handle events while they wait) or while start-up's message is up is carried out as soon
    // as that is over, never in the middle of an exchange.
    void ChoosePort(std::string device);

    // Commands from outside the window, sent by the ticks when the slot is empty; lives as long as the panel.
    void TakeRemoteCommands(RemoteCommands& remote) { remote_ = &remote; }

    // The exchange every tick goes through, for measuring exchanges outside a tick.
    Link& SerialLink() { return link_; }

    std::int16_t Sercomand = 0;                             // pending command code, 0 when none
    CommandSource SercomandSource = CommandSource::Button;  // where the pending code came from
    std::string AdrCrate;                                   // the address box's text as read at the start of the tick
    int AdrChanel = 0;                                      // channel index being polled

private:
    // Each frame shows in the echo box Text1 before it goes out.
    class EchoBox final : public LineEcho {
    public:
        explicit EchoBox(View& view) : view_(view) {}
        void ShowFrame(std::string_view frame) override;

    private:
        View& view_;
    };

    // Runs the choices of port made, the last one last, with no tick under the failure message.
    void ChangeToChosenPort();

    View& view_;
    Prompts& prompts_;
    EventLoop& loop_;
    Port& port_;
    const EventStream* events_;
    RemoteCommands* remote_ = nullptr;
    EchoBox echo_;
    Link link_;
    bool busy_ = false;                       // a tick, start-up or a change of port is running
    std::optional<std::string> chosen_port_;  // a choice of port not yet carried out
};

}  // namespace zmk7
