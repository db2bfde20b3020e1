// SPDX-License-Identifier: GPL-3.0-or-later
// Another serial device chosen while the panel runs: the port in use closed, the new one opened as
// start-up opens its own, with the same message when it will not open, and never in the middle of an
// exchange.

#include <gtest/gtest.h>

#include "crate/message.hpp"
#include "crate/texts.hpp"

#include <string>
#include <variant>
#include <vector>

#include "crate/event_stream.hpp"
#include "crate/texts.hpp"
#include "crate_rig.hpp"
#include "line/port_failure.hpp"
#include "window/panel.hpp"
#include "window/startup.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;
using Lines = std::vector<std::string>;

// The change of port as the port sees it; the panel then asks whether it opened.
const Lines kChange = {"ClosePort",           "Device=/dev/ttyB", "PortOpen?", "CommPort=1",
                       "Settings=4800,N,8,1", "InputLen=120",     "OpenPort",  "InputMode=0"};

Lines ChangeTo(const std::string& device) {
    Lines change = kChange;
    change[1] = "Device=" + device;
    return change;
}

// The port's openings and failures as they were reported.
struct Openings final : EventSink {
    Lines lines;
    void Report(const Event& event) override {
        if (const auto* opened = std::get_if<event::PortOpened>(&event.body))
            lines.push_back("opened " + opened->device);
        if (const auto* failed = std::get_if<event::PortFailed>(&event.body))
            lines.push_back("failed " + failed->device + ": " + failed->reason);
    }
};

class PortChangeTest : public ::testing::Test {
protected:
    PortChangeTest() {
        events.Add(openings);
        rig.port.device = "/dev/ttyA";
        // Each frame with the device it went out on.
        rig.port.on_frame = [this, answer = rig.port.on_frame](const std::string& frame) {
            sent_on.push_back(rig.port.device + " " + frame.substr(0, frame.size() - 1));
            answer(frame);
        };
        panel.Form_Load();
        rig.port.ops.clear();
        openings.lines.clear();
    }

    // The ops from `from` on, without the exchanges' own.
    Lines OpsSince(std::size_t from) const { return {rig.port.ops.begin() + long(from), rig.port.ops.end()}; }

    CrateRig rig;
    EventStream events{rig.toolkit};
    Openings openings;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &events};
    Lines sent_on;
};

TEST_F(PortChangeTest, ClosesThePortInUseThenOpensTheNewOneInStartupsOrderAndSendsNothing) {
    ASSERT_TRUE(rig.port.open);
    panel.ChoosePort("/dev/ttyB");
    EXPECT_EQ(rig.port.ops, kChange);
    EXPECT_TRUE(rig.port.open);
    EXPECT_EQ(rig.port.DeviceName(), "/dev/ttyB");
    EXPECT_EQ(openings.lines, Lines{"opened /dev/ttyB"});
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_TRUE(rig.toolkit.messages.empty());
    // The address list is start-up's alone: it is not filled again.
    EXPECT_EQ(rig.toolkit.address_list.size(), 16u);
    EXPECT_TRUE(rig.toolkit.timer_enabled);
}

TEST_F(PortChangeTest, TheNextTicksFramesGoToTheNewDevice) {
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();
    panel.ChoosePort("/dev/ttyB");
    panel.Click(Button::cmdOff, 1);
    panel.Timer1_Timer();
    EXPECT_EQ(sent_on, (Lines{"/dev/ttyA @000ON  D", "/dev/ttyB @001OFF C"}));
}

struct Refusal {
    const char* name;
    OpenError error;
    const char* reason;
};

class PortChangeFailure : public PortChangeTest, public ::testing::WithParamInterface<Refusal> {};

