// SPDX-License-Identifier: GPL-3.0-or-later
// A channel's ramps, soft limit and trip actions as the line carries them out, on the fake line and
// clock: the SET frames a ramp steps through, what ends it, ON from 0 V, a group arriving together, the
// limit refusing every source, and each trip action's frames with the latch that follows.

#include <gtest/gtest.h>

#include "crate/message.hpp"
#include "crate/texts.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crate/access.hpp"
#include "crate/command.hpp"
#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "line/line.hpp"
#include "protocol/command_text.hpp"
#include "ramp/channel_policy.hpp"
#include "sim/line_codec.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

// Runs a panel and its line against a fake crate, and judges ramps, limits and trips by the frames
// written and the events reported. A test stores the crate's replies as payloads, sets a channel's
// policy, then presses a button or submits a remote command; the ticks that follow poll, send what
// is waiting and step the ramps. Replies stay in force until replaced, and a payload without a
// value stands for a crate that doesn't answer. The recorder has to join the event stream before
// the first tick, because the checks compare its lists with the frames on the line.
struct Recorder : EventSink {
    void Report(const Event& event) override {
        // The body holds one kind of event at a time, so at most one branch matches; kinds not
        // named here are passed over.
        if (const auto* command = std::get_if<event::CommandSent>(&event.body)) {
            sent_at.push_back(event.monotonic);
            sent.push_back(command->command);
        } else if (const auto* refused = std::get_if<event::CommandRefused>(&event.body)) {
            refusals.push_back(*refused);
        } else if (const auto* ramp = std::get_if<event::RampChanged>(&event.body)) {
            ramps.push_back(*ramp);
            ramp_at.push_back(event.monotonic);
        } else if (const auto* latched = std::get_if<event::TripLatched>(&event.body)) {
            latches.push_back(*latched);
        } else if (const auto* cleared = std::get_if<event::TripCleared>(&event.body)) {
            clears.push_back(*cleared);
        }
    }
    // Filled in step with sent_at: entry i of both belongs to the same command. The same holds for
    // ramps and ramp_at, and the checks on timing depend on it.
    std::vector<Command> sent;
    std::vector<Instant> sent_at;
    std::vector<event::CommandRefused> refusals;
    std::vector<event::RampChanged> ramps;
    std::vector<Instant> ramp_at;
    std::vector<event::TripLatched> latches;
    std::vector<event::TripCleared> clears;

    // Copies the matching events in the order they arrived, so size() counts them and [0] is the
    // earliest.
    std::vector<event::RampChanged> Of(event::RampChange what) const {
        std::vector<event::RampChanged> of;
        for (const auto& r : ramps)
            if (r.what == what) of.push_back(r);
        return of;
    }
};

// A READ reply's payload: the output, the sense a volt below it, no current, and the status byte.
std::string ReadPayload(int channel, double volts, bool on, int fault_bits = 0) {
    char payload[32];
    // Adding a half before the cast rounds to the nearest tenth, so a product that falls a hair
    // short isn't cut to the tenth below. This holds for voltages from 0 up.
    const int tenths = static_cast<int>(volts * 10 + 0.5);
    // Channel 0 on at 100.0 V gives "R01000 0990 0000 01". The sense value is held at 0 so that an
    // output under 1 V doesn't print a minus sign into the four digits.
    std::snprintf(payload, sizeof payload, "R%d%04d %04d 0000 %02X", channel, tenths, std::max(tenths - 10, 0),
                  (on ? 0x01 : 0x00) | fault_bits);
    return payload;
}
// Bits of the READ reply's status byte, combined with the on bit 0x01: a channel on with an
// over-current reads 21 in hex.
constexpr int kFuseBit = 0x40;
constexpr int kOverCurrentBit = 0x20;
constexpr int kOverVoltageBit = 0x10;

// Drops the frame's last character so that the result can be compared with the entries of the
// rig's Lines().
std::string OnLine(const std::string& text) {
    const std::string frame = sim::CommandFrame(text);
    return frame.substr(0, frame.size() - 1);
}
// Crate in two hex digits, channel counted from 0, then the voltage in tenths: crate 0, channel 1
// at 2.5 V is built from "@001SET0025".
std::string Set(int crate, int channel, int tenths) {
    return OnLine("@" + sim::HexByte(static_cast<unsigned>(crate)) + std::to_string(channel) + "SET" +
                  TenthsDigits(tenths));
}
bool IsSet(const std::string& line) { return line.find("SET") != std::string::npos && line[0] == '@'; }

// The set-points the ramps sent, in order.
std::vector<int> RampSteps(const Recorder& recorder, std::size_t from = 0) {
    std::vector<int> steps;
    // An index into all the commands sent, not into the ramp's steps, so a test can note the size
    // before an action and look only at what followed. Each command whose source is the ramp must
    // carry a voltage, as it is read here without a check.
    for (std::size_t i = from; i < recorder.sent.size(); ++i)
        if (recorder.sent[i].source == CommandSource::Ramp) steps.push_back(*recorder.sent[i].tenths);
    return steps;
}

// A rate of 0 leaves the setting absent, which makes a move in that direction a single SET.
ramp::ChannelPolicy Rates(double up, double down = 0.0) {
    ramp::ChannelPolicy policy;
    if (up > 0) policy.ramp_up = up;
    if (down > 0) policy.ramp_down = down;
    return policy;
}

