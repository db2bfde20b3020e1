// SPDX-License-Identifier: GPL-3.0-or-later
// Where the line's paths meet: ALL OFF given under a box and the operator's earlier press, a poll
// given up for another crate with ALL OFF pending, an ALL OFF owed when the port comes back under a box,
// and a client's command going out past its lifetime; on the fake line and clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crate/access.hpp"
#include "crate/command.hpp"
#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "line/command_queue.hpp"
#include "sim/line_codec.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

struct Recorder : EventSink {
    void Report(const Event& event) override {
        if (const auto* sent = std::get_if<event::CommandSent>(&event.body))
            sent_lines.push_back(std::string(OperationName(sent->command.kind)) + " from " +
                                 SourceName(sent->command.source));
        if (const auto* refused = std::get_if<event::CommandRefused>(&event.body))
            refusals.push_back(std::string(OperationName(refused->command.kind)) + ": " + refused->reason);
    }
    Lines sent_lines;
    Lines refusals;
};

std::string OnLine(const std::string& text) {
    const std::string frame = sim::CommandFrame(text);
    return frame.substr(0, frame.size() - 1);
}

class LineSeams : public ::testing::Test {
protected:
    LineSeams() { stream.Add(recorder); }

    // The time since the fake started at which the first character of each frame was written.
    std::vector<Duration> FrameTimes() const {
        std::vector<Duration> times;
        bool at_start = true;
        for (const auto& write : rig.port.writes) {
            if (at_start) times.push_back(write.at);
            at_start = write.character == '\n';
        }
        return times;
    }

    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, Access(RemoteAccess::All)};
};

// ON pressed, then ALL OFF pressed while the no-answer dialog of the tick's STATE is up: the ALL OFF is
// the last press, so the ON must never follow it (as without a box, where ALL OFF replaces it).
TEST_F(LineSeams, AnOnPressedBeforeAnAllOffUnderTheDialogDoesNotFollowIt) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    panel.Click(Button::cmdOn, 0);
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        rig.toolkit.while_box_up = nullptr;
        panel.Click(Button::Command2, 0, CommandSource::Button);
    };
    panel.Timer1_Timer();
    const Lines lines = rig.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "*SDOWN*") << rig.port.Transcript();
    EXPECT_EQ(recorder.sent_lines, Lines{"AllOff from button"});
}

// The poll given up because the address box named another crate, with ALL OFF pending: ALL OFF goes
// out, and is then not also reported refused.
TEST_F(LineSeams, AnAllOffSentInAnAbandonedTickIsNotReportedCancelled) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = "07";
    rig.while_waiting_for = [&](const std::string& text) {
        if (text != "@00STATE") return;
        rig.while_waiting_for = nullptr;
        panel.Click(Button::Command2, 0);
        rig.toolkit.address = "1";
    };
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines().back(), "*SDOWN*");
    EXPECT_EQ(recorder.sent_lines, Lines{"AllOff from button"});
    EXPECT_EQ(recorder.refusals, Lines{}) << "a broadcast that went out is journaled cancelled too";
}

// An ALL OFF owed since the port failed; the port can be opened again while a box is up, and ALL OFF
// is pressed under it: one broadcast goes out, the press's, journaled with its source; the owed one,
// which the port's opening would bring out in the same instant, is the same ALL OFF.
TEST_F(LineSeams, AnOwedAllOffAndAPressUnderABoxWhenThePortComesBack) {
    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        rig.toolkit.while_box_up = nullptr;
        panel.Click(Button::Command2, 0, CommandSource::Shortcut);  // owed: the port will not open
    };
    panel.Form_Load();
    ASSERT_TRUE(rig.port.written.empty());
    // The next tick's box: an entry refused. The port can be opened by then, but only once the box is up.
    rig.toolkit.SetEntry(Entry::txtVset, 0, "abc");
    panel.Click(Button::cmdVset, 0);
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        rig.toolkit.while_box_up = nullptr;
        rig.port.open_error = OpenError::None;
        panel.Click(Button::Command2, 0, CommandSource::Button);
    };
    rig.port.open_error = OpenError::NotFound;  // the tick's own try of the owed one fails
    panel.Timer1_Timer();
    const std::vector<Duration> times = FrameTimes();
    ASSERT_EQ(times.size(), 1u) << "two broadcasts back to back:\n" << rig.port.Transcript();
    ASSERT_FALSE(recorder.sent_lines.empty());
    EXPECT_EQ(recorder.sent_lines.back(), "AllOff from button") << "the press under the box is not journaled";
    EXPECT_EQ(std::count(recorder.sent_lines.begin(), recorder.sent_lines.end(), "AllOff from button") +
                  std::count(recorder.sent_lines.begin(), recorder.sent_lines.end(), "AllOff from shortcut"),
              1);
    // The owed one is not sent again afterwards.
    panel.Timer1_Timer();
    EXPECT_EQ(FrameTimes().size(), 1u) << rig.port.Transcript();
}

// A client's command queued behind one the crate answered only on its second try: the line settles for
// two seconds first, and the frame goes out more than the lifetime after the client gave it.
TEST_F(LineSeams, AQueuedCommandNeverGoesOutPastItsLifetime) {
    panel.Form_Load();
    std::map<std::string, int> seen;
    rig.port.on_frame = [&](const std::string& frame) {
        const std::string line = frame.substr(0, frame.size() - 1);
        if (line.empty() || line.front() != '@') return;
        const std::string text = line.substr(0, line.size() - 1);
        if (text == "@000MAN " && seen[text]++ < 2) return;  // the first two tries are lost
        rig.port.Deliver(test::ReplyFor(""), CrateRig::kReplyDelay);
    };
    const auto remote = [&](CommandKind kind) {
        Command command;
        command.kind = kind;
        command.crate = 0;
        command.channel = 0;
        command.source = CommandSource::Remote;
        return command;
    };
    const Duration given = rig.toolkit.Elapsed();
    ASSERT_TRUE(panel.TheLine().Submit(remote(CommandKind::ChannelMan)));
    ASSERT_TRUE(panel.TheLine().Submit(remote(CommandKind::ChannelOn)));
    for (int i = 0; i < 4; ++i) {
        panel.Timer1_Timer();
        rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
    }
    const Lines lines = rig.Lines();
    const std::vector<Duration> times = FrameTimes();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == OnLine("@000ON  ")) {
            EXPECT_LE(times[i] - given, CommandQueue::kLifetime)
                << "ON went out " << std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - given).count()
                << " ms after the client gave it\n"
                << rig.port.Transcript();
        }
}

// An ALL OFF owed since the port failed goes out when the port comes back in the middle of the
// operator's next command: the command's own frame follows, and is journaled as sent too.
TEST_F(LineSeams, ACommandWhoseTryReopensThePortIsJournaled) {
    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    rig.toolkit.while_box_up = [&](const test::FakeToolkit::Message&) {
        rig.toolkit.while_box_up = nullptr;
        panel.Click(Button::Command2, 0, CommandSource::Shortcut);  // owed
    };
    panel.Form_Load();
    panel.Click(Button::cmdOn, 0);
    // The port comes back while the command's first try waits.
    rig.toolkit.AfterWindow(1s, [&] { rig.port.open_error = OpenError::None; });
    panel.Timer1_Timer();
    ASSERT_EQ(rig.Lines(), (Lines{"*SDOWN*", OnLine("@000ON  ")})) << rig.port.Transcript();
    EXPECT_EQ(recorder.sent_lines, (Lines{"AllOff from shortcut", "ChannelOn from button"}));
}

}  // namespace
}  // namespace zmk7
