// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window: the crate it shows and the box that chooses it, what it draws of the model, its
// spans, its broken lines and round time axis, and the banner of a silent crate.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "qt/trend_window.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

constexpr WallMs kSecond = 1000;

WallClock::time_point Wall(WallMs ms) { return WallClock::time_point(std::chrono::milliseconds(ms)); }

class TrendWindowTest : public ::testing::Test {
protected:
    TrendWindowTest() : window(model, latest, names, [this] { return now; }) {}

    // A good reply of a crate at `when` on the monotonic clock, as the line reports it: to the model and
    // to the latest states, as both listen to the stream.
    void Reply(int address, Instant when, bool shown = true, Duration stale_after = kStaleAfter) {
        CrateState state;
        state.address = address;
        state.last_reply = when;
        state.stale_after = stale_after;
        const Event event{when, WallClock::now(), event::CrateSnapshot{CrateUpdate::Reply, -1, state, shown}};
        model.Report(event);
        latest.Report(event);
    }

    WithApplication application;
    TrendModel model;
    LatestState latest;
    CrateNames names;
    Instant now{std::chrono::hours(1)};
    TrendWindow window;
};

TEST_F(TrendWindowTest, TheBannerShowsOnlyWhileNoGoodReplyHasComeForMoreThanTwoSeconds) {
    window.CheckStale();
    EXPECT_TRUE(window.StaleShown());
    EXPECT_TRUE(window.Banner().contains("yet")) << window.Banner().toStdString();
    Reply(0, now);
    now += 2s;
    window.CheckStale();
    EXPECT_FALSE(window.StaleShown());
    now += 1500ms;
    window.CheckStale();
    EXPECT_TRUE(window.StaleShown());
    EXPECT_TRUE(window.Banner().contains("crate 0 for 3 s")) << window.Banner().toStdString();
    Reply(0, now);
    window.CheckStale();
    EXPECT_FALSE(window.StaleShown());
}

// A watched crate is visited seldom and stale only after its own stale_after: the banner is of the crate
// shown, by that crate's clock.
TEST_F(TrendWindowTest, TheBannerIsOfTheCrateShownByItsOwnStaleAfter) {
    Reply(0, now, true);
    Reply(9, now, false, 20s);
    now += 5s;
    window.SetCrate(9);
    EXPECT_FALSE(window.StaleShown()) << window.Banner().toStdString();
    window.SetCrate(0);
    EXPECT_TRUE(window.StaleShown());
    EXPECT_TRUE(window.Banner().contains("crate 0 for 5 s")) << window.Banner().toStdString();
}

