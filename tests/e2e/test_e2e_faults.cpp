// SPDX-License-Identifier: GPL-3.0-or-later
// Faults of the line and of the device, against the simulated crate over a real pseudo-terminal, each
// with what the operator is left with: the no-answer dialog or none, the displays kept or updated, and
// the exchange after it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <QSerialPort>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "live_panel.hpp"

namespace zmk7::e2e {
namespace {

// --- faults of the crate's replies ---

enum class Outcome {
    Accepted,    // the reply is taken: the displays follow the crate, no dialog
    Dialog,      // every try fails: after three sendings the dialog, the displays as they were
    OneTryLost,  // the fault costs one try; the next try is right, no dialog
};

struct FaultCase {
    std::string name;
    std::vector<std::string> fault;  // control words that bring the fault on
    Outcome outcome;
    std::vector<std::string> at_first_frame;  // control words once the crate has the first frame of the fault
    std::chrono::nanoseconds character_time = sim::kCharacterTime;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& row) { return out << row.name; }

const std::vector<std::string> kHealed = {"fault none", "pieces none", "terminator cr", "turnaround 5"};

std::vector<FaultCase> FaultCases() {
    using namespace std::chrono_literals;
    return {
        {"SilentCrate", {"fault silent"}, Outcome::Dialog, {}},
        {"BadChecksum", {"fault bad-checksum"}, Outcome::Dialog, {}},
        // Each gap is under 2 s, the whole reply takes more than 2 s.
        {"ReplyInPiecesGapsUnderTwoSeconds", {"pieces 1:1200,4:1200"}, Outcome::Accepted, {}},
        // The first try gives up 2 s after "#00"; the late rest fails the second try, whose own reply
        // then ends the third. A crate that answers 0.8 s after the frame keeps the replies apart.
        {"GapOverTwoSecondsOnce", {"turnaround 800", "pieces 3:2500"}, Outcome::OneTryLost, {"pieces none"}},
        {"TerminatorCrLf", {"terminator crlf"}, Outcome::Accepted, {}},
        {"TerminatorLf", {"terminator lf"}, Outcome::Accepted, {}},
        {"GarbageBeforeTheReply", {"fault garbage"}, Outcome::Dialog, {}},
        {"GarbageInsteadOfTheReply", {"fault garbage-only"}, Outcome::Dialog, {}},
        {"ReplyOfNoCharacters", {"fault short=0"}, Outcome::Dialog, {}},
        {"ReplyOfOneCharacter", {"fault short=1"}, Outcome::Dialog, {}},
        {"ReplyOfTwoCharacters", {"fault short=2"}, Outcome::Dialog, {}},
        {"ReplyOfThreeCharacters", {"fault short=3"}, Outcome::Dialog, {}},
        {"ReplyOfFourCharacters", {"fault short=4"}, Outcome::Dialog, {}},
        // At 4800 baud the 240-character bound ends each try in half a second.
        {"NoTerminatorEverFastLine", {"fault endless"}, Outcome::Dialog, {}},
        // At 50 ms a character the 10-second bound comes first (200 characters).
        {"NoTerminatorEverSlowLine", {"fault endless"}, Outcome::Dialog, {}, 50ms},
        // The line goes away while the reply is on it, and is back a second later.
        {"LineDroppedMidReply", {"pieces 3:1500"}, Outcome::OneTryLost, {"pieces none", "drop 1000"}},
    };
}

class ReplyFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReplyFault, LeavesThePanelRightAndTheNextExchangeCorrect) {
    const FaultCase& row = GetParam();
    LiveOptions options;
    options.character_time = row.character_time;
    LivePanel live(options);
    // No channel fitted: every tick is one STATE exchange.
    live.Crate().ChangeCrate([](sim::CrateState& crate) {
        for (sim::ChannelState& channel : crate.channels) channel.present = false;
    });
    ZMK7& w = live.window;
    Dialogs dialogs(live.Crate());
    std::size_t fault_from = 0;
    std::string text3_at_dialog;
    std::string bypass_at_dialog;
    dialogs.Then([&](QMessageBox& box) {
        text3_at_dialog = Shown(w.Find(Box::Text3));
        bypass_at_dialog = LampColour(w.Find(Lamp::LEDBypass));
        for (const std::string& control : kHealed) live.Control(control);
        // The operator reads the box first; what the faulty line still had on its way is in by then.
        QTimer::singleShot(300ms, &box, [&box] { Dialogs::Press(box, QMessageBox::Retry); });
    });
    live.Load();
    live.PressStart();
    ASSERT_TRUE(RunUntil([&] { return Shown(w.Find(Box::Text3)) == "00"; })) << "no poll before the fault";

