// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Qt event loop turned for a span, the panel's ticks and waits running in it as they do in the program.

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace zmk7::bench {

inline void RunEventsFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace zmk7::bench
