// SPDX-License-Identifier: GPL-3.0-or-later
// The overview window: a tile per crate in address order, reflowing with the width; grey while all is
// normal, red or amber for what needs the operator, as painted; "NO ANSWER", "STALE" and the age; "HV on"
// above the threshold; a click naming the crate in the main window's address box; the watch field; the
// names; each channel's rates, ramp and latch, its settings opened from the tile, and the ticked channels
// ramped together; and the redraws, coalesced and stopped while hidden.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qt/main_window.hpp"
#include "qt/overview_window.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

// A reading of `volts` and a tenth of their amperes with the channel status byte `status`.
ChannelState Reading(double volts, int status = 0x01) {
    ChannelReading reading;
    reading.voltage = volts;
    reading.sense = volts;
    reading.current = volts / 1000.0;
    reading.power = volts * volts / 1000.0;
    reading.status = ChannelStatusOf(status);
    // The flag says whether the channel is offline. An offline channel is built elsewhere in these
    // tests as true with no reading.
    return ChannelState{false, reading};
}

// A crate whose three channels are up and on at 10 V, its last good reply at `when`.
CrateState Healthy(int address, Instant when) {
    CrateState state;
    state.address = address;
    state.status = CrateStatusOf(0x17, "17");  // ready, the interlock loop closed
    // Tests start from this normal crate and change one thing, so any alarm or colour they then
    // see comes from that change.
    for (ChannelState& channel : state.channels) channel = Reading(10.0);
    state.last_reply = when;
    return state;
}

// Pixels of `image` that are not grey: red, green and blue more than a little apart.
int ColouredPixels(const QImage& image) {
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The spread between the strongest and weakest component measures colour. Red (200, 0,
            // 0) has a spread of 200 and counts, while a faintly tinted (200, 200, 210) has 10 and
            // passes as grey.
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 24) ++coloured;
        }
    }
    return coloured;
}

// Pixels near the alarm colours: red (200, 0, 0) and amber (240, 176, 0).
int PixelsNear(const QImage& image, QColor wanted) {
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three components must be within 30 of the wanted ones, which leaves room for
            // blended edges. Red and amber differ by 176 in green, so no pixel can count as both.
            if (std::abs(c.red() - wanted.red()) < 30 && std::abs(c.green() - wanted.green()) < 30 &&
                std::abs(c.blue() - wanted.blue()) < 30)
                ++near;
        }
    }
    return near;
}
const QColor kRed(200, 0, 0);
const QColor kAmber(240, 176, 0);

// Joins a real main window and an overview window, with hooks that record what the overview asks
// for. Tests feed it events through Report, move now by hand, call Refresh to bring the tiles up
// to date, and then read a tile's Look or its painted pixels. Drawing and clicks need the window
// to be shown first, with ShowAt.
class OverviewTest : public ::testing::Test {
protected:
    explicit OverviewTest(double threshold = 50.0)
        : overview(names, threshold, [this] { return now; },
                   {[this](int address) {
                        // The choice goes to the real main window as well as to the list, so that
                        // tests can check what its address box then holds.
                        window.ChooseAddress(address);
                        chosen.push_back(address);
                    },
                    [this](const std::vector<int>& crates) { applied.push_back(crates); },
                    [this](int address, int channel, const std::string& name) {
                        named.push_back({address, channel, name});
                    },
                    [this](CommandSource source) { all_offs.push_back(source); },
                    [this](int address, int channel) {
                        settings_opened.push_back({address, channel});
                    },
                    [this](const std::vector<Line::GroupMember>& members) { group_ramps.push_back(members); }}) {
        // Fills the address box with the 16 entries 0 to 15, which the click test later compares
        // to prove that the list was left alone.
        for (int n = 0; n <= 15; ++n) window.AppendAddress(std::to_string(n));
        // The main crate has a tile even when it is not watched, which is why crate 0 turns up in
        // many of the expected orders.
        overview.SetMainCrate(0);
    }

    // Events are stamped with the test's own now, the same clock the overview reads, so ages come
    // out exact and do not depend on how fast the test runs.
    void Report(EventBody body) { overview.Report(Event{now, WallClock::now(), std::move(body)}); }
    // A snapshot of a watched crate, or (`shown`) of the one the address box names.
    void Snapshot(const CrateState& state, bool shown = false) {
        Report(event::CrateSnapshot{CrateUpdate::Status, -1, state, shown});
    }
    void Polling(bool on) { Report(event::PollingSwitched{on}); }
    // A click chooses its crate once a double-click can no longer follow.
    static void AwaitChoice() { QTest::qWait(QApplication::doubleClickInterval() + 100); }

    // The ASSERT in here leaves just this helper when the window does not appear; the calling test
    // goes on. Pending events are processed so that the layout for the new size is in place before
    // positions are read.
    void ShowAt(int width, int height) {
        overview.resize(width, height);
        overview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overview));
        QApplication::processEvents();
    }

    OverviewTile* TileOf(int address) {
        OverviewTile* tile = overview.Tile(address);
        // GoogleTest's fatal assertions cannot be used in a function that returns a value, so a
        // missing tile is recorded as a failure and the null pointer is still returned.
        EXPECT_NE(tile, nullptr) << "no tile of crate " << address;
        return tile;
    }

    struct Named {
        int address;
        int channel;
        std::string name;
        // Lets whole lists of recorded names be compared with EXPECT_EQ.
        bool operator==(const Named&) const = default;
    };

    // The order of these members matters. The application must exist before the windows, and the
    // overview comes last because its hooks refer to the members above it; being last, it is also
    // destroyed first.
    WithApplication application;
    ZMK7 window;
    CrateNames names;
    // Starts an hour after the clock's origin, so that tests can place a reply some seconds in the
    // past.
    Instant now{std::chrono::hours(1)};
    std::vector<int> chosen;
    std::vector<std::vector<int>> applied;
    std::vector<Named> named;
    std::vector<CommandSource> all_offs;
    std::vector<std::pair<int, int>> settings_opened;  // crate, channel index
    std::vector<std::vector<Line::GroupMember>> group_ramps;
    OverviewWindow overview;
};