    // Between two ticks: the crate changes and its replies go wrong from the next frame on.
    fault_from = live.FrameCount();
    live.Crate().ChangeCrate([](sim::CrateState& crate) { crate.bypass = true; });
    for (const std::string& control : row.fault) live.Control(control);
    std::unique_ptr<When> once;
    if (!row.at_first_frame.empty()) {
        once = std::make_unique<When>([&] { return live.FrameCount() > fault_from; },
                                      [&] {
                                          for (const std::string& control : row.at_first_frame) live.Control(control);
                                      });
    }

    // Whatever the fault, the crate's new state shows in the end, and the panel goes on polling.
    ASSERT_TRUE(RunUntil([&] { return Shown(w.Find(Box::Text3)) == "20"; }, 90s))
        << "the panel never got the crate's state";
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDBypass)), kYellow);
    const std::size_t later = live.FrameCount();
    ASSERT_TRUE(RunUntil([&] { return live.FrameCount() >= later + 3; }, 60s)) << "polling stopped";
    EXPECT_EQ(Shown(w.Find(Box::Text3)), "20");
    for (const std::string& frame : live.Frames()) EXPECT_EQ(frame, AddressedOnLine("@00STATE"));

    std::string boxes;
    for (const Dialogs::Seen& box : dialogs.SeenBoxes())
        boxes += "\"" + box.text + "\" after " + std::to_string(box.frames - fault_from) + " sendings; ";
    switch (row.outcome) {
    case Outcome::Accepted:
    case Outcome::OneTryLost: EXPECT_EQ(dialogs.Count(), 0u) << boxes; break;
    case Outcome::Dialog:
        ASSERT_EQ(dialogs.Count(), 1u) << boxes;
        EXPECT_EQ(dialogs.SeenBoxes()[0].text, "Deska neodpovídá !");
        EXPECT_EQ(dialogs.SeenBoxes()[0].frames - fault_from, 3u) << "sendings before the dialog";
        // Nothing of the bad replies reached the displays.
        EXPECT_EQ(text3_at_dialog, "00");
        EXPECT_EQ(bypass_at_dialog, kOlive);
        break;
    }
    if (row.outcome == Outcome::OneTryLost) {
        // The lost try's frame went out again.
        EXPECT_GE(live.FrameCount() - fault_from, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(E2eOnTheLine, ReplyFault, ::testing::ValuesIn(FaultCases()),
                         [](const auto& row) { return row.param.name; });

// --- a device that will not open at start-up ---

// The panel's own tries run as this user when the tests run as root: root opens any device whatever
// its mode and whoever holds it exclusively.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct StartupCase {
    std::string name;
    std::string remedy;  // the part of the start-up message that says what to do
    bool crate_at_start;
    bool unprivileged;  // whether the case needs a user without root's exemptions
    // What keeps the device from the panel, and what gives it back.
    std::function<void(LivePanel&)> block;
    std::function<void(LivePanel&)> release;
};

std::ostream& operator<<(std::ostream& out, const StartupCase& row) { return out << row.name; }

// The directory of the link is the test's own (mode 0700); another user must be able to pass through.
void OpenTheWayTo(LivePanel& live) {
    ::chmod(QFileInfo(QString::fromStdString(live.LinkPath())).path().toLocal8Bit().constData(), 0755);
}

std::vector<StartupCase> StartupCases() {
    static std::unique_ptr<QSerialPort> holder;
    static int exclusive = -1;
    return {
        {"DeviceMissing", "Zařízení neexistuje.", false, false, [](LivePanel&) {},
         [](LivePanel& live) { live.StartCrate(); }},
        // Another program that honours the lock files (as the panel itself does) holds the device, which
        // the panel reaches through a symlink; the lock names its holder.
        {"LockedByAnotherProgram", "Port používá jiný program (PID ", true, false,
         [](LivePanel& live) {
             holder = std::make_unique<QSerialPort>(QString::fromStdString(live.Crate().DevicePath()));
             if (!holder->open(QIODevice::ReadWrite)) std::fputs("the other program could not open the line\n", stderr);
         },
         [](LivePanel&) { holder.reset(); }},
        // Another program holds the line open for itself alone (TIOCEXCL), as terminal programs do.
        {"OpenExclusivelyByAnotherProgram", "Port používá jiný program.", true, true,
         [](LivePanel& live) {
             OpenTheWayTo(live);
             const std::string device = live.Crate().DevicePath();
             ::chmod(device.c_str(), 0666);
             exclusive = ::open(device.c_str(), O_RDWR | O_NOCTTY);
             if (exclusive < 0 || ::ioctl(exclusive, TIOCEXCL) != 0) std::perror("TIOCEXCL");
         },
         [](LivePanel&) {
             ::ioctl(exclusive, TIOCNXCL);
             ::close(exclusive);
         }},
        // The device's mode lets nobody in; its owner then opens it up.
        {"NoPermission", "Uživatel nemá k zařízení přístup.", true, true,
         [](LivePanel& live) {
             OpenTheWayTo(live);
             const std::string device = live.Crate().DevicePath();
             if (::geteuid() == 0 && ::chown(device.c_str(), kNobody, kNogroup) != 0) std::perror("chown");
             ::chmod(device.c_str(), 0);
         },
         [](LivePanel& live) { ::chmod(live.Crate().DevicePath().c_str(), 0600); }},
    };
}

bool DropRoot() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
}

