// SPDX-License-Identifier: GPL-3.0-or-later
// Commands from outside the window, handed to the line through Line::Submit: the frames they put on
// the line, when they go out beside the operator's, what is refused and how, and that none goes out
// stale, on the fake line and clock.

#include <gtest/gtest.h>

#include "crate/message.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crate/access.hpp"
#include "crate/command.hpp"
#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "line/command_queue.hpp"
#include "line/command_table.hpp"
#include "line/line.hpp"
#include "sim/line_codec.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

// Each command sent and each refusal, as the journal would name them.
struct Recorder : EventSink {
    void Report(const Event& event) override {
        if (const auto* sent = std::get_if<event::CommandSent>(&event.body)) {
            sent_from.push_back(sent->command.source);
            frames.push_back(sent->frame);
        } else if (const auto* refused = std::get_if<event::CommandRefused>(&event.body)) {
            const Command& c = refused->command;
            refusals.push_back(c.client_control + " " + c.client_payload + ": " + refused->reason);
        } else if (const auto* waiting = std::get_if<event::CommandWaiting>(&event.body)) {
            const Command& c = waiting->command;
            refusals.push_back(c.client_control + " " + c.client_payload + ": waiting: " + waiting->reason);
        } else if (const auto* asked = std::get_if<event::RemoteCommandRefused>(&event.body)) {
            refusals.push_back(asked->control + " " + asked->payload + ": " + asked->reason);
        } else if (const auto* changed = std::get_if<event::AddressChanged>(&event.body)) {
            addresses.push_back(changed->address);
        }
    }
    std::vector<CommandSource> sent_from;
    Lines frames;  // as CommandSent gave them, with their LF
    Lines refusals;
    std::vector<std::optional<int>> addresses;
};

// The operator's prompts, with a hook run while a box is up, before its answer: what the event loop
// of a real box would run meanwhile (a bridge's posted work among it).
class BoxHook : public Prompts {
public:
    explicit BoxHook(Prompts& prompts) : prompts_(prompts) {}
    MessageChoice MessageBox(const Message& text, std::string_view title, MessageButtons buttons) override {
        if (while_up) while_up(SourceText(text));
        return prompts_.MessageBox(text, title, buttons);
    }
    std::function<void(std::string_view text)> while_up;

private:
    Prompts& prompts_;
};

// A client's command for crate 0, named as the bridge names it: "control" and the pending code of a
// button, or the control and payload given.
Command Remote(CommandKind kind, int channel = -1, std::optional<int> tenths = std::nullopt) {
    Command command;
    command.kind = kind;
    command.crate = 0;
    command.channel = channel;
    command.tenths = tenths;
    command.source = CommandSource::Remote;
    command.client_control = "control" + std::to_string(CodeOf(kind, channel));
    command.client_payload = "1";
    return command;
}
Command Client(CommandKind kind, int channel, std::string control, std::string payload,
               std::optional<int> tenths = std::nullopt) {
    Command command = Remote(kind, channel, tenths);
    command.client_control = std::move(control);
    command.client_payload = std::move(payload);
    return command;
}

// The line a command text becomes: its checksum and LF less the LF.
std::string OnLine(const std::string& text) {
    const std::string frame = sim::CommandFrame(text);
    return frame.substr(0, frame.size() - 1);
}

class RemoteCommandsTest : public ::testing::Test {
protected:
    explicit RemoteCommandsTest(RemoteAccess access = RemoteAccess::All)
        : panel{rig.toolkit, boxes, rig.toolkit, rig.port, &stream, Access(access)} {
        stream.Add(recorder);
        panel.Form_Load();
        rig.port.frames.clear();
        rig.port.written.clear();
        rig.payloads["@00STATE"] = "07";
    }

    Line& TheLine() { return panel.TheLine(); }
    bool Submit(Command command) { return TheLine().Submit(std::move(command)); }
    Lines Tick() {
        const std::size_t before = rig.port.frames.size();
        panel.Timer1_Timer();
        Lines lines = rig.Lines();
        return Lines(lines.begin() + static_cast<long>(before), lines.end());
    }
    // Whether the frame of `text` (with its checksum) ever went out.
    bool EverSent(const std::string& text) const {
        const Lines lines = rig.Lines();
        return std::find(lines.begin(), lines.end(), OnLine(text)) != lines.end();
    }

    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    BoxHook boxes{rig.toolkit};
    Panel panel;
};

