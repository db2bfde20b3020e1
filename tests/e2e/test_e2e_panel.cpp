// SPDX-License-Identifier: GPL-3.0-or-later
// The whole panel against the simulated crate over a real pseudo-terminal, driven by clicks on the
// real window: what the operator sees, what goes on the line, the no-answer dialog, the end of the
// program and a line that goes away and comes back.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QFile>
#include <QTextStream>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "live_panel.hpp"

namespace zmk7::e2e {
namespace {

// --- start: the displays follow the crate's state ---

TEST(E2ePanel, StartShowsTheCrateStateInLampsAndChannelPanels) {
    LivePanel live;
    live.Crate().ChangeCrate([](sim::CrateState& crate) {
        crate.remote = true;
        crate.bypass = true;
        sim::ChannelState& first = crate.channels[0];
        first.on = true;
        first.automatic = true;
        first.set_tenths = 2000;
        first.output_volts = 200.0;  // already arrived: the readings hold still
        crate.channels[1].present = false;
    });
    live.Load();
    ZMK7& w = live.window;
    live.PressStart();

    ASSERT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispStatus, 2)) == "Off / Man. - "; }))
        << "no channel readout came";
    // Remote, bypass, READY for the first and third channel.
    EXPECT_EQ(Shown(w.Find(Box::Text3)), "A5");
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDremote)), kRed);
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDsdown)), kOlive);
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDBypass)), kYellow);
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDinterlock)), kDarkGreen);
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDready)), kGreen);
    // 200 V into the 200-ohm load, half an ohm of leads before the sense point.
    EXPECT_EQ(Shown(w.Find(Box::DispVoltage, 0)), " 200 V");
    EXPECT_EQ(Shown(w.Find(Box::DispSense, 0)), " 199.5 V");
    EXPECT_EQ(Shown(w.Find(Box::DispCurrent, 0)), " 1 A");
    EXPECT_EQ(Shown(w.Find(Box::DispPower, 0)), " 200 W");
    EXPECT_EQ(Shown(w.Find(Box::DispStatus, 0)), "On / Aut. - ");
    for (QLineEdit* box : {w.Find(Box::DispVoltage, 1), w.Find(Box::DispSense, 1), w.Find(Box::DispCurrent, 1),
                           w.Find(Box::DispPower, 1)})
        EXPECT_EQ(Shown(box), "----");
    EXPECT_EQ(Shown(w.Find(Box::DispStatus, 1)), " OFFLINE");
    EXPECT_EQ(Shown(w.Find(Box::DispVoltage, 2)), " 0 V");
    EXPECT_EQ(Shown(w.Find(Box::DispCurrent, 2)), " 0 A");

    // A tick asks STATE, then READ of each channel that is up.
    const std::vector<std::string> frames = live.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], AddressedOnLine("@00STATE"));
    EXPECT_EQ(frames[1], AddressedOnLine("@000READ"));
    EXPECT_EQ(frames[2], AddressedOnLine("@002READ"));
}

TEST(E2ePanel, CommandsShowInTheFollowingPolls) {
    LivePanel live;
    Dialogs dialogs(live.Crate());
    live.Load();
    ZMK7& w = live.window;
    live.PressStart();
    ASSERT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispStatus, 0)) == "Off / Man. - "; }));

    const auto sent = [&](const std::string& frame) {
        return RunUntil([&] {
            for (const std::string& f : live.Frames())
                if (f == frame) return true;
            return false;
        });
    };
    // One code waits at a time, so each press waits for the frame of the one before.
    w.Find(Entry::txtVset, 0)->setText(QStringLiteral("150"));
    live.Click(w.Find(Button::cmdVset, 0));
    ASSERT_TRUE(sent(AddressedOnLine("@000SET1500")));
    live.Click(w.Find(Button::cmdOn, 0));
    ASSERT_TRUE(sent(AddressedOnLine("@000ON  ")));
    // The output ramps up to the set voltage, poll after poll.
    EXPECT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispStatus, 0)) == "On / Man. - "; }));
    EXPECT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispVoltage, 0)) == " 150 V"; }))
        << Shown(w.Find(Box::DispVoltage, 0));
    EXPECT_EQ(Shown(w.Find(Box::DispCurrent, 0)), " .75 A");

    live.Click(w.Find(Button::Command2));  // ALL OFF
    EXPECT_TRUE(RunUntil([&] { return LampColour(w.Find(Lamp::LEDsdown)) == kYellow; }));
    EXPECT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispStatus, 0)) == "Off / Man. - "; }));
    EXPECT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispVoltage, 0)) == " 0 V"; }))
        << Shown(w.Find(Box::DispVoltage, 0));

    live.Click(w.Find(Button::Command3));  // RESTORE
    EXPECT_TRUE(RunUntil([&] { return LampColour(w.Find(Lamp::LEDsdown)) == kOlive; }));
    EXPECT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispStatus, 0)) == "On / Man. - "; }));
    EXPECT_EQ(dialogs.Count(), 0u);
}

