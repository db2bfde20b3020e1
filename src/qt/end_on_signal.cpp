// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/end_on_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <QSocketNotifier>

#include <utility>

namespace zmk7 {

namespace {

int signal_pipe[2] = {-1, -1};

// A handler may do little more than write(2): the event loop does the rest.
void NoteSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void EndOnSignals(std::function<void()> end) {
    if (signal_pipe[0] >= 0 || ::pipe(signal_pipe) != 0) return;
    for (int end_of_pipe : signal_pipe) {
        ::fcntl(end_of_pipe, F_SETFL, ::fcntl(end_of_pipe, F_GETFL) | O_NONBLOCK);
        ::fcntl(end_of_pipe, F_SETFD, FD_CLOEXEC);
    }
    // Lives as long as the program.
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [end = std::move(end)] {
        char drain[16];
        while (::read(signal_pipe[0], drain, sizeof drain) > 0) {}
        end();
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace zmk7