// The panel on the fake crate 0, whose three channels are ready, answered READs off at 0 V until a test
// says otherwise.
class RampRig {
public:
    // Loading the form may put frames on the line, so they are cleared afterwards and a test finds
    // only its own. The STATE reply is a bit per channel, the lowest for channel 0: "07" has all
    // three ready.
    RampRig() : panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, Access(RemoteAccess::All)} {
        stream.Add(recorder);
        panel.Form_Load();
        rig.port.frames.clear();
        rig.port.written.clear();
        rig.payloads["@00STATE"] = "07";
        for (int channel = 0; channel < kChannels; ++channel) Reading(0, channel, 0.0, false);
        rig.toolkit.start = 1;  // Start down: polling
    }

    Line& TheLine() { return panel.TheLine(); }
    // Replaces the channel's reply for each later READ, until the next call for it.
    void Reading(int crate, int channel, double volts, bool on, int fault_bits = 0) {
        rig.payloads[ReadText(crate, channel)] = ReadPayload(channel, volts, on, fault_bits);
    }
    // One tick of the poll timer, a tick's period after the last one began.
    Lines Tick(Duration wait = kPollInterval) {
        rig.toolkit.AdvanceTo(rig.toolkit.Now() + wait);
        // The frames already on the line are counted before the timer runs, so the slice returned
        // holds just what this tick sent. It relies on Lines() having one entry per frame.
        const std::size_t before = rig.port.frames.size();
        panel.Timer1_Timer();
        const Lines lines = rig.Lines();
        return Lines(lines.begin() + static_cast<long>(before), lines.end());
    }
    static Lines Sets(const Lines& lines) {
        Lines sets;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(sets), IsSet);
        return sets;
    }
    // The ticks until the channel's ramp ends, at most `ticks`; the SET frames they sent.
    Lines RunRamp(int ticks = 400) {
        Lines sets;
        // Waits until the line has no ramp at all, not just one channel's. The bound on ticks lets
        // a ramp that is stuck show up as a failed check rather than a hang.
        for (int n = 0; n < ticks && !TheLine().Guards().Ramps().empty(); ++n)
            for (const std::string& set : Sets(Tick())) sets.push_back(set);
        return sets;
    }
    // Puts the voltage in the entry and clicks; the tests then run a tick to let the line carry it
    // out.
    void PressVset(int channel, const std::string& volts) {
        rig.toolkit.SetEntry(Entry::txtVset, channel, volts);
        panel.Click(Button::cmdVset, channel);
    }
    // The voltage is left empty for kinds that take none, and callers pass channel -1 for a
    // command to all channels.
    Command Remote(CommandKind kind, int channel, std::optional<int> tenths = std::nullopt, int crate = 0) {
        Command command;
        command.kind = kind;
        command.crate = crate;
        command.channel = channel;
        command.tenths = tenths;
        command.source = CommandSource::Remote;
        return command;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, and the
    // panel is given the rig and the stream, so it has to come last.
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Recorder recorder;
    Panel panel;
};

// The test framework builds a new object for each TEST_F. Tests that loop over cases use plain
// TEST and make a rig per case, so that no ramp, latch or clock reading carries over.
class RampTest : public ::testing::Test, public RampRig {};

// Each step moves the rate times the time since the last answered step went out (the first one tick's
// worth), capped at 0.6 s, cut to tenths, from the last answered SET; the last is exactly the target.
void ExpectStepsFollowTheRule(const Recorder& recorder, int from, int target, double rate) {
    std::vector<std::pair<Instant, int>> steps;  // when each step's SET went out, and its tenths
    for (std::size_t i = 0; i < recorder.sent.size(); ++i)
        if (recorder.sent[i].source == CommandSource::Ramp)
            steps.emplace_back(recorder.sent_at[i], *recorder.sent[i].tenths);
    std::vector<Instant> answered;  // when each was answered: its Stepped or Reached event
    // A step that was answered reports either Stepped or, for the last one, Reached, so together
    // they must match the SETs sent one for one.
    for (std::size_t i = 0; i < recorder.ramps.size(); ++i)
        if (recorder.ramps[i].what == event::RampChange::Stepped ||
            recorder.ramps[i].what == event::RampChange::Reached)
            answered.push_back(recorder.ramp_at[i]);
    // Leaves this function at once on failure, because the code below takes the last element.
    ASSERT_FALSE(steps.empty());
    ASSERT_EQ(answered.size(), steps.size());
    EXPECT_EQ(steps.back().second, target) << "the last step is the target";
    int at = from;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Measured from send to send, as the line does it; the first step has none before it and
        // is allowed one tick's worth.
        const Duration since = i == 0 ? Duration(kPollInterval) : steps[i].first - steps[i - 1].first;
        const double seconds = std::min(std::chrono::duration<double>(since).count(), 0.6);
        // The small addition keeps a whole result whole: 9 V/s over 0.3 s can compute as just
        // under 27 and would be cut to 26.
        const int reach = static_cast<int>(rate * seconds * 10 + 1e-9);
        // Moves towards the target from the last step and stops on it: from 1090 with a reach of
        // 25 up to 1100 the step is 1100, not 1115.
        const int expected = target > at ? std::min(at + reach, target) : std::max(at - reach, target);
        EXPECT_EQ(steps[i].second, expected) << "step " << i << " after " << seconds << " s";
        at = steps[i].second;
    }
}

TEST_F(RampTest, WithNothingConfiguredASetVoltageIsOneSet) {
    Tick();
    PressVset(0, "500");
    // Sent whole in one tick, with no second SET in the tick after and no ramp event.
    EXPECT_EQ(Sets(Tick()), Lines{Set(0, 0, 5000)});
    EXPECT_EQ(Sets(Tick()), Lines{});
    EXPECT_TRUE(recorder.ramps.empty());
}

TEST_F(RampTest, ARampUpStartsFromTheMeasuredOutputAndStepsAtItsRate) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Reading(0, 0, 100.0, true);
    Tick();
    // The entry takes a decimal comma, unlike the settings: "110,0" is 1100 tenths.
    PressVset(0, "110,0");
    const Lines first = Tick();
    // The step comes after the tick's reads and the operator's command: one tick's worth at 10 V/s.
    ASSERT_FALSE(first.empty());
    // From the 1000 tenths measured, 10 V/s x 0.25 s x 10 adds 25.
    EXPECT_EQ(first.back(), Set(0, 0, 1025));
    ASSERT_EQ(recorder.Of(event::RampChange::Started).size(), 1u);
    EXPECT_EQ(recorder.Of(event::RampChange::Started)[0].from_tenths, 1000);
    RunRamp();
    ExpectStepsFollowTheRule(recorder, 1000, 1100, 10.0);
    EXPECT_EQ(recorder.Of(event::RampChange::Reached).size(), 1u);
    EXPECT_EQ(Sets(Tick()), Lines{}) << "nothing more once at the target";
}

