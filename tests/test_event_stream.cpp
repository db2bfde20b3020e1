// SPDX-License-Identifier: GPL-3.0-or-later
// The stream of what happened, as the logic reports it during ticks, commands, failures and start-up.

#include <gtest/gtest.h>

#include "crate/message.hpp"
#include "crate/texts.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "record/latest_state.hpp"
#include "record/port_trouble.hpp"
#include "sim/line_codec.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

// A missing value reads as a dash, so it can't be taken for a measured 0. The %g format drops
// trailing zeros, so 123.0 is written as 123, and its six significant digits fit easily into the
// buffer.
std::string Value(const std::optional<double>& value) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%g", *value);
    return text;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new one. The question mark after it catches a value outside the enumeration.
const char* Why(TryFailure why) {
    switch (why) {
    case TryFailure::TimedOut: return "timed out";
    case TryFailure::Refused: return "refused";
    case TryFailure::Echo: return "echo";
    case TryFailure::PortClosed: return "port closed";
    }
    return "?";
}

// Names the dialog button that ended a failed exchange, for the "no answer" lines.
const char* Chosen(MessageChoice choice) {
    switch (choice) {
    case MessageChoice::Abort: return "Abort";
    case MessageChoice::Retry: return "Retry";
    case MessageChoice::Ignore: return "Ignore";
    case MessageChoice::Ok: return "Ok";
    }
    return "?";
}

// Gives the word after "from" in the command lines, which is how the tests tell one origin of a
// command from another.
const char* From(CommandSource source) {
    switch (source) {
    case CommandSource::Button: return "button";
    case CommandSource::Shortcut: return "shortcut";
    case CommandSource::Remote: return "remote";
    case CommandSource::Ramp: return "ramp";
    case CommandSource::Procedure: return "procedure";
    case CommandSource::Trip: return "trip";
    }
    return "?";
}

// One line per event, as a transcript reads.
std::string Describe(const EventBody& body) {
    // The lambda is compiled once for each event type, and if constexpr discards the branches for
    // the other types. That is why a branch may name fields, such as e.device, that other events
    // do not have. An event type without a branch reads as a question mark.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::PortOpened>) return "port opened " + e.device;
            if constexpr (std::is_same_v<T, event::PortFailed>) return "port failed " + e.device + ": " + e.reason;
            if constexpr (std::is_same_v<T, event::FrameSent>)
                return (e.broadcast ? "broadcast " : "sent ") + sim::Visible(e.frame);
            if constexpr (std::is_same_v<T, event::ReplyTaken>) return "reply " + sim::Visible(e.reply);
            if constexpr (std::is_same_v<T, event::TryFailed>) return "try failed: " + std::string(Why(e.why));
            if constexpr (std::is_same_v<T, event::NoAnswer>) return "no answer: " + std::string(Chosen(e.choice));
            if constexpr (std::is_same_v<T, event::CommandSent>)
                return "command " + std::string(OperationName(e.command.kind)) + " channel " +
                       std::to_string(e.command.channel) + " from " + From(e.command.source);
            if constexpr (std::is_same_v<T, event::CommandRefused>)
                return "refused " + std::string(OperationName(e.command.kind)) + " channel " +
                       std::to_string(e.command.channel) + ": " + e.reason;
            if constexpr (std::is_same_v<T, event::PollingSwitched>) return e.on ? "polling on" : "polling off";
            if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                // A snapshot carries the whole crate state, and the update field says which part
                // is new. Each kind returns its own line, except Reading, which leaves the switch
                // for the readout line below.
                const CrateState& state = e.state;
                switch (e.update) {
                // The status is read without a check, so an update of this kind must come with
                // one.
                case CrateUpdate::Status: return "status " + std::to_string(state.status->byte);
                case CrateUpdate::Offline: return "offline " + std::to_string(e.channel);
                case CrateUpdate::Reply: return "answered " + std::to_string(state.address);
                case CrateUpdate::Silence:
                    return (state.silent ? "silent " : "answering ") + std::to_string(state.address);
                case CrateUpdate::Reading: break;
                }
                // Here the channel must be a valid index and its reading present; both are used
                // unchecked.
                const ChannelReading& r = *state.channels[e.channel].reading;
                // The order is voltage, sense, current, power, status byte in decimal and status
                // text in quotes. Without a status the last two become a dash and empty quotes.
                return "readout " + std::to_string(e.channel) + ": " + Value(r.voltage) + " " + Value(r.sense) + " " +
                       Value(r.current) + " " + Value(r.power) + " " +
                       (r.status ? std::to_string(r.status->byte) : std::string("-")) + " '" +
                       (r.status ? ChannelStatusText(*r.status) : std::string()) + "'";
            }
            return "?";
        },
        body);
}

