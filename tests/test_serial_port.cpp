// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line through Qt Serial Port, on a pseudo-terminal: start-up's operations in order with
// nothing sent, characters that reach the line and come back at once, a line that goes away, and the
// operator's message for a device that is not there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSerialPort>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"
#include "qt/message_boxes.hpp"
#include "qt/serial_port.hpp"
#include "test_serial_port_pty.hpp"
#include "test_window_support.hpp"
#include "window/startup.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

// --- settings and trace text ---

struct SettingsCase {
    const char* name;
    const char* text;
    bool valid;
    LineSettings line;
};

class Settings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(Settings, ParseAsTheLineNeeds) {
    const std::optional<LineSettings> line = ParseSettings(GetParam().text);
    ASSERT_EQ(line.has_value(), GetParam().valid);
    if (!line) return;
    EXPECT_EQ(line->baud, GetParam().line.baud);
    EXPECT_EQ(line->parity, GetParam().line.parity);
    EXPECT_EQ(line->data_bits, GetParam().line.data_bits);
    EXPECT_EQ(line->stop_bits, GetParam().line.stop_bits);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Settings,
    ::testing::Values(SettingsCase{"Crate", "4800,N,8,1", true, {4800, Parity::None, 8, StopBits::One}},
                      SettingsCase{"EvenSevenTwo", "9600,e,7,2", true, {9600, Parity::Even, 7, StopBits::Two}},
                      SettingsCase{"OneAndAHalf", "1200,O,5,1.5", true, {1200, Parity::Odd, 5, StopBits::OneAndHalf}},
                      SettingsCase{"MarkAndSpace", "300,M,6,1", true, {300, Parity::Mark, 6, StopBits::One}},
                      SettingsCase{"NoBaud", ",N,8,1", false, {}}, SettingsCase{"ZeroBaud", "0,N,8,1", false, {}},
                      SettingsCase{"BadParity", "4800,X,8,1", false, {}},
                      SettingsCase{"NineBits", "4800,N,9,1", false, {}},
                      SettingsCase{"ThreeStops", "4800,N,8,3", false, {}},
                      SettingsCase{"TooFew", "4800,N,8", false, {}}, SettingsCase{"TooMany", "4800,N,8,1,1", false, {}},
                      SettingsCase{"Blank", "4800, N,8,1", false, {}}, SettingsCase{"Empty", "", false, {}}),
    [](const auto& row) { return std::string(row.param.name); });

struct VisibleCase {
    const char* name;
    std::string characters;
    const char* shown;
};

