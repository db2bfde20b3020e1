// SPDX-License-Identifier: GPL-3.0-or-later
// The tick of Timer1 driven through the window's events, against a scripted crate on the fake line.

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crate_rig.hpp"
#include "line/command_table.hpp"
#include "protocol/crate_status.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;
using Lines = std::vector<std::string>;

// Voltages as they stand in a READ payload, in tenths of a volt: "1998" is shown as " 199.8 V".
// There must be kChannels entries here and below, as an entry left out would be a null pointer.
constexpr const char* kVoltageFields[kChannels] = {"1998", "1876", "1754"};
constexpr const char* kVoltagesShown[kChannels] = {" 199.8 V", " 187.6 V", " 175.4 V"};

// Runs the panel against the fake toolkit and port. A test sets the crate's replies in
// rig.payloads and the presses or changes that come mid-exchange with While, calls Timer1_Timer,
// then compares the frames sent, the boxes and the timer's switches.
class PollTickTest : public ::testing::Test {
protected:
    PollTickTest() {
        // Called while the panel waits for a reply, with the frame's text less its check
        // character. It notes whether the timer was on, then runs the first unused rule for that
        // text, one rule at most per wait.
        rig.while_waiting_for = [this](const std::string& text) {
            timer_while_waiting.push_back(rig.toolkit.timer_enabled);
            for (auto& rule : rules_) {
                if (!rule.used && rule.text == text) {
                    // Marked before the action runs, because an action may throw, and a retry of
                    // the same frame must not run it again.
                    rule.used = true;
                    // The action must not call While: adding to rules_ could move the rule that is
                    // being run.
                    rule.action();
                    return;
                }
            }
        };
        // All three channels ready unless a test says otherwise: 7 is 4 + 2 + 1, one flag for each
        // channel.
        rig.payloads["@00STATE"] = "07";
        // Each channel reads its own voltage, so that a reading shown on the wrong panel fails.
        for (int channel = 0; channel < kChannels; ++channel) {
            // For channel 0 this gives "xx1998x2005x0150x6B". The voltage is the four characters
            // after the first two.
            rig.payloads["@00" + std::to_string(channel) + "READ"] =
                std::string("xx") + kVoltageFields[channel] + "x2005x0150x6B";
        }
    }

    // Once, while the panel waits for the reply to `text`.
    void While(std::string text, std::function<void()> action) {
        // The text has to match exactly, including the trailing blanks of "@000ON  " and without
        // the check character.
        rules_.push_back({std::move(text), std::move(action)});
    }
    void Press(Button button, int index = 0) { panel.Click(button, index); }

    // Marks every display box, so that a box the tick leaves alone can be told from one it wrote.
    void MarkBoxes() {
        // Boxes only. The lamps carry no mark, so tests look for an empty lamp_writes instead.
        for (int channel = 0; channel < kChannels; ++channel) {
            for (Box box : {Box::DispVoltage, Box::DispSense, Box::DispCurrent, Box::DispPower, Box::DispStatus}) {
                rig.toolkit.SetText(box, channel, "old");
            }
        }
        rig.toolkit.SetText(Box::Text3, 0, "old");
    }

    // Timer1 was switched off first and on again last, once per tick.
    void ExpectTimerCycled(int ticks) {
        // Two ticks must give off, on, off, on. The log runs from the start of the test or from
        // its last clear, so the count has to include earlier ticks.
        std::vector<bool> expected;
        for (int i = 0; i < ticks; ++i) {
            expected.push_back(false);
            expected.push_back(true);
        }
        EXPECT_EQ(rig.toolkit.timer_switches, expected);
        EXPECT_TRUE(rig.toolkit.timer_enabled);
    }

    // Has to stay ahead of panel, which is built from references to the rig's toolkit and port.
    CrateRig rig;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port};
    // One entry for each wait. An entry that is true would mean a new tick could start in the
    // middle of an exchange.
    std::vector<bool> timer_while_waiting;

private:
    struct Rule {
        std::string text;
        std::function<void()> action;
        // Rules serve once, so a frame that is tried three times triggers its action on the first
        // try alone.
        bool used = false;
    };
    std::vector<Rule> rules_;
};

TEST_F(PollTickTest, StartUpNothingPendingSendsNothing) {
    // With start left unset the tick does not poll, and with no press it has no command either.
    for (int i = 0; i < 4; ++i) panel.Timer1_Timer();
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_TRUE(rig.toolkit.text_writes.empty());
    EXPECT_EQ(panel.AdrCrate(), "0");
    ExpectTimerCycled(4);
}

