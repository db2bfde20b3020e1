// SPDX-License-Identifier: GPL-3.0-or-later
// The trend's memory of the last day: extremes kept at a fixed cost, trips and offline spans marked,
// the readings logs read back into it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "fakes/fake_toolkit.hpp"
#include "record/journal.hpp"
#include "record/readings_log.hpp"
#include "record/retention.hpp"
#include "record/trend_model.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr WallMs kNow = 1'797'379'200'000;  // 2026-12-16T00:00:00Z
constexpr WallMs kSecond = 1000;

double Greatest(const std::vector<TrendPoint>& points) {
    double greatest = -1e300;
    for (const TrendPoint& p : points) greatest = std::max(greatest, p.value);
    return greatest;
}
double Least(const std::vector<TrendPoint>& points) {
    double least = 1e300;
    for (const TrendPoint& p : points) least = std::min(least, p.value);
    return least;
}

// The trend of crate `address`, which the test expects the model to hold; an empty one when it holds none.
const CrateTrend& TrendOf(const TrendModel& model, int address = 0) {
    static const CrateTrend kNone;
    const CrateTrend* trend = model.Crate(address);
    EXPECT_NE(trend, nullptr) << "no trend of crate " << address;
    return trend != nullptr ? *trend : kNone;
}

// A day of readouts at 12 a second, the panel's top rate, costs what an empty model costs; each span
// keeps a spike of one readout and draws no more points than it has buckets.
TEST(TrendModel, ADayAtTwelveReadoutsASecondKeepsItsCostAndItsExtremes) {
    CrateTrend model;
    const std::size_t empty = model.Footprint();
    const WallMs start = kNow - 24 * 3600 * kSecond;
    const WallMs spike = kNow - 5 * 60 * kSecond + 250;  // inside every span
    for (WallMs t = start; t < kNow; t += 250) {
        for (int channel = 0; channel < kChannels; ++channel) {
            const double volts = t == spike && channel == 1 ? 999.9 : 100.0 + double((t / kSecond) % 7);
            // A trip and its clearing every minute: more than the markers kept.
            const int status = (t / kSecond) % 60 == 0 ? 0x43 : 0x03;
            model.AddReadout(t + channel, channel, volts, volts - 0.5, 0.5, status);
        }
    }
    EXPECT_LE(model.Footprint(), empty + CrateTrend::kMarkersKept * (sizeof(TrendMarker) + 16));
    EXPECT_LT(model.Footprint(), 1'000'000u) << "the bound the documentation states";

    struct Expect {
        TrendSpan span;
        std::size_t most_points;
    };
    for (const Expect& e : {Expect{TrendSpan::TenMinutes, 2 * 300}, Expect{TrendSpan::OneHour, 2 * 600},
                            Expect{TrendSpan::OneDay, 2 * 720}}) {
        const std::vector<TrendPoint> vout = model.Series(e.span, 1, Quantity::Vout, kNow);
        EXPECT_LE(vout.size(), e.most_points);
        EXPECT_GE(vout.size(), e.most_points / 2);
        EXPECT_NEAR(Greatest(vout), 999.9, 1e-4) << "kept as a float";
        EXPECT_DOUBLE_EQ(Least(vout), 100.0);
        EXPECT_TRUE(std::is_sorted(vout.begin(), vout.end(),
                                   [](const TrendPoint& a, const TrendPoint& b) { return a.time < b.time; }));
        EXPECT_GE(vout.front().time, kNow - TrendModel::Length(e.span).count());
        EXPECT_DOUBLE_EQ(Greatest(model.Series(e.span, 0, Quantity::Vout, kNow)), 106.0);
        EXPECT_DOUBLE_EQ(Greatest(model.Series(e.span, 2, Quantity::Iout, kNow)), 0.5);
    }
    EXPECT_EQ(model.Markers(start).size(), CrateTrend::kMarkersKept);
}

// A trend fed by a real panel's ticks on the fake line, Start down, channel 1 the only one ready.
struct PolledTrend {
    PolledTrend() {
        stream.Add(model);
        panel.Form_Load();
        rig.toolkit.start = 1;
        rig.payloads["@00STATE"] = "04";
    }
    test::CrateRig rig;
    EventStream stream{rig.toolkit};
    TrendModel model;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
};

// Trips from a real panel's ticks: a new fault bit marks, a fault that stays does not; offline ticks
// close together are one span.
TEST(TrendModel, MarksTripsAndDialogsAndShadesOfflineSpansFromThePanelsEvents) {
    PolledTrend polled;
    auto& [rig, stream, model, panel] = polled;
    rig.payloads["@000READ"] = "R01500 1490 0075 03";
    panel.Timer1_Timer();
    rig.payloads["@000READ"] = "R00000 0000 0000 43";
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    rig.payloads["@000READ"] = "R00000 0000 0000 4B";
    panel.Timer1_Timer();
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    panel.Timer1_Timer();

    const WallMs from = ToWallMs(test::FakeToolkit::kWallStart) - 1;
    std::vector<std::string> marks;
    for (const TrendMarker& m : TrendOf(model).Markers(from))
        marks.push_back((m.kind == TrendMarker::Kind::Trip ? "trip " : "dialog ") + std::to_string(m.channel) + " " +
                        m.text);
    EXPECT_EQ(marks, (std::vector<std::string>{"trip 0 Fuse", "trip 0 Fuse, PFC-fail", "dialog -1 @00STATE1"}));
    // Channels 2 and 3 offline on each of the four ticks that polled, a fraction of a second apart.
    ASSERT_EQ(TrendOf(model).Offline(1, from).size(), 1u);
    EXPECT_LT(TrendOf(model).Offline(1, from).front().begin, TrendOf(model).Offline(1, from).front().end);
    const WallMs now = ToWallMs(rig.toolkit.WallNow());
    EXPECT_DOUBLE_EQ(Greatest(TrendOf(model).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now)), 150.0);
    EXPECT_DOUBLE_EQ(Least(TrendOf(model).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now)), 0.0);
}

