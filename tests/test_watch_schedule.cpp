// SPDX-License-Identifier: GPL-3.0-or-later
// Several crates on one line, on the fake clock with Timer1 running: the crate the address box names
// keeps its tick as before, the watched crates fill the line's spare time between ticks, one exchange at
// a time, and a silent or late one costs the line little and is never taken for another crate.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crate/access.hpp"
#include "crate/command.hpp"
#include "crate/event_stream.hpp"
#include "fakes/fake_port.hpp"
#include "fakes/fake_toolkit.hpp"
#include "line/line.hpp"
#include "sim/crate_model.hpp"
#include "sim/line_codec.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::FakePort;
using test::FakeToolkit;

constexpr Duration kCharacter = 2084us;  // 10 bits at 4800 baud
constexpr Duration kTurnaround = 5ms;

// Crates on the fake line: each answers the frames with its address after the frame's and the reply's
// time on the line and a turnaround, with its own lead, as the simulated crate would.
class CratesOnLine {
public:
    struct Crate {
        explicit Crate(Instant start) : model(sim::CrateSettings{}, start) {}
        sim::CrateModel model;
        bool silent = false;
        Duration late_by{};  // added to the reply's time: an answer after the watched time-out
        int frames = 0;
    };

    explicit CratesOnLine(FakeToolkit& toolkit, FakePort& port) : toolkit_(toolkit), port_(port) {
        port_.open = true;
        port_.on_frame = [this](const std::string& frame) { Answer(frame); };
    }

    Crate& Add(int address) { return crates_.try_emplace(address, toolkit_.Now()).first->second; }
    Crate& operator[](int address) { return crates_.at(address); }

private:
    void Answer(const std::string& frame) {
        const sim::ReceivedLine line = sim::ParseLine(frame.substr(0, frame.size() - 1));
        if (line.kind == sim::FrameKind::Broadcast) {
            for (auto& [address, crate] : crates_) crate.model.Broadcast(line.body, toolkit_.Now());
            return;
        }
        if (line.kind != sim::FrameKind::Addressed) return;
        const auto found = crates_.find(line.address);
        if (found == crates_.end()) return;
        Crate& crate = found->second;
        ++crate.frames;
        if (crate.silent) return;
        const std::string reply = sim::Reply(line.address, crate.model.Answer(line.body, toolkit_.Now()));
        const auto characters = static_cast<long>(frame.size() + reply.size());
        const Duration on_line = characters * kCharacter + kTurnaround;
        busy += on_line;
        port_.Deliver(reply, on_line + crate.late_by);
    }

public:
    Duration busy{};  // the frames and replies of the exchanges answered, with their turnarounds

private:
    FakeToolkit& toolkit_;
    FakePort& port_;
    std::map<int, Crate> crates_;
};

// The frames sent, each with the crate it named and when, and the crates' snapshots.
struct LineRecord : EventSink {
    struct Sent {
        Duration at;
        std::optional<int> crate;
        std::string frame;
    };
    void Report(const Event& event) override {
        if (const auto* sent = std::get_if<event::FrameSent>(&event.body)) {
            frames.push_back({event.monotonic - start, CrateOfText(sent->frame), sent->frame});
        } else if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) {
            snapshots.push_back(*snapshot);
        } else if (std::holds_alternative<event::NoAnswer>(event.body)) {
            ++dialogs;
        } else if (const auto* failed = std::get_if<event::TryFailed>(&event.body)) {
            if (const std::optional<int> crate = CrateOfText(failed->frame)) ++failed_to[*crate];
        } else if (const auto* refused = std::get_if<event::CommandRefused>(&event.body)) {
            refusals.push_back(refused->reason);
        }
    }
    // When each STATE of `crate` went out.
    std::vector<Duration> StatesOf(int crate) const {
        std::vector<Duration> at;
        for (const Sent& sent : frames)
            if (sent.crate == crate && sent.frame.find("STATE") != std::string::npos) at.push_back(sent.at);
        return at;
    }
    int FramesTo(int crate) const {
        return static_cast<int>(
            std::count_if(frames.begin(), frames.end(), [crate](const Sent& sent) { return sent.crate == crate; }));
    }
    Instant start;
    std::vector<Sent> frames;
    std::vector<event::CrateSnapshot> snapshots;
    std::vector<std::string> refusals;
    std::map<int, int> failed_to;  // failed tries, by the crate their frame named
    int dialogs = 0;
};

