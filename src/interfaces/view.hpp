// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the logic shows and reads on the window: boxes, entries, the address box, the Start toggle, the
// lamps and the poll timer. The Qt window implements it; a recording fake implements it in tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zmk7 {

// Colours are 0xBBGGRR: blue in the high byte, red in the low byte.
using Colour = std::uint32_t;

inline constexpr int kChannels = 3;

// Timer1's interval: the poll tick comes this long after the last one ended.
inline constexpr std::chrono::milliseconds kPollInterval{250};

// Boxes the logic writes. Per-channel boxes take a channel index 0..2; single boxes ignore it.
enum class Box { Text1, Text3, DispVoltage, DispSense, DispCurrent, DispPower, DispStatus };

// Boxes the logic reads. txtVset, LowSense and HighSense take a channel index; Low200 and High200 do not.
enum class Entry { txtVset, LowSense, HighSense, Low200, High200 };

enum class Lamp { LEDready, LEDsdown, LEDremote, LEDinterlock, LEDBypass };

// The other controls the logic reads.
enum class Input { chkStart, AdrCrateCom };

class View {
public:
    virtual ~View() = default;

    // Box texts are 8-bit characters, one byte each, exactly as they travel on the line.
    virtual void SetText(Box box, int channel, std::string_view text) = 0;
    virtual std::string EntryText(Entry entry, int channel) const = 0;

    virtual std::string AddressText() const = 0;             // AdrCrateCom's current text
    virtual void AppendAddress(std::string_view entry) = 0;  // AdrCrateCom's list
    // Marks the address box as holding no usable crate address (or clears the mark).
    virtual void ShowAddressValid(bool valid) = 0;

    virtual int StartState() const = 0;  // chkStart: 0 up, 1 down

    virtual void SetLampColour(Lamp lamp, Colour colour) = 0;

    virtual void SetTimerEnabled(bool enabled) = 0;  // Timer1
};

}  // namespace zmk7
