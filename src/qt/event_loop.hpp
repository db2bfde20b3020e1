// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's waits on Qt's event loop, the monotonic clock, and the end of the program.

#include <QObject>
#include <functional>

#include "interfaces/event_loop.hpp"

class QTimer;

namespace zmk7 {

// The program's end: flushes what waits on stderr and leaves on the spot; the system gives up the port.
[[noreturn]] void EndProcessNow();

// Picks the event loop the panel's waits sleep in; call before the QApplication is made.
void ChooseEventLoop();

class QtEventLoop final : public EventLoop {
public:
    using Ender = std::function<void()>;

    // `end_program` runs for EndProgram; should it return, the process leaves all the same.
    explicit QtEventLoop(Ender end_program = EndProcessNow);
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    void PumpEvents() override;
    void WaitEvents(Instant deadline) override;
    void Hold(Instant deadline) override;
    Instant Now() const override;
    WallClock::time_point WallNow() const override;
    [[noreturn]] void EndProgram() override;
    // What EndProgram runs, for an end that another part carries out (Qt's own exit); it returns.
    void RunEnder();

private:
    Ender end_program_;
    QTimer* wake_;  // WaitEvents' deadline
    Instant wake_at_{};
};

}  // namespace zmk7