TEST(Ramps, RatesAndDirectionsStepByTheRule) {
    struct Case {
        double up, down;
        int from, target;
    };
    // The third case moves down 5 tenths at 3 V/s, where a tick allows 7, so its first step is
    // already the target. The last cuts 2.5 tenths a tick to 2, so the lost part must not creep
    // back in.
    for (const Case c : {Case{7, 0, 0, 50}, Case{0, 100, 5000, 100}, Case{10.5, 3, 2000, 1995}, Case{1, 1, 30, 45}}) {
        RampRig t;
        t.Reading(0, 1, c.from / 10.0, true);
        t.TheLine().SetPolicy(0, 1, Rates(c.up, c.down));
        t.Tick();
        // Writes tenths as text: 1995 becomes "199.5".
        t.PressVset(1, std::to_string(c.target / 10) + "." + std::to_string(c.target % 10));
        // The ramp doesn't exist until the first tick takes the command, so the first pass must
        // not ask for one.
        for (int n = 0; n < 400 && (n == 0 || !t.TheLine().Guards().Ramps().empty()); ++n)
            t.Tick(n % 5 == 3 ? Duration(3s) : Duration(kPollInterval));  // late now and then: a stall is not caught up
        ExpectStepsFollowTheRule(t.recorder, c.from, c.target, c.target > c.from ? c.up : c.down);
    }
}

TEST_F(RampTest, AfterAStallAStepMovesNoMoreThanSixTenthsOfASecondAllow) {
    TheLine().SetPolicy(0, 0, Rates(20));
    Reading(0, 0, 0.0, true);
    Tick();
    PressVset(0, "300");
    Tick();
    ASSERT_NE(TheLine().Guards().RampOf({0, 0}), nullptr);
    // Copied before the next tick, which moves the ramp on.
    const int before = TheLine().Guards().RampOf({0, 0})->at;
    const Lines after_stall = Sets(Tick(30s));
    ASSERT_EQ(after_stall.size(), 1u);
    EXPECT_EQ(after_stall[0], Set(0, 0, before + 120)) << "20 V/s for 0.6 s, not for the 30 s lost";
}

// Only the up direction has a rate here, so the move down goes out whole; the two directions are
// decided separately.
TEST_F(RampTest, ADownwardSetVoltageWithNoDownRateIsOneSet) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Reading(0, 0, 500.0, true);
    Tick();
    PressVset(0, "100");
    EXPECT_EQ(Sets(Tick()), Lines{Set(0, 0, 1000)});
    EXPECT_TRUE(recorder.ramps.empty());
}

TEST_F(RampTest, ANewSetVoltageRetargetsTheRampFromWhereItIs) {
    TheLine().SetPolicy(0, 0, Rates(10, 50));
    Reading(0, 0, 100.0, true);
    Tick();
    PressVset(0, "200");
    Tick();
    Tick();
    ASSERT_NE(TheLine().Guards().RampOf({0, 0}), nullptr);
    // Where the ramp stands before the new target is pressed; the step down has to start from
    // here, not from the 100.0 V that the reading still shows.
    const int at = TheLine().Guards().RampOf({0, 0})->at;
    ASSERT_GT(at, 1000);
    PressVset(0, "20");
    const Lines sets = Sets(Tick());
    ASSERT_EQ(sets.size(), 1u);
    // A new target changes the running ramp rather than cancelling it and starting another, so at
    // the end there is one Reached and no Cancelled.
    EXPECT_EQ(recorder.Of(event::RampChange::Retargeted).size(), 1u);
    ASSERT_NE(TheLine().Guards().RampOf({0, 0}), nullptr);
    const int step = TheLine().Guards().RampOf({0, 0})->at;
    EXPECT_LT(step, at) << "down from the last answered step, at the down rate";
    // The most the cap allows: 50 V/s x 0.6 s x 10 is 300 tenths, written as 50 * 6.
    EXPECT_GE(step, at - 50 * 6);
    RunRamp();
    EXPECT_EQ(recorder.sent.back().tenths, 200);
    EXPECT_EQ(recorder.Of(event::RampChange::Reached).size(), 1u);
    EXPECT_TRUE(recorder.Of(event::RampChange::Cancelled).empty());
}

TEST_F(RampTest, ARampWithNowhereToStartIsRefusedAndNothingSent) {
    TheLine().SetPolicy(0, 0, Rates(10));
    rig.payloads["@00STATE"] = "06";  // channel 1 not ready: never read
    Tick();
    PressVset(0, "100");
    EXPECT_EQ(Sets(Tick()), Lines{});
    // The channel has neither a reading nor an answered SET, so any starting point would be a
    // guess and the command is refused instead.
    ASSERT_EQ(recorder.refusals.size(), 1u);
    EXPECT_EQ(recorder.refusals[0].reason, "the ramp has nowhere to start");
    // The notice counts channels as the window does, so channel 0 is "kanál 1".
    EXPECT_NE(SourceText(recorder.refusals[0].notice.text).find("Deska 0, kanál 1"), std::string::npos)
        << SourceText(recorder.refusals[0].notice.text);
    EXPECT_EQ(recorder.refusals[0].notice.title, " Rampa ");
    EXPECT_TRUE(rig.toolkit.messages.empty()) << "a notice, never a box that would halt polling";
}

TEST_F(RampTest, TheLastAnsweredSetIsTheStartOfAChannelNotOn) {
    Tick();
    PressVset(0, "50");  // no rate yet: one SET, answered
    EXPECT_EQ(Sets(Tick()), Lines{Set(0, 0, 500)});
    TheLine().SetPolicy(0, 0, Rates(0, 100));
    PressVset(0, "0");
    // The channel reads off at 0 V, but its set-point stands at 500 tenths. Starting from the
    // reading would leave nothing to ramp; starting from the answered SET gives 500 - 250.
    EXPECT_EQ(Sets(Tick()), Lines{Set(0, 0, 250)}) << "100 V/s for a tick from the 50.0 V answered";
    ASSERT_EQ(recorder.Of(event::RampChange::Started).size(), 1u);
    EXPECT_EQ(recorder.Of(event::RampChange::Started)[0].from_tenths, 500);
}