TEST_F(PollTickTest, StartUpPressSendsOnlyTheCommandToTheAddressOfThatTick) {
    Press(Button::cmdOn, 1);
    EXPECT_EQ(panel.Sercomand(), 101);
    EXPECT_TRUE(rig.port.written.empty());  // a press alone sends nothing
    // Changed between press and tick: the frame begins "@031", crate 03 and channel index 1, so
    // the address is taken at the tick and not at the press.
    rig.toolkit.address = "3";
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@031ON  1"});
    EXPECT_EQ(panel.Sercomand(), 0);
    ExpectTimerCycled(2);
}

// One status byte with the frames and displays it must lead to.
struct StatusRow {
    const char* name;
    const char* status;
    Lines reads;           // after the STATE frame
    bool read[kChannels];  // channels shown from a READ; the others offline
    // Found by the test library through the argument's type, so a failing case is reported by its
    // name.
    friend void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }
};

class ChannelsByStatus : public PollTickTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(ChannelsByStatus, ReadyChannelsReadOthersOffline) {
    const StatusRow& row = GetParam();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = row.status;
    panel.Timer1_Timer();

    // The poll asks for the status first, because its flags decide which channels are read at all.
    Lines expected{"@00STATE1"};
    expected.insert(expected.end(), row.reads.begin(), row.reads.end());
    EXPECT_EQ(rig.Lines(), expected);
    EXPECT_EQ(rig.toolkit.Text(Box::Text3), row.status);
    for (int channel = 0; channel < kChannels; ++channel) {
        EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, channel),
                  row.read[channel] ? "On / Aut. - Fuse, OverCurrent, PFC-fail" : " OFFLINE")
            << "channel index " << channel;
        EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, channel), row.read[channel] ? kVoltagesShown[channel] : "----");
    }
    // As many waits as frames, each with the timer off.
    EXPECT_EQ(timer_while_waiting, std::vector<bool>(expected.size(), false));
    ExpectTimerCycled(1);
}

// The flags run from high to low: 4 is channel index 0, 2 is index 1 and 1 is index 2. "05" is 4 +
// 1, so indexes 0 and 2 are read and index 1 is offline. The text is hexadecimal: "F8" has its
// three low bits clear, so its high bits make no channel ready.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ChannelsByStatus,
    ::testing::Values(StatusRow{"AllReady", "07", {"@000READC", "@001READD", "@002READE"}, {true, true, true}},
                      StatusRow{"Flag4", "04", {"@000READC"}, {true, false, false}},
                      StatusRow{"Flags2And1", "03", {"@001READD", "@002READE"}, {false, true, true}},
                      StatusRow{"Flags4And1", "05", {"@000READC", "@002READE"}, {true, false, true}},
                      StatusRow{"NoneReady", "F8", {}, {false, false, false}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A pending command takes precedence over the remaining readings. Channel three is ready here, so
// its pass sends the command in place of the READ and leaves its boxes alone.
TEST_F(PollTickTest, PressDuringStateLeavesOnePassForChannelThreeThatReadsNothing) {
    rig.toolkit.start = 1;
    MarkBoxes();
    While("@00STATE", [this] { Press(Button::cmdOff, 0); });
    panel.Timer1_Timer();
    // The pass reads nothing: the command goes out right after the status.
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@000OFF B"}));
    for (int channel = 0; channel < kChannels; ++channel) {
        EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, channel), "old") << "channel index " << channel;
        EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, channel), "old") << "channel index " << channel;
    }
    EXPECT_EQ(rig.toolkit.Text(Box::Text3), "07");
    EXPECT_EQ(panel.Sercomand(), 0);
    ExpectTimerCycled(1);
}

// The reading under way is finished and shown. Channel two is then passed over without being
// marked offline, and the command takes the place of channel three's READ.
TEST_F(PollTickTest, PressDuringChannelOneSkipsChannelTwo) {
    rig.toolkit.start = 1;
    MarkBoxes();
    While("@000READ", [this] { Press(Button::cmdOff, 0); });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@000READC", "@000OFF B"}));
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 0), kVoltagesShown[0]);
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 1), "old");
    EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, 1), "old");
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 2), "old");
}

// Status 04 leaves channel three's flag clear. Its pass still writes OFFLINE before the command
// goes, whereas channels one and two are passed over and keep their old text, ready or not.
TEST_F(PollTickTest, OfflineChannelThreeStillServesTheDivertedPass) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = "04";
    MarkBoxes();
    While("@00STATE", [this] { Press(Button::cmdOn, 0); });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@000ON  D"}));
    EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, 0), "old");
    EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, 1), "old");
    EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, 2), " OFFLINE");
}

