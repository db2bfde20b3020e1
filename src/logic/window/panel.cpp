// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/window/panel.hpp"

#include <exception>
#include <string>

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

void Panel::Form_Load() {
    FormLoad(view_, prompts_, port_, events_);
    AdrCrate = view_.AddressText();  // the address the panel starts on: a change is one from here
    link_.NotePortFailed(!port_.PortOpen());
}

void Panel::Form_Unload() {
    Report(events_, event::ProgramEnded{"window closed"});
    loop_.EndProgram();
}

void Panel::Timer1_Timer() {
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
