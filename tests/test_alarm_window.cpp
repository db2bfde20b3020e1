// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm window on the real alarms, fed through the event stream on a clock of the test's: the rows
// newest first and their texts, the unacknowledged ones standing out, the count in the title, the
// acknowledgements and shelvings made at the desk and the rows following them, and a new high alarm
// bringing the window up beside the main window without taking the keyboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alarm/alarms.hpp"
#include "crate/event_stream.hpp"
#include "qt/alarm_window.hpp"
#include "qt/main_window.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

// The wall-clock time of a local date and time.
WallClock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
    // A QDateTime made without a zone is in local time, so the texts expected of the window hold
    // in whatever zone the tests run.
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second));
    return WallClock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// A clock that moves only when the test moves it.
class TestClock : public EventLoop {
public:
    // Pumping, waiting and holding leave the time alone; a test moves it with Pass(), so the times
    // in the rows are exact.
    void PumpEvents() override {}
    void WaitEvents(Instant) override {}
    void Hold(Instant) override {}
    Instant Now() const override { return now; }
    WallClock::time_point WallNow() const override { return wall; }
    // Throwing keeps the promise not to return without ending the test process.
    [[noreturn]] void EndProgram() override { throw EndOfProgram{}; }

    // Both times move together: the end of a shelving is kept on the steady clock, while the rows
    // show times of day. Moving one alone would make the two disagree.
    void Pass(Duration how_long) {
        now += how_long;
        wall += std::chrono::duration_cast<WallClock::duration>(how_long);
    }

    Instant now{std::chrono::hours(1)};
    WallClock::time_point wall = LocalTime(2026, 3, 14, 9, 26, 53);
};

// A crate's status byte: every channel ready, the interlock loop closed; BYPASS lit with `bypass`.
CrateState Status(int crate, bool bypass = false) {
    CrateState state;
    state.address = crate;
    // The two bytes differ in the bit 0x20 alone, which is the bypass; the text given with each is
    // the same byte in hexadecimal.
    state.status = CrateStatusOf(bypass ? 0x37 : 0x17, bypass ? "37" : "17");
    return state;
}

// Channel `channel` of `crate` read with the status byte `status` (0x41: on, its fuse blown).
CrateState Channel(int crate, int channel, int status) {
    // The crate's part comes from Status() with the bypass off, and only the channel given is
    // filled in; the others keep their default state.
    CrateState state = Status(crate);
    ChannelReading reading;
    reading.voltage = 0.0;
    reading.status = ChannelStatusOf(status);
    state.channels[channel] = ChannelState{false, reading};
    return state;
}

// Drives the window from both sides. Fuse() and Bypass() build a crate state and report it to the
// stream, which both the alarms and the window listen to; clicks go through the window to the
// alarms, and Listed() reads back what they did. The rows are read straight after a report, with
// no event loop run between, so the window has to follow at once.
class AlarmWindowTest : public ::testing::Test {
protected:
    AlarmWindowTest() {
        stream.Add(alarms);
        stream.Add(window);
        names.SetCrate(5, "cathode");
        names.SetChannel(5, 0, "drift tube 1");
        Report(event::PollingSwitched{true, 0});
    }