class WatchScheduleTest : public ::testing::Test {
protected:
    WatchScheduleTest() {
        record.start = toolkit.Now();
        stream.Add(record);
        toolkit.start = 1;
        for (int address : {0, 1, 2, 3}) crates.Add(address);
        panel.Form_Load();
        toolkit.RunTimer([this] { panel.Timer1_Timer(); }, kPollInterval);
    }

    void Watch(std::vector<int> watched) { panel.TheLine().SetWatched(std::move(watched)); }
    void RunFor(Duration span) { toolkit.RunUntil(toolkit.Now() + span); }

    // How late each of the main crate's ticks began after its timer was due (its last tick's end and
    // Timer1's interval).
    std::vector<Duration> TickDelays() const {
        std::vector<Duration> delays;
        const std::vector<Duration> states = record.StatesOf(0);
        for (const Duration state : states) {
            const auto enabled = std::upper_bound(toolkit.timer_enabled_at.begin(), toolkit.timer_enabled_at.end(),
                                                  state - std::chrono::microseconds(1));
            if (enabled == toolkit.timer_enabled_at.begin()) continue;
            delays.push_back(state - (*std::prev(enabled) + kPollInterval));
        }
        return delays;
    }

    FakeToolkit toolkit;
    FakePort port{toolkit};
    CratesOnLine crates{toolkit, port};
    LineRecord record;
    EventStream stream{toolkit};
    // A client may switch channels off, as a bridge's may.
    Panel panel{toolkit, toolkit, toolkit, port, &stream, Access(RemoteAccess::OffOnly)};
};

TEST_F(WatchScheduleTest, WatchedCratesFillTheGapsWhileTheMainTickKeepsItsTime) {
    RunFor(10s);
    const std::size_t alone = record.StatesOf(0).size();
    ASSERT_GT(alone, 10u);
    EXPECT_EQ(record.FramesTo(1), 0);
    const Duration alone_period = 10s / static_cast<long>(alone);

    record.frames.clear();
    Watch({1, 2, 3});
    const std::size_t enabled_before = toolkit.timer_enabled_at.size();
    const Duration busy_before = crates.busy;
    RunFor(10s);
    // The gaps are filled: a READ that would not fit leaves room for the next crate's STATE.
    EXPECT_GE(crates.busy - busy_before, 9700ms) << "the line was busy less than 97 % of the time";
    // The main crate: as many ticks within one watched exchange each, and each tick began no later than
    // one exchange after its timer was due.
    const std::vector<Duration> delays = TickDelays();
    ASSERT_FALSE(delays.empty());
    for (const Duration delay : delays) EXPECT_LE(delay, 90ms) << "a tick waited for more than one exchange";
    const Duration watched_period = 10s / static_cast<long>(record.StatesOf(0).size());
    EXPECT_LE(watched_period, alone_period * 115 / 100);
    EXPECT_GT(toolkit.timer_enabled_at.size(), enabled_before);
    // Every watched crate got whole polls, in turn.
    for (int crate : {1, 2, 3}) {
        EXPECT_GE(record.StatesOf(crate).size(), 3u) << "crate " << crate;
        const int polls = static_cast<int>(record.StatesOf(crate).size());
        EXPECT_LE(record.FramesTo(crate), 4 * polls) << "a STATE and three READs a poll";
        EXPECT_GT(record.FramesTo(crate), 4 * (polls - 1)) << "only the poll in flight at the end may be cut";
    }
}

TEST_F(WatchScheduleTest, TheMainCrateOnTheWatchListIsPolledOnlyByItsTick) {
    Watch({0, 1});
    RunFor(5s);
    const std::vector<Duration> states = record.StatesOf(0);
    ASSERT_GT(states.size(), 5u);
    // One STATE a tick: two of the main crate's never come closer than a tick's interval.
    for (std::size_t i = 1; i < states.size(); ++i) EXPECT_GE(states[i] - states[i - 1], kPollInterval);
    EXPECT_GT(record.FramesTo(1), 0);
}