// Every command of the table, sent by a remote client with the values the boxes hold, puts the
// button's own frame on the line.
TEST(RemoteFrames, EveryCommandGoesOutAsTheButtonsFrame) {
    for (const CommandRow& row : CommandTable()) {
        const int channels = row.scope == Scope::Channel ? kChannels : 1;
        for (int channel = 0; channel < channels; ++channel) {
            const auto frames = [&](bool remote_side) {
                CrateRig rig;
                for (int c = 0; c < kChannels; ++c) {
                    rig.toolkit.SetEntry(Entry::txtVset, c, "123,4");
                    rig.toolkit.SetEntry(Entry::LowSense, c, "1");
                    rig.toolkit.SetEntry(Entry::HighSense, c, "2");
                }
                rig.toolkit.SetEntry(Entry::Low200, 0, "1");
                rig.toolkit.SetEntry(Entry::High200, 0, "2");
                rig.toolkit.address = "10";
                Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, nullptr, Access(RemoteAccess::All)};
                panel.Form_Load();
                if (remote_side) {
                    Command command = Remote(row.kind, row.scope == Scope::Channel ? channel : -1);
                    command.crate = 10;
                    if (ValuesOf(row.kind) == 1) command.tenths = 1234;
                    if (ValuesOf(row.kind) == 2) {
                        command.tenths = 10;
                        command.high_tenths = 20;
                    }
                    EXPECT_TRUE(panel.TheLine().Submit(command)) << row.operation();
                } else {
                    panel.Click(row.button, channel);
                }
                panel.Timer1_Timer();
                return rig.Lines();
            };
            const Lines clicked = frames(false);
            ASSERT_EQ(clicked.size(), 1u) << row.operation();
            EXPECT_EQ(frames(true), clicked) << row.operation() << " channel " << channel;
        }
    }
}

TEST_F(RemoteCommandsTest, ARemoteCommandGoesOutAtTheNextTickNamedAsRemote) {
    ASSERT_TRUE(Submit(Remote(CommandKind::ChannelOn, 0)));
    EXPECT_TRUE(rig.port.written.empty());  // taken, not sent
    EXPECT_EQ(TheLine().Queued(), 1u);
    EXPECT_EQ(Tick(), Lines{OnLine("@000ON  ")});
    EXPECT_EQ(recorder.sent_from, std::vector<CommandSource>{CommandSource::Remote});
    EXPECT_EQ(recorder.frames, Lines{sim::CommandFrame("@000ON  ")}) << "reported as the frame that went out";
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_EQ(recorder.sent_from.size(), 1u);
}

TEST_F(RemoteCommandsTest, ItWaitsWhileTheOperatorsCommandIsPendingAndNeverReplacesIt) {
    Submit(Remote(CommandKind::ChannelOff, 0));
    panel.Click(Button::cmdOn, 1);
    EXPECT_EQ(Tick(), Lines{OnLine("@001ON  ")});
    EXPECT_EQ(Tick(), Lines{OnLine("@000OFF ")});
    EXPECT_EQ(recorder.sent_from, (std::vector<CommandSource>{CommandSource::Button, CommandSource::Remote}));
}

TEST_F(RemoteCommandsTest, OnePerTickInTheOrderTheyCame) {
    Submit(Remote(CommandKind::ChannelOn, 2));
    Submit(Remote(CommandKind::ChannelMan, 1));
    Submit(Remote(CommandKind::ChannelAut, 0));
    EXPECT_EQ(Tick(), Lines{OnLine("@002ON  ")});
    EXPECT_EQ(Tick(), Lines{OnLine("@001MAN ")});
    EXPECT_EQ(Tick(), Lines{OnLine("@000AUT ")});
    EXPECT_EQ(Tick(), Lines{});
}