// Ten minutes of readings at four ticks a second, a trip and a dialog in the last minute, channel 3 offline
// for a minute: each span draws its points, its marks and its shade, and nothing of what is older; the
// voltages and the current each have an axis of their own, scaled to them.
TEST_F(TrendWindowTest, EachSpanDrawsItsPointsMarksAndOfflineShade) {
    CrateTrend& crate = *model.CrateOrNew(0);
    const WallMs end = ToWallMs(WallClock::now());
    for (WallMs t = end - 600 * kSecond; t < end; t += 250) {
        const int status = t < end - 30 * kSecond ? 0x03 : 0x43;
        crate.AddReadout(t, 0, 200.0, 199.0, 1.0, status);
        crate.AddReadout(t, 1, 100.0, 99.5, 0.5, 0x01);
        if (t > end - 120 * kSecond && t < end - 60 * kSecond) crate.AddOffline(t, 2);
    }
    crate.AddDialog(end - 20 * kSecond, "@00STATE1");
    crate.AddReadout(end - 7200 * kSecond, 0, 500.0, 500.0, 2.5, 0x03);  // two hours ago

    window.SetSpan(TrendSpan::TenMinutes);
    window.Redraw(WallClock::now());
    EXPECT_EQ(window.Crate(), 0);
    EXPECT_GE(window.PointsDrawn(0, Quantity::Vout), 298);
    EXPECT_LE(window.PointsDrawn(0, Quantity::Vout), 301);
    EXPECT_EQ(window.MarkersDrawn(0), 2) << "the trip and the dialog";
    EXPECT_EQ(window.MarkersDrawn(1), 1) << "the dialog only";
    EXPECT_EQ(window.OfflineSpansDrawn(2), 1);
    EXPECT_EQ(window.OfflineSpansDrawn(0), 0);
    EXPECT_EQ(window.PointsDrawn(2, Quantity::Vout), 0);
    EXPECT_DOUBLE_EQ(window.VoltsTop(0), 250.0);
    EXPECT_DOUBLE_EQ(window.AmperesTop(0), 1.2);
    EXPECT_DOUBLE_EQ(window.VoltsTop(1), 120.0);
    EXPECT_DOUBLE_EQ(window.AmperesTop(1), 0.6);

    window.findChild<QPushButton*>("span1")->click();
    EXPECT_EQ(window.Span(), TrendSpan::OneHour);
    EXPECT_GE(window.PointsDrawn(0, Quantity::Iout), 99);
    EXPECT_LE(window.PointsDrawn(0, Quantity::Iout), 101);

    window.findChild<QPushButton*>("span2")->click();
    EXPECT_EQ(window.Span(), TrendSpan::OneDay);
    // Ten minutes at one bucket each two minutes, and the reading of two hours ago: each bucket's least and
    // greatest are one.
    EXPECT_GE(window.PointsDrawn(0, Quantity::Vsense), 6);
    EXPECT_LE(window.PointsDrawn(0, Quantity::Vsense), 7);
    EXPECT_DOUBLE_EQ(window.VoltsTop(0), 600.0);
}

// A channel ramping says so in its chart's title, and no more once the ramp is over.
TEST_F(TrendWindowTest, ARampUnderWayIsInItsChannelsTitle) {
    std::string ramp = "ramping to 800.0 V, 1 min 10 s left";
    window.SetRampText([&ramp](int crate, int channel) { return crate == 0 && channel == 1 ? ramp : std::string(); });
    const WallMs end = ToWallMs(WallClock::now());
    model.CrateOrNew(0)->AddReadout(end - kSecond, 1, 200.0, 199.5, 1.0, 0x03);
    Reply(0, now);
    window.CheckStale();
    window.Redraw();
    EXPECT_EQ(window.ChannelTitle(1), "Channel 2 — ramping to 800.0 V, 1 min 10 s left");
    EXPECT_EQ(window.ChannelTitle(0), "Channel 1");
    ramp.clear();
    window.Redraw();
    EXPECT_EQ(window.ChannelTitle(1), "Channel 2");
}

// The crates in the box by their names; the main crate shown until the operator chooses one, which then
// stays whatever the address box does; the title and the charts name the crate and channels shown.
TEST_F(TrendWindowTest, ShowsTheMainCrateUntilTheOperatorChoosesOneInTheCrateBox) {
    names.SetCrate(5, "cathode");
    names.SetChannel(5, 0, "drift 1");
    const WallMs end = ToWallMs(WallClock::now());
    for (WallMs t = end - 60 * kSecond; t < end; t += 250) {
        model.CrateOrNew(0)->AddReadout(t, 0, 200.0, 199.5, 1.0, 0x03);
        model.CrateOrNew(5)->AddReadout(t, 0, 80.0, 79.8, 0.2, 0x03);
    }
    Reply(0, now);
    window.CheckStale();
    EXPECT_EQ(window.CrateChoices(), (QStringList{"crate 0", "crate 5 (cathode)"}));
    EXPECT_EQ(window.Crate(), 0);
    EXPECT_EQ(window.windowTitle(), "Trend - crate 0 - ZMK7");
    EXPECT_EQ(window.ChannelTitle(0), "Channel 1");
    EXPECT_DOUBLE_EQ(window.VoltsTop(0), 250.0);

    // The address box names crate 5: the window follows, and draws it at once.
    Reply(5, now);
    window.CheckStale();
    EXPECT_EQ(window.Crate(), 5);
    EXPECT_EQ(window.windowTitle(), "Trend - crate 5 (cathode) - ZMK7");
    EXPECT_EQ(window.ChannelTitle(0), "Channel 1 (drift 1)");
    EXPECT_DOUBLE_EQ(window.VoltsTop(0), 100.0);
    auto* box = window.findChild<QComboBox*>("crate");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "crate 5 (cathode)");

    // The operator chooses crate 0; a watched crate joins the box, the address box turns again: 0 stays.
    emit box->activated(0);
    EXPECT_EQ(window.Crate(), 0);
    Reply(7, now, false);
    Reply(5, now);
    window.CheckStale();
    EXPECT_EQ(window.Crate(), 0);
    EXPECT_EQ(box->currentText(), "crate 0");
    EXPECT_EQ(window.CrateChoices(), (QStringList{"crate 0", "crate 5 (cathode)", "crate 7"}));
    EXPECT_DOUBLE_EQ(window.VoltsTop(0), 250.0);
}