TEST_F(WatchScheduleTest, WatchedSnapshotsAreNotShownAndKeepTheirOwnStaleness) {
    Watch({2});
    RunFor(5s);
    const auto watched = std::find_if(record.snapshots.rbegin(), record.snapshots.rend(),
                                      [](const event::CrateSnapshot& s) { return s.state.address == 2; });
    ASSERT_NE(watched, record.snapshots.rend());
    EXPECT_FALSE(watched->shown);
    EXPECT_GE(watched->state.stale_after, 2 * kPollInterval);
    EXPECT_LT(watched->state.stale_after, kStaleAfter) << "one watched crate refreshes faster than 1 s";
    for (const event::CrateSnapshot& s : record.snapshots) EXPECT_EQ(s.shown, s.state.address == 0);
    // The window shows the main crate only: its status box holds crate 0's status.
    EXPECT_EQ(toolkit.Text(Box::Text3), sim::HexByte(crates[0].model.StatusByte()));
}

TEST_F(WatchScheduleTest, ASilentWatchedCrateCostsOneShortTryAVisitThenOneEveryTenSeconds) {
    crates[1].silent = true;
    Watch({1, 2});
    RunFor(5s);
    EXPECT_EQ(record.dialogs, 0);
    EXPECT_TRUE(toolkit.messages.empty());
    EXPECT_EQ(crates[1].frames, 3) << "three visits of one try each, then it is no answer";
    const auto silence = std::find_if(
        record.snapshots.begin(), record.snapshots.end(),
        [](const event::CrateSnapshot& s) { return s.update == CrateUpdate::Silence && s.state.address == 1; });
    ASSERT_NE(silence, record.snapshots.end());
    EXPECT_TRUE(silence->state.silent);
    RunFor(30s);
    const std::vector<Duration> tries = record.StatesOf(1);
    ASSERT_GE(tries.size(), 5u);
    for (std::size_t i = 3; i < tries.size(); ++i) {
        EXPECT_GE(tries[i] - tries[i - 1], 10s) << "once every 10 s";
        EXPECT_LE(tries[i] - tries[i - 1], 11s);
    }
    EXPECT_GT(record.StatesOf(2).size(), 30u) << "the other watched crate is polled all along";

    crates[1].silent = false;
    RunFor(11s);
    EXPECT_GE(record.StatesOf(1).size(), 7u);
    const event::CrateSnapshot& last_silence = *std::find_if(
        record.snapshots.rbegin(), record.snapshots.rend(),
        [](const event::CrateSnapshot& s) { return s.update == CrateUpdate::Silence && s.state.address == 1; });
    EXPECT_FALSE(last_silence.state.silent) << "it answered again";
}

TEST_F(WatchScheduleTest, ALateWatchedAnswerIsNeverTakenForTheMainCrates) {
    // Crate 1 answers after its time-out, into what would be the main crate's exchange.
    crates[1].late_by = 320ms;
    crates[1].model.MutableState().bypass = true;
    Watch({1});
    RunFor(4s);
    EXPECT_GE(crates[1].frames, 3);
    EXPECT_EQ(record.dialogs, 0);
    const std::string main_status = sim::HexByte(crates[0].model.StatusByte());
    ASSERT_NE(main_status, sim::HexByte(crates[1].model.StatusByte()));
    for (const event::CrateSnapshot& s : record.snapshots) {
        if (s.update != CrateUpdate::Status) continue;
        EXPECT_EQ(s.state.address, 0) << "no good reply ever came from crate 1";
        EXPECT_EQ(s.state.status->payload, main_status);
    }
}

TEST_F(WatchScheduleTest, APressGoesOutAfterTheWatchedExchangeInFlight) {
    Watch({1, 2, 3});
    RunFor(2s);
    // Pressed while a watched READ is on the line: the channel's ON follows that exchange.
    std::optional<Duration> pressed;
    const std::size_t frames_before = record.frames.size();
    port.on_frame = [this, &pressed, previous = port.on_frame](const std::string& frame) {
        previous(frame);
        if (!pressed && frame.find("READ") != std::string::npos && CrateOfText(frame) != 0) {
            pressed = toolkit.Elapsed();
            toolkit.AfterWindow(1ms, [this] { panel.Click(Button::cmdOn, 0); });
        }
    };
    RunFor(1s);
    ASSERT_TRUE(pressed);
    const auto on = std::find_if(record.frames.begin() + static_cast<long>(frames_before), record.frames.end(),
                                 [](const LineRecord::Sent& s) { return s.frame.find("ON") != std::string::npos; });
    ASSERT_NE(on, record.frames.end());
    const auto read = std::find_if(record.frames.begin() + static_cast<long>(frames_before), record.frames.end(),
                                   [&](const LineRecord::Sent& s) { return s.at == *pressed; });
    ASSERT_NE(read, record.frames.end());
    EXPECT_EQ(on, read + 1) << "the ON is the next frame after the watched READ in flight";
    EXPECT_LE(on->at - *pressed, 100ms);
}