    void Report(EventBody body) { stream.Report(std::move(body)); }
    void Snapshot(const CrateState& state, CrateUpdate update = CrateUpdate::Status, int channel = -1) {
        // A channel of -1 stands for none, for an update of the crate as a whole.
        Report(event::CrateSnapshot{update, channel, state, state.address == 0});
    }
    // Channel index `channel` of `crate` trips by its fuse, or (`tripped` false) is healthy again.
    void Fuse(int crate, int channel, bool tripped = true) {
        // 0x41 and 0x01 differ in the bit 0x40, the blown fuse; the channel stays on in both, so
        // the trip is the one thing that changes.
        Snapshot(Channel(crate, channel, tripped ? 0x41 : 0x01), CrateUpdate::Reading, channel);
    }
    void Bypass(int crate, bool lit) { Snapshot(Status(crate, lit)); }

    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = window.Table()->item(row, column);
        // A missing cell becomes a text that no row shows, so a wrong row or column fails as a
        // readable comparison and not as a null pointer.
        return item == nullptr ? QStringLiteral("<none>") : item->text();
    }
    std::vector<QString> Column(int column) const {
        std::vector<QString> cells;
        for (int row = 0; row < window.Table()->rowCount(); ++row) cells.push_back(Cell(row, column));
        return cells;
    }
    // The alarm in the desk's list, by its key.
    std::optional<Alarm> Listed(const AlarmKey& key) const {
        // The alarm is copied out, so the result shows the moment of the call: ask again after
        // each step. It is empty when the key is not listed.
        for (const Alarm& alarm : alarms.Listed())
            if (alarm.key == key) return alarm;
        return std::nullopt;
    }

    static AlarmKey TripKey(int crate, int channel) { return AlarmKey{AlarmKind::Trip, crate, channel, Fault::Fuse}; }
    // An alarm is found by its whole key, so a bypass has to be asked for as it is raised: for the
    // crate, with channel -1 and no fault.
    static AlarmKey BypassKey(int crate) { return AlarmKey{AlarmKind::Bypass, crate, -1, std::nullopt}; }

    // The order of these members matters. The application comes first because no widget can be
    // made without one; the window is given the alarms, the names and the clock, so it is built
    // after them and destroyed before them.
    WithApplication application;
    TestClock clock;
    EventStream stream{clock};
    Alarms alarms{clock, stream, {{}, "operator", "console"}};
    CrateNames names;
    AlarmWindow window{alarms, names, clock};
};

TEST_F(AlarmWindowTest, RowsComeNewestFirstWithTheCrateTheChannelAndWhatRaisedThem) {
    window.show();
    Fuse(5, 0);
    clock.Pass(3s);
    alarms.TellFault(AlarmKind::Record, true, "journal-2026-03-14.log: No space left on device");
    clock.Pass(4s);
    Bypass(0, true);

    ASSERT_EQ(window.Table()->rowCount(), 3);
    // The clock starts at 09:26:53; 3 s later it is 09:26:56, and 4 s after that 09:27:00. Newest
    // first, the bypass is on top.
    EXPECT_EQ(Column(AlarmWindow::kTime), (std::vector<QString>{"09:27:00", "09:26:56", "09:26:53"}));
    // The record fault belongs to no crate and leaves the cell empty, while the bypass has a crate
    // but no channel.
    EXPECT_EQ(Column(AlarmWindow::kCrate), (std::vector<QString>{"crate 0", "", "crate 5 (cathode)"}));
    EXPECT_EQ(Column(AlarmWindow::kChannel), (std::vector<QString>{"", "", "channel 1 (drift tube 1)"}));
    EXPECT_EQ(Column(AlarmWindow::kAlarm),
              (std::vector<QString>{"Interlock bypassed",
                                    "Record fault: journal-2026-03-14.log: No space left on device", "Trip: Fuse"}));
    EXPECT_EQ(Column(AlarmWindow::kPriority), (std::vector<QString>{"medium", "low", "high"}));
    EXPECT_EQ(Column(AlarmWindow::kState), std::vector<QString>(3, "active, unacknowledged"));
}

TEST_F(AlarmWindowTest, AnAlarmOfAnotherDayShowsItsDate) {
    Alarm alarm;
    alarm.key = TripKey(2, 2);
    alarm.priority = AlarmPriority::High;
    alarm.active = true;
    alarm.raised = LocalTime(2026, 3, 13, 23, 59, 58);
    // The calendar day decides, not the age: five seconds after 23:59:58 it is the next day and
    // the date is shown, while one second after it the time alone is enough.
    EXPECT_EQ(RowTexts(alarm, names, LocalTime(2026, 3, 14, 0, 0, 3)).time, "2026-03-13 23:59:58");
    EXPECT_EQ(RowTexts(alarm, names, LocalTime(2026, 3, 13, 23, 59, 59)).time, "23:59:58");
    EXPECT_EQ(RowTexts(alarm, names, LocalTime(2026, 3, 13, 23, 59, 59)).channel, "channel 3");
}

