// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/event_loop.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace zmk7 {

void EndProcessNow() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void ChooseEventLoop() {
    // Qt's own dispatcher wakes for each received character with less work than GLib's, and nothing
    // the panel uses needs GLib's.
    qputenv("QT_NO_GLIB", "1");
}

QtEventLoop::QtEventLoop(Ender end_program) : end_program_(std::move(end_program)), wake_(new QTimer) {
    wake_->setSingleShot(true);
    wake_->setTimerType(Qt::PreciseTimer);
}

QtEventLoop::~QtEventLoop() { delete wake_; }

void QtEventLoop::PumpEvents() { QCoreApplication::processEvents(); }

void QtEventLoop::WaitEvents(Instant deadline) {
    const Instant now = Now();
    if (now >= deadline) {
        QCoreApplication::processEvents();
        return;
    }
    // A wake-up already set for no later than this deadline serves it: a reply's wait moves its deadline
    // on with every character, and setting a new timer for each would cost more than the wait itself.
    if (!wake_->isActive() || wake_at_ > deadline) {
        // Rounded up: the wake-up comes no earlier than the deadline it is set for.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        wake_->start(wait);
        wake_at_ = now + wait;
    }
    // Sleeps until something is handled: the wake-up, a click, or the port's notice of a character.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtEventLoop::Hold(Instant deadline) { std::this_thread::sleep_until(deadline); }

Instant QtEventLoop::Now() const { return Clock::now(); }

WallClock::time_point QtEventLoop::WallNow() const { return WallClock::now(); }

void QtEventLoop::RunEnder() {
    // A clean-up that fails must not keep the program alive: the end is asked for.
    try {
        if (end_program_) end_program_();
    } catch (const std::exception&) {}
}

void QtEventLoop::EndProgram() {
    RunEnder();
    EndProcessNow();
}

}  // namespace zmk7