// ALL OFF pressed while a silent watched crate's try waits goes out at its time-out: a broadcast has no
// reply to keep apart from a late one, so it does not wait for the drain after it.
TEST_F(WatchScheduleTest, AllOffPressedWhileAWatchedTryWaitsGoesOutAtItsTimeOut) {
    crates[1].silent = true;
    Watch({1});
    std::optional<Duration> asked;
    port.on_frame = [this, &asked, previous = port.on_frame](const std::string& frame) {
        previous(frame);
        if (!asked && CrateOfText(frame) == 1) {
            asked = toolkit.Elapsed();
            toolkit.AfterWindow(1ms, [this] { panel.Click(Button::Command2, 0); });
        }
    };
    RunFor(2s);
    ASSERT_TRUE(asked);
    const auto all_off = std::find_if(record.frames.begin(), record.frames.end(),
                                      [](const LineRecord::Sent& s) { return s.frame == "*SDOWN*\n"; });
    ASSERT_NE(all_off, record.frames.end());
    EXPECT_LE(all_off->at - *asked, kWatchedReplyTimeout + 20ms) << "ALL OFF waited for the drain";
    for (int address : {0, 1}) EXPECT_TRUE(crates[address].model.State().shutdown) << address;
}

TEST_F(WatchScheduleTest, WithStartUpNothingIsSentAndAllOffReachesEveryCrate) {
    Watch({1, 2});
    toolkit.start = 0;
    RunFor(1s);
    record.frames.clear();
    RunFor(3s);
    EXPECT_TRUE(record.frames.empty());

    panel.Click(Button::Command2, 0);
    RunFor(1s);
    ASSERT_EQ(record.frames.size(), 1u);
    EXPECT_EQ(record.frames[0].frame, "*SDOWN*\n");
    for (int address : {0, 1, 2}) EXPECT_TRUE(crates[address].model.State().shutdown) << address;
}

TEST_F(WatchScheduleTest, OneSlowAnswerLeavesAWatchedCratePolledAtItsPace) {
    Watch({1});
    RunFor(2s);
    std::size_t before = record.StatesOf(1).size();
    RunFor(10s);
    const std::size_t usual = record.StatesOf(1).size() - before;
    ASSERT_GT(usual, 10u);
    // One STATE answered just inside the watched time-out, then the crate is as quick as ever.
    crates[1].late_by = 230ms;
    port.on_frame = [this, previous = port.on_frame](const std::string& frame) {
        previous(frame);
        if (CrateOfText(frame) == 1) crates[1].late_by = Duration::zero();
    };
    RunFor(2s);
    before = record.StatesOf(1).size();
    RunFor(10s);
    EXPECT_GE(record.StatesOf(1).size() - before, usual * 9 / 10) << "crate 1 is polled as often as before";
}

TEST_F(WatchScheduleTest, AWatchedCrateGoesStaleSoonAfterPollingStopsWhateverPausesCameBefore) {
    Watch({1});
    RunFor(5s);
    // A pause in polling is no refresh period: with Start up a minute, then down a few seconds...
    toolkit.start = 0;
    RunFor(60s);
    toolkit.start = 1;
    RunFor(4s);
    const auto last = [this] {
        return *std::find_if(record.snapshots.rbegin(), record.snapshots.rend(),
                             [](const event::CrateSnapshot& s) { return s.state.address == 1; });
    };
    ASSERT_FALSE(last().state.Stale(toolkit.Now()));
    // ...its values are stale within a few of its periods once Start is up again.
    toolkit.start = 0;
    RunFor(5s);
    const event::CrateSnapshot snapshot = last();
    EXPECT_LE(snapshot.state.stale_after, 3s);
    EXPECT_TRUE(snapshot.state.Stale(toolkit.Now()));
}

TEST_F(WatchScheduleTest, TheTimerHandlerReturnsBetweenTicksWhenEveryGapEndsLate) {
    // Every exchange with crate 1 ends after the timer is due; from 4 s on it answers at once again.
    crates[1].late_by = 230ms;
    toolkit.AtLine(4s, [this] { crates[1].late_by = Duration::zero(); });
    Watch({1});
    // A port chosen meanwhile is opened between two ticks, once the timer's handler has returned.
    toolkit.AtWindow(1s, [this] { panel.ChoosePort("/dev/fake1"); });
    std::string device_at_3s;
    toolkit.AtLine(3s, [this, &device_at_3s] { device_at_3s = port.device; });
    RunFor(6s);
    EXPECT_EQ(device_at_3s, "/dev/fake1");
    EXPECT_GT(crates[1].frames, 6) << "crate 1 was visited all along";
}

