// SPDX-License-Identifier: GPL-3.0-or-later
// A real exchange on a pseudo-terminal through the Qt serial adapter, waiting in the panel's own Qt event
// loop. A thread on the master end plays the crate.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crate/message.hpp"

#include "line/exchange.hpp"
#include "protocol/frame.hpp"
#include "qt/c_locale.hpp"
#include "qt/event_loop.hpp"
#include "qt/serial_port.hpp"
#include "sim/line_codec.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;

// Runs the real Link over QtSerialPort and QtEventLoop against a crate played on a
// pseudo-terminal. The test thread sends through the link while PtyCrate's own thread reads the
// master end, records each frame and writes back the pieces the test's callback returns.
// RecordingOperator takes the place of the user, keeping the echoed frame and the dialogs. Every
// test calls Open first, because it creates the Qt application, the crate, the port, the loop and
// the link in the order they depend on each other.
QCoreApplication& App() {
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_exchange_pty";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Must follow the application's construction: on Unix that constructor sets the process locale
    // from the environment. Being static, it runs once however many tests call App.
    static const bool c_formats = (KeepFormatsInTheCLocale(), true);
    (void)c_formats;
    return app;
}

std::string Reply(std::string_view payload) { return sim::Reply(1, payload); }

// The delay counts from the piece before, not from the frame: {50ms, a}, {300ms, b} puts b on the
// line about 350 ms after the frame was read.
struct Piece {
    Duration after;
    std::string text;
};