// Runs in a child of the test, which may give up root; leaves with 0 when every check held.
[[noreturn]] void StartupScenario(const StartupCase& row) {
    int failures = 0;
    const auto check = [&failures](bool holds, const std::string& what) {
        if (holds) return;
        ++failures;
        std::fprintf(stderr, "failed: %s\n", what.c_str());
    };
    {
        LiveOptions options;
        options.crate_at_start = row.crate_at_start;
        LivePanel live(options);
        ZMK7& w = live.window;
        Dialogs dialogs(live.Crate());
        dialogs.Then([](QMessageBox& box) { Dialogs::Press(box, QMessageBox::Ok); });
        row.block(live);
        if (row.unprivileged && !DropRoot()) {
            std::perror("giving up root");
            std::_Exit(2);
        }
        live.Load();
        check(dialogs.Count() == 1, "one message at start-up");
        if (dialogs.Count() >= 1) {
            const Dialogs::Seen& box = dialogs.SeenBoxes().front();
            check(box.title == " Chyba sériového portu ", "title \"" + box.title + "\"");
            check(box.text.find(live.LinkPath()) != std::string::npos, "device named in \"" + box.text + "\"");
            check(box.text.find(row.remedy) != std::string::npos, "remedy in \"" + box.text + "\"");
        }
        check(live.FrameCount() == 0, "nothing sent at start-up");
        // The panel runs on, and finds the line once it is free.
        check(w.PollTimer()->isActive(), "the poll timer runs");
        row.release(live);
        live.PressStart();
        check(RunUntil([&] { return Shown(w.Find(Box::Text3)) == "07"; }, 60s),
              "polls answered once the line is free, Text3 \"" + Shown(w.Find(Box::Text3)) + "\"");
        check(dialogs.Count() == 1, "no message after the first");
    }
    std::fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 1);
}

class DeviceAtStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(DeviceAtStartup, IsReportedOnceAndThePanelFindsItWhenFree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartupScenario(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(E2eWillNotOpen, DeviceAtStartup, ::testing::ValuesIn(StartupCases()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace zmk7::e2e
