// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole panel on a live line: the real window ZMK7 (offscreen), its message boxes and event loop, the Panel, the Qt
// serial adapter on a symlink to a pseudo-terminal, and the simulated crate at the other end on its own thread.

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crate/event_stream.hpp"
#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"
#include "qt/message_boxes.hpp"
#include "qt/serial_port.hpp"
#include "sim/line_codec.hpp"
#include "sim/simulator.hpp"
#include "test_serial_port_pty.hpp"
#include "test_window_support.hpp"
#include "window/panel.hpp"

namespace zmk7::e2e {

using namespace std::chrono_literals;

// The frame the crate must see for a command text, from the line's oracle, apart from the panel's own code.
inline std::string AddressedOnLine(const std::string& text) { return sim::CommandFrame(text); }
inline std::string BroadcastOnLine(const std::string& text) { return text + "\n"; }

// Lamp colours as the window paints them, #RRGGBB.
inline constexpr const char* kRed = "#FF0000";
inline constexpr const char* kDarkRed = "#600000";
inline constexpr const char* kYellow = "#FFFF00";
inline constexpr const char* kOlive = "#808000";
inline constexpr const char* kGreen = "#00FF00";
inline constexpr const char* kDarkGreen = "#004000";

inline std::string LampColour(const LampShape* lamp) {
    return lamp->Fill().name(QColor::HexRgb).toUpper().toStdString();
}
inline std::string Shown(const QLineEdit* box) { return box->text().toStdString(); }
inline std::string Shown(const QComboBox* box) { return box->currentText().toStdString(); }

// A test that ends the program by surprise must not pass for it: the process would leave with 0.
[[noreturn]] inline void UnexpectedEnd() {
    std::fputs("the panel ended the program, which this test did not ask for\n", stderr);
    std::abort();
}

// Turns the event loop until `done` holds or `limit` has passed. Between ticks, since a tick runs its
// own waits; generous limits, so that a slow machine passes.
inline bool RunUntil(const std::function<bool()>& done, Duration limit = 30s) {
    const Instant give_up = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > give_up) return false;
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(10ms);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Turns the event loop for `span`, for the checks that something does not happen.
inline void RunFor(Duration span) {
    const Instant until = Clock::now() + span;
    RunUntil([until] { return Clock::now() >= until; }, span + 1s);
}

// Runs `action` once, as soon as `ready` holds, from inside whatever event loop is turning then (the
// panel's waits and modal boxes included).
class When {
public:
    When(std::function<bool()> ready, std::function<void()> action)
        : ready_(std::move(ready)), action_(std::move(action)) {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
            if (done_ || !ready_()) return;
            done_ = true;
            poll_.stop();
            action_();
        });
        poll_.start();
    }
    bool Done() const { return done_; }

private:
    std::function<bool()> ready_;
    std::function<void()> action_;
    QTimer poll_;
    bool done_ = false;
};

// The modal boxes of a scenario, answered in turn by the steps given; a box beyond the steps is
// answered with Ignore (or OK) and counts as unexpected.
class Dialogs {
public:
    struct Seen {
        std::string title;
        std::string text;
        std::size_t frames = 0;  // frames the crate had received when the box came up
    };
    using Step = std::function<void(QMessageBox&)>;

    explicit Dialogs(const sim::Simulator& crate)
        : crate_(crate), answers_([this](QMessageBox& box) { Answer(box); }) {}

    void Then(Step step) { steps_.push_back(std::move(step)); }
    const std::vector<Seen>& SeenBoxes() const { return seen_; }
    std::size_t Count() const { return seen_.size(); }
    int Unexpected() const { return unexpected_; }