TEST(AlarmRowLook, UnacknowledgedRowsStandOutByPriorityAndTheOthersArePlain) {
    struct Case {
        const char* what;
        AlarmPriority priority;
        bool active, acknowledged, shelved;
        bool bold, filled;
        QColor background;
    };
    const QColor high(0xf0, 0x70, 0x70), medium(0xf0, 0xb0, 0x00), low(0xff, 0xf2, 0x99);
    // Bold stands for unacknowledged and not shelved; the fill needs the alarm to be active as
    // well. Hence the returned high alarm is bold without a colour, and the shelved one is plain
    // although nobody acknowledged it.
    const Case cases[] = {
        {"high, active, unacknowledged", AlarmPriority::High, true, false, false, true, true, high},
        {"medium, active, unacknowledged", AlarmPriority::Medium, true, false, false, true, true, medium},
        {"low, active, unacknowledged", AlarmPriority::Low, true, false, false, true, true, low},
        {"high, active, acknowledged", AlarmPriority::High, true, true, false, false, false, {}},
        {"high, returned, unacknowledged", AlarmPriority::High, false, false, false, true, false, {}},
        {"high, shelved", AlarmPriority::High, true, false, true, false, false, {}},
    };
    for (const Case& c : cases) {
        Alarm alarm;
        alarm.priority = c.priority;
        alarm.active = c.active;
        alarm.acknowledged = c.acknowledged;
        alarm.shelved = c.shelved;
        const AlarmRowLook look = RowLook(alarm);
        EXPECT_EQ(look.bold, c.bold) << c.what;
        EXPECT_EQ(look.filled, c.filled) << c.what;
        // The colour is compared for filled rows alone; the empty one in the other cases is a
        // placeholder.
        if (c.filled) EXPECT_EQ(look.background, c.background) << c.what;
    }
}

TEST_F(AlarmWindowTest, TheTitleCountsTheUnacknowledgedAndTheRowsLoseTheirColourWhenAcknowledged) {
    window.show();
    EXPECT_EQ(window.windowTitle(), "Alarms - ZMK7");
    Fuse(5, 0);
    // The clock does not move between the two trips: of alarms raised at the same time, the one
    // reported last still takes row 0.
    Fuse(5, 1);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Alarms — 2 unacknowledged - ZMK7"));
    const QTableWidgetItem* newest = window.Table()->item(0, AlarmWindow::kAlarm);
    EXPECT_TRUE(newest->font().bold());
    EXPECT_EQ(newest->background().color(), QColor(0xf0, 0x70, 0x70));

    window.Select({0});
    ASSERT_TRUE(window.AcknowledgeButton()->isEnabled());
    QTest::mouseClick(window.AcknowledgeButton(), Qt::LeftButton);
    EXPECT_TRUE(Listed(TripKey(5, 1))->acknowledged) << "the row chosen, the newest";
    EXPECT_FALSE(Listed(TripKey(5, 0))->acknowledged);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Alarms — 1 unacknowledged - ZMK7"));
    EXPECT_EQ(Cell(0, AlarmWindow::kState), "active, acknowledged");
    // The item is fetched again after the acknowledgement, so the test holds whether the window
    // changes its items or replaces them.
    const QTableWidgetItem* acknowledged = window.Table()->item(0, AlarmWindow::kAlarm);
    EXPECT_FALSE(acknowledged->font().bold());
    // The style is what tells that there is no fill: a brush without one still has a colour to
    // return.
    EXPECT_EQ(acknowledged->background().style(), Qt::NoBrush);
    EXPECT_TRUE(window.Table()->item(1, AlarmWindow::kAlarm)->font().bold());

    QTest::mouseClick(window.AcknowledgeAllButton(), Qt::LeftButton);
    EXPECT_EQ(alarms.Unacknowledged(), 0);
    EXPECT_EQ(window.windowTitle(), "Alarms - ZMK7");
    EXPECT_EQ(Column(AlarmWindow::kState), std::vector<QString>(2, "active, acknowledged"));
    EXPECT_FALSE(window.AcknowledgeAllButton()->isEnabled());
}

