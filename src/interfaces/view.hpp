#pragma once
// What the panel's logic needs of a window, and the events a window hands back to it.
// Nothing here knows Qt: the Qt window implements Toolkit, a recording fake implements it in tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zmk7 {

// Monotonic time: waits measured on it end on time across midnight and clock changes.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

// Colours are 0xBBGGRR: blue in the high byte, red in the low byte.
using Colour = std::uint32_t;

inline constexpr int kChannels = 3;

// Boxes the logic writes. Per-channel boxes take a channel index 0..2; single boxes ignore it.
enum class Box { Text1, Text3, DispVoltage, DispSense, DispCurrent, DispPower, DispStatus };

// Boxes the logic reads. txtVset, LowSense and HighSense take a channel index; Low200 and High200 do not.
enum class Entry { txtVset, LowSense, HighSense, Low200, High200 };

enum class Lamp { LEDready, LEDsdown, LEDremote, LEDinterlock, LEDBypass };

enum class MessageButtons { Ok, AbortRetryIgnore };
enum class MessageChoice { Ok, Abort, Retry, Ignore };

// Buttons whose clicks reach the logic. Control arrays (cmdOn ... cmdSense) come with the member's index.
enum class Button {
    Command1,  // "Exit"
    Command2,  // "ALL OFF"
    Command3,  // "RESTORE"
    Command4,  // "REMOTE"
    Command5,  // "LOCAL"
    Command6,  // "Tol. 200V"
    cmdOn,
    cmdOff,
    cmdMan,
    cmdAut,
    cmdVset,
    cmdSense,
};

// What an EndProgram that unwinds instead of stopping on the spot throws (a test's toolkit does).
// Nothing may handle it as a failure: the program has ended, so no timer comes on again.
struct EndOfProgram {};

class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Box texts are 8-bit characters, one byte each, exactly as they travel on the line.
    virtual void SetText(Box box, int channel, std::string_view text) = 0;
    virtual std::string EntryText(Entry entry, int channel) const = 0;

    virtual std::string AddressText() const = 0;          // AdrCrateCom's current text
    virtual void AppendAddress(std::string_view entry) = 0;  // AdrCrateCom's list
    // Marks the address box as holding no usable crate address (or clears the mark).
    virtual void ShowAddressValid(bool valid) = 0;

    virtual int StartState() const = 0;  // chkStart: 0 up, 1 down

    virtual void SetLampColour(Lamp lamp, Colour colour) = 0;

    virtual void SetTimerEnabled(bool enabled) = 0;  // Timer1

    // Modal message box with the critical icon. Texts are UTF-8.
    virtual MessageChoice MessageBox(std::string_view text, std::string_view title, MessageButtons buttons) = 0;

    // Handles the window events that are waiting, then returns.
    virtual void PumpEvents() = 0;
    // Handles waiting events; if there were none, sleeps until an event comes (a received character
    // counts), or until Now() >= deadline. Never spins.
    virtual void WaitEvents(Instant deadline) = 0;
    // Sleeps until Now() >= deadline without handling any event.
    virtual void Hold(Instant deadline) = 0;

    virtual Instant Now() const = 0;

    // Ends the program at once: no further event, tick or step of the caller runs. Never returns; if it
    // leaves by an exception, that exception is an EndOfProgram.
    [[noreturn]] virtual void EndProgram() = 0;
};

// What a window reports to the logic.
class Events {
public:
    virtual ~Events() = default;
    virtual void Form_Load() = 0;
    virtual void Form_Unload() = 0;
    virtual void Timer1_Timer() = 0;
    virtual void Click(Button button, int index) = 0;  // index is 0 for buttons that are not in an array
};

}  // namespace zmk7
