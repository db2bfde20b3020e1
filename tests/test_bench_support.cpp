// SPDX-License-Identifier: GPL-3.0-or-later
// What the poll benchmark relies on outside bench/: the crate's record of each reply's end, and the
// window's waits, which keep one wake-up timer across a reply's moving deadline.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"
#include "sim/simulator.hpp"
#include "test_sim_support.hpp"
#include "test_window_support.hpp"

namespace {

using namespace std::chrono_literals;
using zmk7::sim::Simulator;
using zmk7::sim::SimulatorOptions;
using zmk7::sim::testing::PanelEnd;
using zmk7::sim::testing::SteadyClock;

struct ReplyLine {
    SteadyClock::time_point written;
    std::string reply;
};

std::vector<ReplyLine> ReadReplyRecord(const std::string& path) {
    std::vector<ReplyLine> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        long long seconds = 0;
        long long nanoseconds = 0;
        int used = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%lld.%9lld %n", &seconds, &nanoseconds, &used), 2) << line;
        EXPECT_EQ(line.find('.'), line.find(' ') - 10) << "nine digits of nanoseconds: " << line;
        lines.push_back({SteadyClock::time_point(std::chrono::nanoseconds(seconds * 1'000'000'000 + nanoseconds)),
                         line.substr(std::size_t(used))});
    }
    return lines;
}

class ReplyRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zmk7-reply-record-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/replies.txt";
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }
    std::string directory_;
    std::string path_;
};

TEST_F(ReplyRecord, TimesEachReplysLastCharacterBetweenItsDueTimeAndItsArrival) {
    SimulatorOptions options;
    options.reply_record_path = path_;
    options.turnaround = 3ms;
    Simulator crate(options);
    crate.Start();
    PanelEnd panel(crate.DevicePath());

    std::vector<SteadyClock::time_point> arrivals;
    for (const char* text : {"@00STATE", "@001READ"}) {
        panel.Send(zmk7::sim::testing::Frame(text));
        const std::string reply = panel.ReadReply();
        arrivals.push_back(SteadyClock::now());
        ASSERT_TRUE(zmk7::sim::testing::Verifies(reply)) << reply;
    }
    // Nothing comes back for a broadcast, so nothing is recorded for it.
    panel.Send("*SDOWN*\n");
    ASSERT_TRUE(crate.WaitForReceived(3, 5s));
    const std::vector<zmk7::sim::ReceivedFrame> frames = crate.Received();
    crate.Stop();

    const std::vector<ReplyLine> lines = ReadReplyRecord(path_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].reply, "#0007A\\r");
    EXPECT_EQ(lines[1].reply.substr(0, 5), "#00R1");
    const std::size_t reply_lengths[] = {7, 24};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto due = frames[i].time + options.turnaround + reply_lengths[i] * zmk7::sim::testing::kCharacter;
        // Written once due, and before the panel's end could have read it.
        EXPECT_GE(lines[i].written, due - 1ms) << i;
        EXPECT_LE(lines[i].written, arrivals[i]) << i;
    }
}

TEST_F(ReplyRecord, NoRecordIsKeptUnlessAsked) {
    Simulator crate;
    crate.Start();
    PanelEnd panel(crate.DevicePath());
    EXPECT_EQ(panel.Exchange("@00STATE"), "#0007A\r");
    crate.Stop();
    EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

class WindowWaits : public ::testing::Test {
protected:
    zmk7::test::WithApplication application;
    zmk7::ZMK7 window;
    zmk7::QtEventLoop loop;
};

// A reply's wait leaves the wake-up set for a far deadline; a nearer one after it must still be kept.
TEST_F(WindowWaits, ANearerDeadlineAfterAFarOneEndsOnTime) {
    window.SetTimerEnabled(false);
    bool woken = false;
    QTimer::singleShot(10ms, [&woken] { woken = true; });
    const auto started = loop.Now();
    while (!woken && loop.Now() - started < 20s) loop.WaitEvents(started + 30s);
    ASSERT_TRUE(woken);
    const auto near = loop.Now() + 50ms;
    while (loop.Now() < near) loop.WaitEvents(near);
    EXPECT_LT(loop.Now() - started, 10s) << "the near wait lasted until the far deadline's wake-up";
}

TEST_F(WindowWaits, AFarDeadlineAfterANearOneStillEndsByItself) {
    window.SetTimerEnabled(false);
    const auto near = loop.Now() + 20ms;
    while (loop.Now() < near) loop.WaitEvents(near);
    const auto far = loop.Now() + 200ms;
    int waits = 0;
    while (loop.Now() < far && waits < 1000) {
        loop.WaitEvents(far);
        ++waits;
    }
    EXPECT_GE(loop.Now(), far);
    // Sleeps, never spins: a handful of wake-ups, not one per turn of a loop.
    EXPECT_LT(waits, 50);
}

}  // namespace
