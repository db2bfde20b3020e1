// SPDX-License-Identifier: GPL-3.0-or-later
// The alarms' life on a fake clock: raised from the decoded states, the box and the clock, acknowledged,
// returned, latched, shelved and unshelved, each change told once into the stream.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alarm/alarms.hpp"
#include "crate/event_stream.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Time for every case comes from this one clock, which moves only when a case or the rig moves it,
// so hours of shelving run at once and the two-second limits fall on exact instants.
class FakeClock final : public EventLoop {
public:
    void PumpEvents() override {}
    // Waiting jumps straight to the deadline. The max keeps time from running backwards when the
    // deadline has already passed.
    void WaitEvents(Instant deadline) override { now_ = std::max(now_, deadline); }
    void Hold(Instant deadline) override { now_ = std::max(now_, deadline); }
    Instant Now() const override { return now_; }
    WallClock::time_point WallNow() const override {
        // Wall time is derived from the same now_, so both clocks advance together and a step of
        // one is the same step of the other.
        return WallClock::time_point{} + std::chrono::duration_cast<WallClock::duration>(now_.time_since_epoch());
    }
    // A noreturn function must not come back to its caller, so leaving by an exception is how a
    // test can end the program and still go on.
    [[noreturn]] void EndProgram() override { throw EndOfProgram{}; }
    void Pass(Duration d) { now_ += d; }

private:
    // Starting at 1000 h puts a default Instant{} far in the past, longer ago than any interval
    // the cases run through.
    Instant now_ = Instant{} + 1000h;
};

// Every change, as "<crate>/<channel> <kind> <change> <state now>", and who acted where someone did.
class Changes final : public EventSink {
public:
    // Turns each AlarmChanged into one line of text and drops all other events, so a case can
    // compare its whole history as plain strings. The state printed is the one after the change.
    void Report(const Event& event) override {
        const auto* changed = std::get_if<event::AlarmChanged>(&event.body);
        if (changed == nullptr) return;
        const Alarm& a = changed->alarm;
        // Presence decides here, not the value: crate 0 is a real address and prints as "0", while
        // an alarm of no crate prints "-". Channels count from 0 in the key and from 1 in the
        // text, so key channel 2 prints as 3, and a negative channel as "-".
        std::string line = (a.key.crate ? std::to_string(*a.key.crate) : std::string("-")) + "/" +
                           (a.key.channel >= 0 ? std::to_string(a.key.channel + 1) : std::string("-")) + " " +
                           KindName(a.key.kind) + (a.key.fault ? std::string(":") + FaultName(*a.key.fault) : "") +
                           " " + ChangeName(changed->what) + " " + StateName(a.State());
        // Changes that come from the readings or from the clock carry no user, so a missing "by"
        // in an expected line also checks that nobody is named for them.
        if (!changed->user.empty()) line += " by " + changed->user + "@" + changed->host;
        lines.push_back(line);
    }
    // Hands over the lines and leaves the list empty, so a case that takes them midway leaves only
    // the later changes for the final comparison.
    Lines Take() { return std::exchange(lines, {}); }
    Lines lines;
};