// The crate's end of the line. Answers each frame it reads with what `answer` returns for it.
class PtyCrate {
public:
    explicit PtyCrate(std::function<std::vector<Piece>(const std::string& frame)> answer) : answer_(std::move(answer)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        device_ = ::ptsname(master_);
        // Held open so that the master never reads EIO while the panel's end is closed.
        slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
        // Raw mode on the slave end stops the terminal layer from echoing characters back, turning
        // line feeds into CR LF, or holding input until a line is complete.
        termios raw{};
        if (slave_ >= 0 && ::tcgetattr(slave_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(slave_, TCSANOW, &raw);
        }
        // Started last, once the descriptors are set; the flag, mutexes and frame list declared
        // after thread_ are already built when the constructor's body runs.
        thread_ = std::thread([this] { Run(); });
    }
    ~PtyCrate() {
        // The thread must be joined before the descriptors it polls are closed. It sees the flag
        // within one 20 ms poll, or after finishing the answer it is sending.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    // The thread is started even when opening the slave failed, so both are checked; an earlier
    // failure leaves neither.
    bool Ready() const { return slave_ >= 0 && thread_.joinable(); }
    const std::string& Device() const { return device_; }

    void Send(const std::string& characters) {
        // Both the test's thread and Run write here. The lock keeps one call's characters
        // together, but not the several pieces of one answer.
        std::lock_guard lock(write_mutex_);
        std::size_t done = 0;
        while (done < characters.size()) {
            const ssize_t n = ::write(master_, characters.data() + done, characters.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::vector<std::string> Frames() const {
        std::lock_guard lock(frames_mutex_);
        return frames_;
    }

private:
    void Run() {
        // Outlives each read, since a frame may arrive split over reads or share one with the next
        // frame.
        std::string partial;
        while (!stop_) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                partial += buffer[i];
                if (buffer[i] != '\n') continue;
                {
                    // Recorded before it is answered, so a test that has received a reply finds
                    // its frame in Frames(). The lock ends before the callback and its sleeps, so
                    // Frames() is not held up by them.
                    std::lock_guard lock(frames_mutex_);
                    frames_.push_back(partial);
                }
                for (const Piece& piece : answer_(partial)) {
                    std::this_thread::sleep_for(piece.after);  // the crate's own pace on the line
                    Send(piece.text);
                }
                partial.clear();
            }
        }
    }

    std::function<std::vector<Piece>(const std::string&)> answer_;
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex write_mutex_;
    mutable std::mutex frames_mutex_;
    std::vector<std::string> frames_;
};

// The operator's side of the exchange, recorded: the echo box and the message boxes (answered Ignore).
class RecordingOperator : public Prompts, public LineEcho {
public:
    // Copied because the view need not outlive the call; only the latest frame is kept.
    void ShowFrame(std::string_view frame) override { text1 = std::string(frame); }
    MessageChoice MessageBox(const Message& text, std::string_view, MessageButtons) override {
        messages.push_back(SourceText(text));
        return MessageChoice::Ignore;
    }

    std::string text1;
    std::vector<std::string> messages;
};

class PtyExchange : public ::testing::Test {
protected:
    void Open(std::function<std::vector<Piece>(const std::string&)> answer) {
        App();
        crate_ = std::make_unique<PtyCrate>(std::move(answer));
        ASSERT_TRUE(crate_->Ready()) << "no pseudo-terminal";
        port_ = std::make_unique<QtSerialPort>(crate_->Device());
        port_->SetSettings("4800,N,8,1");
        port_->SetInputLen(120);
        std::string reason;
        ASSERT_EQ(port_->OpenPort(reason), OpenError::None) << reason;
        loop_ = std::make_unique<QtEventLoop>([] { std::abort(); });
        // The one recorder serves as both the prompts and the echo.
        link_ = std::make_unique<Link>(*port_, *loop_, waiter_, waiter_);
    }

    // Turns the event loop until `done` holds; generous, so a slow machine never fails it.
    bool WaitUntil(const std::function<bool()>& done) {
        const Instant limit = Clock::now() + 10s;
        while (!done()) {
            if (Clock::now() > limit) return false;
            // Short turns, because a frame recorded on the crate's thread does not wake this loop;
            // the condition is looked at again at least about every 20 ms.
            loop_->WaitEvents(Clock::now() + 20ms);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the link goes before the port, loop and recorder
    // it was built on.
    std::unique_ptr<QtEventLoop> loop_;
    RecordingOperator waiter_;
    std::unique_ptr<PtyCrate> crate_;
    std::unique_ptr<QtSerialPort> port_;
    std::unique_ptr<Link> link_;
};

// The crate stays silent for any other frame, so a wrong checksum would fail here. A single
// recorded frame shows that the 300 ms gap inside the reply caused no repeat.
TEST_F(PtyExchange, ReplyInTwoPieces) {
    const std::string reply = Reply("C5");
    Open([&](const std::string& frame) -> std::vector<Piece> {
        if (frame != "@01STATE2\n") return {};
        return {{50ms, reply.substr(0, 4)}, {300ms, reply.substr(4)}};
    });
    EXPECT_EQ(link_->SendFrame("@01STATE"), "C5");
    EXPECT_EQ(crate_->Frames(), std::vector<std::string>{"@01STATE2\n"});
    EXPECT_EQ(waiter_.text1, "@01STATE2\n");
    EXPECT_TRUE(waiter_.messages.empty());
}

TEST_F(PtyExchange, WaitingCharactersAreDroppedBeforeTheFrame) {
    Open([](const std::string&) -> std::vector<Piece> { return {{50ms, Reply("NEW")}}; });
    crate_->Send(Reply("OLD"));
    // The old reply must have reached the port before SendFrame, or there would be nothing to drop
    // and the test would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return port_->InBufferCount() > 0; }));
    EXPECT_EQ(link_->SendFrame("@010READ"), "NEW");
    EXPECT_EQ(crate_->Frames().size(), 1u);
}

TEST_F(PtyExchange, SilentCrateGetsThreeFramesThenTheDialog) {
    Open([](const std::string&) -> std::vector<Piece> { return {}; });
    const Instant start = Clock::now();
    EXPECT_EQ(link_->SendFrame("@01STATE"), "");
    // Three unanswered frames in more than 6 s means an average wait of over 2 s each.
    EXPECT_GT(Clock::now() - start, 6s);
    EXPECT_EQ(waiter_.messages, std::vector<std::string>{"Deska neodpovídá !"});
    // The frames are recorded on the crate's thread, so the count may lag behind SendFrame's
    // return.
    ASSERT_TRUE(WaitUntil([&] { return crate_->Frames().size() >= 3; }));
    EXPECT_EQ(crate_->Frames(), std::vector<std::string>(3, "@01STATE2\n"));
}

TEST_F(PtyExchange, BroadcastGoesOutAndHolds) {
    // The answer comes after 10 ms, well inside the hold of over 1 s, so it has time to arrive
    // before the buffer is checked.
    Open([](const std::string&) -> std::vector<Piece> { return {{10ms, Reply("XX")}}; });
    const Instant start = Clock::now();
    link_->Broadcast("*SDOWN*");
    EXPECT_GT(Clock::now() - start, 1s);
    ASSERT_TRUE(WaitUntil([&] { return !crate_->Frames().empty(); }));
    EXPECT_EQ(crate_->Frames(), std::vector<std::string>{"*SDOWN*\n"});
    // The crate's stray answer is left on the line: nothing reads it.
    EXPECT_GT(port_->InBufferCount(), 0);
}

}  // namespace
}  // namespace zmk7
