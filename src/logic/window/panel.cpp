#include "logic/window/panel.hpp"

#include <exception>
#include <string>

#include "logic/commands/dispatch.hpp"
#include "logic/monitor/poll_cycle.hpp"
#include "logic/window/startup.hpp"

namespace zmk7 {

Panel::Panel(Toolkit& toolkit, Port& port) : toolkit_(toolkit), port_(port), link_(port, toolkit) {}

void Panel::Form_Load() { FormLoad(toolkit_, port_); }

void Panel::Form_Unload() { toolkit_.EndProgram(); }

void Panel::Timer1_Timer() {
    try {
        PollTick({toolkit_, link_, Sercomand, AdrCrate, AdrChanel});
    } catch (const std::exception& failure) {
        // The box runs its own event loop: no tick may start under it. Polling goes on once it is read.
        toolkit_.SetTimerEnabled(false);
        toolkit_.MessageBox(std::string("Vnitřní chyba programu: ") + failure.what(), " Chyba programu ",
                            MessageButtons::Ok);
        toolkit_.SetTimerEnabled(true);
    }
}

void Panel::Click(Button button, int index) {
    if (button == Button::Command1) toolkit_.EndProgram();
    // A press only leaves its code for the next dispatch, replacing any code still waiting.
    if (const std::int16_t code = CodeForButton(button, index); code > 0) Sercomand = code;
}

}  // namespace zmk7