TEST(TrendModel, OfflineTicksFarApartAreSpansOfTheirOwn) {
    CrateTrend model;
    model.AddOffline(kNow, 2);
    model.AddOffline(kNow + 4 * kSecond, 2);
    model.AddOffline(kNow + 60 * kSecond, 2);
    const std::vector<TrendSpanOf> spans = model.Offline(2, 0);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].begin, kNow);
    EXPECT_EQ(spans[0].end, kNow + 4 * kSecond);
    EXPECT_EQ(spans[1].begin, kNow + 60 * kSecond);
}

// What the logs give at start comes before what the panel saw since; a bucket both hold is joined.
TEST(TrendModel, TheLogsHistoryJoinsWhatThePanelSawMeanwhile) {
    CrateTrend live;
    live.AddReadout(kNow, 0, 200.0, 199.0, 1.0, 0x43);
    CrateTrend history;
    history.AddReadout(kNow - 3600 * kSecond, 0, 50.0, 49.0, 0.25, 0x03);
    history.AddReadout(kNow - 1800 * kSecond, 0, 60.0, 59.0, 0.3, 0x43);
    history.AddReadout(kNow + 10, 0, 300.0, 299.0, 1.5, 0x43);  // the same second as the live one
    history.AddOffline(kNow - 1000 * kSecond, 1);
    live.TakeOlder(history);
    const std::vector<TrendPoint> day = live.Series(TrendSpan::OneDay, 0, Quantity::Vout, kNow + kSecond);
    EXPECT_DOUBLE_EQ(Least(day), 50.0);
    EXPECT_DOUBLE_EQ(Greatest(day), 300.0);
    const std::vector<TrendPoint> ten = live.Series(TrendSpan::TenMinutes, 0, Quantity::Vout, kNow + kSecond);
    ASSERT_EQ(ten.size(), 2u) << "one bucket, its least and its greatest";
    EXPECT_DOUBLE_EQ(ten[0].value, 200.0);
    EXPECT_DOUBLE_EQ(ten[1].value, 300.0);
    ASSERT_EQ(live.Markers(0).size(), 2u);
    EXPECT_EQ(live.Markers(0)[0].time, kNow - 1800 * kSecond);
    EXPECT_EQ(live.Offline(1, 0).size(), 1u);
}

// The operator turns to another crate on the line: each keeps its own history, the trip stays the first
// one's, and the logs' history of a crate joins that crate's alone.
TEST(TrendModel, AnotherCrateKeepsAHistoryOfItsOwnBesideTheFirstOnes) {
    PolledTrend polled;
    auto& [rig, stream, model, panel] = polled;
    rig.payloads["@000READ"] = "R05000 4990 0250 43";
    panel.Timer1_Timer();
    rig.toolkit.address = "5";
    rig.payloads["@05STATE"] = "04";
    rig.payloads["@050READ"] = "R01000 0990 0050 03";
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    const WallMs now = ToWallMs(rig.toolkit.WallNow());
    EXPECT_EQ(model.MainCrate(), 5);
    EXPECT_EQ(model.Addresses(), (std::vector<int>{0, 5}));
    EXPECT_DOUBLE_EQ(Greatest(TrendOf(model, 5).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now)), 100.0);
    EXPECT_DOUBLE_EQ(Greatest(TrendOf(model, 0).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now)), 500.0);
    EXPECT_TRUE(TrendOf(model, 5).Markers(0).empty()) << "the trip was the other crate's";
    EXPECT_EQ(TrendOf(model, 0).Markers(0).size(), 1u);

    TrendModel history;
    history.CrateOrNew(0)->AddReadout(now - 60 * kSecond, 0, 700.0, 699.0, 3.5, 0x03);
    model.TakeOlder(history);
    EXPECT_DOUBLE_EQ(Greatest(TrendOf(model, 5).Series(TrendSpan::OneHour, 0, Quantity::Vout, now)), 100.0);
    EXPECT_DOUBLE_EQ(Greatest(TrendOf(model, 0).Series(TrendSpan::OneHour, 0, Quantity::Vout, now)), 700.0);
}

// The snapshots of a crate as the line reports them: `shown` for the main crate, not for a watched one.
struct Snapshots {
    // A readout of channel 1 `at` seconds after the start, and the good reply it came in.
    void Readout(double at, int address, double volts, int status = 0x03, bool shown = true,
                 Duration stale_after = kStaleAfter) {
        CrateState state;
        state.address = address;
        state.status = CrateStatusOf(0x04);
        state.stale_after = stale_after;
        const Instant monotonic = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(at));
        state.last_reply = monotonic;
        state.channels[0].reading =
            ChannelReading{volts, volts - 0.5, volts / 200, volts * volts / 200, ChannelStatusOf(status)};
        model.Report(Event{monotonic, wall + std::chrono::milliseconds(std::int64_t(at * 1000)),
                           event::CrateSnapshot{CrateUpdate::Reading, 0, state, shown}});
    }
    WallMs Wall(double at) const { return ToWallMs(wall) + std::int64_t(at * 1000); }

    TrendModel model;
    Instant start{std::chrono::hours(1)};
    WallClock::time_point wall{std::chrono::milliseconds(kNow)};
};