TEST_F(AlarmWindowTest, AcknowledgeTakesEveryRowChosenAndTheChoiceFollowsTheAlarmsAsRowsMove) {
    window.show();
    Fuse(5, 0);
    Fuse(5, 1);
    Fuse(5, 2);
    window.Select({0, 2});  // channel 3 and channel 1
    // The chosen rows 0 and 2 become 1 and 3. A choice kept by row number would now stand on the
    // bypass and on channel 2, which the last two checks would catch.
    Bypass(0, true);        // a new row on top: the ones chosen move down
    ASSERT_EQ(Cell(0, AlarmWindow::kAlarm), "Interlock bypassed");
    QTest::mouseClick(window.AcknowledgeButton(), Qt::LeftButton);
    EXPECT_TRUE(Listed(TripKey(5, 2))->acknowledged);
    EXPECT_TRUE(Listed(TripKey(5, 0))->acknowledged);
    EXPECT_FALSE(Listed(TripKey(5, 1))->acknowledged);
    EXPECT_FALSE(Listed(BypassKey(0))->acknowledged);
}

TEST_F(AlarmWindowTest, ClearTripLetsGoOfTheLatchesChosenAndOnlyOfThem) {
    std::vector<std::pair<int, int>> cleared;
    window.show();
    // Reported first, the latch ends up in row 1, below the trip that follows.
    Report(event::TripLatched{5, 1, Fault::OverCurrent, "off"});
    Fuse(5, 0);
    window.Select({1});  // the latch
    EXPECT_FALSE(window.ClearTripButton()->isEnabled()) << "nothing to clear it with yet";
    // The button has to follow at once, with the choice already made: it needs both a chosen latch
    // and a handler.
    window.OnClearTrip([&](int crate, int channel) { cleared.emplace_back(crate, channel); });
    EXPECT_TRUE(window.ClearTripButton()->isEnabled());
    window.Select({0});  // the trip alone is no latch
    EXPECT_FALSE(window.ClearTripButton()->isEnabled());
    window.Select({0, 1});
    QTest::mouseClick(window.ClearTripButton(), Qt::LeftButton);
    // With the trip and the latch both chosen, the handler is called once, for crate 5 and channel
    // index 1; the trip on index 0 is passed over.
    EXPECT_EQ(cleared, (std::vector<std::pair<int, int>>{{5, 1}}));
}

TEST_F(AlarmWindowTest, AHighAlarmThatReturnedStaysUntilAcknowledgedAndAMediumOneLeaves) {
    window.show();
    Fuse(5, 0);
    Bypass(0, true);
    Fuse(5, 0, false);
    Bypass(0, false);
    // Both alarms have returned, and neither was acknowledged. The medium one has left the list by
    // itself; the high one waits for the operator.
    ASSERT_EQ(window.Table()->rowCount(), 1);
    EXPECT_EQ(Cell(0, AlarmWindow::kState), "returned, unacknowledged");
    window.Select({0});
    QTest::mouseClick(window.AcknowledgeButton(), Qt::LeftButton);
    EXPECT_EQ(window.Table()->rowCount(), 0);
    EXPECT_EQ(window.windowTitle(), "Alarms - ZMK7");
}