// The tiles' addresses as the operator reads them: row by row, left to right.
std::vector<int> ReadingOrder(const std::vector<OverviewTile*>& tiles) {
    // Sorts a copy by vertical and then horizontal position, so the result reflects where the
    // tiles are on the screen and not the order in which the window lists them.
    std::vector<OverviewTile*> sorted = tiles;
    std::sort(sorted.begin(), sorted.end(), [](const OverviewTile* a, const OverviewTile* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    std::vector<int> addresses;
    for (const OverviewTile* tile : sorted) addresses.push_back(tile->Address());
    return addresses;
}

TEST_F(OverviewTest, ThreeCratesTileInAddressOrderAndReflowWithTheWidth) {
    // Both the watched list and the snapshots come out of address order, so a layout that followed
    // arrival would fail.
    overview.SetWatched({7, 3});
    Snapshot(Healthy(7, now));
    Snapshot(Healthy(0, now), true);
    Snapshot(Healthy(3, now));
    // Three minimum widths plus a margin are room for one row of three tiles. The narrower width
    // further down has room for one tile and forces a column.
    ShowAt(3 * OverviewTile::kMinWidth + 120, 800);
    const std::vector<OverviewTile*> tiles = overview.Tiles();
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(ReadingOrder(tiles), (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(TileOf(0)->y(), TileOf(7)->y()) << "wide enough for one row";

    overview.resize(OverviewTile::kMinWidth + 80, 1200);
    QApplication::processEvents();
    EXPECT_EQ(ReadingOrder(overview.Tiles()), (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(TileOf(0)->x(), TileOf(7)->x()) << "one column";
    EXPECT_LT(TileOf(0)->y(), TileOf(3)->y());
    EXPECT_LT(TileOf(3)->y(), TileOf(7)->y());
    // Rising positions alone would allow tiles to overlap, so the step from one to the next must
    // be at least a tile's height.
    EXPECT_GE(TileOf(3)->y() - TileOf(0)->y(), OverviewTile::kHeight) << "tiles overlap";
}

// ALL OFF stays within reach while the operator works in the overview: its button and the main window's
// shortcut, nothing else (a click on a tile switches nothing).
TEST_F(OverviewTest, AllOffIsWithinReachByItsButtonAndTheShortcut) {
    overview.SetWatched({1});
    Snapshot(Healthy(1, now));
    ShowAt(2 * OverviewTile::kMinWidth + 80, 800);
    auto* all_off = overview.findChild<QPushButton*>("allOff");
    ASSERT_NE(all_off, nullptr);
    EXPECT_EQ(all_off->text(), QStringLiteral("ALL OFF"));
    // The click on a tile comes first, while the record is still empty, so that an ALL OFF caused
    // by it could not be mistaken for one from the button.
    QTest::mouseClick(TileOf(1), Qt::LeftButton);
    EXPECT_TRUE(all_offs.empty());
    QTest::mouseClick(all_off, Qt::LeftButton);
    overview.activateWindow();
    // The key goes to the overview window and not to the main window, which shows that the
    // shortcut works here too. The command must carry Shortcut as its source, where the button's
    // carries Button.
    QTest::keyClick(&overview, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(all_offs, (std::vector<CommandSource>{CommandSource::Button, CommandSource::Shortcut}));
}

// Follows one watched crate through its life: not polled, polled without an answer so far,
// overdue, answering, and silent again. The steps build on one another through the shared clock.
TEST_F(OverviewTest, WatchedCratesHaveTilesBeforeTheirFirstReplyAndNoAnswerAfterAWhile) {
    overview.SetWatched({1, 5});
    ShowAt(1200, 800);
    ASSERT_EQ(ReadingOrder(overview.Tiles()), (std::vector<int>{0, 1, 5}));
    // While polling is off a missing reply is expected, so the tile explains itself and raises no
    // alarm.
    EXPECT_EQ(TileOf(5)->Look().age, "not polled: Start is up");
    EXPECT_EQ(TileOf(5)->Look().alarm, Severity::None);

    Polling(true);
    // Five seconds of polling are still within the wait allowed for a first reply, so no condition
    // is shown yet.
    now += 5s;
    overview.Refresh();
    EXPECT_EQ(TileOf(5)->Look().age, "no answer yet");
    EXPECT_TRUE(TileOf(5)->Look().condition.isEmpty());

    // Going past kNoReplyWait turns the same missing reply into a high alarm.
    now += OverviewWindow::kNoReplyWait;
    overview.Refresh();
    EXPECT_EQ(TileOf(5)->Look().condition, "NO ANSWER");
    EXPECT_EQ(TileOf(5)->Look().alarm, Severity::High);

    // Its first reply, then three visits failed: the line says it fell silent.
    CrateState five = Healthy(5, now);
    Snapshot(five);
    overview.Refresh();
    EXPECT_TRUE(TileOf(5)->Look().condition.isEmpty());
    EXPECT_EQ(TileOf(5)->Look().alarm, Severity::None);
    now += 30s;
    five.silent = true;
    // The silence is reported in the snapshot itself. The age still counts from the last good
    // reply, 30 seconds back, because last_reply was not changed.
    Report(event::CrateSnapshot{CrateUpdate::Silence, -1, five, false});
    overview.Refresh();
    EXPECT_EQ(TileOf(5)->Look().condition, "NO ANSWER");
    EXPECT_EQ(TileOf(5)->Look().age, "30 s ago");
    EXPECT_FALSE(TileOf(5)->Look().current);
}

// One condition of a crate and the look it should give. The change function edits a normal crate,
// and age moves its last good reply into the past.
struct LookCase {
    const char* name;
    std::function<void(CrateState&)> change;
    bool polling;
    Duration age;  // of the last good reply
    Severity alarm;
    QString condition;
};
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

// Combines the window fixture with a parameter through WithParamInterface, since OverviewTest is
// already a test class and TestWithParam would bring in a second one.
class TileColours : public OverviewTest, public ::testing::WithParamInterface<LookCase> {};

// The tile as painted: not one coloured pixel while all is normal, red or amber for an alarm.
TEST_P(TileColours, AreGreyUnlessSomethingNeedsTheOperator) {
    const LookCase& c = GetParam();
    // Crate 9's interlock is wired so that the bit set is its alarm.
    overview.SetInterlockWhenSet({9});
    CrateState state = Healthy(4, now - c.age);
    c.change(state);
    // The address is read after the change has run, because two of the cases move the crate to
    // address 9, whose interlock bit has the opposite meaning.
    overview.SetWatched({state.address});
    Polling(c.polling);
    Snapshot(state);
    Snapshot(Healthy(0, now), true);
    ShowAt(1200, 800);
    overview.Refresh();

    // The look is checked before the picture, so a failure tells whether the judgement or the
    // painting went wrong.
    const TileLook& look = TileOf(state.address)->Look();
    EXPECT_EQ(look.alarm, c.alarm);
    EXPECT_EQ(look.condition, c.condition);
    // grab renders the tile itself, so other windows lying over it on the desktop do not disturb
    // the pixels.
    const QImage painted = TileOf(state.address)->grab().toImage();
    switch (c.alarm) {
    case Severity::None: EXPECT_EQ(ColouredPixels(painted), 0); break;
    case Severity::Low:
        // A low alarm must paint a real area in amber, not a few edge pixels, and must use no red
        // at all, so that the operator can tell the two levels apart.
        EXPECT_GT(PixelsNear(painted, kAmber), 1000);
        EXPECT_EQ(PixelsNear(painted, kRed), 0);
        break;
    case Severity::High: EXPECT_GT(PixelsNear(painted, kRed), 1000); break;
    }
    // The crate beside it is normal and stays grey.
    EXPECT_EQ(ColouredPixels(TileOf(0)->grab().toImage()), 0);
}

// Status 0x17 and 0x07 differ in one bit, the interlock's. Clear means open for crate 4, while for
// crate 9 the set bit is the alarm, so the same byte gives opposite results. A reply 3 s old is
// stale, but it alarms only while polling is on. With stale_after at 8 s, a reply 5 s old is not
// stale. When a tripped crate is also silent, the high alarm and "NO ANSWER" are shown.
INSTANTIATE_TEST_SUITE_P(
    Looks, TileColours,
    ::testing::Values(
        LookCase{"Normal", [](CrateState&) {}, true, 0s, Severity::None, ""},
        LookCase{"ChannelOff", [](CrateState& s) { s.channels[1] = Reading(0.0, 0x00); }, true, 0s, Severity::None, ""},
        LookCase{"OneChannelOffline",
                 [](CrateState& s) {
                     s.status = CrateStatusOf(0x13);
                     s.channels[2] = ChannelState{true, std::nullopt};
                 },
                 true, 0s, Severity::None, ""},
        LookCase{"RemoteAndBypassLit", [](CrateState& s) { s.status = CrateStatusOf(0xB7); }, true, 0s, Severity::None,
                 ""},
        LookCase{"Fuse", [](CrateState& s) { s.channels[1] = Reading(0.0, 0x40); }, true, 0s, Severity::High, ""},
        LookCase{"OverCurrent", [](CrateState& s) { s.channels[0] = Reading(10.0, 0x21); }, true, 0s, Severity::High,
                 ""},
        LookCase{"PfcFail", [](CrateState& s) { s.channels[2] = Reading(10.0, 0x09); }, true, 0s, Severity::High, ""},
        LookCase{"InterlockOpen", [](CrateState& s) { s.status = CrateStatusOf(0x07); }, true, 0s, Severity::Low, ""},
        LookCase{"InterlockWiredTheOtherWaySet",
                 [](CrateState& s) {
                     s.address = 9;
                     s.status = CrateStatusOf(0x17);
                 },
                 true, 0s, Severity::Low, ""},
        LookCase{"InterlockWiredTheOtherWayClear",
                 [](CrateState& s) {
                     s.address = 9;
                     s.status = CrateStatusOf(0x07);
                 },
                 true, 0s, Severity::None, ""},
        LookCase{"Shutdown", [](CrateState& s) { s.status = CrateStatusOf(0x57); }, true, 0s, Severity::Low, ""},
        LookCase{"Silent", [](CrateState& s) { s.silent = true; }, true, 1s, Severity::High, "NO ANSWER"},
        LookCase{"StaleWhilePolling", [](CrateState&) {}, true, 3s, Severity::Low, "STALE"},
        LookCase{"StaleWithStartUp", [](CrateState&) {}, false, 3s, Severity::None, "STALE"},
        LookCase{"WatchedCrateStaleByItsOwnPeriod", [](CrateState& s) { s.stale_after = 8s; }, true, 5s, Severity::None,
                 ""},
        LookCase{"TrippedAndSilent",
                 [](CrateState& s) {
                     s.channels[0] = Reading(0.0, 0x40);
                     s.silent = true;
                 },
                 true, 5s, Severity::High, "NO ANSWER"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(OverviewTest, TheTileSaysWhatTrippedAndTheAgeOfItsValues) {
    overview.SetWatched({2});
    Polling(true);
    CrateState state = Healthy(2, now);
    // This byte carries the bits of both faults that the cases above use singly, 0x40 and 0x20, so
    // the row must name Fuse and OverCurrent together.
    state.channels[1] = Reading(0.0, 0x60);
    Snapshot(state);
    now += 1500ms;
    overview.Refresh();
    TileLook look = TileOf(2)->Look();
    EXPECT_EQ(look.channels[1].status, "Off / Man. - Fuse, OverCurrent");
    EXPECT_EQ(look.channels[1].alarm, Severity::High);
    EXPECT_EQ(look.channels[0].alarm, Severity::None);
    EXPECT_EQ(look.channels[0].voltage, "10.0 V");
    EXPECT_EQ(look.channels[0].current, "0.01 A");
    // The age is cut to whole seconds: 1500 ms reads "1 s ago". The second step of 1500 ms makes
    // 3000 ms, which reads "3 s ago" and counts as stale.
    EXPECT_EQ(look.age, "1 s ago");
    EXPECT_TRUE(look.current);

    now += 1500ms;
    overview.Refresh();
    look = TileOf(2)->Look();
    EXPECT_EQ(look.age, "3 s ago");
    EXPECT_EQ(look.condition, "STALE");
    EXPECT_FALSE(look.current);
    EXPECT_EQ(look.channels[0].voltage, "10.0 V") << "the last values stay, drawn as old";
}

// A threshold, an output voltage and whether the mark is expected. The threshold is fixed when the
// window is built, so each row needs a window of its own.
struct HvCase {
    double threshold;
    double volts;
    bool hv_on;
};
void PrintTo(const HvCase& c, std::ostream* os) { *os << c.volts << " V against " << c.threshold << " V"; }

class HvOn : public ::testing::TestWithParam<HvCase> {};

TEST_P(HvOn, IsMarkedWhileTheOutputIsAboveTheThreshold) {
    const HvCase& c = GetParam();
    const WithApplication application;
    CrateNames names;
    const Instant now{std::chrono::hours(1)};
    // The empty braces leave all hooks unset, which is enough for a test that only reports a
    // snapshot and reads the tile.
    OverviewWindow overview(names, c.threshold, [now] { return now; }, {});
    CrateState state = Healthy(0, now);
    state.channels[1] = Reading(c.volts);
    overview.Report(Event{now, WallClock::now(), event::CrateSnapshot{CrateUpdate::Reading, 1, state, true}});
    overview.Refresh();
    ASSERT_NE(overview.Tile(0), nullptr);
    const TileLook& look = overview.Tile(0)->Look();
    EXPECT_EQ(look.channels[1].hv_on, c.hv_on) << c.volts << " V against " << c.threshold << " V";
    // A neighbouring channel stays at 10 V, below both thresholds used, so a mark applied to the
    // whole crate instead of one channel would fail here.
    EXPECT_FALSE(look.channels[0].hv_on) << "10 V";
}

// The comparison is strict: at a threshold of 50 V an output of exactly 50.0 V is not marked and
// 50.1 V is. The rows at 200 V show that the threshold given is the one used.
INSTANTIATE_TEST_SUITE_P(Thresholds, HvOn,
                         ::testing::Values(HvCase{50, 0.0, false}, HvCase{50, 49.9, false}, HvCase{50, 50.0, false},
                                           HvCase{50, 50.1, true}, HvCase{50, 999.9, true}, HvCase{200, 150.0, false},
                                           HvCase{200, 200.1, true}));

// An alarm as the alarms report it: of `crate` (none: the panel's own), with its state now.
event::AlarmChanged AlarmOf(std::optional<int> crate, int channel, AlarmChange what, bool acknowledged = false,
                            bool shelved = false, bool active = true) {
    Alarm alarm;
    // A negative channel makes a crate-wide NoAnswer alarm without a fault; otherwise it is a Trip
    // with the fault Fuse. Crate, channel and kind thus tell the alarms of a test apart, and
    // repeating them reports the same alarm again.
    alarm.key = AlarmKey{channel < 0 ? AlarmKind::NoAnswer : AlarmKind::Trip, crate, channel,
                         channel < 0 ? std::nullopt : std::optional<Fault>(Fault::Fuse)};
    alarm.priority = AlarmPriority::High;
    alarm.active = active;
    alarm.acknowledged = acknowledged;
    alarm.shelved = shelved;
    return event::AlarmChanged{alarm, what, AlarmState::Normal, {}, {}, {}};
}

// The count must follow the state of each alarm and not the number of reports. The steps are
// cumulative, so their order matters, and both crates are checked after each one.
TEST_F(OverviewTest, ATileCountsItsCratesAlarmsThatWaitForAnAcknowledgement) {
    overview.SetWatched({3, 4});
    Polling(true);
    Snapshot(Healthy(3, now));
    Snapshot(Healthy(4, now));
    const auto count = [this](int address) {
        overview.Refresh();
        return TileOf(address)->Look().unacknowledged;
    };
    struct Step {
        const char* what;
        event::AlarmChanged change;
        int crate3, crate4;
    };
    // Repeating an alarm leaves the count at 2. An alarm that has returned but was not
    // acknowledged still counts, while shelving takes one out until it is unshelved. An alarm with
    // no crate belongs to the panel and changes no tile.
    const Step steps[] = {
        {"channel 1 tripped", AlarmOf(3, 0, AlarmChange::Raised), 1, 0},
        {"channel 2 tripped", AlarmOf(3, 1, AlarmChange::Raised), 2, 0},
        {"told again as it is", AlarmOf(3, 1, AlarmChange::Raised), 2, 0},
        {"crate 4 silent", AlarmOf(4, -1, AlarmChange::Raised), 2, 1},
        {"the panel's own", AlarmOf(std::nullopt, -1, AlarmChange::Raised), 2, 1},
        {"channel 1 acknowledged", AlarmOf(3, 0, AlarmChange::Acknowledged, true), 1, 1},
        {"channel 2 returned, not acknowledged", AlarmOf(3, 1, AlarmChange::Returned, false, false, false), 1, 1},
        {"crate 4 shelved", AlarmOf(4, -1, AlarmChange::Shelved, false, true), 1, 0},
        {"crate 4 unshelved", AlarmOf(4, -1, AlarmChange::Unshelved), 1, 1},
        {"channel 2 acknowledged and gone", AlarmOf(3, 1, AlarmChange::Acknowledged, true, false, false), 0, 1},
    };
    for (const Step& step : steps) {
        Report(step.change);
        EXPECT_EQ(count(3), step.crate3) << step.what;
        EXPECT_EQ(count(4), step.crate4) << step.what;
    }
}

TEST_F(OverviewTest, TheAlarmMarkIsPaintedInTheTilesHeaderAndGoesWhenAcknowledged) {
    overview.SetWatched({4});
    Polling(true);
    Snapshot(Healthy(4, now));
    Snapshot(Healthy(0, now), true);
    ShowAt(1200, 800);
    // A crate whose values are all normal: the mark alone is red.
    Report(AlarmOf(4, 0, AlarmChange::Raised));
    overview.Refresh();
    // Only the top 50 pixel rows are examined, so red elsewhere on the tile could not pass for the
    // mark in the header.
    const QImage header = TileOf(4)->grab().toImage().copy(0, 0, TileOf(4)->width(), 50);
    EXPECT_GT(PixelsNear(header, kRed), 500);
    EXPECT_EQ(ColouredPixels(TileOf(0)->grab().toImage()), 0) << "crate 0 has no alarm";

    Report(AlarmOf(4, 0, AlarmChange::Acknowledged, true));
    overview.Refresh();
    // The whole tile is checked this time: once the alarm is acknowledged, no trace of colour may
    // remain.
    EXPECT_EQ(ColouredPixels(TileOf(4)->grab().toImage()), 0);
}

TEST_F(OverviewTest, AnOfflineChannelShowsNoHvOnAndNoValues) {
    CrateState state = Healthy(0, now);
    state.channels[0] = ChannelState{true, std::nullopt};
    Snapshot(state, true);
    overview.Refresh();
    // The channel has no reading at all, so the row must be filled from the offline flag without
    // looking for a voltage.
    const TileLook::Channel& row = TileOf(0)->Look().channels[0];
    EXPECT_TRUE(row.offline);
    EXPECT_EQ(row.voltage, "OFFLINE");
    EXPECT_FALSE(row.hv_on);
}

TEST_F(OverviewTest, AClickOnATileNamesItsCrateInTheMainWindowsAddressBox) {
    overview.SetWatched({3, 7});
    ShowAt(1200, 800);
    // Remembers the selected list entry. The click must write "7" as typed text and leave this
    // selection alone.
    const int entry = window.AddressBox()->currentIndex();
    QTest::mouseClick(TileOf(7), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_TRUE(chosen.empty()) << "chosen before a second click could make it a double-click";
    AwaitChoice();
    EXPECT_EQ(chosen, std::vector<int>{7});
    EXPECT_EQ(window.AddressBox()->currentText(), "7");
    EXPECT_EQ(window.AddressText(), "7") << "what the next tick reads";
    EXPECT_EQ(window.AddressBox()->currentIndex(), entry) << "typed, not chosen from the list";
    EXPECT_EQ(window.AddressBox()->count(), 16) << "the list stays as it is";

    // The tick takes it: crate 7 is the main crate, and crate 0, not watched, leaves the overview.
    Report(event::AddressChanged{7});
    overview.Refresh();
    EXPECT_TRUE(TileOf(7)->Look().main);
    EXPECT_EQ(overview.Tile(0), nullptr);
    EXPECT_EQ(ReadingOrder(overview.Tiles()), (std::vector<int>{3, 7}));

    // A press on one tile released over another is no click.
    QTest::mousePress(TileOf(3), Qt::LeftButton, {}, QPoint(100, 100));
    // Positions are relative to the tile, so a y beyond kHeight lies below its lower edge. The
    // list of chosen crates must stay as it was.
    QTest::mouseRelease(TileOf(3), Qt::LeftButton, {}, QPoint(100, OverviewTile::kHeight + 40));
    EXPECT_EQ(chosen, std::vector<int>{7});
}

struct WatchCase {
    const char* name;
    QString text;
    std::optional<std::vector<int>> crates;  // none: refused
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

// Runs the window fixture once for each text, so the lists recorded by the hooks start empty every
// time.
class WatchField : public OverviewTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchField, AppliesAListOfCratesOrRefusesTheText) {
    const WatchCase& c = GetParam();
    // A list already in force gives a refusal something to preserve: the watched crates must still
    // be just crate 2 afterwards.
    overview.SetWatched({2});
    ShowAt(1200, 800);
    auto* field = overview.findChild<QLineEdit*>("watch");
    auto* apply = overview.findChild<QPushButton*>("apply");
    auto* refusal = overview.findChild<QLabel*>("watchRefusal");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(refusal, nullptr);
    field->setText(c.text);
    apply->click();
    if (c.crates) {
        // The hook receives the cleaned list, sorted and without repeats, and receives it once.
        EXPECT_EQ(applied, std::vector<std::vector<int>>{*c.crates});
        EXPECT_EQ(overview.Watched(), *c.crates);
        EXPECT_TRUE(refusal->isHidden());
        std::vector<int> tiled = *c.crates;
        // The main crate 0 has a tile whether or not it is in the list. Putting it in front keeps
        // the expected order ascending, since 0 is the lowest address.
        if (std::find(tiled.begin(), tiled.end(), 0) == tiled.end()) tiled.insert(tiled.begin(), 0);
        EXPECT_EQ(ReadingOrder(overview.Tiles()), tiled) << "the main crate's and the watched crates' tiles";
    } else {
        EXPECT_TRUE(applied.empty()) << "a refused list is handed to no one";
        EXPECT_EQ(overview.Watched(), std::vector<int>{2});
        EXPECT_EQ(ReadingOrder(overview.Tiles()), (std::vector<int>{0, 2}));
        EXPECT_FALSE(refusal->isHidden());
        // The refusal must quote the offending text and give the allowed range, so the operator
        // can mend it without other help.
        EXPECT_TRUE(refusal->text().contains(c.text.trimmed())) << refusal->text().toStdString();
        EXPECT_TRUE(refusal->text().contains("0 to 255")) << refusal->text().toStdString();
        EXPECT_EQ(field->text(), c.text) << "the operator's text stays to be mended";
    }
}

// Blanks around numbers are ignored and the list is sorted, so " 9 , 1 " becomes 1 and 9; "3,3"
// becomes a single 3. An empty text is valid and watches nothing, but an empty piece between
// commas is refused. So are 256, -1 and hexadecimal notation.
INSTANTIATE_TEST_SUITE_P(
    Texts, WatchField,
    ::testing::Values(WatchCase{"ThreeCrates", "0,1,5", std::vector<int>{0, 1, 5}},
                      WatchCase{"BlanksAndDisorder", " 9 , 1 ", std::vector<int>{1, 9}},
                      WatchCase{"Repeats", "3,3", std::vector<int>{3}},
                      WatchCase{"HighestAddress", "255", std::vector<int>{255}},
                      WatchCase{"NoneWatched", "", std::vector<int>{}}, WatchCase{"Letter", "0,x", std::nullopt},
                      WatchCase{"BeyondAByte", "256", std::nullopt}, WatchCase{"Semicolons", "1;2", std::nullopt},
                      WatchCase{"Negative", "-1", std::nullopt}, WatchCase{"EmptyPiece", "0,,1", std::nullopt},
                      WatchCase{"Hexadecimal", "0x0F", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(OverviewTest, ReturnInTheWatchFieldAppliesItAndAGoodListClearsTheRefusal) {
    ShowAt(1200, 800);
    auto* field = overview.findChild<QLineEdit*>("watch");
    ASSERT_NE(field, nullptr);
    // The refused text comes first, so that the later success has a refusal to clear.
    EXPECT_FALSE(overview.ApplyWatchText("1,a"));
    EXPECT_FALSE(overview.WatchRefusal().isEmpty());
    field->setText(" 5,1");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(applied, (std::vector<std::vector<int>>{{1, 5}}));
    EXPECT_TRUE(overview.WatchRefusal().isEmpty());
    // After a good list the field shows it in its cleaned form, so " 5,1" turns into "1,5".
    EXPECT_EQ(field->text(), "1,5");
}

// Adds access to the parts of the name dialog. They are looked up at each call, so the helpers
// keep working when a test opens the dialog again. They need an open dialog, since the result of
// Dialog() is dereferenced even when it is null.
class NameDialogTest : public OverviewTest {
protected:
    QDialog* Dialog() {
        QDialog* dialog = overview.NameDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    QLineEdit* Field() { return Dialog()->findChild<QLineEdit*>("name"); }
    QPushButton* Ok() { return Dialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }
    QLabel* Refusal() { return Dialog()->findChild<QLabel*>("refusal"); }
};

TEST_F(NameDialogTest, ANameGivenIsShownKeptAndHandedOnAndATooLongOneIsRefused) {
    overview.SetWatched({5});
    ShowAt(1200, 800);
    // As an operator's double-click comes: a click, then the second press that makes it double.
    QTest::mouseClick(TileOf(5), Qt::LeftButton, {}, QPoint(60, 30));
    // A double-click contains a first single click that would normally choose the crate. Opening
    // the dialog must cancel that pending choice, which the check after AwaitChoice proves.
    QTest::mouseDClick(TileOf(5), Qt::LeftButton, {}, QPoint(60, 30));
    ASSERT_NE(overview.NameDialog(), nullptr);
    AwaitChoice();
    EXPECT_TRUE(chosen.empty()) << "a double-click to name the crate made it the main window's too";
    EXPECT_TRUE(Dialog()->isVisible());
    EXPECT_FALSE(Dialog()->isModal()) << "polling and the main window go on while it is open";
    EXPECT_TRUE(Dialog()->windowTitle().contains("crate 5")) << Dialog()->windowTitle().toStdString();

    Field()->setText("seventeen letters");  // 17 characters
    EXPECT_FALSE(Ok()->isEnabled());
    EXPECT_FALSE(Refusal()->isHidden());
    EXPECT_TRUE(Refusal()->text().contains("16")) << Refusal()->text().toStdString();
    // Calling accept directly goes round the disabled OK button, as Return can, so the dialog
    // itself has to refuse the name and stay open.
    Dialog()->accept();  // Return in the field
    EXPECT_TRUE(Dialog()->isVisible());
    EXPECT_EQ(names.Crate(5), "");
    EXPECT_TRUE(named.empty());

    Field()->setText(QString::fromUtf8("  anoda č. 1 "));
    EXPECT_TRUE(Ok()->isEnabled());
    EXPECT_TRUE(Refusal()->isHidden());
    // The accepted name loses its surrounding blanks, and the same trimmed text must reach the
    // store, the hook and the tile. Channel -1 in the record means the crate itself.
    Ok()->click();
    EXPECT_FALSE(Dialog()->isVisible());
    EXPECT_EQ(names.Crate(5), "anoda č. 1");
    EXPECT_EQ(named, (std::vector<Named>{{5, -1, "anoda č. 1"}}));
    EXPECT_EQ(TileOf(5)->Look().name, QString::fromUtf8("anoda č. 1"));

    // Channel 2's row: that channel's name.
    QTest::mouseDClick(TileOf(5), Qt::LeftButton, {}, QPoint(60, OverviewTile::kHeight - 120));
    EXPECT_TRUE(Dialog()->windowTitle().contains("channel 2 of crate 5")) << Dialog()->windowTitle().toStdString();
    // The dialog now serves a channel, so it must start from that channel's own, still empty name
    // and not keep the crate's.
    EXPECT_EQ(Field()->text(), "");
    Field()->setText("drift 2");
    Ok()->click();
    EXPECT_EQ(names.Channel(5, 1), "drift 2");
    EXPECT_EQ(names.Channel(5, 0), "");
    EXPECT_EQ(TileOf(5)->Look().channels[1].name, "drift 2");

    // The crate's name again, offered as it is, cleared.
    overview.OpenNameDialog(5, -1);
    EXPECT_EQ(Field()->text(), QString::fromUtf8("anoda č. 1"));
    // An empty name is valid and removes the old one. The hook is still told, with an empty text,
    // so that whoever keeps the names learns of the removal.
    Field()->clear();
    Ok()->click();
    EXPECT_EQ(names.Crate(5), "");
    EXPECT_EQ(named.back(), (Named{5, -1, ""}));
    EXPECT_TRUE(TileOf(5)->Look().name.isEmpty());
}

// The menu is a second way to the same two actions as the clicks: naming and choosing. Its rows
// are compared by their full text and order.
TEST_F(NameDialogTest, TheTilesMenuNamesAChannelOrShowsTheCrateInTheMainWindow) {
    overview.SetWatched({4});
    ShowAt(1200, 800);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 100), TileOf(4)->mapToGlobal(QPoint(100, 100)));
    // The event is sent straight to the tile, so the test does not depend on how a platform turns
    // a right-click into a menu request.
    QApplication::sendEvent(TileOf(4), &click);
    auto* menu = TileOf(4)->findChild<QMenu*>("TileMenu");
    ASSERT_NE(menu, nullptr);
    QStringList rows;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) rows << action->text();
    EXPECT_EQ(rows, (QStringList{"Show in the main window", "Name crate 4...", "Name channel 1...", "Name channel 2...",
                                 "Name channel 3...", "Channel 1 settings...", "Channel 2 settings...",
                                 "Channel 3 settings..."}));
    const auto row = [menu](const char* text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        // A row that is not found ends the test with an exception, which GoogleTest reports as a
        // failure, instead of a trigger through a null pointer.
        throw std::logic_error("no such row");
    };
    row("Name channel 3...")->trigger();
    EXPECT_TRUE(Dialog()->windowTitle().contains("channel 3 of crate 4")) << Dialog()->windowTitle().toStdString();
    Field()->setText("drift 3");
    Ok()->click();
    EXPECT_EQ(names.Channel(4, 2), "drift 3");
    EXPECT_EQ(named, (std::vector<Named>{{4, 2, "drift 3"}}));
    row("Show in the main window")->trigger();
    // No wait is needed before this check: a choice from the menu cannot turn into a double-click,
    // so it takes effect at once.
    EXPECT_EQ(window.AddressText(), "4");
}

TEST_F(NameDialogTest, ControlCharactersAreNoName) {
    overview.OpenNameDialog(0, 2);
    // The tab stands between two letters, so trimming cannot remove it and the check on the
    // characters themselves must refuse it.
    Field()->setText(QStringLiteral("a\tb"));
    EXPECT_FALSE(Ok()->isEnabled());
    EXPECT_FALSE(Refusal()->isHidden());
    Dialog()->accept();
    EXPECT_EQ(names.Channel(0, 2), "");
    EXPECT_TRUE(named.empty());
}

// --- the rates, the ramps and the latches ---

ramp::ChannelPolicy Rates(std::optional<double> up, std::optional<double> down) {
    // Sets just the two rates, in volts per second. An absent value means that the direction has
    // no rate of its own, and the tile shows a dash for it.
    ramp::ChannelPolicy policy;
    policy.ramp_up = up;
    policy.ramp_down = down;
    return policy;
}

event::RampChanged RampOf(int crate, int channel, event::RampChange what, int target_tenths, double seconds_left) {
    // Only the fields that the tile's ramp text depends on come from the caller: the channel, the
    // kind of change, the target in tenths of a volt and the seconds left. The others get fixed
    // values.
    return event::RampChanged{crate, channel, what, 0, 0, target_tenths, 10.0, seconds_left, CommandSource::Button, {}};
}

// What happens before the row of channel index 1 on crate 3's tile is read; its other rows stay empty.
using Step = std::function<void(OverviewWindow&, const std::function<void(EventBody)>&)>;

// The steps run in the order listed, and the three texts are what the row should say at the end.
// An empty text means that this part of the row is not shown.
struct RowCase {
    const char* name;
    std::vector<Step> steps;
    QString rates;
    QString ramp;
    QString latch;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

Step Policy(int crate, int channel, ramp::ChannelPolicy policy) {
    // The arguments are captured by value, because the step runs long after this function has
    // returned. The overview is passed in when the step runs, since the table of cases exists
    // before any window.
    return [=](OverviewWindow& overview, const auto&) { overview.SetPolicy(crate, channel, policy); };
}
Step Told(EventBody body) {
    return [body](OverviewWindow&, const auto& report) { report(body); };
}

class RowTexts : public OverviewTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowTexts, SayTheChannelsRatesItsRampAndItsLatch) {
    const RowCase& c = GetParam();
    overview.SetWatched({3});
    Polling(true);
    Snapshot(Healthy(3, now));
    // A step gets both the window and a way to report, because policies are set by a direct call
    // while ramps and latches arrive as events.
    for (const Step& step : c.steps) step(overview, [this](EventBody body) { Report(std::move(body)); });
    overview.Refresh();
    const TileLook& look = TileOf(3)->Look();
    EXPECT_EQ(look.channels[1].rates, c.rates);
    EXPECT_EQ(look.channels[1].ramp, c.ramp);
    EXPECT_EQ(look.channels[1].latch, c.latch);
    // The crate is otherwise normal, so a latch alone must raise the tile to a low alarm, and
    // rates or a ramp must not raise it.
    EXPECT_EQ(look.alarm, c.latch.isEmpty() ? Severity::None : Severity::Low) << "the latch holds the channel off";
    // The neighbours on the same tile must stay empty, which catches a text written to the wrong
    // channel.
    for (const int other : {0, 2}) {
        const TileLook::Channel& row = look.channels[other];
        EXPECT_TRUE(row.rates.isEmpty() && row.ramp.isEmpty() && row.latch.isEmpty())
            << "channel index " << other << ": " << row.rates.toStdString() << row.ramp.toStdString()
            << row.latch.toStdString();
    }
}

using event::RampChange;
// A new policy replaces the old one entirely: after 10 / 100 a policy with only 20 up reads "20 /
// -", not "20 / 100". A policy without rates shows no text, even with a voltage limit. Time left
// is rounded up, so 44.2 s reads 45 s. A reached or cancelled ramp clears its text, but only for
// its own crate, and a latch stays until its own channel is cleared.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowTexts,
    ::testing::Values(
        RowCase{"NoPolicy", {}, "", "", ""},
        RowCase{"BothRates", {Policy(3, 1, Rates(10, 100))}, "ramp 10 / 100 V/s", "", ""},
        RowCase{"UpOnly", {Policy(3, 1, Rates(2.5, std::nullopt))}, "ramp 2.5 / - V/s", "", ""},
        RowCase{"DownOnly", {Policy(3, 1, Rates(std::nullopt, 50))}, "ramp - / 50 V/s", "", ""},
        RowCase{"LimitAlone",
                {[](OverviewWindow& overview, const auto&) {
                    ramp::ChannelPolicy policy;
                    policy.max_voltage = 8000;
                    policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::AllOff;
                    overview.SetPolicy(3, 1, policy);
                }},
                "",
                "",
                ""},
        RowCase{"PolicyAppliedAgain",
                {Policy(3, 1, Rates(10, 100)), Policy(3, 1, Rates(20, std::nullopt))},
                "ramp 20 / - V/s",
                "",
                ""},
        RowCase{"RatesRemoved",
                {Policy(3, 1, Rates(10, 100)), Policy(3, 1, Rates(std::nullopt, std::nullopt))},
                "",
                "",
                ""},
        RowCase{"OtherCratesPolicy", {Policy(0, 1, Rates(10, 100)), Policy(4, 1, Rates(5, 5))}, "", "", ""},
        RowCase{"RampStarted",
                {Policy(3, 1, Rates(10, 100)), Told(RampOf(3, 1, RampChange::Started, 8000, 70))},
                "ramp 10 / 100 V/s",
                "ramping to 800.0 V, 1 min 10 s left",
                ""},
        RowCase{
            "RampStepped",
            {Told(RampOf(3, 1, RampChange::Started, 8000, 70)), Told(RampOf(3, 1, RampChange::Stepped, 8000, 44.2))},
            "",
            "ramping to 800.0 V, 45 s left",
            ""},
        RowCase{
            "RampRetargeted",
            {Told(RampOf(3, 1, RampChange::Started, 8000, 70)), Told(RampOf(3, 1, RampChange::Retargeted, 4005, 3))},
            "",
            "ramping to 400.5 V, 3 s left",
            ""},
        RowCase{"RampReached",
                {Told(RampOf(3, 1, RampChange::Started, 8000, 70)), Told(RampOf(3, 1, RampChange::Reached, 8000, 0))},
                "",
                "",
                ""},
        RowCase{
            "RampCancelled",
            {Told(RampOf(3, 1, RampChange::Started, 8000, 70)), Told(RampOf(3, 1, RampChange::Cancelled, 8000, 20))},
            "",
            "",
            ""},
        RowCase{"OtherCratesRampEnds",
                {Told(RampOf(3, 1, RampChange::Started, 8000, 70)), Told(RampOf(0, 1, RampChange::Reached, 8000, 0))},
                "",
                "ramping to 800.0 V, 1 min 10 s left",
                ""},
        RowCase{"Latched",
                {Told(event::TripLatched{3, 1, Fault::OverCurrent, "off"})},
                "",
                "",
                "latched off after OverCurrent (action off)"},
        RowCase{
            "LatchedByARampDown",
            {Told(RampOf(3, 1, RampChange::Started, 0, 12)), Told(event::TripLatched{3, 1, Fault::Fuse, "ramp-down"})},
            "",
            "ramping to 0.0 V, 12 s left",
            "latched off after Fuse (action ramp-down)"},
        RowCase{"LatchedAtTheFirstReading",
                {Told(event::TripLatched{3, 1, Fault::PfcFail, "none"})},
                "",
                "",
                "latched off after PFC-fail (action none)"},
        RowCase{"LatchCleared",
                {Told(event::TripLatched{3, 1, Fault::OverVoltage, "all-off"}),
                 Told(event::TripCleared{3, 1, "operator", "bench"})},
                "",
                "",
                ""},
        RowCase{
            "OtherChannelCleared",
            {Told(event::TripLatched{3, 1, Fault::OverVoltage, "all-off"}),
             Told(event::TripCleared{3, 0, "operator", "bench"}), Told(event::TripCleared{0, 1, "operator", "bench"})},
            "",
            "",
            "latched off after OverVoltage (action all-off)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(OverviewTest, AnOfflineChannelKeepsItsRatesAndItsLatch) {
    // The policy is set before the first snapshot, so it must be kept for a crate that has not yet
    // reported anything.
    overview.SetPolicy(0, 2, Rates(10, 100));
    Report(event::TripLatched{0, 2, Fault::Fuse, "off"});
    CrateState state = Healthy(0, now);
    state.channels[2] = ChannelState{true, std::nullopt};
    Snapshot(state, true);
    overview.Refresh();
    const TileLook::Channel& row = TileOf(0)->Look().channels[2];
    // Readings vanish with an offline channel, but rates and latch come from the policy and the
    // events and still hold, so they must not be hidden with the values.
    EXPECT_TRUE(row.offline);
    EXPECT_EQ(row.rates, "ramp 10 / 100 V/s");
    EXPECT_EQ(row.latch, "latched off after Fuse (action off)");
}

// As painted: the rates and the ramp in the tile's greys, the latch in amber on its own channel's row.
TEST_F(OverviewTest, TheLatchStandsOutInAmberAndTheRampAndRatesStayGrey) {
    overview.SetWatched({4});
    Polling(true);
    Snapshot(Healthy(4, now));
    Snapshot(Healthy(0, now), true);
    // All three rows carry rates and one also a ramp, so the grey check below covers these texts
    // as painted and not an empty row.
    for (int channel = 0; channel < 3; ++channel) overview.SetPolicy(4, channel, Rates(10, 100));
    Report(RampOf(4, 0, RampChange::Started, 8000, 70));
    ShowAt(1200, 900);
    overview.Refresh();
    ASSERT_FALSE(TileOf(4)->Look().channels[0].ramp.isEmpty());
    // Checked before the latch is reported, which ties any colour found later to the latch.
    EXPECT_EQ(ColouredPixels(TileOf(4)->grab().toImage()), 0);

    Report(event::TripLatched{4, 2, Fault::OverCurrent, "off"});
    overview.Refresh();
    const QImage painted = TileOf(4)->grab().toImage();
    // A channel's row inside the tile's border and its rules.
    const auto row = [&](int channel) {
        // Finds the row by asking the tile which channel lies at each height, so the test follows
        // the layout and holds no positions of its own.
        int top = 0;
        while (OverviewTile::ChannelAt(top) != channel) ++top;
        int bottom = top;
        while (bottom < painted.height() - 8 && OverviewTile::ChannelAt(bottom) == channel) ++bottom;
        // Trims 20 pixels from either side and 2 from the top and bottom, which keeps the amber
        // border of the alarmed tile out of the count. Without this the rows of the other channels
        // could seem coloured.
        return painted.copy(20, top + 2, painted.width() - 40, bottom - top - 4);
    };
    EXPECT_GT(PixelsNear(row(2), kAmber), 500) << "the latch";
    EXPECT_EQ(ColouredPixels(row(0)), 0) << "the ramp";
    EXPECT_EQ(ColouredPixels(row(1)), 0);
    EXPECT_EQ(PixelsNear(painted, kRed), 0);
    EXPECT_EQ(ColouredPixels(TileOf(0)->grab().toImage()), 0);
}

// --- the channel settings and the group ramp ---

// The row of a tile's menu with the text `text`, the menu opened by a right-click on the tile.
QAction* MenuRow(OverviewTile* tile, const QString& text) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 100), tile->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(tile, &click);
    const QList<QMenu*> menus = tile->findChildren<QMenu*>("TileMenu");
    if (menus.isEmpty()) return nullptr;
    // A tile may still hold the menu of an earlier right-click, so the last child is taken as the
    // one just opened. Taking the first could trigger a row of an old menu.
    for (QAction* action : menus.back()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Goes through two crates and three channels, so a hook that always got the same crate or channel
// would be noticed. Menu rows count channels from 1 and the hook gets an index from 0.
TEST_F(OverviewTest, EachChannelsSettingsOpenFromItsTilesMenu) {
    overview.SetWatched({4, 9});
    ShowAt(1200, 900);
    for (const int address : {4, 9}) {
        for (int channel = 1; channel <= 3; ++channel) {
            QAction* row = MenuRow(TileOf(address), QStringLiteral("Channel %1 settings...").arg(channel));
            ASSERT_NE(row, nullptr) << "crate " << address << " channel " << channel;
            EXPECT_TRUE(row->isEnabled());
            row->trigger();
        }
    }
    EXPECT_EQ(settings_opened, (std::vector<std::pair<int, int>>{{4, 0}, {4, 1}, {4, 2}, {9, 0}, {9, 1}, {9, 2}}));
    AwaitChoice();
    // The right-click and the menu must not count as a click on the tile, so the wait has to pass
    // without a choice.
    EXPECT_TRUE(chosen.empty()) << "opening the settings named the crate in the main window";
}

// The row stays in the menu but cannot be used when no one is there to open the settings.
TEST(OverviewSettings, AreGreyedWithoutTheirHook) {
    const WithApplication application;
    CrateNames names;
    const Instant now{std::chrono::hours(1)};
    OverviewWindow overview(names, 50.0, [now] { return now; }, {});
    // Naming the main crate is enough to give it a tile, so this test needs neither a watched list
    // nor a snapshot.
    overview.SetMainCrate(2);
    overview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overview));
    ASSERT_NE(overview.Tile(2), nullptr);
    QAction* row = MenuRow(overview.Tile(2), "Channel 2 settings...");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
}

// Turns the members into plain tuples of crate, channel index and target in tenths, which
// GoogleTest can compare and print.
std::vector<std::tuple<int, int, int>> Members(const std::vector<Line::GroupMember>& members) {
    std::vector<std::tuple<int, int, int>> plain;
    for (const Line::GroupMember& member : members)
        plain.emplace_back(member.crate, member.channel, member.target_tenths);
    return plain;
}

class GroupRampTest : public OverviewTest {
protected:
    void SetUp() override {
        // With the main crate 0 this gives three tiles, so a group can span crates. The window
        // must be shown before check boxes can be clicked.
        overview.SetWatched({4, 9});
        ShowAt(1200, 900);
    }
    // A click on the check box of channel index `channel` on the tile of `address`.
    void Tick(int address, int channel) {
        QCheckBox* tick = TileOf(address)->GroupTick(channel);
        // The click goes to the check box itself, not through a call that sets it, so the test
        // also shows whether the tile takes the click for its own.
        QTest::mouseClick(tick, Qt::LeftButton, {}, tick->rect().center());
    }
    // Types the target and presses the button as the operator would. The text replaces what the
    // field held before.
    void Press(const QString& target) {
        overview.GroupTargetField()->setText(target);
        QTest::mouseClick(overview.RampTogetherButton(), Qt::LeftButton);
    }
    QString Count() { return overview.findChild<QLabel*>("groupCount")->text(); }
};

TEST_F(GroupRampTest, TheTickedChannelsAcrossTilesRampToOneTargetAndStayTicked) {
    EXPECT_EQ(Count(), "no channel ticked");
    // The ticks are made out of order on purpose: the ramp must list its members by crate address,
    // as 0, 4 and 9.
    Tick(9, 0);
    Tick(0, 2);
    Tick(4, 1);
    Tick(4, 0);
    Tick(4, 0);  // a second click takes it back
    EXPECT_EQ(Count(), "3 channels ticked");
    AwaitChoice();
    EXPECT_TRUE(chosen.empty()) << "a tick chose its crate for the main window";

    // A comma serves as the decimal sign, so "800,5" means 800.5 V, which is 8005 tenths for each
    // member.
    Press("800,5");
    ASSERT_EQ(group_ramps.size(), 1u);
    EXPECT_EQ(Members(group_ramps[0]),
              (std::vector<std::tuple<int, int, int>>{{0, 2, 8005}, {4, 1, 8005}, {9, 0, 8005}}));
    EXPECT_TRUE(overview.GroupRefusal().isEmpty());
    // The ticks must survive the ramp, so that the same group can be brought down again without
    // choosing it a second time.
    EXPECT_TRUE(TileOf(0)->GroupTick(2)->isChecked());
    EXPECT_TRUE(TileOf(4)->GroupTick(1)->isChecked());
    EXPECT_TRUE(TileOf(9)->GroupTick(0)->isChecked());
    EXPECT_FALSE(TileOf(4)->GroupTick(0)->isChecked());
    EXPECT_EQ(overview.GroupTargetField()->text(), "800,5");

    // Back down, the same channels.
    Press("0");
    ASSERT_EQ(group_ramps.size(), 2u);
    EXPECT_EQ(Members(group_ramps[1]), (std::vector<std::tuple<int, int, int>>{{0, 2, 0}, {4, 1, 0}, {9, 0, 0}}));

    // A crate that leaves the overview leaves the group with its tile.
    overview.SetWatched({9});
    // Crate 4 took its ticked channel along, so two are left. A member without a tile would be
    // ramped without the operator seeing its tick.
    EXPECT_EQ(Count(), "2 channels ticked");
    Press("100");
    ASSERT_EQ(group_ramps.size(), 3u);
    EXPECT_EQ(Members(group_ramps[2]), (std::vector<std::tuple<int, int, int>>{{0, 2, 1000}, {9, 0, 1000}}));
}

TEST_F(GroupRampTest, NothingTickedIsRefusedBesideTheField) {
    Press("500");
    EXPECT_TRUE(group_ramps.empty());
    EXPECT_TRUE(overview.GroupRefusal().contains("tick")) << overview.GroupRefusal().toStdString();
    // A modal message box would block the rest of the application, including the ALL OFF button,
    // so the refusal must appear as text in the window.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "ALL OFF must stay in reach";
}

// A ramp raises voltage on several channels at once, so it takes a deliberate press of the button.
// In the watch field Return does apply the text.
TEST_F(GroupRampTest, ReturnInTheFieldStartsNoRamp) {
    Tick(4, 0);
    overview.GroupTargetField()->setText("500");
    QTest::keyClick(overview.GroupTargetField(), Qt::Key_Return);
    EXPECT_TRUE(group_ramps.empty());
}

struct TargetCase {
    const char* name;
    QString text;
    std::optional<int> tenths;  // none: refused
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Builds on the group fixture, so each text is tried with the tiles shown and no ramp recorded
// yet.
class GroupTargets : public GroupRampTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(GroupTargets, AreReadAsTheEntryBoxesAreOrRefused) {
    const TargetCase& c = GetParam();
    Tick(4, 2);
    // A refusal before shows whether a good target clears it.
    Press("x");
    ASSERT_FALSE(overview.GroupRefusal().isEmpty());
    Press(c.text);
    if (c.tenths) {
        ASSERT_EQ(group_ramps.size(), 1u);
        // A single member is ticked, so the tuple isolates how the text was turned into tenths of
        // a volt.
        EXPECT_EQ(Members(group_ramps[0]), (std::vector<std::tuple<int, int, int>>{{4, 2, *c.tenths}}));
        EXPECT_TRUE(overview.GroupRefusal().isEmpty());
        EXPECT_TRUE(overview.findChild<QLabel*>("groupRefusal")->isHidden());
    } else {
        EXPECT_TRUE(group_ramps.empty()) << "a refused target is handed to no one";
        const QString refusal = overview.GroupRefusal();
        EXPECT_TRUE(refusal.contains(c.text.trimmed())) << refusal.toStdString();
        // The refusal must name the highest voltage allowed, as well as quote the text that was
        // typed.
        EXPECT_TRUE(refusal.contains("999.9")) << refusal.toStdString();
        EXPECT_FALSE(overview.findChild<QLabel*>("groupRefusal")->isHidden());
        EXPECT_EQ(overview.GroupTargetField()->text(), c.text) << "the operator's text stays to be mended";
        EXPECT_TRUE(TileOf(4)->GroupTick(2)->isChecked());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "ALL OFF must stay in reach";
    }
}

// Digits beyond the tenths are cut and not rounded, so "195.57" gives 1955 and not 1956. The
// highest target is 999.9, and "1000" is refused instead of being lowered to it. Blanks around the
// number are ignored, but a unit, an exponent, a sign or a second point refuses the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, GroupTargets,
    ::testing::Values(TargetCase{"Whole", "800", 8000}, TargetCase{"Point", "800.5", 8005},
                      TargetCase{"Comma", "12,3", 123}, TargetCase{"Blanks", " 250 ", 2500}, TargetCase{"Zero", "0", 0},
                      TargetCase{"Highest", "999.9", 9999}, TargetCase{"HundredthsCut", "195.57", 1955},
                      TargetCase{"Empty", "", std::nullopt}, TargetCase{"Thousand", "1000", std::nullopt},
                      TargetCase{"Negative", "-5", std::nullopt}, TargetCase{"Unit", "800 V", std::nullopt},
                      TargetCase{"Exponent", "8e2", std::nullopt}, TargetCase{"TwoPoints", "1.2.3", std::nullopt},
                      TargetCase{"Letters", "abc", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// Follows the redraw timer through hidden, shown, hidden and shown again. Reports that arrive
// while hidden must be remembered without any drawing.
TEST_F(OverviewTest, RedrawsNothingWhileHidden) {
    Snapshot(Healthy(0, now), true);
    EXPECT_FALSE(overview.RedrawScheduled());
    EXPECT_TRUE(overview.Tiles().empty()) << "no tile is made before the window is shown";
    ShowAt(1200, 800);
    EXPECT_TRUE(overview.RedrawScheduled());
    EXPECT_EQ(TileOf(0)->Look().channels[0].voltage, "10.0 V") << "shown at once as it opens";
    overview.hide();
    EXPECT_FALSE(overview.RedrawScheduled());
    // The paint count is taken after hiding, so any later increase would be work done for a window
    // nobody sees.
    const int paints = TileOf(0)->Paints();
    CrateState state = Healthy(0, now);
    state.channels[0] = Reading(123.4);
    Snapshot(state, true);
    // Leaves time for a redraw timer that should have stopped to fire; without the wait the next
    // checks would pass trivially.
    QTest::qWait(600);
    EXPECT_EQ(TileOf(0)->Paints(), paints);
    EXPECT_EQ(TileOf(0)->Look().channels[0].voltage, "10.0 V");
    overview.show();
    // Reopening brings the tile up to date at once, with no Refresh call, from the snapshot
    // received while hidden.
    EXPECT_EQ(TileOf(0)->Look().channels[0].voltage, "123.4 V");
}

// Snapshots come many times a second; the tile repaints at most once a redraw interval, and shows the last.
TEST_F(OverviewTest, RepaintsAreCoalescedToTheRedrawInterval) {
    Snapshot(Healthy(0, now), true);
    ShowAt(1200, 800);
    // Lets the paints caused by showing the window finish, so that they are not counted against
    // the snapshots.
    QTest::qWait(50);
    const int before = TileOf(0)->Paints();
    const auto began = std::chrono::steady_clock::now();
    CrateState state = Healthy(0, now);
    // Sixty snapshots at least 5 ms apart take 300 ms or more. The time really taken is measured,
    // since a loaded machine can stretch it and allow more repaints.
    for (int n = 1; n <= 60; ++n) {
        state.channels[0] = Reading(n);
        Snapshot(state, true);
        QTest::qWait(5);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    const auto intervals = int(took / OverviewWindow::kRedrawInterval);
    // The division drops a partial interval, and a redraw may fall at either end of the span, so
    // two paints are allowed beyond the whole intervals.
    EXPECT_LE(TileOf(0)->Paints() - before, intervals + 2)
        << "60 snapshots in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The last one is shown once the timer has come.
    for (int waited = 0; waited < 100 && TileOf(0)->Look().channels[0].voltage != "60.0 V"; ++waited) QTest::qWait(50);
    // Coalescing may skip values in between but not the final one. The loop above waits up to 100
    // times 50 ms, 5 seconds, and stops as soon as the value appears.
    EXPECT_EQ(TileOf(0)->Look().channels[0].voltage, "60.0 V");
}

}  // namespace
}  // namespace zmk7::test