// The main crate polled four times a second, a watched one once a second between, their snapshots
// interleaved on the one stream: two histories, each with its own values and trips and no silence.
TEST(TrendModel, InterleavedSnapshotsOfTwoCratesGiveTwoCleanHistories) {
    Snapshots feed;
    for (int tick = 0; tick < 4 * 120; ++tick) {
        feed.Readout(tick * 0.25, 0, 200.0 + tick % 3, 0x03, true);
        if (tick % 4 == 2) feed.Readout(tick * 0.25 + 0.1, 7, 50.0 - tick % 5, tick == 402 ? 0x43 : 0x03, false, 2s);
    }
    const WallMs now = feed.Wall(120);
    EXPECT_EQ(feed.model.Addresses(), (std::vector<int>{0, 7}));
    EXPECT_EQ(feed.model.MainCrate(), 0);
    const std::vector<TrendPoint> main = TrendOf(feed.model, 0).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now);
    const std::vector<TrendPoint> watched =
        TrendOf(feed.model, 7).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now);
    EXPECT_DOUBLE_EQ(Least(main), 200.0);
    EXPECT_DOUBLE_EQ(Greatest(main), 202.0);
    EXPECT_DOUBLE_EQ(Least(watched), 46.0);
    EXPECT_DOUBLE_EQ(Greatest(watched), 50.0);
    // Two minutes in 2 s buckets, every one of them filled: nothing was thrown away at a change of crate.
    EXPECT_GE(main.size(), 59u);
    EXPECT_GE(watched.size(), 59u);
    EXPECT_TRUE(TrendOf(feed.model, 0).Markers(0).empty());
    ASSERT_EQ(TrendOf(feed.model, 7).Markers(0).size(), 1u);
    EXPECT_EQ(TrendOf(feed.model, 7).Markers(0)[0].text, "Fuse");
    EXPECT_TRUE(TrendOf(feed.model, 0).Silences(0, now).empty());
    EXPECT_TRUE(TrendOf(feed.model, 7).Silences(0, now).empty());
}

// A pause between two good replies longer than the crate's stale_after is a silence: the line breaks
// across it; a shorter one, or one of a crate visited seldom, is none and the line runs on.
struct PauseCase {
    const char* name;
    double pause;  // seconds without a reply
    Duration stale_after;
    std::size_t silences;
    int pieces;  // of the 10 min line
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }
class Pauses : public ::testing::TestWithParam<PauseCase> {};

TEST_P(Pauses, BreakTheLineWhereTheCrateGaveNoReply) {
    const PauseCase& c = GetParam();
    Snapshots feed;
    double at = 0;
    for (; at < 60; at += 1) feed.Readout(at, 3, 100.0, 0x03, false, c.stale_after);
    at += c.pause - 1;
    for (const double end = at + 60; at < end; at += 1) feed.Readout(at, 3, 120.0, 0x03, false, c.stale_after);
    const WallMs now = feed.Wall(at);
    const CrateTrend& trend = TrendOf(feed.model, 3);
    const std::vector<TrendSpanOf> silences = trend.Silences(0, now);
    ASSERT_EQ(silences.size(), c.silences);
    if (c.silences == 1) {
        EXPECT_EQ(silences[0].begin, feed.Wall(59)) << "from the last good reply";
        EXPECT_EQ(silences[0].end, feed.Wall(59 + c.pause)) << "to the next";
    }
    const std::vector<TrendPoint> line = trend.Series(TrendSpan::TenMinutes, 0, Quantity::Vout, now);
    const int pieces =
        1 + int(std::count_if(line.begin(), line.end(), [](const TrendPoint& p) { return p.after_gap; }));
    EXPECT_EQ(pieces, c.pieces);
    // The break comes where the values after the pause begin.
    for (const TrendPoint& p : line)
        if (p.after_gap) EXPECT_DOUBLE_EQ(p.value, 120.0);
}