// The line a reply with this payload reads as.
std::string Reply(const std::string& payload) { return "reply " + sim::Visible(test::ReplyFor(payload)); }

// Keeps each event in two forms: the event itself for tests that look at times or fields, and its
// transcript line for comparing whole sequences.
struct RecordingListener : EventSink {
    void Report(const Event& event) override {
        events.push_back(event);
        lines.push_back(Describe(event.body));
    }
    // Tick clears the lines but not this list, which grows from the first report on. After a tick
    // the same index in the two lists can therefore mean different events.
    std::vector<Event> events;
    Lines lines;
};

// Joins a panel to a simulated crate and listens to what it reports. The listener is added before
// a test calls Form_Load, so the opening of the port is heard too.
class EventStreamTest : public ::testing::Test {
protected:
    EventStreamTest() {
        stream.Add(listener);
        // Status 05 has bits 2 and 0 set, so channel indexes 0 and 2 are ready and 1 is not. That
        // is why there is no readout payload for channel 1.
        rig.payloads["@00STATE"] = "05";
        rig.payloads["@000READ"] = "R01998 1992 0150 43";
        rig.payloads["@002READ"] = "R21234 1230 0007 02";
    }

    // The events of one tick with Start down.
    Lines Tick() {
        // Whatever was reported before the tick is dropped, so the result holds this tick's lines
        // alone.
        listener.lines.clear();
        panel.Timer1_Timer();
        return listener.lines;
    }

    // The order of these members matters: the stream is built from the rig's toolkit, and the
    // panel from the rig and the stream. They are destroyed in reverse, so the panel goes before
    // the things it was given.
    CrateRig rig;
    EventStream stream{rig.toolkit};
    RecordingListener listener;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
};

TEST_F(EventStreamTest, APollReportsTheStatusEachReadoutAndEachChannelOffline) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    // Status comes first, then the channels in order, with no frame sent for the one offline. In
    // "R01998 1992 0150 43" the first 0 is the channel; 1998 and 1992 are tenths of a volt, 0150
    // hundredths of an ampere and 43 is hex for 67. The power is 199.8 V times 1.5 A, or 299.7.
    // Channel 2 likewise gives 123.4 times 0.07, or 8.638.
    EXPECT_EQ(Tick(), (Lines{"polling on", "sent @00STATE1\\n", Reply("05"), "status 5", "sent @000READC\\n",
                             Reply("R01998 1992 0150 43"), "readout 0: 199.8 199.2 1.5 299.7 67 'On / Aut. - Fuse'",
                             "offline 1", "sent @002READE\\n", Reply("R21234 1230 0007 02"),
                             "readout 2: 123.4 123 0.07 8.638 2 'Off / Aut. - '"}))
        << "transcript:\n"
        << rig.port.Transcript();
}

TEST_F(EventStreamTest, EachEventCarriesTheMonotonicAndTheWallClockTime) {
    panel.Form_Load();
    rig.toolkit.start = 1;
    Tick();
    ASSERT_GE(listener.events.size(), 2u);
    // Both clocks must have moved on by the same amount since their starting points. The cast is
    // there because the wall clock may count in coarser units than the monotonic one.
    for (const Event& event : listener.events) {
        EXPECT_EQ(event.wall - test::FakeToolkit::kWallStart,
                  std::chrono::duration_cast<WallClock::duration>(event.monotonic - rig.toolkit.Start()));
    }
    // The reply is taken when its last character is in, 40 ms after the frame.
    const auto sent = std::find_if(listener.events.begin(), listener.events.end(),
                                   [](const Event& e) { return std::holds_alternative<event::FrameSent>(e.body); });
    // These checks go in order: a frame was found, an event follows it, and that event is a reply.
    // Only then may the next entry be used.
    ASSERT_NE(sent, listener.events.end());
    ASSERT_NE(sent + 1, listener.events.end());
    ASSERT_TRUE(std::holds_alternative<event::ReplyTaken>((sent + 1)->body));
    EXPECT_EQ((sent + 1)->monotonic - sent->monotonic, CrateRig::kReplyDelay);
}