// There is one slot for a pending command and a later press overwrites it. The cmdVset code is
// lost without a frame or a message.
TEST_F(PollTickTest, TwoPressesBeforeDispatchOnlyTheLastIsSent) {
    rig.toolkit.start = 1;
    Press(Button::cmdVset, 2);
    While("@00STATE", [this] { Press(Button::Command2); });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "*SDOWN*"}));
    EXPECT_EQ(panel.Sercomand(), 0);
    ExpectTimerCycled(1);
}

// A press while the dispatched command waits for its answer is neither lost nor sent twice.
TEST_F(PollTickTest, PressDuringTheDispatchedExchangeGoesOutWithTheNextTick) {
    Press(Button::cmdOn, 0);
    // Comes while the slot's former command is already on the line. Clearing the slot after the
    // exchange would wipe out this press.
    While("@000ON  ", [this] { Press(Button::cmdOff, 1); });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@000ON  D"});
    EXPECT_EQ(panel.Sercomand(), CodeForButton(Button::cmdOff, 1));
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@000ON  D", "@001OFF C"}));
    EXPECT_EQ(panel.Sercomand(), 0);
    // A third tick shows that the second command has left the slot too.
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines().size(), 2u);
    ExpectTimerCycled(3);
}

// The case that matters most: ALL OFF pressed while a command to a silent crate is being tried.
TEST_F(PollTickTest, AllOffPressedWhileACommandGoesUnansweredIsSentNext) {
    // No value stands for a crate that never answers: three tries, then the dialog, where Ignore
    // gives the exchange up.
    rig.payloads["@000ON  "] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    Press(Button::cmdOn, 0);
    // Pressed during the first of the three tries. The code has to outlast the other two and the
    // dialog.
    While("@000ON  ", [this] { Press(Button::Command2); });
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@000ON  D", "@000ON  D", "@000ON  D", "*SDOWN*"}));
}

// Without a status there is nothing to show and no channel to read, but giving up the poll must
// not cost the operator the command.
TEST_F(PollTickTest, StateIgnoredKeepsTheDisplaysAndStillSendsTheCommand) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    MarkBoxes();
    Press(Button::cmdOn, 0);
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@00STATE1", "@00STATE1", "@000ON  D"}));
    EXPECT_TRUE(rig.toolkit.lamp_writes.empty());
    EXPECT_EQ(rig.toolkit.Text(Box::Text3), "old");
    for (int channel = 0; channel < kChannels; ++channel) EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, channel), "old");
    EXPECT_EQ(panel.Sercomand(), 0);
    ExpectTimerCycled(1);
}

// An answer did arrive, so unlike a silent crate it brings no second try and no dialog. It holds
// no flags, so the displays stay and no channel is read.
TEST_F(PollTickTest, EmptyStatePayloadIsLikeNoAnswer) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = "";
    MarkBoxes();
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@00STATE1"});
    EXPECT_TRUE(rig.toolkit.lamp_writes.empty());
    EXPECT_EQ(rig.toolkit.Text(Box::Text3), "old");
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

// The crate polled, the crate commanded and the crate shown are one: the box naming another crate while an
// exchange waits ends the tick, crate 0's answer unshown under crate 7, and the next tick polls crate 7 and
// sends it the command pressed meanwhile.
TEST_F(PollTickTest, AddressChangedDuringATickEndsItAndTheNextPollsTheNewCrate) {
    rig.toolkit.start = 1;
    rig.payloads["@07STATE"] = "00";
    MarkBoxes();
    While("@00STATE", [this] {
        // The press follows the change, so the command belongs to crate 7 and must stay in the
        // slot when this tick ends.
        rig.toolkit.address = "7";
        Press(Button::cmdOn, 0);
    });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@00STATE1"});
    EXPECT_EQ(rig.toolkit.Text(Box::Text3), "old");
    EXPECT_TRUE(rig.toolkit.lamp_writes.empty());
    EXPECT_EQ(panel.Sercomand(), CodeForButton(Button::cmdOn, 0));
    panel.Timer1_Timer();
    // The last character is the low hexadecimal digit of the sum of those before it. Going from
    // crate 0 to crate 7 adds 7 to the sum, which turns STATE1 into STATE8.
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@07STATE8", "@070ON  4"}));
    EXPECT_EQ(panel.AdrCrate(), "7");
    EXPECT_TRUE(rig.toolkit.messages.empty());
    ExpectTimerCycled(2);
}

