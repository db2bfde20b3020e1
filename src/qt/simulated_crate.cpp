// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/simulated_crate.hpp"

#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "qt/serial_port.hpp"

namespace zmk7 {

namespace {

Q_LOGGING_CATEGORY(lcSim, "zmk7.sim", QtInfoMsg)

// A control line is a few words; a longer one is no control and is dropped.
constexpr std::size_t kLongestControlLine = 4096;

double SecondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The user's own runtime directory where there is one: private to the user and emptied at logout.
QString DirectoryTemplate() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QFileInfo runtime_dir(QString::fromLocal8Bit(runtime));
    const QString base = !runtime.isEmpty() && runtime_dir.isDir() && runtime_dir.isWritable()
                             ? runtime_dir.absoluteFilePath()
                             : QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("zmk7-sim-XXXXXX"));
}

}  // namespace

SimulatedCrate::SimulatedCrate(const SimulatedCrateSettings& settings)
    : settings_(settings), directory_(DirectoryTemplate()) {
    if (!directory_.isValid())
        throw std::runtime_error("no private directory for the line: " + directory_.errorString().toStdString());
    link_path_ = QDir(directory_.path()).filePath(QStringLiteral("crate")).toStdString();

    sim::SimulatorOptions options;
    options.addresses = settings_.addresses;
    options.link_path = link_path_;
    options.record_path = settings_.record_path;
    options.crate.load_ohms = settings_.load_ohms;
    // The panel's crates start as at a bench ready for high voltage: the interlock loop closed.
    options.crate.interlock_closed = true;
    if (settings_.trace) {
        // Runs on the simulator's thread; Qt's logging may be used from any thread.
        options.on_line_open = [](const std::string& device) {
            qCInfo(lcSim, "%.6f simulated crate on %s", SecondsNow(), device.c_str());
        };
    }
    simulator_ = std::make_unique<sim::Simulator>(std::move(options));
    simulator_->Start();
}

SimulatedCrate::~SimulatedCrate() { Stop(); }

void SimulatedCrate::Stop() {
    // Only disabled: Stop may run from inside the notifier's own signal ("quit").
    if (controls_) controls_->setEnabled(false);
    if (simulator_) simulator_->Stop();
    directory_.remove();
}

void SimulatedCrate::ReadControls(int descriptor, std::function<void()> quit) {
    descriptor_ = descriptor;
    quit_ = std::move(quit);
    // A panel started in the background of a shell would be stopped by its first read of the terminal;
    // the read fails instead, and the reading ends.
    ::signal(SIGTTIN, SIG_IGN);
    controls_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(controls_.get(), &QSocketNotifier::activated, controls_.get(), [this] { ReadAvailable(); });
}

void SimulatedCrate::ReadAvailable() {
    char buffer[4096];
    // One read of what the notifier found waiting: it never blocks, whatever the descriptor is.
    const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        // The input has ended (or failed for good); the crate runs on as it was last set.
        controls_->setEnabled(false);
        if (!pending_.empty() && !overlong_) HandleLine(std::exchange(pending_, {}));
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
            const bool whole = !overlong_;
            overlong_ = false;
            std::string line = std::exchange(pending_, {});
            if (whole) HandleLine(line);
        } else if (pending_.size() < kLongestControlLine) {
            pending_ += c;
        } else {
            overlong_ = true;
        }
    }
}

void SimulatedCrate::HandleLine(const std::string& raw) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string error;
    const sim::ControlOutcome outcome = simulator_->Control(line, &error);
    if (settings_.trace) {
        const std::string visible = VisibleCharacters(line);
        if (outcome == sim::ControlOutcome::Refused)
            qCInfo(lcSim, "%.6f control \"%s\": error: %s", SecondsNow(), visible.c_str(), error.c_str());
        else
            qCInfo(lcSim, "%.6f control \"%s\": ok", SecondsNow(), visible.c_str());
    }
    if (outcome == sim::ControlOutcome::Quit && quit_) quit_();
}

}  // namespace zmk7