// --- every command button puts its frame on the line ---

struct ButtonCase {
    std::string name;
    std::function<QAbstractButton*(ZMK7&)> button;
    std::function<void(ZMK7&)> entries;                // what the operator typed first, if anything
    std::function<void(sim::CrateState&)> before;      // the crate before the press
    std::string frame;                                 // exactly what the crate receives
    std::function<bool(const sim::CrateState&)> done;  // the crate's state after it
};

std::ostream& operator<<(std::ostream& out, const ButtonCase& row) { return out << row.name; }

// The crate is at address 11: the frames carry "0B".
std::vector<ButtonCase> ButtonCases() {
    std::vector<ButtonCase> rows;
    const auto none = [](ZMK7&) {};
    const auto as_is = [](sim::CrateState&) {};
    for (int i = 0; i < kChannels; ++i) {
        const std::string at = "@0B" + std::to_string(i);
        // Named after the panel's caption "Channel 1" to "Channel 3".
        const std::string panel = std::to_string(i + 1);
        rows.push_back({"On" + panel, [i](ZMK7& w) { return w.Find(Button::cmdOn, i); }, none, as_is,
                        AddressedOnLine(at + "ON  "), [i](const sim::CrateState& c) { return c.channels[i].on; }});
        rows.push_back({"Off" + panel, [i](ZMK7& w) { return w.Find(Button::cmdOff, i); }, none,
                        [i](sim::CrateState& c) { c.channels[i].on = true; }, AddressedOnLine(at + "OFF "),
                        [i](const sim::CrateState& c) { return !c.channels[i].on; }});
        rows.push_back({"Man" + panel, [i](ZMK7& w) { return w.Find(Button::cmdMan, i); }, none,
                        [i](sim::CrateState& c) { c.channels[i].automatic = true; }, AddressedOnLine(at + "MAN "),
                        [i](const sim::CrateState& c) { return !c.channels[i].automatic; }});
        rows.push_back({"Aut" + panel, [i](ZMK7& w) { return w.Find(Button::cmdAut, i); }, none, as_is,
                        AddressedOnLine(at + "AUT "),
                        [i](const sim::CrateState& c) { return c.channels[i].automatic; }});
        rows.push_back({"Vset" + panel, [i](ZMK7& w) { return w.Find(Button::cmdVset, i); }, none, as_is,
                        AddressedOnLine(at + "SET2000"),
                        [i](const sim::CrateState& c) { return c.channels[i].set_tenths == 2000; }});
        rows.push_back({"Sense" + panel, [i](ZMK7& w) { return w.Find(Button::cmdSense, i); }, none, as_is,
                        AddressedOnLine(at + "SLIMIT19502450"),
                        [i](const sim::CrateState& c) {
                            return c.channels[i].low_sense_tenths == 1950 && c.channels[i].high_sense_tenths == 2450;
                        }});
    }
    rows.push_back({"VsetTypedTenthsCut", [](ZMK7& w) { return w.Find(Button::cmdVset, 2); },
                    [](ZMK7& w) { w.Find(Entry::txtVset, 2)->setText(QStringLiteral("123.45")); }, as_is,
                    AddressedOnLine("@0B2SET1234"),
                    [](const sim::CrateState& c) { return c.channels[2].set_tenths == 1234; }});
    rows.push_back({"SenseTypedWidest", [](ZMK7& w) { return w.Find(Button::cmdSense, 1); },
                    [](ZMK7& w) {
                        w.Find(Entry::LowSense, 1)->setText(QStringLiteral("0"));
                        w.Find(Entry::HighSense, 1)->setText(QStringLiteral("999.9"));
                    },
                    as_is, AddressedOnLine("@0B1SLIMIT00009999"),
                    [](const sim::CrateState& c) {
                        return c.channels[1].low_sense_tenths == 0 && c.channels[1].high_sense_tenths == 9999;
                    }});
    rows.push_back(
        {"Tolerance200V", [](ZMK7& w) { return w.Find(Button::Command6); }, none, as_is,
         AddressedOnLine("@0BSLIMIT19552005"),
         [](const sim::CrateState& c) { return c.tolerance_low_tenths == 1955 && c.tolerance_high_tenths == 2005; }});
    rows.push_back({"Remote", [](ZMK7& w) { return w.Find(Button::Command4); }, none, as_is,
                    AddressedOnLine("@0BREMOT"), [](const sim::CrateState& c) { return c.remote; }});
    rows.push_back({"Local", [](ZMK7& w) { return w.Find(Button::Command5); }, none,
                    [](sim::CrateState& c) { c.remote = true; }, AddressedOnLine("@0BLOCAL"),
                    [](const sim::CrateState& c) { return !c.remote; }});
    rows.push_back({"AllOffBroadcast", [](ZMK7& w) { return w.Find(Button::Command2); }, none, as_is,
                    BroadcastOnLine("*SDOWN*"), [](const sim::CrateState& c) { return c.shutdown; }});
    rows.push_back({"RestoreBroadcast", [](ZMK7& w) { return w.Find(Button::Command3); }, none,
                    [](sim::CrateState& c) { c.shutdown = true; }, BroadcastOnLine("*START*"),
                    [](const sim::CrateState& c) { return !c.shutdown; }});
    return rows;
}