INSTANTIATE_TEST_SUITE_P(Replies, Pauses,
                         ::testing::Values(PauseCase{"ShorterThanStaleAfter", 1.5, 2s, 0, 1},
                                           PauseCase{"JustOverStaleAfter", 2.5, 2s, 1, 1},
                                           PauseCase{"HalfAMinute", 30, 2s, 1, 2},
                                           PauseCase{"HalfAMinuteOfACrateVisitedSeldom", 30, 60s, 0, 1},
                                           PauseCase{"TwoMinutesOfACrateVisitedSeldom", 120, 60s, 1, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

// A crate that has not answered since: its silence is open, from its last good reply to now, once that
// is older than its stale_after; an offline span of a channel breaks that channel's line too.
TEST(TrendModel, AnOpenSilenceRunsToNowAndAnOfflineSpanBreaksTheLine) {
    Snapshots feed;
    for (double at = 0; at < 30; at += 0.25) feed.Readout(at, 0, 150.0);
    EXPECT_TRUE(TrendOf(feed.model, 0).Silences(0, feed.Wall(31)).empty()) << "within stale_after";
    const std::vector<TrendSpanOf> open = TrendOf(feed.model, 0).Silences(0, feed.Wall(40));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].begin, feed.Wall(29.75));
    EXPECT_EQ(open[0].end, feed.Wall(40));

    CrateTrend trend;
    for (WallMs t = kNow; t < kNow + 60 * kSecond; t += 250) trend.AddReadout(t, 1, 100.0, 99.5, 0.5, 0x03);
    for (WallMs t = kNow + 60 * kSecond; t < kNow + 90 * kSecond; t += 250) trend.AddOffline(t, 1);
    for (WallMs t = kNow + 90 * kSecond; t < kNow + 120 * kSecond; t += 250)
        trend.AddReadout(t, 1, 90.0, 89.5, 0.45, 0x03);
    for (const Quantity q : {Quantity::Vout, Quantity::Vsense, Quantity::Iout}) {
        const std::vector<TrendPoint> line = trend.Series(TrendSpan::TenMinutes, 1, q, kNow + 120 * kSecond);
        EXPECT_EQ(std::count_if(line.begin(), line.end(), [](const TrendPoint& p) { return p.after_gap; }), 1);
    }
    const std::vector<TrendPoint> other = trend.Series(TrendSpan::TenMinutes, 0, Quantity::Vout, kNow + 120 * kSecond);
    EXPECT_TRUE(other.empty());
}

// Addresses are one byte: a crate beyond them is kept nowhere, and each crate held costs what one costs.
TEST(TrendModel, HoldsATrendForEachAddressAndNoneBeyond) {
    TrendModel model;
    EXPECT_EQ(model.CrateOrNew(-1), nullptr);
    EXPECT_EQ(model.CrateOrNew(kMaxCrateAddress + 1), nullptr);
    const std::size_t empty = model.Footprint();
    ASSERT_NE(model.CrateOrNew(kMaxCrateAddress), nullptr);
    const std::size_t one = model.Footprint() - empty;
    EXPECT_EQ(one, CrateTrend().Footprint());
    CrateState state;
    state.address = 300;
    state.channels[0].reading = ChannelReading{100.0, 99.5, 0.5, 50.0, ChannelStatusOf(0x03)};
    model.Report(Event{Instant{}, WallClock::time_point(std::chrono::milliseconds(kNow)),
                       event::CrateSnapshot{CrateUpdate::Reading, 0, state}});
    EXPECT_EQ(model.Addresses(), (std::vector<int>{kMaxCrateAddress}));
    EXPECT_EQ(model.MainCrate(), std::nullopt);
}

// Started with the crate silent (or before its first readout): the history is all there is.
TEST(TrendModel, AnEmptyLiveModelTakesEveryMarkAndSpanOfTheHistory) {
    CrateTrend live;
    CrateTrend history;
    history.AddReadout(kNow - 600 * kSecond, 0, 150.0, 149.5, 0.75, 0x03);
    history.AddReadout(kNow - 500 * kSecond, 0, 0.0, 0.0, 0.0, 0x43);
    history.AddOffline(kNow - 400 * kSecond, 2);
    live.TakeOlder(history);
    EXPECT_EQ(live.Markers(0).size(), 1u);
    EXPECT_EQ(live.Offline(2, 0).size(), 1u);
    EXPECT_DOUBLE_EQ(Greatest(live.Series(TrendSpan::OneHour, 0, Quantity::Vout, kNow)), 150.0);
}

// The wall clock set back two hours: what comes is drawn, not thrown away as older than the hour held.
TEST(TrendModel, AClockSetBackStartsTheTrendAgainFromTheNewTime) {
    test::FakeToolkit clock;
    TrendModel model;
    const auto readout = [&](WallMs time, double volts) {
        CrateState state;
        state.status = CrateStatusOf(0x04);
        state.channels[0].reading = ChannelReading{volts, volts, 0.5, volts * 0.5, ChannelStatusOf(0x03)};
        model.Report(Event{clock.Now(), WallClock::time_point(std::chrono::milliseconds(time)),
                           event::CrateSnapshot{CrateUpdate::Reading, 0, state}});
    };
    readout(kNow, 200.0);
    readout(kNow - 2 * 3600 * kSecond, 120.0);
    const std::vector<TrendPoint> ten =
        TrendOf(model).Series(TrendSpan::TenMinutes, 0, Quantity::Vout, kNow - 7190 * kSecond);
    ASSERT_EQ(ten.size(), 1u);
    EXPECT_DOUBLE_EQ(ten[0].value, 120.0);
}

struct StampCase {
    const char* name;
    const char* text;
    std::optional<WallMs> ms;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }
class Stamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(Stamps, ReadAsTheJournalAndTheLogWriteThem) { EXPECT_EQ(ParseTimestamp(GetParam().text), GetParam().ms); }

INSTANTIATE_TEST_SUITE_P(Texts, Stamps,
                         ::testing::Values(StampCase{"Utc", "1970-01-01T00:00:01.250+00:00", 1250},
                                           StampCase{"Prague", "2026-12-22T10:14:03.125+01:00", 1'797'930'843'125},
                                           StampCase{"StJohns", "2026-12-22T05:44:03.125-03:30", 1'797'930'843'125},
                                           StampCase{"NoMilliseconds", "2026-12-22T10:14:03+01:00", std::nullopt},
                                           StampCase{"NoOffset", "2026-12-22T10:14:03.125Z", std::nullopt},
                                           StampCase{"NoSuchDay", "2026-02-30T10:14:03.125+01:00", std::nullopt},
                                           StampCase{"Letters", "2026-12-22T1a:14:03.125+01:00", std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Csv, FieldsAreSplitAsRfc4180QuotesThem) {
    EXPECT_EQ(CsvFields("a,,\"b, c\",\"say \"\"hi\"\"\","),
              (std::vector<std::string>{"a", "", "b, c", "say \"hi\"", ""}));
}

// Yesterday's log compressed and today's plain, as they are the morning after: the rows of the last
// 24 hours come back, with offline rows, quoted status texts and lines that are not rows skipped.
struct DstCase {
    const char* name;
    const char* now;                // local, Europe/Prague
    std::vector<std::string> days;  // a row at noon of each, and one in the last hour
    std::size_t rows;
};
void PrintTo(const DstCase& c, std::ostream* os) { *os << c.name; }
class DaysAroundDst : public ::testing::TestWithParam<DstCase> {};

// The last 24 hours touch three dates after the day of 23 hours, one late on the day of 25: each date's
// log is read, and once.
TEST_P(DaysAroundDst, EachDateTheLastDayTouchesIsReadOnce) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-dst-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const std::optional<WallMs> now = ParseTimestamp(GetParam().now);
    ASSERT_TRUE(now);
    for (const std::string& day : GetParam().days) {
        std::ofstream log(directory + "/readings-" + day + ".csv");
        log << kReadingsHeader << "\n";
        const WallClock::time_point noon = WallClock::time_point(std::chrono::milliseconds(*now)) - 1h;
        for (const WallClock::time_point t : {noon, noon - 12h, noon - 22h}) {
            const std::string stamp = LocalTimestamp(t);
            if (stamp.rfind(day, 0) == 0) log << stamp << ",0,1,100,99.5,0.5,50,0x03,On / Aut. - ,1,0,0,0,0,,\n";
        }
    }
    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, WallClock::time_point(std::chrono::milliseconds(*now)), model), GetParam().rows);
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Days, DaysAroundDst,
    ::testing::Values(
        DstCase{"AfterTheShortDay", "2026-03-30T00:30:00.000+02:00", {"2026-03-28", "2026-03-29", "2026-03-30"}, 3},
        DstCase{"LateOnTheLongDay", "2026-10-25T23:30:00.000+01:00", {"2026-10-24", "2026-10-25"}, 3},
        DstCase{"AnOrdinaryDay", "2026-12-22T10:00:00.000+01:00", {"2026-12-21", "2026-12-22"}, 3}),
    [](const auto& row) { return std::string(row.param.name); });

