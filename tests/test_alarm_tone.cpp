// SPDX-License-Identifier: GPL-3.0-or-later
// The audible alarm on the fake clock: a tone every 2 s while a high alarm stands unacknowledged and not
// shelved, latched after its return until acknowledged; none for a medium alarm, none when it is off.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "alarm/alarm_tone.hpp"
#include "alarm_rig.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

struct CountingPlayer : TonePlayer {
    void Play() override { played.push_back(now()); }
    std::function<Duration()> now;
    std::vector<Duration> played;  // since the fake clock started
};

class AlarmToneTest : public ::testing::Test {
protected:
    explicit AlarmToneTest(bool on = true) : tone(player, on) {
        player.now = [this] { return rig.clock.Elapsed(); };
        rig.Listen(tone);
    }
    // The panel's 100 ms alarm timer, which ticks the alarms, then the tone, run until `until` since the start.
    void TickUntil(Duration until) {
        while (rig.clock.Elapsed() < until) {
            rig.clock.AdvanceTo(rig.clock.Now() + 100ms);
            rig.alarms.Tick();
            tone.Tick(rig.clock.Now());
        }
    }

    AlarmRig rig;
    CountingPlayer player;
    AlarmTone tone;
};

TEST_F(AlarmToneTest, RepeatsEveryTwoSecondsUntilAcknowledged) {
    TickUntil(1s);
    EXPECT_TRUE(player.played.empty()) << "a tone with no alarm";
    rig.Reading(0, 1, {Fault::Fuse});
    TickUntil(5s + 50ms);
    EXPECT_EQ(player.played, (std::vector<Duration>{1100ms, 3100ms, 5100ms}));
    ASSERT_TRUE(rig.alarms.Acknowledge(AlarmRig::Trip(0, 1, Fault::Fuse)));
    TickUntil(10s);
    EXPECT_EQ(player.played.size(), 3u) << "a tone after the acknowledgement";
    EXPECT_FALSE(tone.Sounding());
}

TEST_F(AlarmToneTest, AReturnedHighAlarmSoundsUntilAcknowledgedAndANewOneAfterASilenceAtOnce) {
    rig.Reading(0, 0, {Fault::OverCurrent});
    TickUntil(1s);
    rig.Reading(0, 0, {});  // returned, latched: still unacknowledged
    TickUntil(4s + 50ms);
    EXPECT_EQ(player.played, (std::vector<Duration>{100ms, 2100ms, 4100ms}));
    rig.alarms.AcknowledgeAll();
    TickUntil(7s);
    EXPECT_EQ(player.played.size(), 3u);
    rig.Reading(0, 2, {Fault::OverVoltage});
    TickUntil(7s + 100ms);
    EXPECT_EQ(player.played.back(), 7100ms) << "the new alarm waited for the old period";
}

TEST_F(AlarmToneTest, SilentWhileTheOnlyHighAlarmIsShelvedAndAgainOnceItsShelvingEnds) {
    rig.Reading(3, 0, {Fault::Fuse});
    TickUntil(500ms);
    ASSERT_EQ(player.played.size(), 1u);
    ASSERT_TRUE(rig.alarms.Shelve(AlarmRig::Trip(3, 0, Fault::Fuse), 10s, "fuse changed tomorrow"));
    TickUntil(10s + 400ms);
    EXPECT_EQ(player.played.size(), 1u) << "a shelved alarm sounded";
    TickUntil(11s);  // the shelving ends at 10.5 s; the alarm still stands
    EXPECT_EQ(player.played, (std::vector<Duration>{100ms, 10500ms}));
}

TEST_F(AlarmToneTest, TwoHighAlarmsSoundUntilBothAreAcknowledged) {
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(5, 1, {Fault::PfcFail});
    TickUntil(1s);
    ASSERT_TRUE(rig.alarms.Acknowledge(AlarmRig::Trip(0, 0, Fault::Fuse)));
    TickUntil(3s);
    EXPECT_EQ(player.played.size(), 2u);
    ASSERT_TRUE(rig.alarms.Acknowledge(AlarmRig::Trip(5, 1, Fault::PfcFail)));
    TickUntil(6s);
    EXPECT_EQ(player.played.size(), 2u);
}

TEST_F(AlarmToneTest, AMediumAlarmIsNotSounded) {
    rig.Status(0, true);
    ASSERT_EQ(rig.alarms.Unacknowledged(), 1) << "the bypass alarm was not raised";
    TickUntil(5s);
    EXPECT_TRUE(player.played.empty());
}

class AlarmToneOff : public AlarmToneTest {
protected:
    AlarmToneOff() : AlarmToneTest(false) {}
};

TEST_F(AlarmToneOff, NeverPlays) {
    rig.Reading(0, 1, {Fault::Fuse});
    TickUntil(5s);
    EXPECT_TRUE(player.played.empty());
    EXPECT_FALSE(tone.Sounding());
}

}  // namespace
}  // namespace zmk7::test