    static void Press(QMessageBox& box, QMessageBox::StandardButton which) {
        QAbstractButton* button = box.button(which);
        if (button == nullptr) {
            std::fputs("the message box has no such button\n", stderr);
            std::abort();
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }

private:
    void Answer(QMessageBox& box) {
        // A step may take its time to answer; the box is still the one it is answering.
        if (answering_ == &box) return;
        answering_ = &box;
        seen_.push_back({box.windowTitle().toStdString(), box.text().toStdString(), crate_.ReceivedCount()});
        if (steps_.empty()) {
            ++unexpected_;
            Press(box, box.button(QMessageBox::Ignore) != nullptr ? QMessageBox::Ignore : QMessageBox::Ok);
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(box);
    }

    const sim::Simulator& crate_;
    std::deque<Step> steps_;
    QPointer<QMessageBox> answering_;
    std::vector<Seen> seen_;
    int unexpected_ = 0;
    test::MessageBoxAnswers answers_;
};

struct LiveOptions {
    int crate_address = 0;
    std::chrono::nanoseconds character_time = sim::kCharacterTime;
    std::string record_path;
    std::string reply_record_path;
    // The crate's output slew and load.
    sim::CrateSettings crate;
    // Whether the crate is on the line at start-up; without it the panel finds no device at first.
    bool crate_at_start = true;
    // Where the panel's port leads; the crate's symlink when empty.
    std::string device;
    QtEventLoop::Ender ender = UnexpectedEnd;
};

class LivePanel {
public:
    explicit LivePanel(LiveOptions options = {})
        : options_(std::move(options)),
          link_path_(QDir(directory_.path()).filePath(QStringLiteral("crate")).toStdString()),
          crate_(std::make_unique<sim::Simulator>(CrateOptions())),
          port(options_.device.empty() ? link_path_ : options_.device),
          // As the program's own end does: the port is closed, which removes its lock, then the test's end.
          loop([this] {
              port.ClosePort();
              if (options_.ender) options_.ender();
          }),
          events(loop),
          prompts(&window),
          panel(window, prompts, loop, port, &events) {
        window.SetEvents(&panel);
        if (options_.crate_at_start) StartCrate();
    }
    ~LivePanel() { window.SetEvents(nullptr); }

    sim::Simulator& Crate() { return *crate_; }
    const std::string& LinkPath() const { return link_path_; }
    // The crate comes onto the line (when it was not there at start-up).
    void StartCrate() {
        crate_->Start();
        ForgetStaleLock();
    }

    void Load() { window.Load(); }
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void PressStart() {
        if (!window.StartToggle()->isChecked()) Click(window.StartToggle());
    }

    std::vector<std::string> Frames() const {
        std::vector<std::string> frames;
        for (const sim::ReceivedFrame& frame : crate_->Received()) frames.push_back(frame.bytes);
        return frames;
    }
    std::size_t FrameCount() const { return crate_->ReceivedCount(); }
    void Control(const std::string& line) {
        std::string error;
        if (crate_->Control(line, &error) == sim::ControlOutcome::Refused) {
            std::fprintf(stderr, "control \"%s\" refused: %s\n", line.c_str(), error.c_str());
            std::abort();
        }
    }

private:
    // A fresh pseudo-terminal may carry the number of one whose owner died holding its lock (a test
    // ended on the spot); in the sticky lock directory a user other than that owner could never take it.
    void ForgetStaleLock() const {
        const std::string name = test::LockFileName(crate_->DevicePath());
        for (const char* directory : {"/var/lock/", "/run/lock/"}) ::unlink((directory + name).c_str());
    }

    sim::SimulatorOptions CrateOptions() const {
        sim::SimulatorOptions crate;
        crate.address = options_.crate_address;
        crate.link_path = link_path_;
        crate.record_path = options_.record_path;
        crate.reply_record_path = options_.reply_record_path;
        crate.crate = options_.crate;
        crate.character_time = options_.character_time;
        return crate;
    }

    test::WithApplication application_;
    LiveOptions options_;
    QTemporaryDir directory_;
    std::string link_path_;
    std::unique_ptr<sim::Simulator> crate_;

public:
    QtSerialPort port;
    ZMK7 window;
    QtEventLoop loop;
    // What happened, for the listeners a test adds.
    EventStream events;
    MessageBoxes prompts;
    Panel panel;
};

}  // namespace zmk7::e2e