class Visible : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, ShowsControlCharactersAsEscapes) {
    EXPECT_EQ(VisibleCharacters(GetParam().characters), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Characters, Visible,
                         ::testing::Values(VisibleCase{"Frame", "@00STATE1\n", "@00STATE1\\n"},
                                           VisibleCase{"Reply", "#00FF?\r", "#00FF?\\r"},
                                           VisibleCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                                           VisibleCase{"HighByte", "\xB5\x7F", "\\xB5\\x7F"},
                                           VisibleCase{"Backslash", "a\\b\"", "a\\\\b\\\""},
                                           VisibleCase{"Tab", "\t", "\\t"}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- device choice ---

TEST(SerialDevice, PortNumberNamesTheSerialPortUnlessADeviceWasGiven) {
    QtSerialPort numbered;
    numbered.SetCommPort(1);
    EXPECT_EQ(numbered.DeviceName(), "/dev/ttyS0");
    numbered.SetCommPort(3);
    EXPECT_EQ(numbered.DeviceName(), "/dev/ttyS2");
    QtSerialPort given("/dev/ttyUSB0");
    given.SetCommPort(1);
    EXPECT_EQ(given.DeviceName(), "/dev/ttyUSB0");
}

// --- on a pseudo-terminal ---

// Hands every operation to the real port and notes its name, as the fake port does.
struct RecordingPort : Port {
    explicit RecordingPort(Port& real) : inner(real) {}
    Port& inner;
    std::vector<std::string> ops;

    bool PortOpen() const override {
        const_cast<RecordingPort*>(this)->ops.emplace_back("PortOpen?");
        return inner.PortOpen();
    }
    void ClosePort() override {
        ops.emplace_back("ClosePort");
        inner.ClosePort();
    }
    void SetCommPort(int number) override {
        ops.push_back("CommPort=" + std::to_string(number));
        inner.SetCommPort(number);
    }
    void SetDevice(std::string_view device) override {
        ops.push_back("Device=" + std::string(device));
        inner.SetDevice(device);
    }
    void SetSettings(std::string_view settings) override {
        ops.push_back("Settings=" + std::string(settings));
        inner.SetSettings(settings);
    }
    void SetInputLen(int length) override {
        ops.push_back("InputLen=" + std::to_string(length));
        inner.SetInputLen(length);
    }
    OpenError OpenPort(std::string& reason) override {
        ops.emplace_back("OpenPort");
        return inner.OpenPort(reason);
    }
    void SetInputMode(int mode) override {
        ops.push_back("InputMode=" + std::to_string(mode));
        inner.SetInputMode(mode);
    }
    void Output(char character) override { inner.Output(character); }
    int InBufferCount() override { return inner.InBufferCount(); }
    std::string Input() override { return inner.Input(); }
    void DiscardInput() override { inner.DiscardInput(); }
    std::string DeviceName() const override { return inner.DeviceName(); }
};

class OnPty : public ::testing::Test {
protected:
    // Opens the port as start-up does and fails the test if it would not open.
    void Open() {
        port.SetSettings("4800,N,8,1");
        port.SetInputLen(120);
        std::string reason;
        ASSERT_EQ(port.OpenPort(reason), OpenError::None) << reason;
        ASSERT_TRUE(port.PortOpen());
    }

    // Asks the port, without turning the event loop, until `count` characters wait.
    int AwaitCount(int count) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        int waiting = port.InBufferCount();
        while (waiting < count && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
            waiting = port.InBufferCount();
        }
        return waiting;
    }

    WithApplication application;
    Pty pty;
    QtSerialPort port{pty.Slave()};
};

TEST_F(OnPty, StartupSetsThePortUpInOrderAndSendsNothing) {
    ZMK7 window;
    MessageBoxes prompts(&window);
    RecordingPort recording(port);
    MessageBoxAnswers answers([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    FormLoad(window, prompts, recording);

    EXPECT_EQ(recording.ops, (std::vector<std::string>{"PortOpen?", "CommPort=1", "Settings=4800,N,8,1", "InputLen=120",
                                                       "OpenPort", "InputMode=0"}));
    EXPECT_TRUE(port.PortOpen());
    EXPECT_TRUE(answers.texts.empty()) << answers.texts.front().toStdString();
    EXPECT_EQ(window.AddressBox()->count(), 16);
    EXPECT_EQ(window.AddressText(), "0");
    // Whatever start-up had sent would arrive before this mark.
    port.Output('#');
    EXPECT_EQ(pty.ReceiveThrough('#'), "#");
}

TEST_F(OnPty, StartupClosesAPortAlreadyOpenAndOpensItAgain) {
    Open();
    ZMK7 window;
    MessageBoxes prompts(&window);
    RecordingPort recording(port);
    FormLoad(window, prompts, recording);
    ASSERT_GE(recording.ops.size(), 2u);
    EXPECT_EQ(recording.ops[1], "ClosePort");
    EXPECT_TRUE(port.PortOpen());
    port.Output('#');
    EXPECT_EQ(pty.ReceiveThrough('#'), "#");
}

TEST_F(OnPty, CharactersReachTheLineWhileTheCallerHolds) {
    Open();
    for (const char c : std::string("@00STATE1\n")) port.Output(c);
    // No event loop turns here: the characters must already be on their way.
    EXPECT_EQ(pty.ReceiveThrough('\n'), "@00STATE1\n");
}

TEST_F(OnPty, ArrivingCharactersAreCountedAndReadWithoutTheEventLoop) {
    Open();
    pty.Send("#00FF?\r");
    EXPECT_EQ(AwaitCount(7), 7);
    EXPECT_EQ(port.Input(), "#00FF?\r");
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.Input(), "");
}

TEST_F(OnPty, OneReadTakesAtMostInputLenInTheOrderReceived) {
    Open();
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>('A' + i % 26);
    pty.Send(sent);
    std::string got;
    int reads = 0;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < give_up) {
        if (AwaitCount(1) == 0) continue;
        const std::string piece = port.Input();
        EXPECT_LE(piece.size(), 120u);
        got += piece;
        ++reads;
    }
    EXPECT_EQ(got, sent);
    EXPECT_GE(reads, 3);
}

TEST_F(OnPty, ReceivedBytesAreEightBitClean) {
    Open();
    const std::string all_bytes = [] {
        std::string bytes;
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
        return bytes;
    }();
    port.SetInputLen(0);
    pty.Send(all_bytes);
    std::string got;
    while (got.size() < all_bytes.size() && AwaitCount(1) > 0) got += port.Input();
    EXPECT_EQ(got, all_bytes);
}

TEST_F(OnPty, DiscardDropsWhatWaits) {
    Open();
    pty.Send("stale");
    ASSERT_EQ(AwaitCount(5), 5);
    port.DiscardInput();
    EXPECT_EQ(port.InBufferCount(), 0);
    pty.Send("new");
    ASSERT_EQ(AwaitCount(3), 3);
    EXPECT_EQ(port.Input(), "new");
}

TEST_F(OnPty, WaitWakesWhenACharacterArrives) {
    Open();
    QtEventLoop loop;
    std::thread crate([this] {
        std::this_thread::sleep_for(50ms);
        pty.Send("#");
    });
    const Instant deadline = loop.Now() + 60s;
    while (port.InBufferCount() == 0 && loop.Now() < deadline) loop.WaitEvents(deadline);
    crate.join();
    EXPECT_LT(loop.Now(), deadline);
    EXPECT_EQ(port.Input(), "#");
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A line that floods the port while nobody reads it (Start up, a dialog up): the port keeps the newest
// characters up to its bound and drops and counts the rest, and neither memory nor the sender is held up.
TEST_F(OnPty, AFloodWhileNobodyReadsKeepsTheNewestCharactersAndMemoryBounded) {
    Open();
    const long resident_before = ResidentKilobytes();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread flood([&] {
        // Each character is its position modulo 251, so that the ones kept can be told apart.
        std::string chunk(65536, '\0');
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        constexpr std::uint64_t kFlood = 256ull << 20;
        while (sent < kFlood && std::chrono::steady_clock::now() < give_up) {
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((sent + i) % 251);
            const std::size_t written = pty.SendSome(chunk);
            if (written == 0) std::this_thread::sleep_for(100us);
            sent += written;
        }
        done = true;
    });
    QtEventLoop loop;
    while (!done) loop.WaitEvents(loop.Now() + 10ms);
    flood.join();
    // Everything sent has come in once held and dropped add up to it.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (port.DroppedCharacters() + static_cast<std::uint64_t>(port.InBufferCount()) < sent &&
           std::chrono::steady_clock::now() < give_up)
        loop.WaitEvents(loop.Now() + 10ms);

    ASSERT_GT(sent, 4ull << 20) << "the flood was too slow to tell";
    EXPECT_EQ(port.InBufferCount(), static_cast<int>(kHeldInput));
    EXPECT_EQ(port.DroppedCharacters() + kHeldInput, sent);
    port.SetInputLen(0);
    const std::string kept = port.Input();
    ASSERT_EQ(kept.size(), kHeldInput);
    const std::uint64_t first_kept = sent - kHeldInput;
    for (std::size_t i = 0; i < kept.size(); i += 997)
        EXPECT_EQ(static_cast<unsigned char>(kept[i]), (first_kept + i) % 251) << "character " << i;
#if !defined(__SANITIZE_ADDRESS__)
    // The plain build's figure; under the sanitizers the same test checks behaviour only.
    EXPECT_LT(ResidentKilobytes() - resident_before, 16 * 1024)
        << "resident memory grew from " << resident_before << " kB after " << (sent >> 20) << " MiB";
#endif

    // The line still serves an exchange afterwards.
    pty.Send("#");
    EXPECT_EQ(AwaitCount(1), 1);
    EXPECT_EQ(port.Input(), "#");
}

TEST_F(OnPty, ASecondPanelOnTheSameLineFindsItBusyAndNamesTheFirst) {
    Open();
    QtSerialPort second(pty.Slave());
    std::string reason;
    EXPECT_EQ(second.OpenPort(reason), OpenError::Busy);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(second.PortOpen());
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    EXPECT_EQ(second.Holder(), "PID " + std::to_string(::getpid()) + ", " + name);
}

// A program that holds the line exclusively and takes no lock: Qt's reason is the C library's, whose errno
// lets the operator's message say it in the operator's language.
TEST_F(OnPty, ALineHeldExclusivelyWithoutALockKeepsTheSystemsErrno) {
    const int exclusive = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(exclusive, 0);
    ASSERT_EQ(::ioctl(exclusive, TIOCEXCL), 0);
    if (::geteuid() == 0) {
        ::close(exclusive);
        GTEST_SKIP() << "the superuser opens an exclusive line all the same";
    }
    std::string reason;
    EXPECT_EQ(port.OpenPort(reason), OpenError::Busy) << reason;
    EXPECT_EQ(port.SystemError(), EBUSY) << reason;
    // The line stays exclusive while any of its descriptors is open, the fixture's too.
    ::ioctl(exclusive, TIOCNXCL);
    ::close(exclusive);
    EXPECT_EQ(port.OpenPort(reason), OpenError::None) << reason;
    EXPECT_EQ(port.SystemError(), 0);
}

// Another program's lock, its PID as text: the port is busy, and who holds it is named until it opens.
TEST_F(OnPty, ALockHeldByAnotherProgramNamesItsPidAndName) {
    std::string reason;
    {
        const HeldLock lock(pty.Slave());
        EXPECT_EQ(port.OpenPort(reason), OpenError::Busy) << reason;
        EXPECT_FALSE(port.PortOpen());
        EXPECT_EQ(port.Holder(), "PID " + std::to_string(lock.Pid()) + ", sleep");
    }
    EXPECT_EQ(port.OpenPort(reason), OpenError::None) << reason;
    EXPECT_EQ(port.Holder(), "");
}

// A lock whose process has ended keeps nobody off the line.
TEST_F(OnPty, ALockLeftByAProgramThatEndedIsStale) {
    HeldLock lock(pty.Slave());
    lock.Die();
    std::string reason;
    EXPECT_EQ(port.OpenPort(reason), OpenError::None) << reason;
    EXPECT_EQ(port.Holder(), "");
}

// A symlink to the device (as /dev/serial/by-id/... are) takes the device's own lock.
TEST_F(OnPty, ASecondPanelThroughASymlinkFindsItBusyToo) {
    Open();
    char directory[] = "/tmp/zmk7-test-link-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string link = std::string(directory) + "/by-id";
    ASSERT_EQ(::symlink(pty.Slave().c_str(), link.c_str()), 0);
    QtSerialPort second(link);
    std::string reason;
    EXPECT_EQ(second.OpenPort(reason), OpenError::Busy);
    EXPECT_FALSE(second.PortOpen());
    ::unlink(link.c_str());
    ::rmdir(directory);
}

TEST_F(OnPty, ALineThatGoesAwayClosesThePortAndCanBeOpenedAgainLater) {
    Open();
    pty.CloseMaster();
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (port.PortOpen() && std::chrono::steady_clock::now() < give_up) {
        port.InBufferCount();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(port.PortOpen());
    port.Output('x');  // a closed port swallows it
    EXPECT_EQ(port.InBufferCount(), 0);
    // The device is gone; the next try says so, and a new line on a device opens as usual. A test beside
    // this one may have taken the freed pseudo-terminal's number meanwhile: then the device is there.
    std::string reason;
    const OpenError reopened = port.OpenPort(reason);
    if (::access(pty.Slave().c_str(), F_OK) != 0) {
        EXPECT_EQ(reopened, OpenError::NotFound) << reason;
    }
    port.ClosePort();
    Pty replacement;
    QtSerialPort again(replacement.Slave());
    EXPECT_EQ(again.OpenPort(reason), OpenError::None) << reason;
}

// Another device chosen: the one in use is closed, its lock with it, so that another program may take
// it; the frames go to the new one.
TEST_F(OnPty, AChangeOfPortReleasesTheOldDeviceAndSendsOnTheNew) {
    Open();
    Pty other;
    ZMK7 window;
    MessageBoxes prompts(&window);
    MessageBoxAnswers answers([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    ChangePort(prompts, port, other.Slave());
    EXPECT_TRUE(answers.texts.empty()) << answers.texts.front().toStdString();
    ASSERT_TRUE(port.PortOpen());
    EXPECT_EQ(port.DeviceName(), other.Slave());

    QtSerialPort next_owner(pty.Slave());
    std::string reason;
    EXPECT_EQ(next_owner.OpenPort(reason), OpenError::None) << "the old device is still held: " << reason;
    next_owner.ClosePort();
    for (const char c : std::string("@00STATE1\n")) port.Output(c);
    EXPECT_EQ(other.ReceiveThrough('\n'), "@00STATE1\n");
    port.ClosePort();
    EXPECT_EQ(pty.ReceiveThrough('\n', 100ms), "");
    // The port number no longer names the device once one was chosen.
    port.SetCommPort(1);
    EXPECT_EQ(port.DeviceName(), other.Slave());
}

TEST_F(OnPty, TraceShowsFramesAndReadsWithControlCharactersVisible) {
    static std::vector<std::string>* lines = nullptr;
    std::vector<std::string> captured;
    lines = &captured;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (lines != nullptr && std::strcmp(context.category, "zmk7.line") == 0)
                lines->push_back(message.toStdString());
        });
    EnableLineTrace();
    Open();
    for (const char c : std::string("@00READ1\n")) port.Output(c);
    pty.Send("#00X\r");
    AwaitCount(5);
    port.Input();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("zmk7.line.debug=false"));
    lines = nullptr;

    const auto has = [&](const std::string& part) {
        for (const std::string& line : captured)
            if (line.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("write \"@00READ1\\n\"")) << ::testing::PrintToString(captured);
    EXPECT_TRUE(has("read \"#00X\\r\"")) << ::testing::PrintToString(captured);
}

// --- a device that is not there ---

TEST(MissingDevice, StartupTellsTheOperatorWhichDeviceAndWhyAndCarriesOn) {
    TestApplication();
    ZMK7 window;
    MessageBoxes prompts(&window);
    QtSerialPort port("/dev/zmk7-test-no-such-line");
    MessageBoxAnswers answers([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    FormLoad(window, prompts, port);

    ASSERT_EQ(answers.texts.size(), 1u);
    const std::string text = answers.texts[0].toStdString();
    EXPECT_NE(text.find("/dev/zmk7-test-no-such-line"), std::string::npos) << text;
    // Qt's own reason, in Qt's language rather than the C library's.
    QSerialPort probe(QStringLiteral("/dev/zmk7-test-no-such-line"));
    ASSERT_FALSE(probe.open(QIODevice::ReadWrite));
    EXPECT_NE(text.find(probe.errorString().toStdString()), std::string::npos) << text;
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(window.AddressBox()->count(), 16);
    // The panel goes on: characters for a closed port go nowhere and nothing comes back.
    port.Output('x');
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.Input(), "");
}

}  // namespace
}  // namespace zmk7::test
