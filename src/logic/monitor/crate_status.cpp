// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/monitor/crate_status.hpp"

#include "logic/commands/command_text.hpp"

namespace zmk7 {

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Zero is a valid digit, so a character that is no digit needs a value outside 0..15.
    return -1;
}

bool Bit(int byte, int bit) { return ((byte >> bit) & 1) != 0; }

}  // namespace

int ReadHexByte(std::string_view text) {
    int value = 0;
    for (std::size_t i = 0; i < text.size() && i < 2; ++i) {
        const int digit = HexDigitValue(text[i]);
        // Stops before the value is shifted, so a lone "4" stays 4 and does not become 0x40. Two
        // digits such as "A5" give 10 * 16 + 5 = 165.
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

StatusDecoding DecodeCrateStatus(std::string_view payload) {
    StatusDecoding decoding;
    const int byte = ReadHexByte(payload);
    decoding.status_byte = byte;
    // The initialisers follow the member order flag4, flag2, flag1. A byte of 0x05 gives 1, 0, 1,
    // so ChannelReady holds for indexes 0 and 2, and one set flag is enough to turn the READY lamp
    // green.
    decoding.flags = {Bit(byte, 2) ? 1 : 0, Bit(byte, 1) ? 1 : 0, Bit(byte, 0) ? 1 : 0};
    const bool ready = decoding.flags.flag4 || decoding.flags.flag2 || decoding.flags.flag1;
    decoding.lamps = {{
        {Lamp::LEDremote, Bit(byte, 7) ? kRed : kDarkRed},
        {Lamp::LEDsdown, Bit(byte, 6) ? kYellow : kOlive},
        {Lamp::LEDBypass, Bit(byte, 5) ? kYellow : kOlive},
        {Lamp::LEDinterlock, Bit(byte, 4) ? kGreen : kDarkGreen},
        {Lamp::LEDready, ready ? kGreen : kDarkGreen},
    }};
    return decoding;
}

// The order is reversed: the highest of the three bits belongs to channel index 0. An index
// outside 0..2 is never ready.
bool ChannelReady(const StatusFlags& flags, int channel) {
    switch (channel) {
    case 0: return flags.flag4 == 1;
    case 1: return flags.flag2 == 1;
    case 2: return flags.flag1 == 1;
    default: return false;
    }
}

std::string StateCrate(Link& link, int address) { return link.SendFrame(StateText(address)); }

// An empty payload is not caught here: it would blank Text3 and decode as 0, giving dark lamps and
// no ready channel. Callers must test the result of StateCrate first.
StatusFlags ShowCrateStatus(View& view, std::string_view payload) {
    view.SetText(Box::Text3, 0, payload);
    const StatusDecoding decoding = DecodeCrateStatus(payload);
    for (const auto& [lamp, colour] : decoding.lamps) view.SetLampColour(lamp, colour);
    return decoding.flags;
}

}  // namespace zmk7