// Each cause ends the ramp at once: no step after it, and a cancellation that says why.
TEST(Ramps, EachCauseCancelsTheRamp) {
    struct Case {
        const char* why;
        std::function<void(RampRig&)> act;
    };
    // Each action is applied to a ramp already running, and the text beside it is the reason the
    // cancellation must report. Button and remote command must give the same reason.
    const std::vector<Case> cases = {
        {"ALL OFF", [](RampRig& t) { t.panel.Click(Button::Command2, 0); }},
        {"ALL OFF", [](RampRig& t) { t.TheLine().Submit(t.Remote(CommandKind::AllOff, -1)); }},
        {"OFF of the channel", [](RampRig& t) { t.panel.Click(Button::cmdOff, 0); }},
        {"OFF of the channel", [](RampRig& t) { t.TheLine().Submit(t.Remote(CommandKind::ChannelOff, 0)); }},
        {"trip OverCurrent", [](RampRig& t) { t.Reading(0, 0, 120.0, true, kOverCurrentBit); }},
        {"no answer",
         [](RampRig& t) {
             t.rig.payloads["@00STATE"] = std::nullopt;
             // Answers prepared in advance for the boxes that a silent crate raises, so that the
             // test doesn't wait on one.
             for (int i = 0; i < 3; ++i) t.rig.toolkit.AnswerDialog(MessageChoice::Ignore);
         }},
        {"a step was not answered",
         [](RampRig& t) {
             // Which voltage the next step asks for depends on the time elapsed, so each one
             // between start and target goes unanswered.
             for (int tenths = 1000; tenths <= 2000; ++tenths)
                 t.rig.payloads["@000SET" + TenthsDigits(tenths)] = std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        RampRig t;
        t.TheLine().SetPolicy(0, 0, Rates(10));
        t.Reading(0, 0, 100.0, true);
        t.Tick();
        t.PressVset(0, "200");
        t.Tick();
        ASSERT_EQ(t.recorder.Of(event::RampChange::Started).size(), 1u);
        c.act(t);
        t.Tick(1s);
        t.Tick();
        // The crate answers again before the count is taken, so the lack of further SETs below
        // can't be put down to a crate that is still silent.
        t.rig.payloads["@00STATE"] = "07";
        const std::size_t sets = RampRig::Sets(t.rig.Lines()).size();
        t.Tick();
        t.Tick();
        EXPECT_EQ(RampRig::Sets(t.rig.Lines()).size(), sets) << c.why << ": no step after it";
        const auto cancelled = t.recorder.Of(event::RampChange::Cancelled);
        // Exactly one cancellation, even where several ticks went by after the cause.
        ASSERT_EQ(cancelled.size(), 1u) << c.why;
        EXPECT_EQ(cancelled[0].why, c.why);
        EXPECT_TRUE(t.TheLine().Guards().Ramps().empty()) << c.why;
    }
}

TEST_F(RampTest, TheAddressBoxChangedMidRampNeitherMovesNorCancelsIt) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Reading(0, 0, 100.0, true);
    Tick();
    PressVset(0, "105");
    Tick();
    rig.toolkit.address = "1";
    // Crate 1 answers with no channel ready, so polling it brings no channel readings of its own
    // into the test.
    rig.payloads["@01STATE"] = "00";
    const Lines lines = Tick();
    EXPECT_NE(std::find(lines.begin(), lines.end(), OnLine("@01STATE")), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), OnLine("@000READ")), lines.end())
        << "the ramping channel is read every tick, its crate polled or not";
    RunRamp();
    // The ramp keeps the crate it began with: its last SET still goes to crate 0, though the box
    // has said 1 since.
    EXPECT_EQ(recorder.sent.back().tenths, 1050);
    EXPECT_EQ(recorder.sent.back().crate, 0);
    EXPECT_EQ(recorder.Of(event::RampChange::Reached).size(), 1u);
}

TEST_F(RampTest, OnWithARampUpRateSetsZeroFirstThenOnThenRampsToTheEntry) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Tick();  // a fresh reading: channel 1 off
    // The entry is filled but Vset isn't pressed: ON takes its target from there, 500 tenths.
    rig.toolkit.SetEntry(Entry::txtVset, 0, "50");
    panel.Click(Button::cmdOn, 0);
    const Lines lines = Tick();
    const auto zero = std::find(lines.begin(), lines.end(), Set(0, 0, 0));
    // Both positions are checked before the element after the SET is read, since reading at the
    // end of the list is undefined.
    ASSERT_NE(zero, lines.end());
    ASSERT_NE(zero + 1, lines.end());
    EXPECT_EQ(*(zero + 1), OnLine("@000ON  ")) << "ON once SET 0.0 was answered";
    // The ramp starts from the 0 just set: 10 V/s over one tick is 25 tenths.
    EXPECT_EQ(lines.back(), Set(0, 0, 25)) << "then the ramp's first step";
    RunRamp();
    EXPECT_EQ(recorder.sent.back().tenths, 500);
}

TEST_F(RampTest, OnIsNotSentWhenItsSetZeroIsNotAnswered) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Tick();
    // Without an answer nobody knows what set-point the channel holds, and an ON could bring it up
    // to an old voltage in one jump. So the ON is held back and no ramp starts.
    rig.payloads["@000SET0000"] = std::nullopt;
    for (int i = 0; i < 3; ++i) rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    panel.Click(Button::cmdOn, 0);
    const Lines lines = Tick();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OnLine("@000ON  ")), 0);
    EXPECT_TRUE(recorder.ramps.empty());
}

TEST_F(RampTest, OnOfAChannelAlreadyOnIsSentAsItIs) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Reading(0, 0, 300.0, true);
    Tick();
    panel.Click(Button::cmdOn, 0);
    const Lines lines = Tick();
    // A SET to 0 before this ON would drop an output that is live at 300 V, so the ON goes out
    // alone and no ramp begins.
    EXPECT_EQ(lines.back(), OnLine("@000ON  "));
    EXPECT_EQ(Sets(lines), Lines{});
}

TEST_F(RampTest, ARemoteOnRampsToTheSetPointLastCommanded) {
    TheLine().SetPolicy(0, 2, Rates(20));
    Tick();
    // Refused for want of a starting point, yet the 400 tenths asked for are remembered: the ON
    // further down ramps to them.
    TheLine().Submit(Remote(CommandKind::ChannelVset, 2, 400));  // off: from the SET answered, none yet
    Tick();
    ASSERT_EQ(recorder.refusals.size(), 1u);
    EXPECT_TRUE(recorder.refusals[0].notice.empty()) << "a client is told by the refusal, not a notice";
    TheLine().Submit(Remote(CommandKind::ChannelOn, 2));
    const Lines lines = Tick();
    // The ON supplies the start that was missing, by setting 0 first.
    EXPECT_NE(std::find(lines.begin(), lines.end(), Set(0, 2, 0)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), OnLine("@002ON  ")), lines.end());
    RunRamp();
    EXPECT_EQ(recorder.sent.back().tenths, 400);
}