// A remote ALL OFF goes first and at once; what was queued before it would switch things on again.
TEST_F(RemoteCommandsTest, ARemoteAllOffCancelsWhatWaitsBeforeItAndCutsTheChannelLoopShort) {
    rig.toolkit.start = 1;
    Submit(Remote(CommandKind::ChannelOn, 0));
    Submit(Remote(CommandKind::ChannelOn, 1));
    Submit(Remote(CommandKind::AllOff));
    Submit(Remote(CommandKind::ChannelMan, 2));  // after it: goes out after it
    EXPECT_EQ(Tick(), (Lines{OnLine("@00STATE"), "*SDOWN*"}));
    EXPECT_EQ(Tick(), (Lines{OnLine("@00STATE"), OnLine("@000READ"), OnLine("@001READ"), OnLine("@002READ"),
                             OnLine("@002MAN ")}));
    EXPECT_EQ(recorder.refusals,
              (Lines{"control100 1: cancelled by a later ALL OFF", "control101 1: cancelled by a later ALL OFF"}));
}

// A stream of remote commands must not stop the channels being read: each waits for the reads.
TEST_F(RemoteCommandsTest, ARemoteCommandOtherThanAllOffGoesOutAfterTheChannelReads) {
    rig.toolkit.start = 1;
    Submit(Remote(CommandKind::ChannelOn, 0));
    Submit(Remote(CommandKind::ChannelOn, 1));
    EXPECT_EQ(Tick(), (Lines{OnLine("@00STATE"), OnLine("@000READ"), OnLine("@001READ"), OnLine("@002READ"),
                             OnLine("@000ON  ")}));
    EXPECT_EQ(Tick(), (Lines{OnLine("@00STATE"), OnLine("@000READ"), OnLine("@001READ"), OnLine("@002READ"),
                             OnLine("@001ON  ")}));
}

// The operator's ALL OFF: nothing a client queued before it goes out after it.
TEST_F(RemoteCommandsTest, TheOperatorsAllOffCancelsTheRemoteCommandsWaiting) {
    Submit(Remote(CommandKind::ChannelOn, 0));
    Submit(Remote(CommandKind::ChannelOn, 1));
    panel.Click(Button::Command2, 0);
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_EQ(recorder.refusals, (Lines{"control100 1: cancelled by ALL OFF", "control101 1: cancelled by ALL OFF"}));
}

// A client's command names its own crate (the device it came on): the box turning to another crate
// neither cancels it nor sends it elsewhere.
TEST_F(RemoteCommandsTest, ARemoteCommandGoesToItsOwnCrateWhateverTheAddressBoxNames) {
    Submit(Remote(CommandKind::ChannelOn, 0));
    rig.toolkit.address = "1";
    EXPECT_EQ(Tick(), Lines{OnLine("@000ON  ")});
    Command five = Remote(CommandKind::ChannelOff, 2);
    five.crate = 5;
    Submit(five);
    EXPECT_EQ(Tick(), Lines{OnLine("@052OFF ")});
    EXPECT_TRUE(recorder.refusals.empty()) << recorder.refusals[0];
}

// A silent crate or a port that will not open: a remote command is given up, or cancelled, without a box.
TEST_F(RemoteCommandsTest, ARemoteCommandTheCrateDoesNotAnswerIsGivenUpWithoutTheDialog) {
    rig.payloads["@000ON  "] = std::nullopt;
    Submit(Remote(CommandKind::ChannelOn, 0));
    EXPECT_EQ(Tick(), (Lines{OnLine("@000ON  "), OnLine("@000ON  "), OnLine("@000ON  ")}));
    EXPECT_TRUE(rig.toolkit.messages.empty());
    EXPECT_EQ(recorder.refusals, Lines{"control100 1: given up: no answer, or the port cannot be opened"});

    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    Submit(Remote(CommandKind::AllOff));
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_TRUE(rig.toolkit.messages.empty());
    ASSERT_EQ(recorder.refusals.size(), 2u);
    // ALL OFF is kept, said once, and goes out as soon as the port opens.
    EXPECT_EQ(recorder.refusals[1], "control5 1: waiting: the port is not open; it goes out as soon as the port opens");
    Submit(Remote(CommandKind::ChannelOn, 1));
    EXPECT_EQ(Tick(), Lines{});
    // While an ALL OFF is owed, nothing a client queued after it goes out before it.
    EXPECT_EQ(recorder.refusals.back(), "control101 1: cancelled by ALL OFF");
    // The operator's own still gets the dialog.
    panel.Click(Button::Command2, 0);
    Tick();
    EXPECT_EQ(rig.toolkit.messages.size(), 1u);
    rig.port.open_error = OpenError::None;
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    EXPECT_EQ(Tick(), Lines{});
}