TEST_F(WatchScheduleTest, AWatchedChannelThatDoesNotAnswerLeavesTheOthersRead) {
    // Crate 1 answers its STATE and the READ of channels 2 and 3, never that of channel 1.
    port.on_frame = [previous = port.on_frame](const std::string& frame) {
        if (frame.starts_with("@010READ")) return;
        previous(frame);
    };
    Watch({1});
    RunFor(10s);
    std::map<int, int> readings;
    for (const event::CrateSnapshot& s : record.snapshots)
        if (s.state.address == 1 && s.update == CrateUpdate::Reading) ++readings[s.channel];
    EXPECT_EQ(readings[0], 0);
    EXPECT_GE(readings[1], 3) << "channel 2 is read";
    EXPECT_GE(readings[2], 3) << "channel 3 is read";
    EXPECT_EQ(record.dialogs, 0);
}

TEST_F(WatchScheduleTest, AClientsCommandsForASilentWatchedCrateDoNotHoldUpTheMainCrate) {
    crates[1].silent = true;
    Watch({1});
    RunFor(5s);
    record.frames.clear();
    // A client asks crate 1, "no answer", to switch channel 1 off, once a second.
    for (int second = 0; second < 10; ++second) {
        toolkit.AfterWindow(std::chrono::seconds(second), [this] {
            Command off;
            off.kind = CommandKind::ChannelOff;
            off.crate = 1;
            off.channel = 0;
            off.source = CommandSource::Remote;
            panel.TheLine().Submit(off);
        });
    }
    RunFor(12s);
    const std::vector<Duration> states = record.StatesOf(0);
    ASSERT_GT(states.size(), 2u);
    for (std::size_t i = 1; i < states.size(); ++i)
        EXPECT_LT(states[i] - states[i - 1], kStaleAfter) << "the main crate went stale at " << states[i - 1].count();
    // The client is told why.
    EXPECT_EQ(record.refusals, std::vector<std::string>(10, "cancelled: crate 1 did not answer"));
    EXPECT_EQ(record.FramesTo(1), 1) << "only its visit every 10 s";
}

TEST_F(WatchScheduleTest, ACrateWatchedNoMoreWhileItsExchangeIsOnTheLineIsReportedNoMore) {
    Watch({1});
    RunFor(2s);
    // The list is changed while crate 1's exchange waits for its reply.
    std::optional<std::size_t> snapshots_when_removed;
    port.on_frame = [this, &snapshots_when_removed, previous = port.on_frame](const std::string& frame) {
        previous(frame);
        if (snapshots_when_removed || CrateOfText(frame) != 1) return;
        toolkit.AfterWindow(1ms, [this, &snapshots_when_removed] {
            Watch({});
            snapshots_when_removed = record.snapshots.size();
        });
    };
    RunFor(3s);
    ASSERT_TRUE(snapshots_when_removed);
    for (std::size_t i = *snapshots_when_removed; i < record.snapshots.size(); ++i)
        EXPECT_NE(record.snapshots[i].state.address, 1) << "a listener would take crate 1 for watched again";
    EXPECT_GT(record.snapshots.size(), *snapshots_when_removed) << "the main crate is reported all along";
}

TEST_F(WatchScheduleTest, AVeryLateWatchedAnswerIsNeverTakenForAnotherCrates) {
    crates[1].model.MutableState().bypass = true;
    const std::string main_status = sim::HexByte(crates[0].model.StatusByte());
    ASSERT_NE(main_status, sim::HexByte(crates[1].model.StatusByte()));
    Watch({1, 2});
    for (const Duration late : {450ms, 540ms, 560ms, 580ms, 600ms, 650ms, 900ms, 1500ms}) {
        crates[1].late_by = late;
        RunFor(3s);
    }
    for (const event::CrateSnapshot& s : record.snapshots) {
        if (s.update != CrateUpdate::Status || s.state.address != 0) continue;
        EXPECT_EQ(s.state.status->payload, main_status) << "crate 1's answer taken for crate 0's";
    }
    // Nor does it spoil the other watched crate's exchange it comes into.
    EXPECT_EQ(record.failed_to[2], 0);
}

}  // namespace
}  // namespace zmk7