// A day's rows in its log, in the "-1" file a foreign header made, and late rows beside the compressed
// day: all read; a file that begins with another header is not.
TEST(TrendModel, ReadsEveryFileOfADayAndNoneWithAForeignHeader) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-files-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const std::string header = std::string(kReadingsHeader) + "\n";
    const auto row = [](const char* time, double volts) {
        return std::string(time) + ",0,1," + PlainDecimal(volts) + ",1,0.5,1,0x03,On / Aut. - ,1,0,0,0,0,,\n";
    };
    std::ofstream(directory + "/readings-2026-12-21.csv") << header << row("2026-12-21T12:00:00.000+01:00", 110);
    ASSERT_EQ(CompressFile(directory + "/readings-2026-12-21.csv", directory + "/readings-2026-12-21.csv.gz",
                           kReadingsHeader),
              "");
    std::ofstream(directory + "/readings-2026-12-21.csv") << header << row("2026-12-21T23:59:59.900+01:00", 120);
    std::ofstream(directory + "/readings-2026-12-22.csv") << "time,vout\n" << row("2026-12-22T08:00:00.000+01:00", 999);
    std::ofstream(directory + "/readings-2026-12-22-1.csv") << header << row("2026-12-22T09:00:00.000+01:00", 130);
    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, test::FakeToolkit::kWallStart, model), 3u);
    const std::vector<TrendPoint> day =
        TrendOf(model).Series(TrendSpan::OneDay, 0, Quantity::Vout, ToWallMs(test::FakeToolkit::kWallStart));
    EXPECT_DOUBLE_EQ(Least(day), 110.0);
    EXPECT_DOUBLE_EQ(Greatest(day), 130.0);
    fs::remove_all(directory);
}

