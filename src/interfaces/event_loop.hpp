// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clock and the event loop the logic waits in, and the end of the program. The Qt side sleeps in
// Qt's event loop; tests run a virtual clock that jumps to the next thing due.

#include <chrono>

namespace zmk7 {

// Monotonic time: waits measured on it end on time across midnight and clock changes.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;
// The time of day, for stamping what happened; never for measuring waits.
using WallClock = std::chrono::system_clock;

// What an EndProgram that unwinds instead of stopping on the spot throws (a test's loop does).
// Nothing may handle it as a failure: the program has ended, so no timer comes on again.
struct EndOfProgram {};

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Handles the window events that are waiting, then returns.
    virtual void PumpEvents() = 0;
    // Handles waiting events; if there were none, sleeps until an event comes (a received character
    // counts), or until Now() >= deadline. Never spins.
    virtual void WaitEvents(Instant deadline) = 0;
    // Sleeps until Now() >= deadline without handling any event.
    virtual void Hold(Instant deadline) = 0;

    virtual Instant Now() const = 0;
    virtual WallClock::time_point WallNow() const = 0;

    // Ends the program at once: no further event, tick or step of the caller runs. Never returns; if it
    // leaves by an exception, that exception is an EndOfProgram.
    [[noreturn]] virtual void EndProgram() = 0;
};

}  // namespace zmk7
