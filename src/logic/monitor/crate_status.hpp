// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The crate status byte: its request, its five lamps and the three flags that say which channels are up.

#include <array>
#include <string>
#include <string_view>

#include "interfaces/view.hpp"
#include "logic/link/exchange.hpp"

namespace zmk7 {

inline constexpr Colour kRed = 0x0000FF;
inline constexpr Colour kDarkRed = 0x000060;
inline constexpr Colour kYellow = 0x00FFFF;
inline constexpr Colour kOlive = 0x008080;
inline constexpr Colour kGreen = 0x00FF00;
inline constexpr Colour kDarkGreen = 0x004000;

// Up to the first two characters read as a hexadecimal number, upper or lower case, stopping at the
// first character that is no hexadecimal digit: "4Z" is 4, "Z4" and "" are 0. Always 0..255.
int ReadHexByte(std::string_view text);

// Bits 2, 1 and 0 of the status byte, each 0 or 1.
struct StatusFlags {
    int flag4 = 0;
    int flag2 = 0;
    int flag1 = 0;
    bool operator==(const StatusFlags&) const = default;
};

struct LampColour {
    Lamp lamp;
    Colour colour;
    bool operator==(const LampColour&) const = default;
};

struct StatusDecoding {
    int status_byte = 0;
    std::array<LampColour, 5> lamps{};  // in the order they are written: REMOTE, SHUTDOWN, BYPASS, INTERLOCK, READY
    StatusFlags flags;
};

// The STATE payload turned into lamps and flags; every lamp gets a colour whatever the payload.
StatusDecoding DecodeCrateStatus(std::string_view payload);

// Whether the status says the channel is up and worth reading: flag 4 for channel index 0,
// flag 2 for 1, flag 1 for 2.
bool ChannelReady(const StatusFlags& flags, int channel);

// Asks the crate for its status byte; the STATE payload, or empty when no answer is available.
std::string StateCrate(Link& link, int address);

// Echoes a non-empty STATE payload in Text3, writes the five lamps and returns the flags.
StatusFlags ShowCrateStatus(View& view, std::string_view payload);

}  // namespace zmk7
