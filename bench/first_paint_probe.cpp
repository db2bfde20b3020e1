// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-bench-first-paint DEVICE: starts the panel as the program does (window, logic, the Qt serial
// adapter on DEVICE), and once the window's first paint is done prints "painted NS OPEN" and leaves:
// NS the monotonic clock in nanoseconds, OPEN 1 when the port opened. The poll benchmark runs it and
// takes the time from its own spawn to NS.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qt/c_locale.hpp"
#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"
#include "qt/message_boxes.hpp"
#include "qt/serial_port.hpp"
#include "window/panel.hpp"

namespace {

class FirstPaint : public QObject {
public:
    FirstPaint(QWidget& window, zmk7::Port& port) : window_(window), port_(port) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == &window_ || window_.isAncestorOf(widget)) {
                seen_ = true;
                // The window and all its controls are painted in one pass; this runs once it is over.
                QTimer::singleShot(0, [this] { Report(); });
            }
        }
        return false;
    }

private:
    void Report() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("painted %lld %d\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    port_.PortOpen() ? 1 : 0);
        std::fflush(stdout);
        std::_Exit(0);
    }

    QWidget& window_;
    zmk7::Port& port_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("Usage: zmk7-bench-first-paint DEVICE\n", stderr);
        return 2;
    }
    const std::string device = argv[1];
    zmk7::ChooseEventLoop();
    int app_argc = 1;
    // The program reads its options on a console application before it makes the window's.
    { QCoreApplication console(app_argc, argv); }
    QApplication app(app_argc, argv);
    zmk7::KeepFormatsInTheCLocale();
    zmk7::QtSerialPort port(device);
    zmk7::ZMK7 window;
    zmk7::MessageBoxes prompts(&window);
    zmk7::QtEventLoop loop;
    zmk7::Panel panel(window, prompts, loop, port);
    window.SetEvents(&panel);
    FirstPaint first_paint(window, port);
    app.installEventFilter(&first_paint);
    window.Load();
    return QApplication::exec();
}
