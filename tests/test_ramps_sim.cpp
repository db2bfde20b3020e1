// SPDX-License-Identifier: GPL-3.0-or-later
// A channel's ramp and its trip action carried out by the real line, window and serial adapter against the
// simulated crate over a pseudo-terminal: the crate keeps real time, so these run on the real clock.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "live_panel.hpp"
#include "ramp/channel_policy.hpp"

namespace zmk7::e2e {
namespace {

using Seconds = std::chrono::duration<double>;

// The window's Channel 1.
constexpr int kChannel = 0;

// What the line reported of the channel, stamped with the clock the line runs on.
class ChannelLog final : public EventSink {
public:
    struct Reading {
        Instant at;
        double volts = 0;
        bool on = false;
    };

    void Report(const Event& event) override {
        if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) {
            if (snapshot->update != CrateUpdate::Reading || snapshot->channel != kChannel) return;
            const std::optional<ChannelReading>& reading = snapshot->state.channels[kChannel].reading;
            if (reading && reading->voltage && reading->status)
                readings.push_back({event.monotonic, *reading->voltage, reading->status->on});
        } else if (const auto* ramp = std::get_if<event::RampChanged>(&event.body)) {
            ramps.push_back(*ramp);
        } else if (const auto* latched = std::get_if<event::TripLatched>(&event.body)) {
            latches.push_back(*latched);
        }
    }

