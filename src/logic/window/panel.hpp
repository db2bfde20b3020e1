#pragma once
// The window's logic: its three state variables and its event handlers, written against Toolkit and Port.

#include <cstdint>
#include <string>

#include "logic/link/exchange.hpp"
#include "interfaces/port.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

class Panel : public Events {
public:
    Panel(Toolkit& toolkit, Port& port);

    void Form_Load() override;
    void Form_Unload() override;
    void Timer1_Timer() override;
    void Click(Button button, int index) override;

    // The exchange every tick goes through, for measuring exchanges outside a tick.
    Link& SerialLink() { return link_; }

    std::int16_t Sercomand = 0;  // pending command code, 0 when none
    std::string AdrCrate;        // the address box's text as read at the start of the tick
    int AdrChanel = 0;           // channel index being polled

private:
    Toolkit& toolkit_;
    Port& port_;
    Link link_;
};

}  // namespace zmk7
