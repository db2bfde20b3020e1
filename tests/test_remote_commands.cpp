// SPDX-License-Identifier: GPL-3.0-or-later
// Commands from outside the window: the frames they put on the line, when they go out beside the
// operator's, what is refused and how, on the fake line and clock.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "crate_rig.hpp"
#include "logic/commands/command_table.hpp"
#include "logic/commands/remote_commands.hpp"
#include "logic/events/event_stream.hpp"
#include "logic/window/panel.hpp"
#include "sim/line_codec.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;
using Lines = std::vector<std::string>;

// Each remote command taken and each refusal, as the journal would name them.
struct Recorder : EventSink {
    void Report(const Event& event) override {
        if (const auto* taken = std::get_if<event::CommandTaken>(&event.body)) {
            taken_from.push_back(taken->source);
        } else if (const auto* refused = std::get_if<event::RemoteCommandRefused>(&event.body)) {
            refusals.push_back(refused->control + " " + refused->payload + ": " + refused->reason);
        } else if (const auto* changed = std::get_if<event::AddressChanged>(&event.body)) {
            addresses.push_back(changed->address);
        }
    }
    std::vector<CommandSource> taken_from;
    Lines refusals;
    std::vector<std::optional<int>> addresses;
};

class RemoteCommandsTest : public ::testing::Test {
protected:
    explicit RemoteCommandsTest(RemoteAccess access = RemoteAccess::All) : remote(access, &stream) {
        stream.Add(recorder);
        panel.TakeRemoteCommands(remote);
        panel.Form_Load();
        rig.port.frames.clear();
        rig.port.written.clear();
        rig.payloads["@00STATE"] = "07";
    }

    RemoteCommand Remote(int code, std::optional<std::string> value = std::nullopt) {
        return RemoteCommand{code, "control" + std::to_string(code), value.value_or("1"), value};
    }
    Lines Tick() {
        const std::size_t before = rig.port.frames.size();
        panel.Timer1_Timer();
        Lines lines = rig.Lines();
        return Lines(lines.begin() + static_cast<long>(before), lines.end());
    }

    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    RemoteCommands remote;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
};

// The line a command text becomes: its checksum and LF less the LF.
std::string Line(const std::string& text) {
    const std::string frame = sim::CommandFrame(text);
    return frame.substr(0, frame.size() - 1);
}

// Every command of the table, sent by a remote client, puts the button's own frame on the line.
TEST(RemoteFrames, EveryCommandGoesOutAsTheButtonsFrame) {
    for (const CommandRow& row : CommandTable()) {
        const int channels = row.scope == Scope::Channel ? kChannels : 1;
        for (int channel = 0; channel < channels; ++channel) {
            const int code = CodeForButton(row.button, channel);
            const auto frames = [&](bool remote_side) {
                CrateRig rig;
                for (int c = 0; c < kChannels; ++c) {
                    rig.toolkit.SetEntry(Entry::txtVset, c, "123,4");
                    rig.toolkit.SetEntry(Entry::LowSense, c, "1");
                    rig.toolkit.SetEntry(Entry::HighSense, c, "2");
                }
                rig.toolkit.address = "10";
                RemoteCommands queue(RemoteAccess::All, nullptr);
                Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port};
                panel.TakeRemoteCommands(queue);
                panel.Form_Load();
                if (remote_side)
                    queue.Submit(RemoteCommand{code, "x", "1", std::nullopt});
                else
                    panel.Click(row.button, channel);
                panel.Timer1_Timer();
                return rig.Lines();
            };
            const Lines clicked = frames(false);
            ASSERT_EQ(clicked.size(), 1u) << row.operation;
            EXPECT_EQ(frames(true), clicked) << row.operation << " channel " << channel;
        }
    }
}

TEST_F(RemoteCommandsTest, ARemoteCommandGoesOutAtTheNextTickNamedAsRemote) {
    ASSERT_TRUE(remote.Submit(Remote(CodeForButton(Button::cmdOn, 0))));
    EXPECT_TRUE(rig.port.written.empty());  // taken, not sent
    EXPECT_EQ(Tick(), Lines{Line("@000ON  ")});
    EXPECT_EQ(recorder.taken_from, std::vector<CommandSource>{CommandSource::Remote});
    EXPECT_EQ(Tick(), Lines{});
}

TEST_F(RemoteCommandsTest, ItWaitsWhileTheOperatorsCommandIsPendingAndNeverReplacesIt) {
    remote.Submit(Remote(CodeForButton(Button::cmdOff, 0)));
    panel.Click(Button::cmdOn, 1);
    EXPECT_EQ(Tick(), Lines{Line("@001ON  ")});
    EXPECT_EQ(Tick(), Lines{Line("@000OFF ")});
    EXPECT_EQ(recorder.taken_from, (std::vector<CommandSource>{CommandSource::Button, CommandSource::Remote}));
}