TEST_F(RampTest, AGroupArrivesTogetherAtTheSlowestRate) {
    TheLine().SetPolicy(0, 0, Rates(10));
    TheLine().SetPolicy(0, 1, Rates(20));
    TheLine().SetPolicy(0, 2, Rates(5));
    for (int channel = 0; channel < kChannels; ++channel) Reading(0, channel, 0.0, true);
    Tick();
    // 10 s, 5 s and 10 s at their own rates: all take the 10 s.
    ASSERT_TRUE(TheLine().GroupRamp({{0, 0, 1000}, {0, 1, 1000}, {0, 2, 500}}, CommandSource::Button));
    const Instant began = rig.toolkit.Now();
    // -1 marks a channel that hasn't arrived, as the first tick counts as 0.
    std::vector<int> reached_in_tick(kChannels, -1);
    std::vector<double> reached_after(kChannels, 0.0);
    for (int n = 0; n < 200 && !TheLine().Guards().Ramps().empty(); ++n) {
        // Marks where this tick's events begin, so each arrival is put down to the tick in which
        // it was reported.
        const std::size_t before = recorder.ramps.size();
        Tick();
        for (std::size_t i = before; i < recorder.ramps.size(); ++i) {
            if (recorder.ramps[i].what != event::RampChange::Reached) continue;
            reached_in_tick[recorder.ramps[i].channel] = n;
            reached_after[recorder.ramps[i].channel] =
                std::chrono::duration<double>(recorder.ramp_at[i] - began).count();
        }
    }
    // Together, within a tick of each other (steps are cut to whole tenths), after the slowest one's 10 s
    // and the ticks it takes to see it (a tick here is 0.25 s and its exchanges, about half a second).
    EXPECT_GE(reached_after[0], 9.9);
    EXPECT_LE(reached_after[0], 11.5);
    // Compared by tick rather than by clock, because the channels are stepped one after another
    // within a tick.
    EXPECT_LE(std::abs(reached_in_tick[1] - reached_in_tick[0]), 1);
    EXPECT_LE(std::abs(reached_in_tick[2] - reached_in_tick[0]), 1);
    for (const auto& started : recorder.Of(event::RampChange::Started))
        EXPECT_DOUBLE_EQ(started.rate, started.channel == 2 ? 5.0 : 10.0) << "channel " << started.channel;
}

TEST_F(RampTest, TheSoftLimitRefusesEverySourceAndSendsNothing) {
    ramp::ChannelPolicy policy;
    policy.max_voltage = 8000;
    TheLine().SetPolicy(0, 0, policy);
    Tick();
    // One tenth above the limit, the smallest excess there is: 8001 against 8000.
    PressVset(0, "800,1");
    TheLine().Submit(Remote(CommandKind::ChannelVset, 0, 8500));
    // Sent under the same source as the button's command, so the search below needs the voltage as
    // well to tell the two apart.
    TheLine().GroupRamp({{0, 0, 9000}}, CommandSource::Button);
    Tick();
    Tick();
    // Looks at all the frames since the start, not just the last tick's, so a SET that slipped out
    // early would show.
    EXPECT_EQ(Sets(rig.Lines()), Lines{});
    ASSERT_EQ(recorder.refusals.size(), 3u);
    for (const auto& refusal : recorder.refusals)
        EXPECT_EQ(refusal.reason, "above the channel's limit of 800.0 V") << SourceName(refusal.command.source);
    // Found by source and voltage instead of position, so the test doesn't depend on which of the
    // three was refused first.
    const auto button = std::find_if(recorder.refusals.begin(), recorder.refusals.end(), [](const auto& r) {
        return r.command.source == CommandSource::Button && r.command.tenths == 8001;
    });
    ASSERT_NE(button, recorder.refusals.end());
    EXPECT_EQ(button->notice.title, " Mez napětí kanálu ");
    EXPECT_EQ(SourceText(button->notice.text),
              "Deska 0, nastavené napětí kanálu 1: 800.1 V je nad mezí kanálu 800.0 V.\nPříkaz nebyl odeslán.");
    EXPECT_TRUE(rig.toolkit.messages.empty());
    // The limit itself is allowed; only what lies above it is refused.
    PressVset(0, "800");
    EXPECT_EQ(Sets(Tick()), Lines{Set(0, 0, 8000)}) << "at the limit is taken";
}

struct TripCase {
    ramp::TripAction action;
    Lines after_fault;  // the frames that follow the READ showing the fault, in its tick
};

TEST(Trips, EachTripActionsFramesOnceWhenTheFaultAppears) {
    const std::vector<TripCase> cases = {
        {ramp::TripAction::None, {}},
        {ramp::TripAction::Off, {OnLine("@001OFF ")}},
        {ramp::TripAction::AllOff, {OnLine("@001OFF "), "*SDOWN*"}},
    };
    for (const TripCase& c : cases) {
        RampRig t;
        ramp::ChannelPolicy policy;
        // The trip table has one action per fault, indexed by the fault's number; the entries not
        // set here stay at no action.
        policy.trip[static_cast<int>(Fault::Fuse)] = c.action;
        t.TheLine().SetPolicy(0, 1, policy);
        t.Reading(0, 1, 500.0, true);
        // A reading without the fault has to come first. An action follows a fault that appears
        // between two readings; one present in the first reading is latched without it.
        t.Tick();
        t.Reading(0, 1, 0.0, false, kFuseBit);
        const Lines lines = t.Tick();
        const auto read = std::find(lines.begin(), lines.end(), OnLine("@001READ"));
        ASSERT_NE(read, lines.end());
        // The OFF goes at once, before the rest of the tick's reads.
        Lines after(read + 1, lines.end());
        // The remaining channels' READs are dropped, so what is left is what the fault caused: for
        // all-off, the channel's own OFF and then the frame to every crate.
        std::erase_if(after, [](const std::string& l) { return l.find("READ") != std::string::npos; });
        EXPECT_EQ(after, c.after_fault) << ramp::TripActionWord(c.action);
        // The payload still shows the fault in this tick; a second OFF would mean that the state
        // of the fault was acted on, not its appearance.
        const Lines later = t.Tick();
        EXPECT_EQ(std::count_if(later.begin(), later.end(),
                                [](const std::string& l) { return l.find("OFF") != std::string::npos || l[0] == '*'; }),
                  0)
            << "once per fault, not on every reading that still shows it";
        // With no action configured the channel isn't latched either.
        EXPECT_EQ(t.recorder.latches.size(), c.action == ramp::TripAction::None ? 0u : 1u);
    }
}

