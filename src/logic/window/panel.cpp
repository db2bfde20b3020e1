// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/window/panel.hpp"

#include <exception>
#include <string>
#include <utility>

#include "logic/commands/command_table.hpp"
#include "logic/monitor/poll_cycle.hpp"
#include "logic/texts.hpp"
#include "logic/window/startup.hpp"

namespace zmk7 {

void Panel::EchoBox::ShowFrame(std::string_view frame) { view_.SetText(Box::Text1, 0, frame); }

Panel::Panel(View& view, Prompts& prompts, EventLoop& loop, Port& port, const EventStream* events)
    : view_(view),
      prompts_(prompts),
      loop_(loop),
      port_(port),
      events_(events),
      echo_(view),
      link_(port, loop, prompts, echo_, events) {}

namespace {

// Marks the panel busy for a scope; a nested one leaves it as it found it.
class BusyWhile {
public:
    explicit BusyWhile(bool& busy) : busy_(busy), was_(busy) { busy_ = true; }
    ~BusyWhile() { busy_ = was_; }
    BusyWhile(const BusyWhile&) = delete;
    BusyWhile& operator=(const BusyWhile&) = delete;

private:
    bool& busy_;
    bool was_;
};

}  // namespace

void Panel::Form_Load() {
    {
        const BusyWhile busy(busy_);
        FormLoad(view_, prompts_, port_, events_);
        AdrCrate = view_.AddressText();  // the address the panel starts on: a change is one from here
        link_.NoteNewLine(!port_.PortOpen());
    }
    if (!busy_) ChangeToChosenPort();
}

void Panel::ChoosePort(std::string device) {
    chosen_port_ = std::move(device);
    if (!busy_) ChangeToChosenPort();
}

void Panel::ChangeToChosenPort() {
    const BusyWhile busy(busy_);
    while (chosen_port_) {
        const std::string device = std::move(*chosen_port_);
        chosen_port_.reset();
        // The failure message runs its own event loop: no tick may start under it.
        view_.SetTimerEnabled(false);
        ChangePort(prompts_, port_, device, events_);
        link_.NoteNewLine(!port_.PortOpen());
        view_.SetTimerEnabled(true);
    }
}

void Panel::Form_Unload() {
    Report(events_, event::ProgramEnded{"window closed"});
    loop_.EndProgram();
}

void Panel::Timer1_Timer() {
    {
        const BusyWhile busy(busy_);
        try {
            PollTick({view_, prompts_, link_, Sercomand, AdrCrate, AdrChanel, SercomandSource, events_, remote_});
        } catch (const std::exception& failure) {
            // The box runs its own event loop: no tick may start under it. Polling goes on once it is read.
            view_.SetTimerEnabled(false);
            prompts_.MessageBox(std::string(texts::kInternalErrorStart) + failure.what(), texts::kInternalErrorTitle,
                                MessageButtons::Ok);
            view_.SetTimerEnabled(true);
        }
    }
    // Between ticks: the port chosen while this one ran.
    if (!busy_) ChangeToChosenPort();
}

void Panel::Click(Button button, int index, CommandSource source) {
    if (button == Button::Command1) {
        Report(events_, event::ProgramEnded{"Exit"});
        loop_.EndProgram();
    }
    // A press only leaves its code for the next dispatch, replacing any code still waiting but ALL OFF.
    if (const std::int16_t code = CodeForButton(button, index); code > 0 && Sercomand != AllOffCode()) {
        Sercomand = code;
        SercomandSource = source;
    }
}

}  // namespace zmk7