// Drives the alarms as the program would, through events on the stream plus Tick and the
// operator's calls. Members are built in the order declared, and that order is needed: the stream
// takes the clock, the alarms take both. Crate 9 is the one set up as wired the other way, and
// ana@bench is who acts.
struct Rig {
    Rig() : stream(clock), alarms(clock, stream, {{9}, "ana", "bench"}) {
        stream.Add(alarms);
        stream.Add(changes);
    }
    // The event carries the box's present address, so the alarms learn it as polling starts even
    // when no AddressChanged was reported before.
    void Polling(bool on) { stream.Report(event::PollingSwitched{on, box}); }
    // Keeps the address as well as reporting it, so that a later Polling call sends the same one.
    void Box(std::optional<int> address) {
        box = address;
        stream.Report(event::AddressChanged{address});
    }
    // A STATE reply of `crate`: ready channels and the interlock loop closed unless the byte says otherwise.
    void Status(int crate, int byte = 0x17, bool shown = true) {
        CrateState state = Crate(crate);
        state.status = CrateStatusOf(byte);
        stream.Report(event::CrateSnapshot{CrateUpdate::Status, -1, state, shown});
    }
    void Reading(int crate, int channel, int status_byte, bool shown = true) {
        CrateState state = Crate(crate);
        // The crate's own status is left at the normal 0x17, so a channel reading brings no crate
        // alarm with it. Nor does it return one: a bypass raised by an earlier Status stays active
        // through a later Reading.
        state.status = CrateStatusOf(0x17);
        ChannelReading reading;
        reading.voltage = 100.0;
        reading.status = ChannelStatusOf(status_byte);
        state.channels[channel].reading = reading;
        stream.Report(event::CrateSnapshot{CrateUpdate::Reading, channel, state, shown});
    }
    // A frame to `crate` on the line.
    void Sent(int crate) { stream.Report(event::FrameSent{"@00STATE\n", false, crate}); }
    // A try of a frame to `crate` that timed out.
    void TryFailed(int crate) { stream.Report(event::TryFailed{"@00STATE\n", TryFailure::TimedOut, crate}); }
    // Sets the crate's own silent flag. The snapshot still has a fresh last_reply, so the alarm
    // that follows comes from the flag and not from elapsed time.
    void Silence(int crate, bool silent) {
        CrateState state = Crate(crate);
        state.silent = silent;
        stream.Report(event::CrateSnapshot{CrateUpdate::Silence, -1, state, false});
    }
    // Ticks every 100 ms, as the panel's timer does, for `d`.
    void Run(Duration d) {
        // The end is fixed once, then the clock moves before each Tick, so Tick sees the new time.
        // Steps are whole, so a length that is no multiple of 100 ms is rounded up: Run(250ms)
        // takes 300 ms.
        for (const Instant end = clock.Now() + d; clock.Now() < end;) {
            clock.Pass(100ms);
            alarms.Tick();
        }
    }
    CrateState Crate(int crate) const {
        CrateState state;
        state.address = crate;
        // Stamps the reply with the present moment, so each Status call restarts the two seconds
        // that the silence cases measure.
        state.last_reply = clock.Now();
        return state;
    }
    // Keeps the order the alarms give, newest first, but leaves out crate, channel and fault. Two
    // trips therefore look alike here, and only the change lines tell them apart.
    Lines Listed() const {
        Lines listed;
        for (const Alarm& a : alarms.Listed())
            listed.push_back(std::string(KindName(a.key.kind)) + " " + StateName(a.State()));
        return listed;
    }

    FakeClock clock;
    EventStream stream;
    Alarms alarms;
    Changes changes;
    std::optional<int> box;
};

// Crate 0, channel index 0, shown as "0/1 trip:Fuse" in the lines. The fault is part of the key,
// so an overcurrent on the same channel is a different alarm.
const AlarmKey kFuse01{AlarmKind::Trip, 0, 0, Fault::Fuse};