TEST_F(RemoteCommandsTest, AFullQueueRefusesButNeverAnAllOff) {
    for (std::size_t i = 0; i < CommandQueue::kCapacity; ++i) ASSERT_TRUE(Submit(Remote(CommandKind::ChannelOn, 0)));
    EXPECT_FALSE(Submit(Remote(CommandKind::ChannelAut, 0)));
    EXPECT_EQ(recorder.refusals, Lines{"control130 1: too many remote commands waiting"});
    // ALL OFF refuses all those before it and goes first; a second one joins it.
    EXPECT_TRUE(Submit(Remote(CommandKind::AllOff)));
    EXPECT_TRUE(Submit(Remote(CommandKind::AllOff)));
    EXPECT_EQ(recorder.refusals.size(), 1 + CommandQueue::kCapacity);
    EXPECT_EQ(recorder.refusals.back(), "control100 1: cancelled by a later ALL OFF");
    EXPECT_EQ(TheLine().Queued(), 1u);
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    EXPECT_EQ(Tick(), Lines{});
}

TEST_F(RemoteCommandsTest, APendingAllOffIsNotReplacedByALaterPress) {
    panel.Click(Button::Command2, 0);
    panel.Click(Button::cmdOn, 0);
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    // Before it, a press is replaced as ever.
    panel.Click(Button::cmdOn, 0);
    panel.Click(Button::cmdOff, 0);
    EXPECT_EQ(Tick(), Lines{OnLine("@000OFF ")});
}