TEST_F(RampTest, ARampDownTripBringsTheChannelDownThenOff) {
    // The up rate is set as well, so a trip that took the wrong direction's rate would start with
    // a step of 25 tenths instead of 250.
    ramp::ChannelPolicy policy = Rates(10, 100);
    policy.trip[static_cast<int>(Fault::OverCurrent)] = ramp::TripAction::RampDown;
    TheLine().SetPolicy(0, 0, policy);
    Reading(0, 0, 50.0, true);
    Tick();
    Reading(0, 0, 50.0, true, kOverCurrentBit);
    Tick();
    Lines lines = rig.Lines();
    RunRamp();
    lines = rig.Lines();
    Lines sets = Sets(lines);
    ASSERT_FALSE(sets.empty());
    // 500 tenths less 100 V/s x 0.25 s x 10 = 250.
    EXPECT_EQ(sets.front(), Set(0, 0, 250)) << "100 V/s for a tick, down from the 50.0 V measured";
    EXPECT_EQ(sets.back(), Set(0, 0, 0));
    const auto last_set = std::find(lines.begin(), lines.end(), sets.back());
    ASSERT_NE(last_set + 1, lines.end());
    // The OFF follows the SET to 0 directly, with no READ or other frame between them.
    EXPECT_EQ(*(last_set + 1), OnLine("@000OFF ")) << "OFF once at 0 V";
    ASSERT_EQ(recorder.latches.size(), 1u);
    EXPECT_EQ(recorder.latches[0].action, "ramp-down");
}

TEST_F(RampTest, ALatchRefusesOnVsetAndRestoreUntilCleared) {
    ramp::ChannelPolicy policy;
    policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::Off;
    TheLine().SetPolicy(0, 1, policy);
    Reading(0, 1, 500.0, true);
    Tick();
    Reading(0, 1, 0.0, false, kFuseBit);
    Tick();
    ASSERT_EQ(recorder.latches.size(), 1u);
    // Five attempts follow: ON and Vset by button, ON by a client, restore by button and restore
    // by a client. Each gets its own tick, so the refusals are recorded in this order and can be
    // picked by index below.
    panel.Click(Button::cmdOn, 1);
    Tick();
    PressVset(1, "10");
    Tick();
    TheLine().Submit(Remote(CommandKind::ChannelOn, 1));
    Tick();
    panel.Click(Button::Command3, 0);
    Tick();
    TheLine().Submit(Remote(CommandKind::RestoreAll, -1));
    Tick();
    const Lines lines = rig.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OnLine("@001ON  ")), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*START*"), 0);
    // The limit or the rates aren't what stops the voltage here, since the policy sets neither;
    // the latch does.
    EXPECT_EQ(Sets(lines), Lines{});
    ASSERT_EQ(recorder.refusals.size(), 5u);
    EXPECT_FALSE(recorder.refusals[0].notice.empty());
    EXPECT_TRUE(recorder.refusals[2].notice.empty()) << "remote";
    // Restore acts on all the crates at once, so a single latched channel holds it back and the
    // reason has to name which one.
    EXPECT_EQ(recorder.refusals[3].reason, "crate 0 channel 2 is latched off after its trip");
    panel.Click(Button::cmdOn, 0);  // another channel is not latched
    EXPECT_EQ(Tick().back(), OnLine("@000ON  "));

    // Clearing reports whether there was a latch to clear; the refused call leaves no event, as
    // the single one below shows.
    EXPECT_FALSE(TheLine().ClearTrip(0, 0, "ana", "bench")) << "not latched";
    EXPECT_TRUE(TheLine().ClearTrip(0, 1, "ana", "bench"));
    ASSERT_EQ(recorder.clears.size(), 1u);
    EXPECT_EQ(recorder.clears[0].user, "ana");
    panel.Click(Button::cmdOn, 1);
    EXPECT_EQ(Tick().back(), OnLine("@001ON  "));
    // With the last latch gone the restore goes out too, not just the channel's own ON.
    panel.Click(Button::Command3, 0);
    EXPECT_EQ(Tick().back(), "*START*");
}

TEST_F(RampTest, AFaultAlreadySetAtTheFirstReadingIsLatchedWithNoAction) {
    ramp::ChannelPolicy policy;
    policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::AllOff;
    TheLine().SetPolicy(0, 0, policy);
    // The fault is in the very first reading, so there is no earlier one to show that it has just
    // appeared. The configured all-off must not fire, but the channel is still latched, with
    // "none" as the action taken.
    Reading(0, 0, 0.0, false, kFuseBit);
    const Lines lines = Tick();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*SDOWN*"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OnLine("@000OFF ")), 0);
    ASSERT_EQ(recorder.latches.size(), 1u);
    EXPECT_EQ(recorder.latches[0].action, "none");
    panel.Click(Button::cmdOn, 0);
    Tick();
    const Lines after = rig.Lines();
    EXPECT_EQ(std::count(after.begin(), after.end(), OnLine("@000ON  ")), 0) << "kept off until cleared";
}

// Ramps that a reviewer found to break the line's own rules: each fails until the line is fixed.

TEST_F(RampTest, OnOfAChannelOffWhileItsSetPointRampsStepsFromTheZeroItJustSet) {
    // The first tick reads the channel as off, the state it keeps throughout this test.
    Tick();
    PressVset(0, "0");  // no rate yet: one SET, answered, where a ramp of the channel off starts
    ASSERT_EQ(Sets(Tick()), Lines{Set(0, 0, 0)});
    TheLine().SetPolicy(0, 0, Rates(10));
    PressVset(0, "100");
    // Each tick allows at least 25 tenths, so eight bring the set-point past the 100 needed below,
    // far enough to tell it from a restart at 0.
    for (int n = 0; n < 8; ++n) Tick();
    ASSERT_NE(TheLine().Guards().RampOf({0, 0}), nullptr);
    ASSERT_GT(TheLine().Guards().RampOf({0, 0})->at, 100);
    const std::size_t before = recorder.sent.size();
    panel.Click(Button::cmdOn, 0);
    const Lines lines = Tick();
    const auto on = std::find(lines.begin(), lines.end(), OnLine("@000ON  "));
    ASSERT_NE(on, lines.end());
    // The search ends at the ON, so a SET 0.0 sent after it doesn't count; not found means it
    // returns the ON's own position.
    EXPECT_NE(std::find(lines.begin(), on, Set(0, 0, 0)), on) << "SET 0.0 before the ON";
    const std::vector<int> steps = RampSteps(recorder, before);
    ASSERT_FALSE(steps.empty());
    // Going on from where the set-point had got would put the next step above 100 tenths on a
    // channel that has just come on at 0.
    EXPECT_LE(steps[0], 25) << "the channel is on at 0.0 V: one tick's worth at 10 V/s from there, no more";
}

