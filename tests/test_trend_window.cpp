// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window: what it draws of the model, its spans, and the banner of a silent crate.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <chrono>

#include "qt/trend_window.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

constexpr WallMs kSecond = 1000;

class TrendWindowTest : public ::testing::Test {
protected:
    TrendWindowTest() : window(model, last_reply, [this] { return now; }) {}

    // A good reply at `when` on the monotonic clock, as the line reports the crate after it.
    void Reply(Instant when) {
        CrateState state;
        state.last_reply = when;
        last_reply.Report(Event{when, WallClock::now(), event::CrateSnapshot{CrateUpdate::Reply, -1, state}});
    }

    WithApplication application;
    TrendModel model;
    LatestState last_reply;
    Instant now{};
    TrendWindow window;
};

TEST_F(TrendWindowTest, TheBannerShowsOnlyWhileNoGoodReplyHasComeForMoreThanTwoSeconds) {
    window.CheckStale();
    EXPECT_TRUE(window.StaleShown());
    EXPECT_TRUE(window.Banner().contains("yet")) << window.Banner().toStdString();
    Reply(now);
    now += 2s;
    window.CheckStale();
    EXPECT_FALSE(window.StaleShown());
    now += 1500ms;
    window.CheckStale();
    EXPECT_TRUE(window.StaleShown());
    EXPECT_TRUE(window.Banner().contains("for 3 s")) << window.Banner().toStdString();
    Reply(now);
    window.CheckStale();
    EXPECT_FALSE(window.StaleShown());
}

// Ten minutes of readings at four ticks a second, a trip and a dialog in the last minute, channel 3 offline
// for a minute: each span draws its points, its marks and its shade, and nothing of what is older.
TEST_F(TrendWindowTest, EachSpanDrawsItsPointsMarksAndOfflineShade) {
    const WallMs end = ToWallMs(WallClock::now());
    for (WallMs t = end - 600 * kSecond; t < end; t += 250) {
        const int status = t < end - 30 * kSecond ? 0x03 : 0x43;
        model.AddReadout(t, 0, 200.0, 199.0, 1.0, status);
        model.AddReadout(t, 1, 100.0, 99.5, 0.5, 0x01);
        if (t > end - 120 * kSecond && t < end - 60 * kSecond) model.AddOffline(t, 2);
    }
    model.AddDialog(end - 20 * kSecond, "@00STATE1");
    model.AddReadout(end - 7200 * kSecond, 0, 500.0, 500.0, 2.5, 0x03);  // two hours ago

    window.SetSpan(TrendSpan::TenMinutes);
    window.Redraw(WallClock::now());
    EXPECT_GE(window.PointsDrawn(0, Quantity::Vout), 298);
    EXPECT_LE(window.PointsDrawn(0, Quantity::Vout), 301);
    EXPECT_EQ(window.MarkersDrawn(0), 2) << "the trip and the dialog";
    EXPECT_EQ(window.MarkersDrawn(1), 1) << "the dialog only";
    EXPECT_EQ(window.OfflineSpansDrawn(2), 1);
    EXPECT_EQ(window.OfflineSpansDrawn(0), 0);
    EXPECT_EQ(window.PointsDrawn(2, Quantity::Vout), 0);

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
}

}  // namespace
}  // namespace zmk7::test
