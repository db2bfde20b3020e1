// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a STATE payload: the status byte, the five lamps in their order and colours, the flags.

#include <cstdint>
#include <string>

#include "fakes/fake_toolkit.hpp"
#include "fuzz_check.hpp"
#include "protocol/crate_status.hpp"
#include "window/crate_display.hpp"

namespace {

using zmk7::Colour;
using zmk7::Lamp;

struct LampRule {
    Lamp lamp;
    int bit;
    Colour set;
    Colour clear;
};

// Bit, lamp and colours, from bit 7 down; READY follows its own rule.
constexpr LampRule kLampRules[] = {
    {Lamp::LEDremote, 7, 0x0000FF, 0x000060},
    {Lamp::LEDsdown, 6, 0x00FFFF, 0x008080},
    {Lamp::LEDBypass, 5, 0x00FFFF, 0x008080},
    {Lamp::LEDinterlock, 4, 0x00FF00, 0x004000},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view x = zmk7::fuzz::AsText(data, size);

    const int expected_byte = zmk7::fuzz::HexPrefixValue(x);
    ZMK7_FUZZ_CHECK(zmk7::ReadHexByte(x) == expected_byte);

    const zmk7::CrateStatus status = zmk7::DecodeStatus(x);
    ZMK7_FUZZ_CHECK(status.byte == expected_byte);
    ZMK7_FUZZ_CHECK(status.byte >= 0 && status.byte <= 255);
    ZMK7_FUZZ_CHECK(status.payload == x);
    ZMK7_FUZZ_CHECK(status.channel_ready[0] == (((expected_byte >> 2) & 1) != 0));
    ZMK7_FUZZ_CHECK(status.channel_ready[1] == (((expected_byte >> 1) & 1) != 0));
    ZMK7_FUZZ_CHECK(status.channel_ready[2] == ((expected_byte & 1) != 0));

    const std::array<zmk7::LampColour, 5> lamps = zmk7::LampColours(status);
    for (std::size_t i = 0; i < 4; ++i) {
        const LampRule& rule = kLampRules[i];
        ZMK7_FUZZ_CHECK(lamps[i].lamp == rule.lamp);
        const bool set = ((expected_byte >> rule.bit) & 1) != 0;
        ZMK7_FUZZ_CHECK(lamps[i].colour == (set ? rule.set : rule.clear));
    }
    const bool ready = (expected_byte & 0x07) != 0;
    ZMK7_FUZZ_CHECK(lamps[4].lamp == Lamp::LEDready);
    ZMK7_FUZZ_CHECK(lamps[4].colour == (ready ? 0x00FF00u : 0x004000u));
    ZMK7_FUZZ_CHECK(status.Ready() == ready);

    // On the window: the whole payload in the status box, each lamp written once, in the order above.
    zmk7::test::FakeToolkit window;
    zmk7::ShowCrateStatus(window, status);
    ZMK7_FUZZ_CHECK(window.Text(zmk7::Box::Text3) == x);
    ZMK7_FUZZ_CHECK(window.lamp_writes.size() == 5);
    for (std::size_t i = 0; i < 5; ++i) {
        ZMK7_FUZZ_CHECK(window.lamp_writes[i].first == lamps[i].lamp);
        ZMK7_FUZZ_CHECK(window.lamp_writes[i].second == lamps[i].colour);
    }
    return 0;
}