// ALL OFF given while ON's SET 0.0 waits for its answer: the ON must not follow it.
TEST(Ramps, AnAllOffGivenDuringOnsSetZeroKeepsTheOnFromGoingOut) {
    struct Case {
        const char* how;
        std::function<void(RampRig&)> give;
    };
    // Three routes to the same order: a direct call, a press of the button and a client's command.
    // The outcome must not depend on which is used.
    const std::vector<Case> cases = {
        {"at once, under a box the line does not know of",
         [](RampRig& t) { t.TheLine().AllOffNow(CommandSource::Button); }},
        {"pressed", [](RampRig& t) { t.panel.Click(Button::Command2, 0); }},
        {"a client's", [](RampRig& t) { t.TheLine().Submit(t.Remote(CommandKind::AllOff, -1)); }},
    };
    for (const Case& c : cases) {
        RampRig t;
        t.TheLine().SetPolicy(0, 0, Rates(10));
        t.Tick();
        t.rig.toolkit.SetEntry(Entry::txtVset, 0, "50");
        bool given = false;
        // Called while the line waits for the reply to the text given. The exchange lets the order
        // go out once even if the SET is repeated. The references it holds stay valid because it
        // is used only inside this pass of the loop.
        t.rig.while_waiting_for = [&t, &c, &given](const std::string& text) {
            if (text == "@000SET0000" && !std::exchange(given, true)) c.give(t);
        };
        t.panel.Click(Button::cmdOn, 0);
        for (int n = 0; n < 3; ++n) t.Tick();
        // Without this the checks below could pass on a run in which the moment never came.
        ASSERT_TRUE(given) << c.how;
        const Lines lines = t.rig.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "*SDOWN*"), 1) << c.how;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), OnLine("@000ON  ")), 0) << c.how;
        // The SET to 0 was already on the line when the order came; nothing may follow it that
        // raises the set-point.
        EXPECT_EQ(RampRig::Sets(lines), Lines{Set(0, 0, 0)}) << c.how;
        EXPECT_TRUE(t.TheLine().Guards().Ramps().empty()) << c.how;
    }
}

TEST_F(RampTest, AnAllOffPressedWhileARampingChannelIsReadLetsNoFurtherStepOut) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Reading(0, 0, 100.0, true);
    Tick();
    PressVset(0, "200");
    Tick();
    ASSERT_NE(TheLine().Guards().RampOf({0, 0}), nullptr);
    // The box names another crate: the ramp's channel is read after the tick's own exchanges.
    rig.toolkit.address = "1";
    rig.payloads["@01STATE"] = "00";
    std::optional<std::size_t> pressed_at;  // the frames on the line when ALL OFF was pressed
    rig.while_waiting_for = [this, &pressed_at](const std::string& text) {
        // Acts on the first READ of the ramping channel and ignores the later ones, so there is
        // one press at one known point.
        if (text != "@000READ" || pressed_at) return;
        // Taken before the click and after the READ went out, so the slice below starts with the
        // first frame that follows the press.
        pressed_at = rig.port.frames.size();
        panel.Click(Button::Command2, 0);
    };
    Tick();
    // A second tick, so that the order has gone out whether it was sent within the first tick or
    // left for the next.
    Tick();
    ASSERT_TRUE(pressed_at);
    const Lines lines = rig.Lines();
    const Lines after(lines.begin() + static_cast<long>(*pressed_at), lines.end());
    const auto all_off = std::find(after.begin(), after.end(), "*SDOWN*");
    ASSERT_NE(all_off, after.end());
    // Covers the gap between the press and the frame that carries it out, where a step worked out
    // from the reading just received could still go.
    EXPECT_EQ(Sets(Lines(after.begin(), all_off)), Lines{}) << "a step went out after ALL OFF was pressed";
}