TEST(TrendModel, IsFilledFromYesterdaysCompressedLogAndTodaysPlainOne) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const WallClock::time_point now = test::FakeToolkit::kWallStart;  // 2026-12-22 10:14:03 local
    const std::string header = std::string(kReadingsHeader) + "\n";
    std::ofstream(directory + "/readings-2026-12-21.csv")
        << header
        << "2026-12-21T10:00:00.000+01:00,0,1,999.9,999,9.99,9989,0x03,On / Aut. - ,1,0,0,0,0,,\n"  // over 24 h ago
        << "2026-12-21T12:00:00.000+01:00,0,1,100,99.5,0.5,50,0x63,\"On / Aut. - Fuse, OverCurrent\",1,0,0,0,0,,\n"
        << "2026-12-21T12:00:00.250+01:00,0,2,,,,,,OFFLINE,1,0,0,0,0,,\n";
    ASSERT_EQ(CompressFile(directory + "/readings-2026-12-21.csv", directory + "/readings-2026-12-21.csv.gz",
                           kReadingsHeader),
              "");
    std::ofstream(directory + "/readings-2026-12-22.csv")
        << header << "2026-12-22T10:00:00.000+01:00,0,1,150,149.5,0.75,112.5,0x03,On / Aut. - ,1,0,0,0,0,,\n"
        << "not,a,row\n"
        << "2026-12-22T10:00:00.000+01:00,0,4,150,149.5,0.75,112.5,0x03,On / Aut. - ,1,0,0,0,0,,\n"
        << "2026-12-22T10:00:01.000+01:00,0,1,1";  // the partial line of a killed writer

    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, now, model), 3u);
    const std::vector<TrendPoint> day = TrendOf(model).Series(TrendSpan::OneDay, 0, Quantity::Vout, ToWallMs(now));
    EXPECT_DOUBLE_EQ(Greatest(day), 150.0);
    EXPECT_DOUBLE_EQ(Least(day), 100.0) << "a partial row is not a reading";
    ASSERT_EQ(TrendOf(model).Markers(0).size(), 1u);
    EXPECT_EQ(TrendOf(model).Markers(0)[0].text, "Fuse, OverCurrent");
    EXPECT_EQ(TrendOf(model).Offline(1, 0).size(), 1u);
    fs::remove_all(directory);
}

// Rows of two crates interleaved in the day's log: each crate's trend takes its own. A pause of more
// than a minute in a crate's rows (or of more than two of the log's period) is a silence, and so is the
// time from its last row to now; a row of a crate no address names is skipped.
TEST(TrendModel, TheLogsFillEachCratesTrendWithItsOwnRowsAndPauses) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-crates-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const WallClock::time_point now = test::FakeToolkit::kWallStart;  // 2026-12-22 10:14:03 local
    const WallClock::time_point nine = now - 74min - 3s;              // 09:00:00
    std::size_t rows = 0;
    {
        std::ofstream log(directory + "/readings-2026-12-22.csv");
        log << kReadingsHeader << "\n";
        const auto row = [&](WallClock::time_point t, int crate, double volts) {
            log << LocalTimestamp(t) << "," << crate << ",1," << PlainDecimal(volts) << "," << PlainDecimal(volts - 0.5)
                << ",0.5,50,0x03,On / Aut. - ,1,0,0,0,0,,\n";
            ++rows;
        };
        for (auto t = nine; t < now; t += 1s) {
            const bool quiet = t >= nine + 5min && t < nine + 10min;  // crate 0 silent for five minutes
            if (!quiet && (t < nine + 5min || (t - nine) % 90s == 0s)) row(t, 0, t < nine + 5min ? 100.0 : 110.0);
            if ((t - nine) % 30s == 0s && t <= nine + 1h) row(t, 5, 50.0);
        }
        log << LocalTimestamp(nine) << ",300,1,1,1,0.5,50,0x03,On / Aut. - ,1,0,0,0,0,,\n";
    }
    const WallMs to = ToWallMs(now);
    for (const std::chrono::seconds log_every : {0s, 60s}) {
        SCOPED_TRACE(log_every.count());
        TrendModel model;
        EXPECT_EQ(LoadReadings(directory, now, model, log_every), rows);
        EXPECT_EQ(model.Addresses(), (std::vector<int>{0, 5}));
        const std::vector<TrendPoint> zero = TrendOf(model, 0).Series(TrendSpan::OneDay, 0, Quantity::Vout, to);
        const std::vector<TrendPoint> five = TrendOf(model, 5).Series(TrendSpan::OneDay, 0, Quantity::Vout, to);
        EXPECT_DOUBLE_EQ(Least(zero), 100.0);
        EXPECT_DOUBLE_EQ(Greatest(zero), 110.0);
        EXPECT_DOUBLE_EQ(Least(five), 50.0);
        EXPECT_DOUBLE_EQ(Greatest(five), 50.0);

        // Crate 0: five minutes without a row, then a row each 90 s, which a log written each minute
        // explains.
        std::vector<std::pair<WallMs, WallMs>> silent;
        for (const TrendSpanOf& span : TrendOf(model, 0).Silences(0, to)) silent.emplace_back(span.begin, span.end);
        std::vector<std::pair<WallMs, WallMs>> expected{{ToWallMs(nine + 5min - 1s), ToWallMs(nine + 10min + 30s)}};
        if (log_every == 0s) {
            for (auto t = nine + 10min + 30s; t + 90s < now; t += 90s)
                expected.emplace_back(ToWallMs(t), ToWallMs(t + 90s));
        }
        EXPECT_EQ(silent, expected);
        // Crate 5: a row each 30 s until ten o'clock, none since.
        const std::vector<TrendSpanOf> five_silent = TrendOf(model, 5).Silences(0, to);
        ASSERT_EQ(five_silent.size(), 1u);
        EXPECT_EQ(five_silent[0].begin, ToWallMs(nine + 1h));
        EXPECT_EQ(five_silent[0].end, to);
    }
    fs::remove_all(directory);
}

