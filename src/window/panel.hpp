// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's logic: its event handlers, written against the window's view, the operator's prompts,
// the event loop and the port. The line does the work; the panel hands it the operator's presses and
// the ticks, and shows what it decoded.

#include <optional>
#include <string>

#include "crate/access.hpp"
#include "crate/event_stream.hpp"
#include "interfaces/event_loop.hpp"
#include "interfaces/line_echo.hpp"
#include "interfaces/port.hpp"
#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"
#include "interfaces/window_events.hpp"
#include "line/exchange.hpp"
#include "line/line.hpp"

namespace zmk7 {

class Panel : public Events {
public:
    // What happened goes to `events`, when given; `access` is who else may command the crate.
    Panel(View& view, Prompts& prompts, EventLoop& loop, Port& port, const EventStream* events = nullptr,
          Access access = Access{});

    void Form_Load() override;
    void Form_Unload() override;
    void Timer1_Timer() override;
    void Click(Button button, int index, CommandSource source) override;
    using Events::Click;
    void AllOffNow(CommandSource source) override { line_.AllOffNow(source); }
    void ModalBoxShown() override { line_.SendWaitingAllOff(); }

    // The operator's choice of serial device: the port in use is closed and `device` opened as start-up
    // opens its port, with the same message when it will not open. A choice made while a tick runs (its
    // exchanges handle events while they wait) or while start-up's message is up is carried out as soon
    // as that is over, never in the middle of an exchange.
    void ChoosePort(std::string device);

    // The line, for the other sources of commands.
    Line& TheLine() { return line_; }
    // The exchange every tick goes through, for measuring exchanges outside a tick.
    Link& SerialLink() { return line_.SerialLink(); }

    // The pending command code, 0 when none; the address box's text as read at the start of the tick.
    int Sercomand() const { return line_.PendingCode(); }
    const std::string& AdrCrate() const { return line_.TickAddressText(); }

private:
    // The window as the line sees it.
    class Host final : public LineHost {
    public:
        explicit Host(View& view) : view_(view) {}
        std::string AddressText() const override { return view_.AddressText(); }
        bool PollingOn() const override { return view_.StartState() != 0; }
        std::string EntryText(Entry entry, int channel) const override { return view_.EntryText(entry, channel); }
        void ShowAddressValid(bool valid) override { view_.ShowAddressValid(valid); }
        void SetTimerEnabled(bool enabled) override { view_.SetTimerEnabled(enabled); }
        void Show(const event::CrateSnapshot& snapshot) override;

    private:
        View& view_;
    };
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
    EventLoop& loop_;
    Port& port_;
    const EventStream* events_;
    Host host_;
    EchoBox echo_;
    Line line_;
    bool busy_ = false;                       // a tick, start-up or a change of port is running
    std::optional<std::string> chosen_port_;  // a choice of port not yet carried out
};

}  // namespace zmk7