TEST_F(AlarmWindowTest, ShelvingNeedsAReasonTakesTheDurationChosenAndUnshelvingTakesItBack) {
    window.show();
    Fuse(5, 0);
    window.Select({0});
    EXPECT_FALSE(window.UnshelveButton()->isEnabled());
    QTest::mouseClick(window.ShelveButton(), Qt::LeftButton);
    // The same dialog is used again further down, after the second click on the shelve button, so
    // what it keeps from one opening to the next matters.
    ShelveDialog* dialog = window.Shelving();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    // Window modality blocks the dialog's own parent windows and leaves the panel's other windows
    // usable, which the next test tries with a real click.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->Duration()->currentText(), "1 h");
    EXPECT_EQ(dialog->Duration()->itemText(0), "5 min");
    EXPECT_EQ(dialog->Duration()->itemText(dialog->Duration()->count() - 1), "8 h");

    // No reason, or only blanks: refused, the dialog stays and the alarm is not shelved.
    for (const char* reason : {"", "   "}) {
        dialog->Reason()->setText(QString::fromLatin1(reason));
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible()) << '"' << reason << '"';
        EXPECT_TRUE(dialog->Refusal()->isVisible()) << '"' << reason << '"';
        EXPECT_FALSE(Listed(TripKey(5, 0))->shelved) << '"' << reason << '"';
    }

    dialog->Reason()->setText(QStringLiteral("fuse being replaced"));
    dialog->Duration()->setCurrentText(QStringLiteral("30 min"));
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
    const std::optional<Alarm> shelved = Listed(TripKey(5, 0));
    ASSERT_TRUE(shelved && shelved->shelved);
    EXPECT_EQ(shelved->shelved_until_at, clock.now + 30min);
    // 09:26:53 and 30 minutes make 09:56:53, shown without its seconds.
    EXPECT_EQ(Cell(0, AlarmWindow::kState), "shelved until 09:56, fuse being replaced; still active");
    EXPECT_FALSE(window.Table()->item(0, AlarmWindow::kAlarm)->font().bold());
    // The alarm is still unacknowledged, but while shelved it is left out of the count.
    EXPECT_EQ(window.windowTitle(), "Alarms - ZMK7");

    window.Select({0});
    ASSERT_TRUE(window.UnshelveButton()->isEnabled());
    EXPECT_FALSE(window.ShelveButton()->isEnabled());
    QTest::mouseClick(window.UnshelveButton(), Qt::LeftButton);
    EXPECT_FALSE(Listed(TripKey(5, 0))->shelved);
    EXPECT_EQ(Cell(0, AlarmWindow::kState), "active, unacknowledged");

    // Shelved again: an hour unless chosen, whatever was chosen before; the row says when it has gone.
    window.Select({0});
    QTest::mouseClick(window.ShelveButton(), Qt::LeftButton);
    // The last choice was 30 min; opening the dialog again has to put the hour back, or a shelving
    // would silently take over the length of an earlier one.
    EXPECT_EQ(dialog->Duration()->currentText(), "1 h");
    dialog->Reason()->setText(QStringLiteral("fuse being replaced"));
    dialog->accept();
    Fuse(5, 0, false);
    // An hour from 09:26:53 ends at 10:26:53. The alarm has returned, yet its row stays while the
    // shelving lasts.
    EXPECT_EQ(Cell(0, AlarmWindow::kState), "shelved until 10:26, fuse being replaced; returned");
}

TEST_F(AlarmWindowTest, TheShelvingDialogLeavesTheMainWindowAndItsAllOffInReach) {
    ZMK7 main;
    RecordingEvents events;
    main.SetEvents(&events);
    main.show();
    window.show();
    // The click below goes to the native window, so that window has to be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    Fuse(5, 0);
    window.Select({0});
    QTest::mouseClick(window.ShelveButton(), Qt::LeftButton);
    ASSERT_TRUE(window.Shelving()->isVisible());
    // Through the window system, as the operator's click comes: a window blocked by a modal one drops it.
    QPushButton* all_off = main.Find(Button::Command2);
    // A click on a QWindow takes coordinates within that window, so the centre of the button is
    // mapped from the button to the main window.
    QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, all_off->mapTo(&main, all_off->rect().center()));
    // Had the dialog been modal for the whole application, the click would have been dropped and
    // this list would be empty.
    EXPECT_EQ(events.clicks, (std::vector<std::pair<Button, int>>{{Button::Command2, 0}}));
    window.Shelving()->reject();
}

// --- brought up by an alarm ---

