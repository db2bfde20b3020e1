// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/crate_display.hpp"

#include "crate/texts.hpp"
#include "protocol/channel_readout.hpp"

namespace zmk7 {

std::array<LampColour, 5> LampColours(const CrateStatus& status) {
    return {{
        {Lamp::LEDremote, status.remote ? kRed : kDarkRed},
        {Lamp::LEDsdown, status.shutdown ? kYellow : kOlive},
        {Lamp::LEDBypass, status.bypass ? kYellow : kOlive},
        {Lamp::LEDinterlock, status.interlock ? kGreen : kDarkGreen},
        {Lamp::LEDready, status.Ready() ? kGreen : kDarkGreen},
    }};
}

void ShowCrateStatus(View& view, const CrateStatus& status) {
    view.SetText(Box::Text3, 0, status.payload);
    for (const auto& [lamp, colour] : LampColours(status)) view.SetLampColour(lamp, colour);
}

void ShowChannel(View& view, int channel, const ChannelReading& reading) {
    const auto show = [&](Box box, double value, std::string_view unit) {
        view.SetText(box, channel, NumberText(value) += unit);
    };
    if (reading.voltage) show(Box::DispVoltage, *reading.voltage, texts::kVolts);
    if (reading.sense) show(Box::DispSense, *reading.sense, texts::kVolts);
    if (reading.current) show(Box::DispCurrent, *reading.current, texts::kAmperes);
    if (reading.power) show(Box::DispPower, *reading.power, texts::kWatts);
    if (reading.status) view.SetText(Box::DispStatus, channel, ChannelStatusText(*reading.status));
}

void ShowOffline(View& view, int channel) {
    for (Box box : {Box::DispVoltage, Box::DispSense, Box::DispCurrent, Box::DispPower}) {
        view.SetText(box, channel, texts::kNoValue);
    }
    view.SetText(Box::DispStatus, channel, texts::kOffline);
}

void ShowSnapshot(View& view, const event::CrateSnapshot& snapshot) {
    const CrateState& state = snapshot.state;
    switch (snapshot.update) {
    case CrateUpdate::Status:
        if (state.status) ShowCrateStatus(view, *state.status);
        return;
    case CrateUpdate::Reading:
        if (snapshot.channel >= 0 && snapshot.channel < kChannels && state.channels[snapshot.channel].reading)
            ShowChannel(view, snapshot.channel, *state.channels[snapshot.channel].reading);
        return;
    case CrateUpdate::Offline:
        if (snapshot.channel >= 0 && snapshot.channel < kChannels) ShowOffline(view, snapshot.channel);
        return;
    case CrateUpdate::Reply:
    case CrateUpdate::Silence: return;
    }
}

}  // namespace zmk7