// Half a minute without a reply in the last ten: the voltages and the current break there, the span is
// shaded; on the day's axis, whose buckets are two minutes wide, nothing is missing and the line is whole.
TEST_F(TrendWindowTest, ALineBreaksWhereTheCrateGaveNoReply) {
    CrateTrend& crate = *model.CrateOrNew(0);
    const WallMs end = ToWallMs(WallClock::now());
    for (WallMs t = end - 300 * kSecond; t < end; t += 250) {
        if (t >= end - 200 * kSecond && t < end - 170 * kSecond) continue;
        crate.AddReadout(t, 0, 150.0, 149.5, 0.75, 0x03);
    }
    crate.AddSilence(end - 200 * kSecond, end - 170 * kSecond);
    window.Redraw(Wall(end));
    EXPECT_EQ(window.SegmentsDrawn(0, Quantity::Vout), 2);
    EXPECT_EQ(window.SegmentsDrawn(0, Quantity::Vsense), 2);
    EXPECT_EQ(window.SegmentsDrawn(0, Quantity::Iout), 2);
    EXPECT_EQ(window.SilencesDrawn(), 1);
    EXPECT_EQ(window.SegmentsDrawn(1, Quantity::Vout), 0);

    window.SetSpan(TrendSpan::OneDay);
    window.Redraw(Wall(end));
    EXPECT_EQ(window.SegmentsDrawn(0, Quantity::Vout), 1) << "the second piece of before is emptied";
    EXPECT_EQ(window.SilencesDrawn(), 1);
}

// Ticks on whole minutes for ten minutes, and the day's axis with its dates.
TEST_F(TrendWindowTest, TheTimeAxisTicksRoundTimesAndTheDayAxisNamesItsDates) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    window.resize(1000, 900);
    window.show();
    QApplication::processEvents();
    const WallMs end = ParseTimestamp("2026-12-22T08:29:19.500+00:00").value();
    window.Redraw(Wall(end));
    const QStringList minutes = window.TimeLabels();
    ASSERT_GE(minutes.size(), 5);
    EXPECT_LE(minutes.size(), 11);
    const QRegularExpression whole_minute("^08:[12][0-9]$");
    for (const QString& label : minutes) EXPECT_TRUE(whole_minute.match(label).hasMatch()) << label.toStdString();
    EXPECT_EQ(minutes.last(), "08:29");

    window.SetSpan(TrendSpan::OneDay);
    window.Redraw(Wall(end));
    const QStringList day = window.TimeLabels();
    ASSERT_GE(day.size(), 4);
    EXPECT_TRUE(day.first().endsWith(" 2026-12-21")) << day.first().toStdString();
    EXPECT_TRUE(day.contains("00:00 2026-12-22")) << day.join(", ").toStdString();
    const QRegularExpression whole_hour("^[0-2][0-9]:00( 2026-12-2[12])?$");
    for (const QString& label : day) EXPECT_TRUE(whole_hour.match(label).hasMatch()) << label.toStdString();
    window.hide();
}

}  // namespace
}  // namespace zmk7::test