TEST_F(EventStreamTest, ACommandIsReportedWithItsSourceAsItsFrameGoesOut) {
    panel.Form_Load();
    // Tick forgets earlier lines, so finding the frame in its result shows that the click was
    // carried out during the tick. Start is not down here, which is why no status or readout
    // frames mix in.
    panel.Click(Button::cmdOn, 0);
    EXPECT_EQ(Tick(), (Lines{"sent @000ON  D\\n", "command ChannelOn channel 0 from button", Reply(""), "answered 0"}));
    panel.Click(Button::Command2, 0, CommandSource::Shortcut);
    // A broadcast gets no reply, so no reply or "answered" line follows, and channel -1 stands for
    // a command that belongs to no single channel.
    EXPECT_EQ(Tick(), (Lines{"broadcast *SDOWN*\\n", "command AllOff channel -1 from shortcut"}));
}

// The source travels with the command: however the presses alternate, each is named by its own.
TEST_F(EventStreamTest, EachCommandNamesTheSourceOfItsOwnPress) {
    panel.Form_Load();
    // The first and last press are the same button with the same source, with others between them,
    // so a source left over from the press before would show.
    const std::vector<std::pair<Button, CommandSource>> presses{{Button::Command2, CommandSource::Shortcut},
                                                                {Button::Command3, CommandSource::Button},
                                                                {Button::cmdOn, CommandSource::Button},
                                                                {Button::Command2, CommandSource::Shortcut}};
    Lines commands;
    for (const auto& [button, source] : presses) {
        panel.Click(button, 0, source);
        // Frames and replies are covered by the test above; only the command lines matter here.
        for (const std::string& line : Tick())
            if (line.starts_with("command ")) commands.push_back(line);
    }
    EXPECT_EQ(commands, (Lines{"command AllOff channel -1 from shortcut", "command RestoreAll channel -1 from button",
                               "command ChannelOn channel 0 from button", "command AllOff channel -1 from shortcut"}));
}

TEST_F(EventStreamTest, ARefusedEntryIsReportedWithTheMessageShown) {
    panel.Form_Load();
    rig.toolkit.SetEntry(Entry::txtVset, 1, "abc");
    panel.Click(Button::cmdVset, 1);
    // The refusal is the only line, so no frame went out for the bad entry.
    EXPECT_EQ(Tick(), (Lines{"refused ChannelVset channel 1: no voltage in \"abc\""}));
    // This points into the listener's list and holds only until another event is added.
    const auto* refused = std::get_if<event::CommandRefused>(&listener.events.back().body);
    ASSERT_NE(refused, nullptr);
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_EQ(SourceText(refused->message), rig.toolkit.messages[0].text);
}