class ButtonOnTheLine : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonOnTheLine, PutsItsFrameOnTheLineAndTheCrateActs) {
    const ButtonCase& row = GetParam();
    LiveOptions options;
    options.crate_address = 11;
    LivePanel live(options);
    live.Crate().ChangeCrate(row.before);
    Dialogs dialogs(live.Crate());
    live.Load();
    live.window.AddressBox()->setEditText(QStringLiteral("11"));
    row.entries(live.window);
    // "Start" stays up: the command is the only frame.
    live.Click(row.button(live.window));

    ASSERT_TRUE(RunUntil([&] { return live.FrameCount() >= 1; })) << "nothing reached the crate";
    RunFor(600ms);  // whatever else might follow
    EXPECT_EQ(live.Frames(), std::vector<std::string>{row.frame});
    EXPECT_TRUE(row.done(live.Crate().Crate())) << "the crate did not act on it";
    EXPECT_EQ(dialogs.Count(), 0u) << dialogs.SeenBoxes().front().text;
}

INSTANTIATE_TEST_SUITE_P(E2eEveryButton, ButtonOnTheLine, ::testing::ValuesIn(ButtonCases()),
                         [](const auto& row) { return row.param.name; });

// --- a silent crate: three sendings, then the operator chooses ---

TEST(E2ePanel, SilentCrateAsksAfterThreeSendingsAndIgnoreLeavesTheDisplays) {
    LivePanel live;
    live.Control("fault silent");
    Dialogs dialogs(live.Crate());
    dialogs.Then([&](QMessageBox& box) {
        live.Control("fault none");
        live.Crate().ChangeCrate([](sim::CrateState& c) { c.bypass = true; });
        Dialogs::Press(box, QMessageBox::Ignore);
    });
    live.Load();
    ZMK7& w = live.window;
    const QString text3_before = w.Find(Box::Text3)->text();
    live.PressStart();

    ASSERT_TRUE(RunUntil([&] { return dialogs.Count() == 1; })) << "no dialog";
    const Dialogs::Seen& box = dialogs.SeenBoxes().front();
    EXPECT_EQ(box.title, " Chyba komunikace ");
    EXPECT_EQ(box.text, "Deska neodpovídá !");
    EXPECT_EQ(box.frames, 3u);
    // Ignore: the tick ends with nothing shown; the next tick polls again and finds the crate.
    EXPECT_EQ(w.Find(Box::Text3)->text(), text3_before);
    EXPECT_EQ(LampColour(w.Find(Lamp::LEDBypass)), kOlive);
    ASSERT_TRUE(RunUntil([&] { return LampColour(w.Find(Lamp::LEDBypass)) == kYellow; }));
    const std::vector<std::string> frames = live.Frames();
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 4),
              std::vector<std::string>(4, AddressedOnLine("@00STATE")));
    EXPECT_EQ(dialogs.Count(), 1u);
}

TEST(E2ePanel, RetrySendsOnceMoreAndAsksAgainUntilTheCrateAnswers) {
    LivePanel live;
    live.Control("fault silent");
    Dialogs dialogs(live.Crate());
    dialogs.Then([](QMessageBox& box) { Dialogs::Press(box, QMessageBox::Retry); });
    dialogs.Then([&](QMessageBox& box) {
        live.Control("fault none");
        live.Crate().ChangeCrate([](sim::CrateState& c) { c.interlock = true; });
        Dialogs::Press(box, QMessageBox::Retry);
    });
    live.Load();
    ZMK7& w = live.window;
    live.PressStart();

    ASSERT_TRUE(RunUntil([&] { return LampColour(w.Find(Lamp::LEDinterlock)) == kGreen; }, 60s))
        << "the retried poll got nowhere";
    ASSERT_EQ(dialogs.Count(), 2u);
    EXPECT_EQ(dialogs.SeenBoxes()[0].frames, 3u);
    EXPECT_EQ(dialogs.SeenBoxes()[1].frames, 4u);  // each Retry is one more sending
    // The answered retry is the same STATE exchange: its payload reached the display.
    EXPECT_EQ(Shown(w.Find(Box::Text3)), "17");
    const std::vector<std::string> frames = live.Frames();
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 5),
              std::vector<std::string>(5, AddressedOnLine("@00STATE")));
}