TEST_F(RemoteCommandsTest, OnePerTickInTheOrderTheyCame) {
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 2)));
    remote.Submit(Remote(CodeForButton(Button::cmdMan, 1)));
    remote.Submit(Remote(CodeForButton(Button::cmdAut, 0)));
    EXPECT_EQ(Tick(), Lines{Line("@002ON  ")});
    EXPECT_EQ(Tick(), Lines{Line("@001MAN ")});
    EXPECT_EQ(Tick(), Lines{Line("@000AUT ")});
    EXPECT_EQ(Tick(), Lines{});
}

// A remote ALL OFF goes first and at once; what was queued before it would switch things on again.
TEST_F(RemoteCommandsTest, ARemoteAllOffCancelsWhatWaitsBeforeItAndCutsTheChannelLoopShort) {
    rig.toolkit.start = 1;
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 0)));
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 1)));
    remote.Submit(Remote(AllOffCode()));
    remote.Submit(Remote(CodeForButton(Button::cmdMan, 2)));  // after it: goes out after it
    EXPECT_EQ(Tick(), (Lines{Line("@00STATE"), "*SDOWN*"}));
    EXPECT_EQ(Tick(),
              (Lines{Line("@00STATE"), Line("@000READ"), Line("@001READ"), Line("@002READ"), Line("@002MAN ")}));
    EXPECT_EQ(recorder.refusals,
              (Lines{"control100 1: cancelled by a later ALL OFF", "control101 1: cancelled by a later ALL OFF"}));
}

// A stream of remote commands must not stop the channels being read: each waits for the reads.
TEST_F(RemoteCommandsTest, ARemoteCommandOtherThanAllOffGoesOutAfterTheChannelReads) {
    rig.toolkit.start = 1;
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 0)));
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 1)));
    EXPECT_EQ(Tick(),
              (Lines{Line("@00STATE"), Line("@000READ"), Line("@001READ"), Line("@002READ"), Line("@000ON  ")}));
    EXPECT_EQ(Tick(),
              (Lines{Line("@00STATE"), Line("@000READ"), Line("@001READ"), Line("@002READ"), Line("@001ON  ")}));
}

// The operator's ALL OFF: nothing a client queued before it goes out after it.
TEST_F(RemoteCommandsTest, TheOperatorsAllOffCancelsTheRemoteCommandsWaiting) {
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 0)));
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 1)));
    panel.Click(Button::Command2, 0);
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_EQ(recorder.refusals, (Lines{"control100 1: cancelled by ALL OFF", "control101 1: cancelled by ALL OFF"}));
}

// Sent for the crate the box named: the operator turning to another crate cancels them, but ALL OFF.
TEST_F(RemoteCommandsTest, AnotherCrateInTheAddressBoxCancelsTheRemoteCommandsWaiting) {
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 0)));
    rig.toolkit.address = "1";
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_EQ(recorder.refusals, Lines{"control100 1: cancelled: the crate address changed"});
}

// A silent crate or a port that will not open: a remote command is given up without a box.
TEST_F(RemoteCommandsTest, ARemoteCommandTheCrateDoesNotAnswerIsGivenUpWithoutTheDialog) {
    rig.payloads["@000ON  "] = std::nullopt;
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 0)));
    EXPECT_EQ(Tick(), (Lines{Line("@000ON  "), Line("@000ON  "), Line("@000ON  ")}));
    EXPECT_TRUE(rig.toolkit.messages.empty());
    EXPECT_EQ(recorder.refusals, Lines{"control100 1: given up: no answer, or the port cannot be opened"});

    rig.port.open = false;
    rig.port.open_error = OpenError::NotFound;
    remote.Submit(Remote(AllOffCode()));
    EXPECT_EQ(Tick(), Lines{});
    EXPECT_TRUE(rig.toolkit.messages.empty());
    EXPECT_EQ(recorder.refusals.size(), 2u);
    // The operator's own still gets the dialog.
    panel.Click(Button::Command2, 0);
    Tick();
    EXPECT_EQ(rig.toolkit.messages.size(), 1u);
}

TEST_F(RemoteCommandsTest, AFullQueueRefusesButNeverAnAllOff) {
    const int on = CodeForButton(Button::cmdOn, 0);
    for (std::size_t i = 0; i < RemoteCommands::kCapacity; ++i) ASSERT_TRUE(remote.Submit(Remote(on)));
    EXPECT_FALSE(remote.Submit(Remote(CodeForButton(Button::cmdAut, 0))));
    EXPECT_EQ(recorder.refusals, Lines{"control130 1: too many remote commands waiting"});
    // ALL OFF refuses all those before it and goes first; a second one joins it.
    EXPECT_TRUE(remote.Submit(Remote(AllOffCode())));
    EXPECT_TRUE(remote.Submit(Remote(AllOffCode())));
    EXPECT_EQ(recorder.refusals.size(), 1 + RemoteCommands::kCapacity);
    EXPECT_EQ(recorder.refusals.back(), "control100 1: cancelled by a later ALL OFF");
    EXPECT_EQ(remote.Size(), 1u);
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
    EXPECT_EQ(Tick(), Lines{Line("@000OFF ")});
}