// A trip's ramp-down ends in the channel's OFF, whatever cuts the ramp itself short but ALL OFF or that OFF.
TEST(Trips, ATripsRampDownCutShortStillEndsInTheChannelsOff) {
    struct Case {
        const char* what;
        std::function<void(RampRig&)> cut;
    };
    const std::vector<Case> cases = {
        {"another fault, with no action of its own",
         [](RampRig& t) { t.Reading(0, 0, 40.0, true, kOverCurrentBit | kOverVoltageBit); }},
        {"a step not answered",
         [](RampRig& t) {
             // Covers the whole way down from 500 to 0, so whichever step is due next goes
             // unanswered.
             for (int tenths = 0; tenths <= 500; ++tenths)
                 t.rig.payloads["@000SET" + TenthsDigits(tenths)] = std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        RampRig t;
        // At 20 V/s a step moves at most 120 tenths, so two ticks can't finish the 500 and the
        // ramp is still there to be cut short.
        ramp::ChannelPolicy policy = Rates(10, 20);
        policy.trip[static_cast<int>(Fault::OverCurrent)] = ramp::TripAction::RampDown;
        t.TheLine().SetPolicy(0, 0, policy);
        t.Reading(0, 0, 50.0, true);
        t.Tick();
        t.Reading(0, 0, 50.0, true, kOverCurrentBit);
        t.Tick();
        t.Tick();
        // Looked at before the cut and not after, since the ticks that follow end the ramp it
        // points to.
        const ramp::Ramp* down = t.TheLine().Guards().RampOf({0, 0});
        ASSERT_NE(down, nullptr) << c.what;
        // Marks a ramp that owes the channel an OFF at its end, which is what sets a trip's ramp
        // apart from an operator's.
        ASSERT_TRUE(down->then_off) << c.what;
        // The OFF has to come after this point, so an earlier one can't satisfy the check.
        const std::size_t before = t.rig.Lines().size();
        c.cut(t);
        for (int n = 0; n < 10; ++n) t.Tick();
        const Lines lines = t.rig.Lines();
        EXPECT_NE(std::find(lines.begin() + static_cast<long>(before), lines.end(), OnLine("@000OFF ")), lines.end())
            << c.what << ": the trip's OFF never went out";
    }
}

TEST_F(RampTest, ARampAtASlowRateTheSettingsTakeStillMoves) {
    ASSERT_TRUE(ramp::ParseRate("0.3").value) << "a rate the settings take";
    // A tick of 0.25 s at 0.3 V/s is 0.75 of a tenth, which is cut to nothing. The ramp moves only
    // if the time of ticks without a step is carried over: 0.5 s gives 1.5, so one tenth.
    TheLine().SetPolicy(0, 0, Rates(0.3));
    Reading(0, 0, 100.0, true);
    Tick();
    PressVset(0, "101");
    Tick();
    ASSERT_EQ(recorder.Of(event::RampChange::Started).size(), 1u);
    RunRamp(100);  // 1 V at 0.3 V/s is some 3.3 s: about a dozen ticks
    EXPECT_FALSE(RampSteps(recorder).empty()) << "no step ever went out";
    EXPECT_EQ(recorder.Of(event::RampChange::Reached).size(), 1u);
    EXPECT_TRUE(TheLine().Guards().Ramps().empty());
}

TEST_F(RampTest, AGroupMemberWithASmallMoveStillArrives) {
    TheLine().SetPolicy(0, 0, Rates(10));
    TheLine().SetPolicy(0, 1, Rates(10));
    for (int channel = 0; channel < 2; ++channel) Reading(0, channel, 100.0, true);
    Tick();
    // 10 s for channel 1's 100 V: channel 2's 3 V go at 0.3 V/s, a rate above the slowest that moves.
    ASSERT_TRUE(TheLine().GroupRamp({{0, 0, 2000}, {0, 1, 1030}}, CommandSource::Button));
    for (int n = 0; n < 80 && !TheLine().Guards().Ramps().empty(); ++n) Tick();
    EXPECT_TRUE(TheLine().Guards().Ramps().empty()) << "channel 2's ramp never moved";
    ASSERT_FALSE(recorder.Of(event::RampChange::Reached).empty());
    // Both must have arrived; an empty list of ramps alone could also mean that one was cancelled.
    EXPECT_EQ(recorder.Of(event::RampChange::Reached).size(), 2u);
}

// A new set voltage equal to where the ramp has got: the ramp ends there.
TEST(Ramps, ASetVoltageWhereTheRampHasGotEndsItThere) {
    struct Case {
        const char* source;
        // Takes the position as an argument because it isn't known until the ramp has run for a
        // while.
        std::function<void(RampRig&, int at)> set;
    };
    const std::vector<Case> cases = {
        {"the Vset button",
         [](RampRig& t, int at) { t.PressVset(0, std::to_string(at / 10) + "." + std::to_string(at % 10)); }},
        {"a group",
         [](RampRig& t, int at) {
             t.TheLine().GroupRamp({{0, 0, at}}, CommandSource::Button);
         }},
    };
    for (const Case& c : cases) {
        RampRig t;
        t.TheLine().SetPolicy(0, 0, Rates(10));
        t.Reading(0, 0, 100.0, true);
        t.Tick();
        t.PressVset(0, "200");
        t.Tick();
        t.Tick();
        ASSERT_NE(t.TheLine().Guards().RampOf({0, 0}), nullptr);
        const int at = t.TheLine().Guards().RampOf({0, 0})->at;
        // Strictly between start and target, so the voltage pressed next matches the ramp's
        // position and neither of its ends.
        ASSERT_GT(at, 1000);
        ASSERT_LT(at, 2000);
        const std::size_t before = t.recorder.sent.size();
        c.set(t, at);
        // The full way to 200 V would take about 10 s, some 40 ticks, so a ramp that carried on
        // would pass the position well within these 60.
        for (int n = 0; n < 60; ++n) t.Tick();
        const std::vector<int> steps = RampSteps(t.recorder, before);
        // Also true when no step was sent at all: the ramp may end with or without one more SET,
        // as long as none goes higher.
        EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [at](int tenths) { return tenths <= at; }))
            << c.source << ": stepped on past " << at << " to " << (steps.empty() ? 0 : steps.back());
        EXPECT_TRUE(t.TheLine().Guards().Ramps().empty()) << c.source << ": a ramp with nothing to do left running";
    }
}

TEST_F(RampTest, ALimitLoweredWhileARampRunsHoldsItsStepsToTheLimit) {
    TheLine().SetPolicy(0, 0, Rates(10));
    Reading(0, 0, 100.0, true);
    Tick();
    PressVset(0, "200");
    Tick();
    ASSERT_NE(TheLine().Guards().RampOf({0, 0}), nullptr);
    // Built with the rate again because the policy is handed over as a whole; without it the
    // channel would have no up rate any more.
    ramp::ChannelPolicy lower = Rates(10);
    lower.max_voltage = 1500;
    TheLine().SetPolicy(0, 0, lower);
    // Long enough to pass the new limit: 25 tenths a tick from 1000 would reach 1500 after about
    // 20 ticks.
    RunRamp(80);
    const std::vector<int> steps = RampSteps(recorder);
    ASSERT_FALSE(steps.empty());
    // Holds for the highest step of the run. It doesn't settle whether the ramp stops at the limit
    // or is cancelled on the way.
    EXPECT_LE(*std::max_element(steps.begin(), steps.end()), 1500) << "a SET above the channel's limit went out";
}

// With nothing configured, a client's command while the box names no crate is given up, as it always was,
// when the box comes to name one while the command waits for its answer.
TEST_F(RampTest, WithNothingConfiguredTheBoxNamingACrateGivesUpAClientsCommandAsBefore) {
    rig.toolkit.address = "";
    Tick();
    // No reply, so the line waits, and would normally have reason to send the command again.
    rig.payloads["@000OFF "] = std::nullopt;
    rig.while_waiting_for = [this](const std::string& text) {
        // Changes the box during the wait itself; changing it before the tick would be a different
        // case, with the crate named from the start. The text includes the blank that fills OFF up
        // to four characters.
        if (text == "@000OFF ") rig.toolkit.address = "0";
    };
    // Taken into the queue although the box is empty, because the command brings its own crate
    // number.
    ASSERT_TRUE(TheLine().Submit(Remote(CommandKind::ChannelOff, 0)));
    const Lines lines = Tick();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OnLine("@000OFF ")), 1) << "tried again for a crate given up";
}

}  // namespace
}  // namespace zmk7
