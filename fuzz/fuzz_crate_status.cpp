// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a STATE payload: the status byte, the five lamps in their order and colours, the flags.

#include <cstdint>
#include <string>

#include "fakes/fake_toolkit.hpp"
#include "fuzz_check.hpp"
#include "logic/monitor/crate_status.hpp"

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

    const zmk7::StatusDecoding decoding = zmk7::DecodeCrateStatus(x);
    ZMK7_FUZZ_CHECK(decoding.status_byte == expected_byte);
    ZMK7_FUZZ_CHECK(decoding.status_byte >= 0 && decoding.status_byte <= 255);

    const zmk7::StatusFlags& flags = decoding.flags;
    for (int flag : {flags.flag4, flags.flag2, flags.flag1}) ZMK7_FUZZ_CHECK(flag == 0 || flag == 1);
    ZMK7_FUZZ_CHECK(flags.flag4 == ((expected_byte >> 2) & 1));
    ZMK7_FUZZ_CHECK(flags.flag2 == ((expected_byte >> 1) & 1));
    ZMK7_FUZZ_CHECK(flags.flag1 == (expected_byte & 1));
    ZMK7_FUZZ_CHECK(zmk7::ChannelReady(flags, 0) == (flags.flag4 == 1));
    ZMK7_FUZZ_CHECK(zmk7::ChannelReady(flags, 1) == (flags.flag2 == 1));
    ZMK7_FUZZ_CHECK(zmk7::ChannelReady(flags, 2) == (flags.flag1 == 1));

    for (std::size_t i = 0; i < 4; ++i) {
        const LampRule& rule = kLampRules[i];
        ZMK7_FUZZ_CHECK(decoding.lamps[i].lamp == rule.lamp);
        const bool set = ((expected_byte >> rule.bit) & 1) != 0;
        ZMK7_FUZZ_CHECK(decoding.lamps[i].colour == (set ? rule.set : rule.clear));
    }
    const bool ready = (expected_byte & 0x07) != 0;
    ZMK7_FUZZ_CHECK(decoding.lamps[4].lamp == Lamp::LEDready);
    ZMK7_FUZZ_CHECK(decoding.lamps[4].colour == (ready ? 0x00FF00u : 0x004000u));

    // On the window: the whole payload in the status box, each lamp written once, in the order above.
    zmk7::test::FakeToolkit window;
    const zmk7::StatusFlags shown = zmk7::ShowCrateStatus(window, x);
    ZMK7_FUZZ_CHECK(shown == flags);
    ZMK7_FUZZ_CHECK(window.Text(zmk7::Box::Text3) == x);
    ZMK7_FUZZ_CHECK(window.lamp_writes.size() == 5);
    for (std::size_t i = 0; i < 5; ++i) {
        ZMK7_FUZZ_CHECK(window.lamp_writes[i].first == decoding.lamps[i].lamp);
        ZMK7_FUZZ_CHECK(window.lamp_writes[i].second == decoding.lamps[i].colour);
    }
    return 0;
}