// --- the end of the program: at once, and nothing more on the line ---

// The record of what the crate received outlives the child that ends; the child, which runs the test
// again from its start, finds its path in the environment.
constexpr const char* kRecordVariable = "ZMK7_E2E_RECORD";

std::string RecordPath() {
    if (const char* path = std::getenv(kRecordVariable)) return path;
    static int made = 0;
    const std::string path =
        QDir::temp().filePath(QStringLiteral("zmk7-e2e-record-%1-%2.txt").arg(::getpid()).arg(++made)).toStdString();
    ::setenv(kRecordVariable, path.c_str(), 1);
    return path;
}

// The frames as the record lists them, without their time stamps.
std::vector<std::string> RecordedFrames(const std::string& path) {
    std::vector<std::string> frames;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) frames.push_back(line.substr(blank + 1));
    }
    return frames;
}

enum class Ending { ExitButton, CloseWindow, AbortInDialog };

struct EndCase {
    const char* name;
    Ending ending;
    std::vector<std::string> frames;  // as recorded, "\n" written out
};

std::ostream& operator<<(std::ostream& out, const EndCase& row) { return out << row.name; }

// The scenario of the child: a silent crate, Start down, a command pressed while the first STATE
// waits, then the end. The ender gives the crate time to take in anything still on its way, then
// stops it, so that the record is complete when the process leaves.
void EndScenario(const EndCase& row, const std::string& record) {
    sim::Simulator* crate = nullptr;
    LiveOptions options;
    options.record_path = record;
    options.ender = [&crate] {
        std::this_thread::sleep_for(500ms);
        if (crate != nullptr) crate->Stop();
    };
    LivePanel live(options);
    crate = &live.Crate();
    live.Control("fault silent");
    Dialogs dialogs(live.Crate());
    dialogs.Then([](QMessageBox& box) { Dialogs::Press(box, QMessageBox::Abort); });
    live.Load();
    ZMK7& w = live.window;
    When pressed([&] { return live.FrameCount() >= 1; },
                 [&] {
                     live.Click(w.Find(Button::cmdOn, 0));
                     if (row.ending == Ending::ExitButton) live.Click(w.Find(Button::Command1));
                     if (row.ending == Ending::CloseWindow) w.close();
                 });
    live.PressStart();
    RunUntil([] { return false; }, 60s);
    std::fputs("the program did not end\n", stderr);
    std::_Exit(3);
}

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnd, EndsAtOnceWithNothingMoreSent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EndCase& row = GetParam();
    const std::string record = RecordPath();
    std::remove(record.c_str());
    EXPECT_EXIT(EndScenario(row, record), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(RecordedFrames(record), row.frames);
    std::remove(record.c_str());
    ::unsetenv(kRecordVariable);
}

// The record writes LF as \n.
std::string Recorded(std::string frame) {
    if (!frame.empty() && frame.back() == '\n') frame.replace(frame.size() - 1, 1, "\\n");
    return frame;
}
const std::string kStateRecorded = Recorded(AddressedOnLine("@00STATE"));

INSTANTIATE_TEST_SUITE_P(E2eDuringAnExchange, ProgramEnd,
                         ::testing::Values(EndCase{"ExitButton", Ending::ExitButton, {kStateRecorded}},
                                           EndCase{"CloseWindow", Ending::CloseWindow, {kStateRecorded}},
                                           EndCase{"AbortInDialog",
                                                   Ending::AbortInDialog,
                                                   {kStateRecorded, kStateRecorded, kStateRecorded}}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- the line goes away and comes back ---

TEST(E2ePanel, LineDroppedAndBackPollingResumesOnTheNewDevice) {
    LivePanel live;
    Dialogs dialogs(live.Crate());
    live.Load();
    ZMK7& w = live.window;
    live.PressStart();
    ASSERT_TRUE(RunUntil([&] { return Shown(w.Find(Box::DispStatus, 0)) == "Off / Man. - "; }));

    live.Crate().ChangeCrate([](sim::CrateState& c) { c.bypass = true; });
    live.Control("drop 1000");
    ASSERT_TRUE(RunUntil([&] { return live.Crate().LineOpenings() >= 2; }));
    const std::size_t after_return = live.FrameCount();
    // Polling goes on by itself over the line that came back.
    ASSERT_TRUE(RunUntil([&] { return LampColour(w.Find(Lamp::LEDBypass)) == kYellow; })) << "polling did not resume";
    EXPECT_TRUE(RunUntil([&] { return live.FrameCount() >= after_return + 8; }));
    EXPECT_EQ(Shown(w.Find(Box::Text3)), "27");
    EXPECT_EQ(dialogs.Count(), 0u) << "a one-second drop cost the operator a dialog";
}

}  // namespace
}  // namespace zmk7::e2e