class AlarmBringUpTest : public AlarmWindowTest {
protected:
    // Each test starts with the main window shown and active, so that a change of the active
    // window can be put down to the alarm. The checks are EXPECT_ ones because a fatal assertion
    // cannot return from a constructor.
    AlarmBringUpTest() {
        main.setWindowTitle(QStringLiteral("main"));
        main.setGeometry(40, 40, 500, 360);
        window.KeepClearOf(&main);
        main.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
        main.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
    }

    // A plain widget is enough here: the tests need its geometry and whether it is active.
    QWidget main;
};

// The offscreen platform gives every window it maps the keyboard, whatever the window asked: here the
// window asks not to take it; tests/x11/alarm_focus.sh holds that it does not, on a real X server.
TEST_F(AlarmBringUpTest, ANewHighAlarmShowsTheWindowBesideTheMainWindowAskingNotToTakeTheKeyboard) {
    ASSERT_TRUE(window.isHidden());
    Fuse(5, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window.frameGeometry().intersects(main.frameGeometry()))
        << "alarm window at " << window.frameGeometry().x() << "," << window.frameGeometry().y();
    EXPECT_EQ(window.Table()->rowCount(), 1);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Alarms — 1 unacknowledged - ZMK7"));
}

// Mapped already, the window can take the keyboard only by asking for it: it must not.
TEST_F(AlarmBringUpTest, ItComesUpClearOfThePanelsOtherWindowsWhereThereIsRoom) {
    const QRect screen = main.screen()->availableGeometry();
    // Room below the main window and above it; the overview, say, below it: the alarm window goes above.
    main.setGeometry(200, 250, 300, 200);
    window.resize(300, 200);
    QWidget overview;
    overview.setGeometry(100, 480, 600, 250);
    overview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overview));
    // With the gap of 8 pixels and frames aside, the left would take 308 pixels where there are
    // 200, and the right a screen at least 808 wide. Below, the window would cover y 458 to 657
    // and cross the overview, which starts at 480. Above, it fits at y 42.
    Fuse(5, 0);
    const QRect placed = window.frameGeometry();
    EXPECT_LT(placed.bottom(), main.frameGeometry().top());
    EXPECT_FALSE(placed.intersects(main.frameGeometry()));
    EXPECT_FALSE(placed.intersects(overview.frameGeometry()))
        << "alarm window " << placed.width() << "x" << placed.height() << " at " << placed.x() << "," << placed.y()
        << " on a screen of " << screen.width() << "x" << screen.height();
}

TEST_F(AlarmBringUpTest, AMinimisedOrOpenWindowLeavesTheKeyboardInTheMainWindow) {
    window.show();
    window.showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(window.isMinimized());
    // Showing the alarm window may have made it the active one, so the main window is activated
    // again before the alarm comes.
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    Fuse(5, 0);
    EXPECT_FALSE(window.isMinimized());
    // A change of the active window arrives as an event; without this the check could pass before
    // the change was delivered.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &main) << "brought back from minimised";

    Fuse(5, 1);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &main) << "open already";
    EXPECT_EQ(window.Table()->rowCount(), 2);
}

TEST_F(AlarmBringUpTest, MediumLowAndShelvedAlarmsDoNotBringItUp) {
    Bypass(0, true);
    alarms.TellFault(AlarmKind::Metrics, true, "port 9100 taken");
    EXPECT_TRUE(window.isHidden()) << "medium and low";

    // A trip shelved, gone, and come again while shelved.
    Fuse(5, 0);
    // The trip has just brought the window up, rightly, as it was not shelved yet. Hidden by hand,
    // the window shows from here on only if a later step brings it up.
    window.hide();
    ASSERT_TRUE(alarms.Shelve(TripKey(5, 0), 1h, "fuse being replaced"));
    Fuse(5, 0, false);
    Fuse(5, 0);
    // Makes sure the trip really was raised again; otherwise a hidden window would prove nothing.
    ASSERT_TRUE(Listed(TripKey(5, 0))->active);
    EXPECT_TRUE(window.isHidden()) << "shelved";

    // Acknowledging, returning: no new alarm.
    Fuse(5, 1);
    window.hide();
    ASSERT_TRUE(alarms.Acknowledge(TripKey(5, 1)));
    Fuse(5, 1, false);
    EXPECT_TRUE(window.isHidden()) << "acknowledged and returned";
}

