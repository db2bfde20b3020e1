// SPDX-License-Identifier: GPL-3.0-or-later
// ALL OFF while a box of the panel is up: it goes out at once from any source, the box stays, and one
// already waiting goes out as the box comes; with the port closed it goes out as soon as it opens.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

struct Sent : EventSink {
    void Report(const Event& event) override {
        if (const auto* sent = std::get_if<event::CommandSent>(&event.body))
            commands.push_back(std::string(OperationName(sent->command.kind)) + " from " +
                               SourceName(sent->command.source));
        if (const auto* refused = std::get_if<event::CommandRefused>(&event.body))
            refusals.push_back(std::string(OperationName(refused->command.kind)) + ": " + refused->reason);
        if (const auto* waiting = std::get_if<event::CommandWaiting>(&event.body))
            refusals.push_back(std::string(OperationName(waiting->command.kind)) + " waiting from " +
                               SourceName(waiting->command.source) + ": " + waiting->reason);
    }
    Lines commands;
    Lines refusals;
};

class AllOffReach : public ::testing::Test {
protected:
    AllOffReach() { stream.Add(sent); }

    CrateRig rig;
    EventStream stream{rig.toolkit};
    Sent sent;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
};

struct BoxCase {
    const char* name;
    // Makes the next tick bring the box up.
    void (*arrange)(CrateRig& rig, Panel& panel);
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class UnderEachBox : public AllOffReach, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(UnderEachBox, AClickAndTheShortcutGoOutAtOnceAndTheBoxStays) {
    panel.Form_Load();
    GetParam().arrange(rig, panel);
    Lines on_line_under_box;
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        rig.toolkit.while_box_up = nullptr;  // once: the box of this tick
        const int holds = rig.toolkit.holds;
        const Instant before = rig.toolkit.Now();
        panel.Click(Button::Command2, 0, CommandSource::Button);
        panel.Click(Button::Command2, 0, CommandSource::Shortcut);
        on_line_under_box = rig.Lines();
        // The box is not held up for the crates' second: the window keeps answering.
        EXPECT_EQ(rig.toolkit.holds, holds);
        EXPECT_EQ(rig.toolkit.Now(), before);
    };
    panel.Timer1_Timer();
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    const std::size_t before = on_line_under_box.size();
    ASSERT_GE(before, 2u);
    EXPECT_EQ(on_line_under_box[before - 2], "*SDOWN*");
    EXPECT_EQ(on_line_under_box[before - 1], "*SDOWN*");
    EXPECT_EQ(sent.commands, (Lines{"AllOff from button", "AllOff from shortcut"}));
    // Nothing was left in the slot to go out a second time.
    EXPECT_EQ(panel.Sercomand(), 0);
}

INSTANTIATE_TEST_SUITE_P(Boxes, UnderEachBox,
                         ::testing::Values(BoxCase{"NoAnswerDialog",
                                                   [](CrateRig& rig, Panel&) {
                                                       rig.toolkit.start = 1;
                                                       rig.payloads["@00STATE"] = std::nullopt;
                                                       rig.toolkit.AnswerDialog(MessageChoice::Ignore);
                                                   }},
                                           BoxCase{"EntryRefused",
                                                   [](CrateRig& rig, Panel& panel) {
                                                       rig.toolkit.SetEntry(Entry::txtVset, 0, "abc");
                                                       panel.Click(Button::cmdVset, 0);
                                                   }},
                                           BoxCase{"NoCrateAddress",
                                                   [](CrateRig& rig, Panel& panel) {
                                                       rig.toolkit.address = "x";
                                                       panel.Click(Button::cmdOn, 0);
                                                   }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(AllOffReach, AnAllOffWaitingWhenTheDialogComesGoesOutBeforeIt) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    rig.while_waiting_for = [&](const std::string&) {
        rig.while_waiting_for = nullptr;
        panel.Click(Button::Command2, 0, CommandSource::Shortcut);
    };
    Lines on_line_under_box;
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) { on_line_under_box = rig.Lines(); };
    panel.Timer1_Timer();
    ASSERT_EQ(on_line_under_box.size(), 4u);
    EXPECT_EQ(on_line_under_box.back(), "*SDOWN*");
    EXPECT_EQ(sent.commands, Lines{"AllOff from shortcut"});
    // It went out once: the tick's dispatch finds the slot empty.
    EXPECT_EQ(rig.Lines().size(), 4u);
}

// The crates get their second to act on a broadcast: the line's next frame waits for it, with the
// window alive, instead of the box waiting.
TEST_F(AllOffReach, TheNextFrameWaitsForTheBroadcastsHold) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Retry);
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    bool clicked = false;
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        if (!std::exchange(clicked, true)) panel.Click(Button::Command2, 0);
    };
    panel.Timer1_Timer();
    ASSERT_EQ(rig.port.frames.size(), 5u) << rig.port.Transcript();
    EXPECT_EQ(rig.port.frames[3], "*SDOWN*\n");
    std::size_t first_after = 0;
    for (int i = 0; i < 4; ++i) first_after += rig.port.frames[i].size();
    EXPECT_GE(rig.port.writes[first_after].at - rig.port.writes[first_after - 1].at, 1s) << rig.port.Transcript();
}

TEST_F(AllOffReach, UnderThePortMessageItIsSaidOnceAndGoesOutWhenThePortOpens) {
    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        rig.toolkit.while_box_up = nullptr;
        panel.Click(Button::Command2, 0, CommandSource::Shortcut);
        panel.Click(Button::Command2, 0, CommandSource::Button);
    };
    panel.Form_Load();
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_TRUE(rig.port.written.empty());
    // Each press is said; the tries of the ticks are not.
    EXPECT_EQ(sent.refusals,
              (Lines{"AllOff waiting from shortcut: the port is not open; it goes out as soon as the port opens",
                     "AllOff waiting from button: the port is not open; it goes out as soon as the port opens"}));
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_EQ(sent.refusals.size(), 2u);
    rig.port.open_error = OpenError::None;
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"*SDOWN*"});
    EXPECT_EQ(sent.commands, Lines{"AllOff from button"});
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"*SDOWN*"});
}

// On the slot's route with the port closed the operator is told it did not go out, and it goes out
// still, once the port opens.
TEST_F(AllOffReach, OnItsRouteWithThePortClosedItIsToldAndKept) {
    panel.Form_Load();
    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    panel.Click(Button::Command2, 0);
    panel.Timer1_Timer();
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_NE(rig.toolkit.messages[0].text.find("*SDOWN*"), std::string::npos) << rig.toolkit.messages[0].text;
    EXPECT_EQ(sent.refusals,
              Lines{"AllOff waiting from button: the port is not open; it goes out as soon as the port opens"});
    EXPECT_TRUE(rig.port.written.empty());
    rig.port.open_error = OpenError::None;
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"*SDOWN*"});
    EXPECT_EQ(sent.commands, Lines{"AllOff from button"});
}

// Outside a box the press keeps its slot: it goes out at the tick's dispatch, after the polls.
TEST_F(AllOffReach, WithoutABoxItWaitsForTheDispatch) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = "07";
    panel.Click(Button::Command2, 0);
    EXPECT_TRUE(rig.port.written.empty());
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "*SDOWN*"}));
}

}  // namespace
}  // namespace zmk7