// One way for an exchange to fail, and the reason expected in the transcript.
struct FailureCase {
    const char* name;
    // The text "echo" is a marker, not something to send: the handler in the test then returns the
    // frame it was given.
    std::optional<std::string> reply;  // to every frame; none: silence
    const char* why;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The fixture is a plain one, so the parameter has to come in through a second base class.
class Failures : public EventStreamTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EachTryAndTheDialogAreReported) {
    panel.Form_Load();
    // Answers any frame in the same way after 10 ms, or not at all, so each repeated try fails
    // like the first.
    rig.port.on_frame = [this](const std::string& frame) {
        if (GetParam().reply) rig.port.Deliver(*GetParam().reply == "echo" ? frame : *GetParam().reply, 10ms);
    };
    rig.toolkit.start = 1;
    // The answer must be waiting before the tick, because the dialog comes up inside it.
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    const std::string failed = std::string("try failed: ") + GetParam().why;
    const Lines lines = Tick();
    Lines expected{"polling on"};
    // The same frame goes out three times, each followed by its failure, and only then is the
    // dialog reported. After Ignore the tick brings no more lines, so no channel is read without a
    // status.
    for (int i = 0; i < 3; ++i) {
        expected.push_back("sent @00STATE1\\n");
        expected.push_back(failed);
    }
    expected.push_back("no answer: Ignore");
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Events, Failures,
                         ::testing::Values(FailureCase{"Silent", std::nullopt, "timed out"},
                                           FailureCase{"BadChecksum", "#0007C\r", "refused"},
                                           FailureCase{"Echo", "echo", "echo"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A missing device is tried before every exchange: its failure is reported once, its return once.
TEST_F(EventStreamTest, APortThatWillNotOpenIsReportedOnceAndItsReturnOnce) {
    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    panel.Form_Load();
    EXPECT_EQ(listener.lines, (Lines{"port failed /dev/fake0: No such file or directory"}));
    rig.toolkit.start = 1;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    // The three tries are still counted, but without "sent" lines, since nothing can go out
    // through a closed port. The reason the port would not open is not repeated either.
    EXPECT_EQ(Tick(), (Lines{"polling on", "try failed: port closed", "try failed: port closed",
                             "try failed: port closed", "no answer: Ignore"}));
    rig.port.open_error = OpenError::None;
    // The reopening must come before the frames of this tick, hence the check of the first line as
    // well as of the count.
    const Lines back = Tick();
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.front(), "port opened /dev/fake0");
    EXPECT_EQ(std::count(back.begin(), back.end(), "port opened /dev/fake0"), 1);
}

// Standard error hears of a port that will not open once a failure, with who holds it, not once a retry.
TEST_F(EventStreamTest, APortFailureIsSaidOnceAFailureNotOnceARetry) {
    // Declared before the object whose callback writes to it, so it is still there for as long as
    // that object exists.
    std::vector<std::string> said;
    PortTrouble trouble(rig.port, [&said](const std::string& line) { said.push_back(line); });
    stream.Add(trouble);
    rig.port.open = false;
    rig.port.open_error = OpenError::Busy;
    rig.port.open_failure_reason = "Permission error while locking the device";
    rig.port.holder = "PID 1234, minicom";
    panel.Form_Load();
    rig.toolkit.start = 1;
    for (int tick = 0; tick < 3; ++tick) {
        // One answer is supplied for each tick, because each of them runs into the dialog again.
        rig.toolkit.AnswerDialog(MessageChoice::Ignore);
        Tick();
    }
    // Shows that opening really was tried again, once at start-up and at least once a tick.
    // Without this, a single message could simply mean a single attempt.
    EXPECT_GE(std::count(rig.port.ops.begin(), rig.port.ops.end(), "OpenPort"), 4) << "not retried";
    EXPECT_EQ(said, (Lines{"cannot open the serial port /dev/fake0 (Permission error while locking the device); "
                           "it is held by PID 1234, minicom"}));

    // Open for a tick, then gone: a new failure, said once more.
    rig.port.open_error = OpenError::None;
    // A tick with the port open ends the first failure; otherwise the next one would pass as its
    // continuation and stay unsaid.
    Tick();
    ASSERT_TRUE(rig.port.open);
    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    rig.port.open_failure_reason = "No such file or directory";
    // With no holder known, the part after the semicolon has to disappear from the message.
    rig.port.holder.clear();
    for (int tick = 0; tick < 2; ++tick) {
        rig.toolkit.AnswerDialog(MessageChoice::Ignore);
        Tick();
    }
    // Two ticks with the port gone added one message, not two.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "cannot open the serial port /dev/fake0 (No such file or directory)");
}

TEST_F(EventStreamTest, StartUpReportsThePortItOpenedOrWhyItCouldNot) {
    panel.Form_Load();
    EXPECT_EQ(listener.lines, (Lines{"port opened /dev/fake0"}));

    // The fixture's port has already opened, so the failing start needs a rig, stream and panel of
    // its own.
    CrateRig missing;
    missing.port.open = false;
    missing.port.open_error = OpenError::NotFound;
    EventStream other{missing.toolkit};
    RecordingListener heard;
    other.Add(heard);
    Panel panel_without_port{missing.toolkit, missing.toolkit, missing.toolkit, missing.port, &other};
    panel_without_port.Form_Load();
    EXPECT_EQ(heard.lines, (Lines{"port failed /dev/fake0: No such file or directory"}));
}

}  // namespace
}  // namespace zmk7