struct ValueCase {
    const char* name;
    int tenths;
    const char* line;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteValues : public RemoteCommandsTest, public ::testing::WithParamInterface<ValueCase> {};

// The value travels with the command (the bridge read it from the client's payload), and the entry
// box is left alone.
TEST_P(RemoteValues, TheValueGoesOutWithTheCommandAndNeverTouchesTheBox) {
    rig.toolkit.SetEntry(Entry::txtVset, 1, "100,0");
    ASSERT_TRUE(Submit(Remote(CommandKind::ChannelVset, 1, GetParam().tenths)));
    EXPECT_EQ(Tick(), Lines{OnLine(GetParam().line)});
    EXPECT_TRUE(recorder.refusals.empty()) << recorder.refusals[0];
    EXPECT_EQ(rig.toolkit.EntryText(Entry::txtVset, 1), "100,0");
    EXPECT_TRUE(rig.toolkit.messages.empty()) << "a remote command opened a box";
}

INSTANTIATE_TEST_SUITE_P(Values, RemoteValues,
                         ::testing::Values(ValueCase{"Point", 2505, "@001SET2505"},
                                           ValueCase{"Small", 123, "@001SET0123"}, ValueCase{"Zero", 0, "@001SET0000"},
                                           ValueCase{"Highest", 9999, "@001SET9999"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The box holding no address stops the operator's commands, not a client's to the crate it names.
TEST_F(RemoteCommandsTest, NoAddressInTheBoxLeavesTheRemoteCommandsToTheirCrates) {
    rig.toolkit.address = "x";
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_TRUE(Submit(Remote(CommandKind::ChannelOn, 0)));
    EXPECT_EQ(Tick(), Lines{OnLine("@000ON  ")});
    EXPECT_TRUE(Submit(Remote(CommandKind::AllOff)));
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    EXPECT_TRUE(recorder.refusals.empty()) << recorder.refusals[0];
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

TEST_F(RemoteCommandsTest, TheAddressIsReportedWhenTheBoxNamesAnotherCrate) {
    Tick();
    rig.toolkit.address = " 0";
    Tick();
    rig.toolkit.address = "12";
    Tick();
    Tick();
    rig.toolkit.address = "1x";
    Tick();
    EXPECT_EQ(recorder.addresses, (std::vector<std::optional<int>>{12, std::nullopt}));
}

struct AccessCase {
    const char* name;
    RemoteAccess access;
    Lines sent;          // of: ALL OFF, ON 1, OFF 1, RESTORE, Vset 2, REMOTE
    const char* reason;  // of each refused
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class RemoteAccessTable : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RemoteAccessTable, OnlyWhatIsAllowedIsQueuedTheRestRefused) {
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    stream.Add(recorder);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, Access(GetParam().access)};
    panel.Form_Load();
    const Command commands[] = {
        Remote(CommandKind::AllOff),     Remote(CommandKind::ChannelOn, 0),       Remote(CommandKind::ChannelOff, 0),
        Remote(CommandKind::RestoreAll), Remote(CommandKind::ChannelVset, 1, 50), Remote(CommandKind::SendRemote)};
    std::size_t taken = 0;
    for (const Command& command : commands) taken += panel.TheLine().Submit(command) ? 1 : 0;
    for (int i = 0; i < 8; ++i) panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), GetParam().sent);
    EXPECT_EQ(taken, GetParam().sent.size());
    EXPECT_EQ(recorder.refusals.size(), std::size(commands) - taken);
    for (const std::string& refusal : recorder.refusals)
        EXPECT_NE(refusal.find(GetParam().reason), std::string::npos) << refusal;
    EXPECT_EQ(recorder.sent_from, std::vector<CommandSource>(taken, CommandSource::Remote));
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Remote, RemoteAccessTable,
    ::testing::Values(
        AccessCase{"None", RemoteAccess::None, {}, "remote commands are not enabled"},
        AccessCase{"OffOnly", RemoteAccess::OffOnly, {"*SDOWN*", OnLine("@000OFF ")}, "only ALL OFF and OFF are taken"},
        AccessCase{
            "All",
            RemoteAccess::All,
            {"*SDOWN*", OnLine("@000ON  "), OnLine("@000OFF "), "*START*", OnLine("@001SET0050"), OnLine("@00REMOT")},
            ""}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// What no button could give: a channel the crate has not, a crate the address field cannot name, a
// voltage four tenths digits cannot hold. Refused whatever the access, and nothing waits.
TEST(RemoteRefusals, ACommandNoButtonCouldGiveIsRefusedWhateverTheAccess) {
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    stream.Add(recorder);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, Access(RemoteAccess::All)};
    panel.Form_Load();
    Command no_channel = Remote(CommandKind::ChannelOn, kChannels);
    Command below = Remote(CommandKind::ChannelOff, -1);
    Command no_crate = Remote(CommandKind::SendRemote);
    no_crate.crate = 256;
    Command too_high = Remote(CommandKind::ChannelVset, 0, 10000);
    Command negative = Remote(CommandKind::ChannelLimits, 0, -1);
    negative.high_tenths = 20;
    Command no_value = Remote(CommandKind::ChannelVset, 0);
    for (const Command& command : {no_channel, below, no_crate, too_high, negative, no_value})
        EXPECT_FALSE(panel.TheLine().Submit(command)) << OperationName(command.kind);
    EXPECT_EQ(panel.TheLine().Queued(), 0u);
    EXPECT_EQ(recorder.refusals.size(), 6u);
    panel.Timer1_Timer();
    EXPECT_TRUE(rig.Lines().empty()) << rig.port.Transcript();
}

// --- what was refused or held back never goes out, and never passes for a command ---

struct Phantom {
    const char* name;
    RemoteAccess access;
    const char* reason;
    friend void PrintTo(const Phantom& p, std::ostream* os) { *os << p.name; }
};

class RefusedVset : public RemoteCommandsTest, public ::testing::WithParamInterface<Phantom> {
protected:
    RefusedVset() : RemoteCommandsTest(GetParam().access) {}
};

// A Vset the gate refuses leaves nothing behind: the poll frames that follow are no command of anyone.
TEST_P(RefusedVset, IsFollowedByNoCommandSentAndThePollIsNoCommand) {
    rig.toolkit.start = 1;
    EXPECT_FALSE(Submit(Client(CommandKind::ChannelVset, 0, "ch1_vset", "250.5", 2505)));
    EXPECT_EQ(recorder.refusals, Lines{std::string("ch1_vset 250.5: ") + GetParam().reason});
    EXPECT_EQ(TheLine().Queued(), 0u);
    EXPECT_EQ(Tick(), (Lines{OnLine("@00STATE"), OnLine("@000READ"), OnLine("@001READ"), OnLine("@002READ")}));
    EXPECT_EQ(Tick().size(), 4u);
    EXPECT_TRUE(recorder.sent_from.empty()) << recorder.frames.front();
    EXPECT_FALSE(EverSent("@000SET2505"));
}

INSTANTIATE_TEST_SUITE_P(Gate, RefusedVset,
                         ::testing::Values(Phantom{"None", RemoteAccess::None, "remote commands are not enabled"},
                                           Phantom{"OffOnly", RemoteAccess::OffOnly, "only ALL OFF and OFF are taken"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct Silent {
    const char* name;
    bool under_the_box;  // given while the no-answer box is up; else while the tries wait
    friend void PrintTo(const Silent& s, std::ostream* os) { *os << s.name; }
};

class SilentCrate : public RemoteCommandsTest, public ::testing::WithParamInterface<Silent> {};

// Commands given while the crate does not answer are cancelled when the operator is asked about it,
// and never reach the line after Ignore, once the crate answers again.
TEST_P(SilentCrate, CommandsGivenMeanwhileAreCancelledAndNeverSent) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    const auto give = [this] {
        // Queued while the tries wait; refused at once under the box.
        const bool taken = !GetParam().under_the_box;
        EXPECT_EQ(Submit(Client(CommandKind::ChannelVset, 0, "ch1_vset", "500", 5000)), taken);
        EXPECT_EQ(Submit(Client(CommandKind::ChannelOn, 0, "ch1_on", "1")), taken);
    };
    bool given = false;
    if (GetParam().under_the_box) {
        boxes.while_up = [&](std::string_view) {
            if (!std::exchange(given, true)) give();
        };
    } else {
        rig.while_waiting_for = [&](const std::string&) {
            if (!std::exchange(given, true)) give();
        };
    }
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    EXPECT_EQ(Tick(), (Lines(3, OnLine("@00STATE"))));
    ASSERT_TRUE(given);
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_EQ(recorder.refusals, (Lines{"ch1_vset 500: cancelled: crate 0 did not answer",
                                        "ch1_on 1: cancelled: crate 0 did not answer"}));
    EXPECT_EQ(TheLine().Queued(), 0u);
    rig.payloads["@00STATE"] = "07";
    boxes.while_up = nullptr;
    rig.while_waiting_for = nullptr;
    Tick();
    Tick();
    EXPECT_FALSE(EverSent("@000SET5000")) << rig.port.Transcript();
    EXPECT_FALSE(EverSent("@000ON  ")) << rig.port.Transcript();
    EXPECT_TRUE(recorder.sent_from.empty());
}

INSTANTIATE_TEST_SUITE_P(Stale, SilentCrate,
                         ::testing::Values(Silent{"WhileTheTriesWait", false}, Silent{"UnderTheBox", true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The port's line lost (the adapter unplugged) before the command went out: it is cancelled, and does
// not go out once the port is back.
TEST_F(RemoteCommandsTest, ACommandWaitingWhenThePortIsLostIsCancelled) {
    rig.toolkit.start = 1;
    Tick();
    rig.port.open = false;  // unplugged
    rig.port.open_error = OpenError::NotFound;
    ASSERT_TRUE(Submit(Client(CommandKind::ChannelOn, 0, "ch1_on", "1")));
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);  // the poll of the crate gets no answer
    Tick();
    EXPECT_EQ(recorder.refusals, Lines{"ch1_on 1: cancelled: the port was lost"});
    rig.port.open_error = OpenError::None;  // plugged in again
    Tick();
    Tick();
    EXPECT_TRUE(rig.port.open);
    EXPECT_FALSE(EverSent("@000ON  ")) << rig.port.Transcript();
    EXPECT_TRUE(recorder.sent_from.empty());
}

struct Held {
    const char* name;
    // Keeps the command from going out for longer than its lifetime.
    std::function<void(RemoteCommandsTest& t, CrateRig& rig, Panel& panel)> hold;
    friend void PrintTo(const Held& h, std::ostream* os) { *os << h.name; }
};

class TooOld : public RemoteCommandsTest, public ::testing::WithParamInterface<Held> {};

TEST_P(TooOld, ACommandThatWaitedLongerThanItsLifetimeIsRefusedAndNeverSent) {
    const Instant given = rig.toolkit.Now();
    ASSERT_TRUE(Submit(Client(CommandKind::ChannelVset, 0, "ch1_vset", "500", 5000)));
    GetParam().hold(*this, rig, panel);
    ASSERT_GT(rig.toolkit.Now() - given, CommandQueue::kLifetime);
    Tick();
    EXPECT_EQ(recorder.refusals, Lines{"ch1_vset 500: cancelled: too old"});
    Tick();
    EXPECT_FALSE(EverSent("@000SET5000")) << rig.port.Transcript();
    EXPECT_EQ(std::count(recorder.sent_from.begin(), recorder.sent_from.end(), CommandSource::Remote), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stale, TooOld,
    ::testing::Values(
        // Start up, and the timer's ticks held off: nothing runs the queue for a while.
        Held{"NoTicks", [](RemoteCommandsTest&, CrateRig& rig,
                           Panel&) { rig.toolkit.AdvanceTo(rig.toolkit.Now() + CommandQueue::kLifetime + 1ms); }},
        // The operator's commands take every tick (a slow crate, a busy operator): the queue waits.
        Held{"TheOperatorsCommandsFirst",
             [](RemoteCommandsTest&, CrateRig& rig, Panel& panel) {
                 rig.toolkit.start = 1;
                 const Instant from = rig.toolkit.Now();
                 while (rig.toolkit.Now() - from <= CommandQueue::kLifetime) {
                     panel.Click(Button::cmdOn, 1);
                     panel.Timer1_Timer();
                 }
                 panel.Click(Button::cmdOn, 1);  // the tick that finds it too old is the operator's too
             }}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The line may refuse a stale command between ticks too: the program calls Expire a few times a second.
TEST_F(RemoteCommandsTest, ExpireRefusesTheStaleWithoutATickButNeverAnAllOff) {
    Submit(Remote(CommandKind::ChannelOn, 0));
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + CommandQueue::kLifetime);
    TheLine().Expire();
    EXPECT_EQ(TheLine().Queued(), 1u) << "refused before it waited longer than its lifetime";
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + 1ms);
    TheLine().Expire();
    EXPECT_EQ(TheLine().Queued(), 0u);
    EXPECT_EQ(recorder.refusals, Lines{"control100 1: cancelled: too old"});
    // Switching off late is still switching off.
    Submit(Remote(CommandKind::AllOff));
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + 10 * CommandQueue::kLifetime);
    TheLine().Expire();
    EXPECT_EQ(TheLine().Queued(), 1u);
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    EXPECT_EQ(recorder.refusals.size(), 1u);
    EXPECT_FALSE(EverSent("@000ON  "));
}

// While a box is up, a client's ALL OFF goes out at once under it, and the box stays up until the
// operator answers it.
TEST_F(RemoteCommandsTest, AClientsAllOffGoesOutAtOnceUnderABox) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    bool ran = false;
    boxes.while_up = [&](std::string_view) {
        ran = true;
        ASSERT_TRUE(TheLine().BoxUp());
        const std::size_t before = rig.port.written.size();
        EXPECT_TRUE(Submit(Client(CommandKind::AllOff, -1, "all_off", "1")));
        EXPECT_EQ(rig.port.written.substr(before), "*SDOWN*\n") << "not at once";
        EXPECT_EQ(recorder.sent_from, std::vector<CommandSource>{CommandSource::Remote});
        EXPECT_EQ(recorder.frames, Lines{"*SDOWN*\n"});
        EXPECT_TRUE(TheLine().BoxUp()) << "the box went away";
        EXPECT_TRUE(rig.toolkit.messages.empty()) << "the box was answered before";
    };
    EXPECT_EQ(Tick(), (Lines{OnLine("@00STATE"), OnLine("@00STATE"), OnLine("@00STATE"), "*SDOWN*"}));
    ASSERT_TRUE(ran);
    ASSERT_EQ(rig.toolkit.messages.size(), 1u) << "the box was answered after it";
    EXPECT_EQ(rig.toolkit.messages[0].buttons, MessageButtons::AbortRetryIgnore);
    EXPECT_FALSE(TheLine().BoxUp());
    EXPECT_EQ(TheLine().Queued(), 0u);
    EXPECT_TRUE(recorder.refusals.empty());
    boxes.while_up = nullptr;
    rig.payloads["@00STATE"] = "07";
    EXPECT_EQ(Tick().front(), OnLine("@00STATE"));
    const Lines lines = rig.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*SDOWN*"), 1) << "sent twice";
}

}  // namespace
}  // namespace zmk7