TEST_F(AlarmBringUpTest, OpenedFromTheMenuItTakesTheKeyboard) {
    // The counterpart of the tests above: opened on request, the same window does become the
    // active one.
    window.Open();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(PlaceBeside, RightOfTheMainWindowElseLeftElseBelowAndAlwaysOnTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    const QSize size(500, 300);
    struct Case {
        const char* where;
        QRect main;
        QPoint expected;
    };
    // The gap is 8 pixels: a main window ending at 700 puts the alarm window at 708. Ending at 772
    // gives 780, and 780 + 500 is exactly the screen's 1280. Ending at 773 would need 1281, so it
    // goes left, to 600 - 8 - 500 = 92. Below is 100 + 400 + 8 = 508. Clamped to the bottom, the
    // top edge is at 1024 - 300 = 724.
    const Case cases[] = {
        {"room at the right", QRect(0, 100, 700, 400), QPoint(708, 100)},
        {"just room at the right", QRect(0, 0, 772, 400), QPoint(780, 0)},
        {"one pixel short at the right: left", QRect(600, 50, 173, 400), QPoint(92, 50)},
        {"room at the left only", QRect(700, 200, 580, 400), QPoint(192, 200)},
        {"neither side: below", QRect(300, 100, 700, 400), QPoint(300, 508)},
        {"no room anywhere: clamped to the bottom", QRect(300, 300, 700, 700), QPoint(300, 724)},
        {"beside, clamped to the bottom", QRect(0, 900, 700, 100), QPoint(708, 724)},
        {"main window partly off the screen's top", QRect(0, -50, 700, 400), QPoint(708, 0)},
    };
    for (const Case& c : cases) {
        const QPoint placed = PlaceBeside(c.main, size, screen);
        EXPECT_EQ(placed, c.expected) << c.where << ": at " << placed.x() << "," << placed.y();
        // Checked apart from the expected point: wherever it is put, the whole window has to lie
        // on the screen.
        EXPECT_TRUE(screen.contains(QRect(placed, size))) << c.where;
    }
    // The panel's other windows are kept in view where there is room.
    struct Among {
        const char* where;
        QRect main;
        std::vector<QRect> others;
        QPoint expected;
    };
    // In the first case neither side has room and below, from y 712, would cross the overview at
    // 720; above is 320 - 8 - 300 = 12. In the second, the place at x 708 crosses the window at
    // 720, and the left would start at -108. With the whole screen taken no place is free, and the
    // other windows no longer count: the right is used as if they were not there.
    const Among among[] = {
        {"below is the overview's: above", QRect(275, 320, 731, 384), {QRect(0, 720, 1110, 700)}, QPoint(275, 12)},
        {"right is taken: below", QRect(400, 100, 300, 400), {QRect(720, 0, 560, 450)}, QPoint(400, 508)},
        {"a window far away changes nothing", QRect(0, 100, 700, 400), {QRect(1200, 900, 80, 80)}, QPoint(708, 100)},
        {"every place taken: the first with room", QRect(0, 100, 700, 400), {screen}, QPoint(708, 100)},
    };
    for (const Among& c : among) EXPECT_EQ(PlaceBeside(c.main, size, screen, c.others), c.expected) << c.where;
    // Below on a narrow screen, clamped to its right edge.
    EXPECT_EQ(PlaceBeside(QRect(400, 100, 600, 400), size, QRect(0, 0, 800, 1024)), QPoint(300, 508));
    // A screen that does not start at the origin: the second of two side by side.
    EXPECT_EQ(PlaceBeside(QRect(1280, 0, 1000, 400), size, QRect(1280, 0, 1280, 1024)), QPoint(1280, 408));
}

}  // namespace
}  // namespace zmk7::test