// Rows the disk lost, as the journal tells, are shaded as lost and are no silence of the crate; a pause
// the journal does not explain is one.
TEST(TrendModel, RowsTheDiskLostAreNoSilenceOfTheCrate) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-lost-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const WallClock::time_point now = test::FakeToolkit::kWallStart;  // 2026-12-22 10:14:03 local
    const WallClock::time_point nine = now - 74min - 3s;
    {
        std::ofstream log(directory + "/readings-2026-12-22.csv");
        log << kReadingsHeader << "\n";
        for (auto t = nine; t < now; t += 10s) {
            const bool lost = t >= nine + 10min && t < nine + 13min;
            const bool silent = t >= nine + 20min && t < nine + 23min;
            if (!lost && !silent) log << LocalTimestamp(t) << ",0,1,100,99.5,0.5,50,0x03,On / Aut. - ,1,0,0,0,0,,\n";
        }
        std::ofstream(directory + "/journal-2026-12-22.log")
            << "2026-12-22T09:13:05.000+01:00 record 18 readings and 2 journal lines lost from 09:10:00 to 09:12:59\n";
    }
    TrendModel model;
    EXPECT_GT(LoadReadings(directory, now, model), 400u);
    const std::vector<TrendSpanOf> silent = TrendOf(model).Silences(0, ToWallMs(now));
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].begin, ToWallMs(nine + 20min - 10s));
    EXPECT_EQ(silent[0].end, ToWallMs(nine + 23min));
    const std::vector<TrendSpanOf> lost = TrendOf(model).Offline(0, 0);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].begin, ToWallMs(nine + 10min));
    fs::remove_all(directory);
}

// The program started again between two rows: nothing was asked of the crate in between, however short
// the pause; a pause as short while the program ran is none.
TEST(TrendModel, AStartOfTheProgramBetweenTwoRowsIsASilence) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-start-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const WallClock::time_point now = test::FakeToolkit::kWallStart;  // 2026-12-22 10:14:03 local
    const WallClock::time_point nine = now - 74min - 3s;
    {
        std::ofstream log(directory + "/readings-2026-12-22.csv");
        log << kReadingsHeader << "\n";
        for (auto t = nine; t < now; t += 1s) {
            const bool restarting = t >= nine + 10min && t < nine + 10min + 20s;
            const bool pausing = t >= nine + 30min && t < nine + 30min + 20s;
            if (!restarting && !pausing)
                log << LocalTimestamp(t) << ",2,1,100,99.5,0.5,50,0x03,On / Aut. - ,1,0,0,0,0,,\n";
        }
        std::ofstream(directory + "/journal-2026-12-22.log")
            << LocalTimestamp(nine + 10min + 15s)
            << " start zmk7 1.0 on /dev/ttyS0, record in /r, as op on host, remote commands: none\n";
    }
    TrendModel model;
    EXPECT_GT(LoadReadings(directory, now, model), 4000u);
    const std::vector<TrendSpanOf> silent = TrendOf(model, 2).Silences(0, ToWallMs(now));
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].begin, ToWallMs(nine + 10min - 1s));
    EXPECT_EQ(silent[0].end, ToWallMs(nine + 10min + 20s));
    fs::remove_all(directory);
}

// The logs read at start run up to the moment they were read; this run heard the crate first before
// that: the history's silence ends there, and its older ones stay as they were. Read before this run
// heard the crate: its silence runs from the last row they held to the first reply.
TEST(TrendModel, TheLogsSilenceEndsWhereThisRunHeardTheCrateFirst) {
    CrateTrend live;
    live.Answered(kNow, Instant{std::chrono::hours(1)}, kStaleAfter);
    live.AddReadout(kNow, 0, 100.0, 99.5, 0.5, 0x03);
    CrateTrend history;
    history.AddSilence(kNow - 7200 * kSecond, kNow - 3600 * kSecond);
    history.AddSilence(kNow - 600 * kSecond, kNow + 5 * kSecond);
    live.TakeOlder(history);
    const std::vector<TrendSpanOf> spans = live.Silences(0, kNow + kSecond);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].begin, kNow - 7200 * kSecond);
    EXPECT_EQ(spans[0].end, kNow - 3600 * kSecond);
    EXPECT_EQ(spans[1].begin, kNow - 600 * kSecond);
    EXPECT_EQ(spans[1].end, kNow);
    // The other way round: the logs read before this run heard the crate, whose first reply comes half a
    // minute after the last row they held.
    CrateTrend later;
    CrateTrend rows;
    rows.AddReadout(kNow - 30 * kSecond, 0, 100.0, 99.5, 0.5, 0x03);
    later.TakeOlder(rows);
    later.Answered(kNow, Instant{std::chrono::hours(1)}, kStaleAfter);
    const std::vector<TrendSpanOf> since = later.Silences(0, kNow + kSecond);
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0].begin, kNow - 30 * kSecond);
    EXPECT_EQ(since[0].end, kNow);
}