// One row of the table. Both lists are compared whole, so an extra, missing or reordered change
// fails the case just as a wrong state does.
struct LifeCase {
    const char* name;
    std::function<void(Rig&)> steps;
    Lines changes;  // in order, all of them
    Lines listed;   // at the end, newest first
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in LifeCase's namespace.
// Without it a failure would print the row's raw bytes instead of its name.
void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class AlarmLife : public ::testing::TestWithParam<LifeCase> {};

TEST_P(AlarmLife, GoesThroughItsStatesAndTellsEachChangeOnce) {
    const LifeCase& c = GetParam();
    Rig rig;
    // Start down with the box naming crate 0, as at the panel's start: no AddressChanged comes.
    rig.box = 0;
    // Raises nothing, since the box names a crate, so each case starts from an empty list of
    // changes.
    rig.Polling(true);
    c.steps(rig);
    EXPECT_EQ(rig.changes.Take(), c.changes);
    EXPECT_EQ(rig.Listed(), c.listed);
}

// The function at the end turns each row's name into the test's name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmLife,
    ::testing::Values(
        LifeCase{"TripRaisedAcknowledgedReturned",
                 [](Rig& r) {
                     // 0x40 is the bit that raises Fuse; the 0x01 beside it raises nothing. Once
                     // acknowledged, the trip goes straight to normal and off the list when the
                     // bit clears.
                     r.Reading(0, 0, 0x41);
                     r.Reading(0, 0, 0x41);  // the same fault again is no change
                     EXPECT_TRUE(r.alarms.Acknowledge(kFuse01));
                     EXPECT_FALSE(r.alarms.Acknowledge(kFuse01)) << "acknowledged twice";
                     r.Reading(0, 0, 0x00);
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged",
                  "0/1 trip:Fuse acknowledged active-acknowledged by ana@bench", "0/1 trip:Fuse returned normal"},
                 {}},
        LifeCase{"ATripThatClearsBeforeItIsSeenStaysUntilAcknowledged",
                 [](Rig& r) {
                     r.Polling(false);  // hours pass: no crate is polled meanwhile
                     r.Reading(0, 0, 0x40);
                     r.Reading(0, 0, 0x00);
                     r.Run(10min);
                     EXPECT_EQ(r.alarms.Unacknowledged(), 1);
                     EXPECT_TRUE(r.alarms.Acknowledge(kFuse01));
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged", "0/1 trip:Fuse returned returned-unacknowledged",
                  "0/1 trip:Fuse acknowledged normal by ana@bench"},
                 {}},
        LifeCase{"EachFaultOfAChannelIsItsOwnAlarm",
                 [](Rig& r) {
                     // 0x60 is 0x40 and 0x20 together and raises two alarms in one reading; 0x20
                     // alone then returns Fuse and leaves OverCurrent active. Both were raised at
                     // the same instant, and the one raised later is listed first.
                     r.Reading(0, 2, 0x60);
                     r.Reading(0, 2, 0x20);
                 },
                 {"0/3 trip:Fuse raised active-unacknowledged", "0/3 trip:OverCurrent raised active-unacknowledged",
                  "0/3 trip:Fuse returned returned-unacknowledged"},
                 {"trip active-unacknowledged", "trip returned-unacknowledged"}},
        LifeCase{"AMediumAlarmLeavesAsItReturnsUnseen",
                 [](Rig& r) {
                     // Unlike a trip, a bypass that returns before anyone acknowledges it goes
                     // straight to normal and leaves the list.
                     r.Status(0, 0x37);
                     r.Status(0, 0x17);
                 },
                 {"0/- bypass raised active-unacknowledged", "0/- bypass returned normal"},
                 {}},
        LifeCase{"TheInterlockOpenIsTheAlarmAndAChannelGoneIsLost",
                 [](Rig& r) {
                     // The first reply is needed to show the channels ready. 0x06 then drops 0x10,
                     // which opens the interlock, and 0x01, which loses channel 3. When both come
                     // back the interlock waits for its acknowledgement, while the lost channel
                     // simply leaves.
                     r.Status(0, 0x17);
                     r.Status(0, 0x06);
                     r.Status(0, 0x17);
                 },
                 {"0/- interlock raised active-unacknowledged", "0/3 channel_lost raised active-unacknowledged",
                  "0/- interlock returned returned-unacknowledged", "0/3 channel_lost returned normal"},
                 {"interlock returned-unacknowledged"}},
        LifeCase{"ACrateWiredTheOtherWayAlarmsOnTheBitSet",
                 [](Rig& r) {
                     // For crate 9 the interlock bit reads the other way round: 0x07, which would
                     // be an alarm on crate 0, raises nothing, and 0x17 raises it.
                     r.Status(9, 0x07, false);
                     r.Status(9, 0x17, false);
                 },
                 {"9/- interlock raised active-unacknowledged"},
                 {"interlock active-unacknowledged"}},
        LifeCase{"AChannelNeverReadyIsNotLost",
                 [](Rig& r) {
                     // 0x13 lacks 0x04 from the first reply on, so that channel was not seen ready
                     // before. Losing a channel takes a change from ready to not ready, and the
                     // same byte twice is none.
                     r.Status(0, 0x13);
                     r.Status(0, 0x13);
                 },
                 {},
                 {}},
        LifeCase{"TheMainCrateSilentForTwoSecondsIsNoAnswerAndItsReplyReturnsIt",
                 [](Rig& r) {
                     r.Status(0);
                     r.Run(200ms);
                     r.TryFailed(5);  // a watched crate's
                     // The reply is 2.1 s old after this, yet nothing is raised: elapsed time
                     // alone is not enough without an unanswered frame to crate 0.
                     r.Run(1900ms);
                     EXPECT_TRUE(r.changes.lines.empty()) << "raised by another crate's failure";
                     r.TryFailed(0);  // the try sent after the reply: timed out 2.1 s after it
                     EXPECT_EQ(r.changes.lines.size(), 1u) << "not raised as the try failed";
                     r.Run(5s);
                     r.Status(0);
                 },
                 {"0/- no_answer raised active-unacknowledged", "0/- no_answer returned returned-unacknowledged"},
                 {"no_answer returned-unacknowledged"}},
        LifeCase{"RepliesEveryQuarterSecondRaiseNothing",
                 [](Rig& r) {
                     // Run rounds each wait up to 300 ms, so forty turns cover 12 s, six times the
                     // limit, while no gap between replies comes near 2 s.
                     for (int i = 0; i < 40; ++i) {
                         r.Status(0);
                         r.Run(250ms);
                     }
                 },
                 {},
                 {}},
        LifeCase{"ABoxThatHoldsTheLineUpIsNoSilence",
                 [](Rig& r) {
                     r.Status(0);
                     r.Run(1min);  // a refused entry's box, answered late: no frame went out meanwhile
                     r.Status(0);
                     r.Run(1900ms);
                     r.TryFailed(0);  // within 2 s of the reply
                     // One whole step of 100 ms, so the reply comes 2.0 s after the last one and
                     // still nothing is raised.
                     r.Run(50ms);
                     r.Status(0);
                 },
                 {},
                 {}},
        LifeCase{"ThePollsFrameUnansweredRaisesItTwoSecondsAfterTheLastReply",
                 [](Rig& r) {
                     r.Status(0);
                     r.Run(100ms);
                     // The frame goes out 0.1 s after the reply. No TryFailed follows, so it is
                     // Tick that has to raise the alarm: not yet at 1.9 s, but by 2.2 s.
                     r.Sent(0);
                     r.Run(1800ms);
                     EXPECT_TRUE(r.changes.lines.empty()) << "raised before 2 s";
                     r.Run(300ms);
                     EXPECT_EQ(r.changes.lines.size(), 1u) << "not raised by 2.2 s, before the try timed out";
                 },
                 {"0/- no_answer raised active-unacknowledged"},
                 {"no_answer active-unacknowledged"}},
        LifeCase{"AFrameAfterABoxGetsItsFullTwoSeconds",
                 [](Rig& r) {
                     r.Status(0);
                     r.Run(5s);  // a box held the line up
                     // The last reply is already 5 s old here. Counting from it would raise the
                     // alarm on the first Tick, so the wait has to count from this frame, answered
                     // 1.9 s later.
                     r.Sent(0);
                     r.Run(1900ms);
                     r.Status(0);
                 },
                 {},
                 {}},
        LifeCase{"ACrateNoLongerPolledHasItsAlarmsReturned",
                 [](Rig& r) {
                     r.alarms.SetWatched({5});
                     r.Status(5, 0x37, false);
                     r.Reading(5, 1, 0x40, false);
                     // Dropping the crate returns its alarms as if their causes had gone: the trip
                     // stays until acknowledged, the bypass leaves.
                     r.alarms.SetWatched({});
                     // Being unwatched does not filter the snapshot out, so the bypass is raised
                     // anew and stands active at the end.
                     r.Status(5, 0x37, false);  // a late one, of a crate not watched
                 },
                 {"5/- bypass raised active-unacknowledged", "5/2 trip:Fuse raised active-unacknowledged",
                  "5/2 trip:Fuse returned returned-unacknowledged", "5/- bypass returned normal",
                  "5/- bypass raised active-unacknowledged"},
                 {"bypass active-unacknowledged", "trip returned-unacknowledged"}},
        LifeCase{"TheBoxMovingOnForgetsTheCrateButAWatchedOne",
                 [](Rig& r) {
                     r.alarms.SetWatched({7});
                     r.Status(0, 0x37);
                     // Crate 0 is neither in the box nor watched after this, so its bypass
                     // returns. Moving on to 8 does not do the same to crate 7, which is still
                     // watched.
                     r.Box(7);
                     r.Status(7, 0x37);
                     r.Box(8);
                 },
                 {"0/- bypass raised active-unacknowledged", "0/- bypass returned normal",
                  "7/- bypass raised active-unacknowledged"},
                 {"bypass active-unacknowledged"}},
        LifeCase{"AWatchedCrateSilentByItsOwnRuleAndAnsweringAgain",
                 [](Rig& r) {
                     r.alarms.SetWatched({5});
                     r.Silence(5, true);
                     r.Silence(5, false);
                 },
                 {"5/- no_answer raised active-unacknowledged", "5/- no_answer returned returned-unacknowledged"},
                 {"no_answer returned-unacknowledged"}},
        LifeCase{"StartUpPollsNothingAndReturnsTheSilence",
                 [](Rig& r) {
                     // No reply has come at all, so the silence here is not measured from one.
                     // Switching polling off returns the alarm, and ten more seconds raise
                     // nothing.
                     r.Run(2s);
                     r.TryFailed(0);
                     r.Run(1s);
                     r.Polling(false);
                     r.Run(10s);
                 },
                 {"0/- no_answer raised active-unacknowledged", "0/- no_answer returned returned-unacknowledged"},
                 {"no_answer returned-unacknowledged"}},
        LifeCase{"TheBoxWithoutAnAddressWhilePolling",
                 [](Rig& r) {
                     // With no address there is no crate to be silent, so the 10 s bring no
                     // no_answer beside address_invalid.
                     r.Box(std::nullopt);
                     r.Run(10s);
                     r.Box(3);
                     r.Status(3);
                 },
                 {"-/- address_invalid raised active-unacknowledged", "-/- address_invalid returned normal"},
                 {}},
        LifeCase{"StartDownWithNoAddressInTheBox",
                 [](Rig& r) {
                     r.Polling(false);
                     // Set directly, without an AddressChanged, so the empty address reaches the
                     // alarms only through the Polling event that follows.
                     r.box = std::nullopt;
                     r.Polling(true);
                 },
                 {"-/- address_invalid raised active-unacknowledged"},
                 {"address_invalid active-unacknowledged"}},
        LifeCase{"RaisedAgainAfterItReturnedIsOneAlarmUnacknowledged",
                 [](Rig& r) {
                     r.Reading(0, 0, 0x40);
                     r.alarms.Acknowledge(kFuse01);
                     r.Reading(0, 0, 0x00);
                     // The earlier acknowledgement does not carry over: the trip had gone back to
                     // normal, so this is a fresh raise.
                     r.Reading(0, 0, 0x40);
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged",
                  "0/1 trip:Fuse acknowledged active-acknowledged by ana@bench", "0/1 trip:Fuse returned normal",
                  "0/1 trip:Fuse raised active-unacknowledged"},
                 {"trip active-unacknowledged"}},
        LifeCase{"ShelvedForAnHourComesBackUnacknowledgedWhenItStillStands",
                 [](Rig& r) {
                     r.Polling(false);  // hours pass: no crate is polled meanwhile
                     r.Reading(0, 0, 0x40);
                     r.alarms.Acknowledge(kFuse01);
                     EXPECT_TRUE(r.alarms.Shelve(kFuse01, 1h, "detector swap"));
                     r.Run(59min);
                     EXPECT_EQ(r.Listed(), Lines{"trip shelved"});
                     // 61 minutes in all, past the hour. Tick unshelves the trip, so the line
                     // names nobody, and though it was acknowledged before shelving it comes back
                     // unacknowledged.
                     r.Run(2min);
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged",
                  "0/1 trip:Fuse acknowledged active-acknowledged by ana@bench",
                  "0/1 trip:Fuse shelved shelved by ana@bench", "0/1 trip:Fuse unshelved active-unacknowledged"},
                 {"trip active-unacknowledged"}},
        LifeCase{"AnUnacknowledgedTripShelvedAndGoneStaysListedAsItIsUnshelved",
                 [](Rig& r) {
                     r.Reading(0, 0, 0x40);
                     EXPECT_TRUE(r.alarms.Shelve(kFuse01, 10min, "test"));
                     // The return is told, but the state stays shelved. Unshelving then shows what
                     // is underneath, returned-unacknowledged, because nobody had acknowledged it.
                     r.Reading(0, 0, 0x00);
                     EXPECT_EQ(r.alarms.Unacknowledged(), 0) << "a shelved alarm counts as unacknowledged";
                     EXPECT_TRUE(r.alarms.Unshelve(kFuse01));
                     EXPECT_FALSE(r.alarms.Unshelve(kFuse01));
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged", "0/1 trip:Fuse shelved shelved by ana@bench",
                  "0/1 trip:Fuse returned shelved", "0/1 trip:Fuse unshelved returned-unacknowledged by ana@bench"},
                 {"trip returned-unacknowledged"}},
        LifeCase{"AcknowledgedShelvedAndGoneLeavesAsItIsUnshelved",
                 [](Rig& r) {
                     r.Reading(0, 0, 0x40);
                     r.alarms.Acknowledge(kFuse01);
                     EXPECT_TRUE(r.alarms.Shelve(kFuse01, 10min, "test"));
                     r.Reading(0, 0, 0x00);
                     // Acknowledged and already returned, so nothing is left to wait for:
                     // unshelving ends in normal and takes the trip off the list.
                     EXPECT_TRUE(r.alarms.Unshelve(kFuse01));
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged",
                  "0/1 trip:Fuse acknowledged active-acknowledged by ana@bench",
                  "0/1 trip:Fuse shelved shelved by ana@bench", "0/1 trip:Fuse returned shelved",
                  "0/1 trip:Fuse unshelved normal by ana@bench"},
                 {}},
        LifeCase{"ShelvingNeedsAReasonAnAlarmAndAtMostEightHours",
                 [](Rig& r) {
                     r.Polling(false);  // hours pass: no crate is polled meanwhile
                     EXPECT_FALSE(r.alarms.Shelve(kFuse01, 1h, "nothing listed"));
                     r.Reading(0, 0, 0x40);
                     EXPECT_FALSE(r.alarms.Shelve(kFuse01, 1h, "  "));
                     EXPECT_FALSE(r.alarms.Shelve(kFuse01, 0s, "no time"));
                     // A longer time is accepted but cut to eight hours: still shelved at 8 h less
                     // 1 s, back by 8 h and 1 s. A missing alarm, a blank reason or a zero time is
                     // refused outright and tells no change.
                     EXPECT_TRUE(r.alarms.Shelve(kFuse01, 24h, "all night"));
                     r.Run(8h - 1s);
                     EXPECT_EQ(r.Listed(), Lines{"trip shelved"});
                     r.Run(2s);
                 },
                 {"0/1 trip:Fuse raised active-unacknowledged", "0/1 trip:Fuse shelved shelved by ana@bench",
                  "0/1 trip:Fuse unshelved active-unacknowledged"},
                 {"trip active-unacknowledged"}},
        LifeCase{"AcknowledgeAllAndTheNewestFirst",
                 [](Rig& r) {
                     r.Polling(false);  // hours pass: no crate is polled meanwhile
                     r.Reading(0, 0, 0x40);
                     r.Run(1s);
                     r.Status(0, 0x37);
                     r.Run(1s);
                     r.Reading(0, 1, 0x08);
                     EXPECT_EQ(r.Listed(), (Lines{"trip active-unacknowledged", "bypass active-unacknowledged",
                                                  "trip active-unacknowledged"}));
                     // Drops the three raises, so the expected changes hold just the
                     // acknowledgements, which come in the listed order, newest first.
                     r.changes.Take();
                     r.alarms.AcknowledgeAll();
                     EXPECT_EQ(r.alarms.Unacknowledged(), 0);
                 },
                 {"0/2 trip:PFC-fail acknowledged active-acknowledged by ana@bench",
                  "0/- bypass acknowledged active-acknowledged by ana@bench",
                  "0/1 trip:Fuse acknowledged active-acknowledged by ana@bench"},
                 {"trip active-acknowledged", "bypass active-acknowledged", "trip active-acknowledged"}},
        LifeCase{"TheBrokerAndTheRecord",
                 [](Rig& r) {
                     r.stream.Report(event::BrokerLost{"mqtt://b:1883", "refused"});
                     r.alarms.TellFault(AlarmKind::Record, true, "disk full");
                     // A new text for a fault that already stands is no change and tells nothing.
                     r.alarms.TellFault(AlarmKind::Record, true, "disk full again");
                     r.stream.Report(event::BrokerBack{"mqtt://b:1883"});
                 },
                 {"-/- broker raised active-unacknowledged", "-/- record raised active-unacknowledged",
                  "-/- broker returned normal"},
                 {"record active-unacknowledged"}},
        LifeCase{"ALatchStandsUntilClearedPolledOrNot",
                 [](Rig& r) {
                     // The fault goes with the event but not into the key, so the line reads
                     // "latched" with no fault name. Watching and then dropping crate 5 would
                     // return its other alarms; this one returns by TripCleared.
                     r.stream.Report(event::TripLatched{5, 1, Fault::OverCurrent, "off"});
                     r.alarms.SetWatched({5});
                     r.alarms.SetWatched({});  // no longer polled: the latch stays in the line, and its alarm
                     EXPECT_EQ(r.Listed(), Lines{"latched active-unacknowledged"});
                     r.alarms.AcknowledgeAll();
                     r.stream.Report(event::TripCleared{5, 1, "ana", "bench"});
                 },
                 {"5/2 latched raised active-unacknowledged",
                  "5/2 latched acknowledged active-acknowledged by ana@bench", "5/2 latched returned normal"},
                 {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A change the alarms tell while a snapshot is being dispatched reaches every listener after it.
TEST(AlarmStream, AListenerHearsTheSnapshotBeforeTheAlarmItRaised) {
    // Notes just the order in which one listener hears the two kinds of event.
    struct Order final : EventSink {
        void Report(const Event& event) override {
            if (std::holds_alternative<event::CrateSnapshot>(event.body)) heard.push_back("snapshot");
            if (std::holds_alternative<event::AlarmChanged>(event.body)) heard.push_back("alarm");
        }
        Lines heard;
    };
    FakeClock clock;
    EventStream stream(clock);
    Alarms alarms(clock, stream, {});
    Order before;
    Order after;
    stream.Add(before);
    // The alarms sit between the two listeners on purpose. If their change were sent on from
    // inside their own Report, the listener added last would hear the alarm before the snapshot
    // that caused it.
    stream.Add(alarms);
    stream.Add(after);
    CrateState state;
    // 0x07 has the three ready bits set and no bypass, so exactly one alarm is raised and each
    // listener should hear exactly two events.
    state.status = CrateStatusOf(0x07);  // the interlock open
    state.last_reply = clock.Now();
    stream.Report(event::CrateSnapshot{CrateUpdate::Status, -1, state, true});
    EXPECT_EQ(before.heard, (Lines{"snapshot", "alarm"}));
    EXPECT_EQ(after.heard, (Lines{"snapshot", "alarm"}));
}

}  // namespace
}  // namespace zmk7