namespace zmk7 {
namespace {

// Stale means no good reply for more than two seconds, whatever the cause.
TEST_F(EventStreamTest, TheLastGoodReplyGoesStaleTwoSecondsLaterAndFailedTriesDoNotRenewIt) {
    LatestState last;
    stream.Add(last);
    // Before the first reply there is nothing to be fresh, so the state counts as stale from the
    // beginning.
    EXPECT_TRUE(last.Stale(rig.toolkit.Now()));
    panel.Form_Load();
    rig.toolkit.start = 1;
    Tick();
    ASSERT_TRUE(last.LastReply().has_value());
    const Instant good = *last.LastReply();
    // The limit itself still counts as fresh; a millisecond more makes it stale.
    EXPECT_FALSE(last.Stale(good + kStaleAfter));
    EXPECT_TRUE(last.Stale(good + kStaleAfter + 1ms));

    // From here the status request gets no answer at all, and the dialog that follows is ignored.
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    Tick();
    EXPECT_EQ(last.LastReply(), good);
    EXPECT_TRUE(last.Stale(rig.toolkit.Now()));
    // The clock runs on through the three unanswered tries, and the age is counted from the last
    // good reply, not from the latest attempt.
    EXPECT_GT(*last.Age(rig.toolkit.Now()), 6s);
}

// Snapshots of the main crate and of a watched one interleave: each crate is stale by its own
// stale_after, and the calls without an address answer for the crate shown last.
TEST(LatestState, KeepsEachCrateStaleByItsOwnClock) {
    LatestState latest;
    const Instant start{std::chrono::hours(1)};
    // Reports a reply heard at the given time. The shown flag marks the crate as the window's main
    // one, and stale_after travels with the state, so each crate brings its own limit.
    const auto reply = [&](int address, Instant when, bool shown, Duration stale_after) {
        CrateState state;
        state.address = address;
        state.last_reply = when;
        state.stale_after = stale_after;
        latest.Report(Event{when, WallClock::time_point{}, event::CrateSnapshot{CrateUpdate::Reply, -1, state, shown}});
    };
    reply(0, start, true, kStaleAfter);
    reply(9, start + 1s, false, 20s);
    // Crate 0 was heard 5 s ago, beyond its limit of kStaleAfter; crate 9 was heard 4 s ago, well
    // within its 20 s.
    const Instant later = start + 5s;
    EXPECT_TRUE(latest.Stale(0, later));
    EXPECT_FALSE(latest.Stale(9, later)) << "a watched crate visited seldom";
    EXPECT_EQ(latest.Age(9, later), 4s);
    EXPECT_TRUE(latest.Stale(4, later)) << "never heard";
    EXPECT_EQ(latest.Age(4, later), std::nullopt);
    EXPECT_EQ(latest.MainCrate(), 0);
    EXPECT_TRUE(latest.Stale(later)) << "the main crate's";
    EXPECT_EQ(latest.LastReply(), start) << "not the watched crate's later reply";
    // The watched crate's new reply renews only its own age. Crate 0 is now 30 s old and stays
    // stale.
    reply(9, start + 30s, false, 20s);
    EXPECT_TRUE(latest.Stale(0, start + 30s));
    EXPECT_FALSE(latest.Stale(9, start + 30s));
    // Marked as shown, this report would make 300 the main crate if addresses were not checked.
    reply(300, start + 30s, true, kStaleAfter);
    EXPECT_EQ(latest.MainCrate(), 0) << "no crate has that address";
    // Forgetting returns to the starting point: no state for a crate heard a moment ago, and stale
    // for the calls without an address.
    latest.Forget();
    EXPECT_EQ(latest.State(9), nullptr);
    EXPECT_TRUE(latest.Stale(start + 30s));
}

}  // namespace
}  // namespace zmk7