struct ValueCase {
    const char* name;
    const char* value;
    const char* line;  // nothing when refused
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteValues : public RemoteCommandsTest, public ::testing::WithParamInterface<ValueCase> {};

// The value travels with the command through the entry box's own checks, and the box is left alone.
TEST_P(RemoteValues, TheValuePassesTheEntryChecksAndNeverTouchesTheBox) {
    rig.toolkit.SetEntry(Entry::txtVset, 1, "100,0");
    remote.Submit(Remote(CodeForButton(Button::cmdVset, 1), GetParam().value));
    const Lines sent = Tick();
    if (*GetParam().line) {
        EXPECT_EQ(sent, Lines{Line(GetParam().line)});
        EXPECT_TRUE(recorder.refusals.empty());
    } else {
        EXPECT_EQ(sent, Lines{});
        ASSERT_EQ(recorder.refusals.size(), 1u);
        EXPECT_NE(recorder.refusals[0].find("control141 " + std::string(GetParam().value) + ": Neplatná hodnota"),
                  std::string::npos)
            << recorder.refusals[0];
    }
    EXPECT_EQ(rig.toolkit.EntryText(Entry::txtVset, 1), "100,0");
    EXPECT_TRUE(rig.toolkit.messages.empty()) << "a remote refusal opened a box";
}

INSTANTIATE_TEST_SUITE_P(
    Values, RemoteValues,
    ::testing::Values(ValueCase{"Point", "250.5", "@001SET2505"}, ValueCase{"Comma", "12,3", "@001SET0123"},
                      ValueCase{"Zero", "0", "@001SET0000"}, ValueCase{"Highest", "999.9", "@001SET9999"},
                      ValueCase{"TooHigh", "1000", ""}, ValueCase{"Negative", "-1", ""},
                      ValueCase{"Letters", "abc", ""}, ValueCase{"Empty", "", ""}, ValueCase{"Exponent", "1e2", ""}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(RemoteCommandsTest, NoAddressRefusesWithoutABoxWhileAllOffStillGoesOut) {
    rig.toolkit.address = "x";
    EXPECT_EQ(Tick(), Lines{});
    remote.Submit(Remote(CodeForButton(Button::cmdOn, 0)));
    EXPECT_EQ(Tick(), Lines{});
    remote.Submit(Remote(AllOffCode()));
    EXPECT_EQ(Tick(), Lines{"*SDOWN*"});
    ASSERT_EQ(recorder.refusals.size(), 1u);
    EXPECT_NE(recorder.refusals[0].find("Adresa desky"), std::string::npos) << recorder.refusals[0];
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
    Lines sent;  // of: ALL OFF, ON 1, OFF 1, RESTORE, Vset 2, REMOTE
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, OnlyWhatIsAllowedIsQueuedTheRestRefused) {
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    stream.Add(recorder);
    RemoteCommands queue(GetParam().access, &stream);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
    panel.TakeRemoteCommands(queue);
    panel.Form_Load();
    const int codes[] = {AllOffCode(),
                         CodeForButton(Button::cmdOn, 0),
                         CodeForButton(Button::cmdOff, 0),
                         CodeForButton(Button::Command3, 0),
                         CodeForButton(Button::cmdVset, 1),
                         CodeForButton(Button::Command4, 0)};
    std::size_t taken = 0;
    for (const int code : codes) taken += queue.Submit(RemoteCommand{code, "c", "1", "5"}) ? 1 : 0;
    for (int i = 0; i < 8; ++i) panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), GetParam().sent);
    EXPECT_EQ(taken, GetParam().sent.size());
    EXPECT_EQ(recorder.refusals.size(), std::size(codes) - taken);
}

INSTANTIATE_TEST_SUITE_P(Remote, Access,
                         ::testing::Values(AccessCase{"None", RemoteAccess::None, {}},
                                           AccessCase{"OffOnly", RemoteAccess::OffOnly, {"*SDOWN*", Line("@000OFF ")}},
                                           AccessCase{"All",
                                                      RemoteAccess::All,
                                                      {"*SDOWN*", Line("@000ON  "), Line("@000OFF "), "*START*",
                                                       Line("@001SET0050"), Line("@00REMOT")}}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(RemoteRefusals, AnUnknownCodeIsRefusedWhateverTheAccess) {
    RemoteCommands queue(RemoteAccess::All, nullptr);
    EXPECT_FALSE(queue.Submit(RemoteCommand{99, "c", "1", std::nullopt}));
    EXPECT_FALSE(queue.Waiting());
}

}  // namespace
}  // namespace zmk7