    std::vector<Reading> readings;
    std::vector<event::RampChanged> ramps;
    std::vector<event::TripLatched> latches;
};

bool IsOn(const ChannelLog& log) { return !log.readings.empty() && log.readings.back().on; }

TEST(RampsOnTheSimulatedCrate, ARampTo300VAt20VoltsASecondArrivesIn15Seconds) {
    LiveOptions options;
    // The crate's own slew, well above the ramp's 20 V/s, lags each step by a tenth of a second at most.
    options.crate.ramp_volts_per_second = 50;
    // 300 V into 200 ohms draws 1.5 A, under the crate's 2 A limit.
    options.crate.load_ohms = 200;
    LivePanel live(options);
    ChannelLog log;
    live.events.Add(log);
    live.Crate().ChangeCrate([](sim::CrateState& crate) { crate.channels[kChannel].on = true; });
    live.Load();
    ramp::ChannelPolicy policy;
    policy.ramp_up = 20;
    live.panel.TheLine().SetPolicy(0, kChannel, policy);
    live.PressStart();
    ASSERT_TRUE(RunUntil([&] { return IsOn(log); })) << "the channel was never read on";

    live.window.Find(Entry::txtVset, kChannel)->setText(QStringLiteral("300"));
    const Instant commanded = live.loop.Now();
    live.Click(live.window.Find(Button::cmdVset, kChannel));
    const auto arrived = [&] { return !log.readings.empty() && log.readings.back().volts >= 299.5; };
    ASSERT_TRUE(RunUntil(arrived, 25s)) << "still at " << log.readings.back().volts << " V after 25 s";
    const double took = Seconds(log.readings.back().at - commanded).count();
    // A tick after the output got there, so that an overshoot would show.
    const std::size_t seen = log.readings.size();
    ASSERT_TRUE(RunUntil([&] { return log.readings.size() > seen; }));

    const auto first_at = [&](double volts) {
        return std::find_if(log.readings.begin(), log.readings.end(),
                            [volts](const ChannelLog::Reading& r) { return r.volts >= volts; })
            ->at;
    };
    const double climbed = 200.0 / Seconds(first_at(250.0) - first_at(50.0)).count();
    EXPECT_NEAR(took, 15.0, 1.5) << "300 V at 20 V/s, from the set-voltage command to the READ at 300.0 V; from 50 V "
                                 << "to 250 V the output climbed at " << climbed << " V/s";
    ASSERT_FALSE(log.ramps.empty());
    EXPECT_EQ(log.ramps.front().what, event::RampChange::Started);
    EXPECT_EQ(log.ramps.front().from_tenths, 0);
    EXPECT_EQ(log.ramps.front().target_tenths, 3000);
    EXPECT_EQ(log.ramps.back().what, event::RampChange::Reached);
    for (const ChannelLog::Reading& reading : log.readings)
        EXPECT_LE(reading.volts, 300.5) << "above the target at " << Seconds(reading.at - commanded).count() << " s";
    EXPECT_NEAR(log.readings.back().volts, 300.0, 0.5);
}

// The time each reply's last character went to the line, and the reply, as the crate records it.
struct RecordedReply {
    Instant at;
    std::string reply;
};

std::vector<RecordedReply> ReadReplyRecord(const std::string& path) {
    std::vector<RecordedReply> replies;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        long long seconds = 0;
        long long nanoseconds = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lld.%9lld %n", &seconds, &nanoseconds, &used) != 2) continue;
        const auto since_boot = std::chrono::nanoseconds(seconds * 1'000'000'000 + nanoseconds);
        replies.push_back({Instant(std::chrono::duration_cast<Duration>(since_boot)), line.substr(std::size_t(used))});
    }
    return replies;
}

// A READ reply's status byte, "#00R0 3000 2993 0150 21\r" as recorded; nothing for another reply.
std::optional<unsigned> ReadStatus(const std::string& reply, int channel) {
    if (reply.size() < 24 || reply.compare(3, 2, "R" + std::to_string(channel)) != 0) return std::nullopt;
    return static_cast<unsigned>(std::stoul(reply.substr(20, 2), nullptr, 16));
}

struct TripCase {
    const char* name;
    Fault fault;
    unsigned fault_bit;
    int volts_before;  // the channel's output, on, before the trip
    // What brings the fault on, once the channel has been read healthy.
    std::function<void(LivePanel&)> trip;
};

void PrintTo(const TripCase& row, std::ostream* out) { *out << row.name; }

class TripOnTheSimulatedCrate : public ::testing::TestWithParam<TripCase> {};

TEST_P(TripOnTheSimulatedCrate, TheChannelsOffGoesOutWithinOneTickOfTheReadShowingTheFault) {
    const TripCase& row = GetParam();
    QTemporaryDir directory;
    LiveOptions options;
    options.reply_record_path = directory.filePath(QStringLiteral("replies.txt")).toStdString();
    // Above 400 V the 200-ohm load draws more than the crate's 2 A: OverCurrent.
    options.crate.load_ohms = 200;
    options.crate.ramp_volts_per_second = 50;
    LivePanel live(options);
    ChannelLog log;
    live.events.Add(log);
    live.Crate().ChangeCrate([&](sim::CrateState& crate) {
        sim::ChannelState& channel = crate.channels[kChannel];
        channel.on = true;
        channel.set_tenths = row.volts_before * 10;
        channel.output_volts = row.volts_before;
    });
    live.Load();
    ramp::ChannelPolicy policy;
    policy.trip[static_cast<int>(row.fault)] = ramp::TripAction::Off;
    live.panel.TheLine().SetPolicy(0, kChannel, policy);
    live.PressStart();
    // Healthy at its first readings: a fault already there when the panel first hears the channel is no trip.
    ASSERT_TRUE(RunUntil([&] { return log.readings.size() >= 2; }));
    ASSERT_TRUE(IsOn(log));

    row.trip(live);
    const std::string off = AddressedOnLine("@00" + std::to_string(kChannel) + "OFF ");
    const auto off_sent = [&] {
        const std::vector<std::string> frames = live.Frames();
        return std::find(frames.begin(), frames.end(), off) != frames.end();
    };
    ASSERT_TRUE(RunUntil(off_sent, 15s)) << "no OFF of the channel";
    // Another two ticks: the action is taken once.
    const std::size_t seen = log.readings.size();
    ASSERT_TRUE(RunUntil([&] { return log.readings.size() >= seen + 2; }));

    std::optional<Instant> fault_read;
    for (const RecordedReply& reply : ReadReplyRecord(options.reply_record_path)) {
        const std::optional<unsigned> status = ReadStatus(reply.reply, kChannel);
        if (status && (*status & row.fault_bit) != 0) {
            fault_read = reply.at;
            break;
        }
    }
    ASSERT_TRUE(fault_read.has_value()) << "no READ reply showed the fault";
    std::vector<Instant> off_at;
    std::vector<Instant> state_at;  // each tick begins with the crate's STATE
    for (const sim::ReceivedFrame& frame : live.Crate().Received()) {
        if (frame.bytes == off) off_at.push_back(frame.time);
        if (frame.bytes == AddressedOnLine("@00STATE")) state_at.push_back(frame.time);
    }
    ASSERT_EQ(off_at.size(), 1u) << "the trip's OFF, once";
    ASSERT_GE(state_at.size(), 3u);
    std::vector<Duration> spans;
    for (std::size_t i = 1; i < state_at.size(); ++i) spans.push_back(state_at[i] - state_at[i - 1]);
    std::nth_element(spans.begin(), spans.begin() + long(spans.size() / 2), spans.end());
    const Duration tick = spans[spans.size() / 2];
    EXPECT_GT(off_at[0], *fault_read);
    EXPECT_LE(off_at[0] - *fault_read, tick)
        << "the OFF " << Seconds(off_at[0] - *fault_read).count() << " s after the READ showing the fault, a tick "
        << Seconds(tick).count() << " s";
    ASSERT_EQ(log.latches.size(), 1u);
    EXPECT_EQ(log.latches[0].fault, row.fault);
    EXPECT_EQ(log.latches[0].action, "off");
    EXPECT_FALSE(live.Crate().Crate().channels[kChannel].on);
}

INSTANTIATE_TEST_SUITE_P(Faults, TripOnTheSimulatedCrate,
                         ::testing::Values(
                             // A set-point past 400 V in one SET: the output climbs through it at the crate's 50 V/s.
                             TripCase{"OverCurrentPast400V", Fault::OverCurrent, sim::kChannelOverCurrent, 380,
                                      [](LivePanel& live) {
                                          live.window.Find(Entry::txtVset, kChannel)->setText(QStringLiteral("450"));
                                          live.Click(live.window.Find(Button::cmdVset, kChannel));
                                      }},
                             TripCase{"FuseBlown", Fault::Fuse, sim::kChannelFuse, 300,
                                      [](LivePanel& live) {
                                          live.Control("channel " + std::to_string(kChannel + 1) + " fuse");
                                      }}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zmk7::e2e