// A silent crate's tries end when the box names another: no more tries, no dialog.
TEST_F(PollTickTest, AddressChangedWhileASilentCrateIsTriedEndsTheTriesWithoutADialog) {
    rig.toolkit.start = 1;
    rig.toolkit.address = "1";
    rig.payloads["@01STATE"] = std::nullopt;
    // Falls while the second try waits, so a third frame would mean that the change went
    // unnoticed.
    rig.toolkit.AtWindow(std::chrono::milliseconds(2500), [this] { rig.toolkit.address = "0"; });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@01STATE2", "@01STATE2"}));
    EXPECT_TRUE(rig.toolkit.messages.empty());
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@01STATE2", "@01STATE2", "@00STATE1", "@000READC", "@001READD", "@002READE"}));
}

// After Retry, too: the box names another crate while the try Retry asked for waits.
TEST_F(PollTickTest, AddressChangedAfterRetryEndsTheTry) {
    rig.toolkit.start = 1;
    rig.toolkit.address = "1";
    rig.payloads["@01STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Retry);
    // Three tries come before the dialog and the one Retry asks for makes four. At this moment the
    // fourth is waiting.
    rig.toolkit.AtWindow(std::chrono::milliseconds(7000), [this] { rig.toolkit.address = "0"; });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines(4, "@01STATE2"));
    EXPECT_EQ(rig.toolkit.messages.size(), 1u);
}

// The channels of the crate named before are read no more; a text naming the same crate goes on.
TEST_F(PollTickTest, AddressChangedWhileAChannelIsReadReadsNoOtherChannel) {
    rig.toolkit.start = 1;
    // Addresses are compared as crate numbers, not as text: "00" and "0" are the same crate, so
    // the tick goes on to the next channel.
    While("@000READ", [this] { rig.toolkit.address = "00"; });
    // Channel index 1 does answer, but its reading belongs to crate 0 and is dropped, not shown
    // under crate 5.
    While("@001READ", [this] { rig.toolkit.address = "5"; });
    MarkBoxes();
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@000READC", "@001READD"}));
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 0), kVoltagesShown[0]);
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 1), "old");
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 2), "old");
}

// A command to a silent crate is tried no more once the box names another crate.
TEST_F(PollTickTest, AddressChangedWhileACommandIsTriedEndsItsTries) {
    rig.payloads["@000ON  "] = std::nullopt;
    Press(Button::cmdOn, 0);
    While("@000ON  ", [this] { rig.toolkit.address = "2"; });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@000ON  D"});
    EXPECT_TRUE(rig.toolkit.messages.empty());
    // The command was meant for crate 0, so it is dropped with its tries. Left in the slot, it
    // would go to crate 2 on the next tick.
    EXPECT_EQ(panel.Sercomand(), 0);
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@000ON  D"});
}

// The tick polls first and sends the command afterwards. By the time LOCAL is waiting, the chance
// to poll in this tick has passed.
TEST_F(PollTickTest, StartPressedDuringATickPollsFromTheNext) {
    Press(Button::Command5);
    While("@00LOCAL", [this] { rig.toolkit.start = 1; });
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@00LOCALB"});
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00LOCALB", "@00STATE1", "@000READC", "@001READD", "@002READE"}));
}

TEST_F(PollTickTest, EntryIsReadWhenTheCommandRunsNotWhenPressed) {
    Press(Button::cmdVset, 0);
    // Set after the press, yet it is the value sent: 95.5 becomes 0955, tenths of a volt padded to
    // four digits.
    rig.toolkit.SetEntry(Entry::txtVset, 0, "95.5");
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@000SET0955F"});
}

TEST_F(PollTickTest, InvalidEntryRefusedOnceAndTheSlotCleared) {
    rig.toolkit.SetEntry(Entry::txtVset, 2, "200 V");
    Press(Button::cmdVset, 2);
    panel.Timer1_Timer();
    // The refused command has left the slot, so a second tick does not bring the message up again.
    panel.Timer1_Timer();
    EXPECT_TRUE(rig.port.written.empty());
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_EQ(rig.toolkit.messages[0].title, " chyba zadání ");
    EXPECT_EQ(panel.Sercomand(), 0);
    ExpectTimerCycled(2);

    // A decimal comma is accepted as well: 123,4 goes out as 1234.
    rig.toolkit.SetEntry(Entry::txtVset, 2, "123,4");
    Press(Button::cmdVset, 2);
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"@002SET12348"});
}