// The message start-up gives, once; the link tries the device again before each exchange without
// saying it again, and takes it up once it opens.
TEST_P(PortChangeFailure, IsToldAsStartupTellsItWithNoTickUnderTheMessageAndIsRetriedQuietly) {
    rig.port.open_error = GetParam().error;
    rig.port.open_failure_reason = GetParam().reason;
    panel.ChoosePort("/dev/ttyGone");

    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    const test::FakeToolkit::Message& message = rig.toolkit.messages[0];
    EXPECT_EQ(message.text, SourceText(PortFailureText("/dev/ttyGone", {GetParam().error, GetParam().reason, 0, {}})));
    EXPECT_EQ(message.title, texts::kPortFailureTitle);
    EXPECT_EQ(message.buttons, MessageButtons::Ok);
    EXPECT_FALSE(message.timer_enabled);
    EXPECT_TRUE(rig.toolkit.timer_enabled);
    EXPECT_FALSE(rig.port.open);
    EXPECT_EQ(openings.lines, Lines{"failed /dev/ttyGone: " + std::string(GetParam().reason)});

    // A command with the device still closed costs three tries and the no-answer box, no second message.
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();
    ASSERT_EQ(rig.toolkit.messages.size(), 2u);
    EXPECT_EQ(rig.toolkit.messages[1].title, texts::kNoAnswerTitle);
    EXPECT_EQ(rig.port.writes_while_closed, 0);

    rig.port.open_error = OpenError::None;
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();
    EXPECT_EQ(sent_on, Lines{"/dev/ttyGone @000ON  D"});
    EXPECT_EQ(openings.lines.back(), "opened /dev/ttyGone");
    EXPECT_EQ(rig.toolkit.messages.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Errors, PortChangeFailure,
                         ::testing::Values(Refusal{"Missing", OpenError::NotFound, "No such file or directory"},
                                           Refusal{"Busy", OpenError::Busy, "Device or resource busy"},
                                           Refusal{"PermissionDenied", OpenError::PermissionDenied,
                                                   "Permission denied"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The exchanges pump events while they wait, so a choice can come in the middle of one: the tick goes
// on to its end on the device it began on, and the port changes after it, before the next.
TEST_F(PortChangeTest, AChoiceMadeDuringAnExchangeWaitsForTheEndOfTheTick) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = "07";
    std::size_t ops_at_choice = 0;
    bool device_at_choice_kept = false;
    rig.while_waiting_for = [&](const std::string& text) {
        if (text != "@00STATE" || ops_at_choice != 0) return;
        ops_at_choice = rig.port.ops.size();
        panel.ChoosePort("/dev/ttyB");
        device_at_choice_kept = rig.port.device == "/dev/ttyA" && rig.port.open;
    };
    panel.Click(Button::cmdOn, 2);
    panel.Timer1_Timer();

    ASSERT_NE(ops_at_choice, 0u) << "the choice was never made";
    EXPECT_TRUE(device_at_choice_kept);
    // The status, the channels the pending command left, and the command: all on the first device.
    ASSERT_EQ(sent_on.size(), 2u);
    EXPECT_EQ(sent_on[0], "/dev/ttyA @00STATE1");
    EXPECT_EQ(sent_on[1], "/dev/ttyA @002ON  F");
    ASSERT_GE(rig.port.ops.size(), kChange.size());
    EXPECT_EQ(OpsSince(rig.port.ops.size() - kChange.size()), kChange);
    EXPECT_EQ(rig.port.DeviceName(), "/dev/ttyB");
    EXPECT_TRUE(rig.toolkit.timer_enabled);

    rig.while_waiting_for = nullptr;
    sent_on.clear();
    rig.toolkit.start = 0;
    panel.Click(Button::cmdOff, 0);
    panel.Timer1_Timer();
    EXPECT_EQ(sent_on, Lines{"/dev/ttyB @000OFF B"});
}

TEST_F(PortChangeTest, OfTwoChoicesMadeDuringATickOnlyTheLastIsOpened) {
    rig.while_waiting_for = [&](const std::string&) {
        panel.ChoosePort("/dev/ttyB");
        panel.ChoosePort("/dev/ttyC");
    };
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();
    const Lines expected = ChangeTo("/dev/ttyC");
    ASSERT_GE(rig.port.ops.size(), expected.size());
    EXPECT_EQ(OpsSince(rig.port.ops.size() - expected.size()), expected);
    for (const std::string& op : rig.port.ops) EXPECT_NE(op, "Device=/dev/ttyB");
    EXPECT_EQ(openings.lines, Lines{"opened /dev/ttyC"});
}

// Late characters of a silent crate on the old line are not waited out on the new one.
TEST_F(PortChangeTest, TheNewLineDoesNotWaitForTheOldLinesLateAnswer) {
    rig.payloads["@000ON  "] = std::nullopt;  // silent: three tries time out
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    panel.ChoosePort("/dev/ttyB");
    // The old crate's answer comes late, just before the next command would go.
    rig.port.Deliver(test::ReplyFor(""));
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + std::chrono::milliseconds(1));
    const Duration before = rig.toolkit.Elapsed();
    panel.Click(Button::cmdOff, 0);
    panel.Timer1_Timer();
    ASSERT_EQ(sent_on.back(), "/dev/ttyB @000OFF B");
    EXPECT_LT(rig.port.writes.back().at - before, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace zmk7
