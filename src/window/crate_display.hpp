// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window shows of the crate its address box names: the status echo and the five lamps from
// a decoded STATE reply, a channel's five boxes from a decoded READ reply or as offline.

#include <array>

#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

inline constexpr Colour kRed = 0x0000FF;
inline constexpr Colour kDarkRed = 0x000060;
inline constexpr Colour kYellow = 0x00FFFF;
inline constexpr Colour kOlive = 0x008080;
inline constexpr Colour kGreen = 0x00FF00;
inline constexpr Colour kDarkGreen = 0x004000;

struct LampColour {
    Lamp lamp;
    Colour colour;
    bool operator==(const LampColour&) const = default;
};

// The five lamps of a status, in the order they are written: REMOTE, SHUTDOWN, BYPASS, INTERLOCK, READY.
std::array<LampColour, 5> LampColours(const CrateStatus& status);

// Echoes the STATE payload in Text3 and writes the five lamps.
void ShowCrateStatus(View& view, const CrateStatus& status);
// Writes the boxes whose values the reading holds; the others keep their texts.
void ShowChannel(View& view, int channel, const ChannelReading& reading);
// Writes "----" into the four value boxes and " OFFLINE" into the status box.
void ShowOffline(View& view, int channel);

// Shows one decoded reply.
void ShowSnapshot(View& view, const event::CrateSnapshot& snapshot);

}  // namespace zmk7