// A bad address stops the poll and any command that needs one. The pending command is dropped with
// a message, so that it cannot go to some crate once the address is put right.
TEST_F(PollTickTest, InvalidAddressMakesNoExchangeUntilFixed) {
    rig.toolkit.start = 1;
    rig.toolkit.address = "0x0F";
    Press(Button::cmdOn, 0);
    panel.Timer1_Timer();
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_FALSE(rig.toolkit.address_valid);
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);  // for the dropped command
    EXPECT_EQ(panel.Sercomand(), 0);

    panel.Timer1_Timer();  // nothing pending: no message on every tick
    EXPECT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_FALSE(rig.toolkit.address_valid);

    Press(Button::Command2);  // ALL OFF needs no address
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), Lines{"*SDOWN*"});
    EXPECT_EQ(rig.toolkit.messages.size(), 1u);

    // Blanks around the number are accepted, and the next tick marks the address valid and polls
    // crate 03.
    rig.toolkit.address = " 3 ";
    panel.Timer1_Timer();
    EXPECT_TRUE(rig.toolkit.address_valid);
    EXPECT_EQ(rig.Lines(), (Lines{"*SDOWN*", "@03STATE4"}));
    ExpectTimerCycled(4);
}

// A failure inside the tick must not leave polling switched off, nor the failing command pending.
TEST_F(PollTickTest, TimerOnAgainAfterAFailureInTheTick) {
    // With the entry gone, reading it for cmdVset throws, which stands for an unexpected failure
    // inside the tick.
    rig.toolkit.entries.erase({Entry::txtVset, 0});
    Press(Button::cmdVset, 0);
    // Called below the window's handler, so the exception comes through. By then the timer must be
    // on again and the slot empty.
    EXPECT_THROW(panel.TheLine().Tick(), std::out_of_range);
    EXPECT_EQ(panel.Sercomand(), 0);
    ExpectTimerCycled(1);

    Press(Button::cmdVset, 0);
    rig.toolkit.timer_switches.clear();
    panel.Timer1_Timer();  // the window's handler tells the operator instead
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_EQ(rig.toolkit.messages[0].title, " Chyba programu ");
    // The box runs an event loop of its own: no tick may start under it.
    EXPECT_FALSE(rig.toolkit.messages[0].timer_enabled);
    // The first pair is the failing tick's own, the second surrounds the message box.
    EXPECT_EQ(rig.toolkit.timer_switches, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(rig.toolkit.timer_enabled);
    EXPECT_TRUE(rig.port.written.empty());
}

TEST_F(PollTickTest, AFailureWhilePollingDropsThePendingCommand) {
    rig.toolkit.start = 1;
    While("@00STATE", [this] {
        // Pressed just before the failure, so the command is pending when the exception leaves the
        // tick.
        Press(Button::cmdOn, 0);
        throw std::runtime_error("failed while polling");
    });
    panel.Timer1_Timer();
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_EQ(rig.toolkit.messages[0].title, " Chyba programu ");
    EXPECT_EQ(panel.Sercomand(), 0);
    // With polling off, a command left in the slot would be the only thing the next tick could
    // send.
    rig.toolkit.start = 0;
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1"})) << "the command went out a tick later";
    EXPECT_TRUE(rig.toolkit.timer_enabled);
}

TEST_F(PollTickTest, AbortEndsTheProgramWithTheTimerOffAndTheCommandUnsent) {
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = std::nullopt;
    rig.toolkit.AnswerDialog(MessageChoice::Abort);
    Press(Button::cmdOn, 0);
    // The end of the program passes through the handler and is not reported as a failure.
    EXPECT_THROW(panel.Timer1_Timer(), test::ProgramEnded);
    EXPECT_EQ(rig.Lines(), (Lines{"@00STATE1", "@00STATE1", "@00STATE1"}));
    // A single switch: the timer is not turned on again on this way out, unlike after other
    // exceptions.
    EXPECT_EQ(rig.toolkit.timer_switches, std::vector<bool>{false});
}

TEST_F(PollTickTest, ExitDuringAnExchangeEndsTheProgramWithTheTimerOff) {
    rig.toolkit.start = 1;
    Press(Button::cmdOn, 0);
    // Exit is handled inside the waiting tick, so the end of the program has to unwind through the
    // exchange and the tick.
    While("@00STATE", [this] { Press(Button::Command1); });
    EXPECT_THROW(panel.Timer1_Timer(), test::ProgramEnded);
    EXPECT_TRUE(rig.toolkit.ended);
    EXPECT_EQ(rig.Lines(), Lines{"@00STATE1"});
    EXPECT_EQ(rig.toolkit.timer_switches, std::vector<bool>{false});
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

}  // namespace
}  // namespace zmk7