// The logs the panel's earlier versions wrote (status "43", no lamps; then status "0x43", the lamps after
// it) and today's (the names after the lamps): each row read by its file's own header, a row of another
// layout under it skipped, and the status byte read as hex in each, so that its fault marks the trip.
struct LayoutCase {
    const char* name;
    const char* header;
    const char* row;     // after the time stamp
    std::size_t taken;   // rows read: 0 or 1
    const char* marked;  // the trip marked; nullptr: none
    bool offline = false;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, EachFileIsReadByItsOwnHeader) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-layout-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    std::ofstream(directory + "/readings-2026-12-22.csv")
        << GetParam().header << "\n2026-12-22T10:00:00.000+01:00," << GetParam().row << "\n";
    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, test::FakeToolkit::kWallStart, model), GetParam().taken);
    if (GetParam().taken == 0) {
        EXPECT_EQ(model.Crate(0), nullptr) << "a row not read makes no trend";
        fs::remove_all(directory);
        return;
    }
    const std::vector<TrendMarker> marks = TrendOf(model).Markers(0);
    if (GetParam().marked == nullptr) {
        EXPECT_TRUE(marks.empty()) << marks.front().text;
    } else {
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].text, GetParam().marked);
        EXPECT_EQ(marks[0].channel, 0);
    }
    EXPECT_EQ(TrendOf(model).Offline(1, 0).size(), GetParam().offline ? 1u : 0u);
    const std::vector<TrendPoint> vout =
        TrendOf(model).Series(TrendSpan::OneHour, 0, Quantity::Vout, ToWallMs(test::FakeToolkit::kWallStart));
    EXPECT_EQ(vout.size(), GetParam().offline ? 0u : 1u);
    if (vout.size() == 1) {
        EXPECT_FLOAT_EQ(static_cast<float>(vout[0].value), 199.8f) << "kept as a float";
    }
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    ReadingsLogs, Layouts,
    ::testing::Values(
        LayoutCase{"Today", kReadingsHeader, "0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0,cathode,drift",
                   1, "Fuse"},
        LayoutCase{"TodayWithNamesQuoted", kReadingsHeader,
                   "0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0,\"a, \"\"b\"\"\",\"c,d\"", 1, "Fuse"},
        LayoutCase{"TodayOffline", kReadingsHeader, "0,2,,,,,,OFFLINE,1,0,0,0,0,,", 1, nullptr, true},
        LayoutCase{"TodayWithoutTheNames", kReadingsHeader, "0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0",
                   0, nullptr},
        LayoutCase{"TodayWithAStatusNotInHex", kReadingsHeader,
                   "0,1,199.8,199.2,1.5,299.7,43,On / Aut. - Fuse,1,0,0,0,0,,", 0, nullptr},
        LayoutCase{"BeforeTheNames", kReadingsHeaderWithoutNames,
                   "0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0", 1, "Fuse"},
        LayoutCase{"BeforeTheNamesOffline", kReadingsHeaderWithoutNames, "0,2,,,,,,OFFLINE,1,0,0,0,0", 1, nullptr,
                   true},
        LayoutCase{"BeforeTheNamesWithoutItsLamps", kReadingsHeaderWithoutNames,
                   "0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse", 0, nullptr},
        LayoutCase{"BeforeTheNamesWithNames", kReadingsHeaderWithoutNames,
                   "0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0,,", 0, nullptr},
        LayoutCase{"BeforeTheNamesWithAStatusNotInHex", kReadingsHeaderWithoutNames,
                   "0,1,199.8,199.2,1.5,299.7,43,On / Aut. - Fuse,1,0,0,0,0", 0, nullptr},
        LayoutCase{"EarlierVersion", kReadingsHeaderBefore, "0,1,199.8,199.2,1.5,299.7,43,On / Aut. - Fuse", 1, "Fuse"},
        LayoutCase{"EarlierVersionOffline", kReadingsHeaderBefore, "0,2,,,,,,OFFLINE", 1, nullptr, true},
        LayoutCase{"EarlierVersionWithLamps", kReadingsHeaderBefore,
                   "0,1,199.8,199.2,1.5,299.7,43,On / Aut. - Fuse,1,0,0,0,0", 0, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// The morning after the upgrade: yesterday's log of the earlier version, compressed, and today's of
// this one: the last 24 hours of both come back into one trend.
TEST(TrendModel, ReadsTheEarlierVersionsLogBesideTodaysOne) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-trend-upgrade-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    std::ofstream(directory + "/readings-2026-12-21.csv")
        << kReadingsHeaderBefore << "\n"
        << "2026-12-21T12:00:00.000+01:00,0,1,100,99.5,0.5,50,03,On / Aut. - \n"
        << "2026-12-21T12:00:01.000+01:00,0,1,0,0,0,0,43,On / Aut. - Fuse\n"
        << "2026-12-21T12:00:01.250+01:00,0,3,,,,,,OFFLINE\n";
    ASSERT_EQ(CompressFile(directory + "/readings-2026-12-21.csv", directory + "/readings-2026-12-21.csv.gz",
                           kReadingsHeaderBefore),
              "");
    std::ofstream(directory + "/readings-2026-12-22.csv")
        << kReadingsHeader << "\n"
        << "2026-12-22T09:00:00.000+01:00,0,1,150,149.5,0.75,112.5,0x03,On / Aut. - ,1,0,0,0,0,,\n"
        << "2026-12-22T09:00:01.000+01:00,0,1,0,0,0,0,0x63,\"On / Aut. - Fuse, OverCurrent\",1,0,0,0,0,,\n";
    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, test::FakeToolkit::kWallStart, model), 5u);
    const std::vector<TrendPoint> day =
        TrendOf(model).Series(TrendSpan::OneDay, 0, Quantity::Vout, ToWallMs(test::FakeToolkit::kWallStart));
    EXPECT_DOUBLE_EQ(Greatest(day), 150.0);
    EXPECT_DOUBLE_EQ(Least(day), 0.0);
    std::vector<std::string> marks;
    for (const TrendMarker& m : TrendOf(model).Markers(0)) marks.push_back(m.text);
    EXPECT_EQ(marks, (std::vector<std::string>{"Fuse", "Fuse, OverCurrent"}));
    EXPECT_EQ(TrendOf(model).Offline(2, 0).size(), 1u);
    fs::remove_all(directory);
}

}  // namespace
}  // namespace zmk7
