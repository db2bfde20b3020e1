// SPDX-License-Identifier: GPL-3.0-or-later
// The journal: what a session leaves in it, stamped; a file reopened after a crash; a disk that fails;
// a writer that falls behind.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "crate/message.hpp"
#include "crate/texts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crate/access.hpp"
#include "crate/event_stream.hpp"
#include "crate/texts.hpp"
#include "crate_rig.hpp"
#include "record/journal.hpp"
#include "record/record_faults.hpp"
#include "record/record_file.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

// A directory of the test's own, removed at the end; local time is Prague's (UTC+1 in December).
class JournalTest : public ::testing::Test {
protected:
    JournalTest() {
        ::setenv("TZ", "Europe/Prague", 1);
        ::tzset();
        char pattern[] = "/tmp/zmk7-journal-XXXXXX";
        directory = ::mkdtemp(pattern);
    }
    ~JournalTest() override { std::system(("rm -rf " + directory).c_str()); }

    std::string File(const std::string& date = "2026-12-22") const {
        return directory + "/record/journal-" + date + ".log";
    }
    static Lines Read(const std::string& path) {
        std::ifstream file(path);
        Lines lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    // Each line less its time stamp, which must be one.
    static Lines WithoutStamps(const Lines& lines) {
        static const std::regex kStamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )");
        Lines texts;
        for (const std::string& line : lines) {
            std::smatch stamp;
            EXPECT_TRUE(std::regex_search(line, stamp, kStamp)) << line;
            texts.push_back(stamp.empty() ? line : line.substr(stamp.length()));
        }
        return texts;
    }

    std::string directory;
};

TEST(LocalTime, IsIso8601WithMillisecondsAndTheOffset) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    const WallClock::time_point winter = test::FakeToolkit::kWallStart + 125ms;
    EXPECT_EQ(LocalTimestamp(winter), "2026-12-22T10:14:03.125+01:00");
    EXPECT_EQ(LocalDate(winter), "2026-12-22");
    const WallClock::time_point summer = winter - std::chrono::hours(24 * 180);
    EXPECT_EQ(LocalTimestamp(summer), "2026-06-25T11:14:03.125+02:00");
    ::setenv("TZ", "America/St_Johns", 1);
    ::tzset();
    EXPECT_EQ(LocalTimestamp(winter), "2026-12-22T05:44:03.125-03:30");
}

// A crate state as a STATE reply with status byte `byte` leaves it.
CrateState WithStatus(int byte, int address = 0) {
    CrateState state;
    state.address = address;
    state.status = CrateStatusOf(byte);
    return state;
}

Event At(WallClock::time_point when, EventBody body) { return Event{Instant{}, when, std::move(body)}; }

// A journal behind a real panel on the fake line, with the crate's gate `access`.
struct JournaledPanel {
    explicit JournaledPanel(const std::string& record, Access access = Access{})
        : journal(record), panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, access} {
        stream.Add(journal);
    }
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Journal journal;
    Panel panel;
};

// The lines of the kinds named (the word after the stamp).
Lines OfKinds(const Lines& texts, const std::vector<std::string>& kinds) {
    Lines kept;
    for (const std::string& text : texts)
        if (std::find(kinds.begin(), kinds.end(), text.substr(0, text.find(' '))) != kinds.end()) kept.push_back(text);
    return kept;
}

// A session as the operator lives it: start, a command, a trip, channels offline, the end.
TEST_F(JournalTest, ASessionLeavesEachEventWorthAHumansEyeAndNotThePolls) {
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Journal journal(directory + "/record");
    stream.Add(journal);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
    stream.Report(event::ProgramStarted{"0.1.0", "/dev/fake0", directory + "/record", "operator", "lab", "off"});
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.payloads["@00STATE"] = "07";
    rig.payloads["@000READ"] = "R01998 1992 0150 01";
    rig.payloads["@001READ"] = "R11998 1992 0150 01";
    rig.payloads["@002READ"] = "R21998 1992 0150 01";
    panel.Timer1_Timer();
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();
    rig.payloads["@000READ"] = "R00000 0000 0000 40";  // the fuse of channel 1 blew
    panel.Timer1_Timer();
    panel.Timer1_Timer();             // steady: nothing more
    rig.payloads["@00STATE"] = "04";  // channels 2 and 3 gone; READY still lit
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    rig.payloads["@00STATE"] = "07";
    panel.Timer1_Timer();
    stream.Report(event::RemoteCommandRefused{"ch1_vset", "12\n34", "not a voltage"});
    stream.Report(event::BrokerLost{"mqtt://broker", "connection lost: the connection was lost"});
    stream.Report(event::BrokerBack{"mqtt://broker"});
    EXPECT_THROW(panel.Click(Button::Command1, 0), test::ProgramEnded);
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));

    EXPECT_EQ(WithoutStamps(Read(File())),
              (Lines{"start zmk7 0.1.0 on /dev/fake0, record in " + directory +
                         "/record, as operator on lab, remote commands: off",
                     "port /dev/fake0 open", "polling on (Start down)",
                     "lamps crate 0: READY on, SHUTDOWN off, REMOTE off, INTERLOCK off, BYPASS off",
                     "status crate 0 channel 1: On / Man. - (01)", "status crate 0 channel 2: On / Man. - (01)",
                     "status crate 0 channel 3: On / Man. - (01)",
                     "command crate 0 ChannelOn channel 1 \"@000ON  D\" from button",
                     "trip crate 0 channel 1: Off / Man. - Fuse (40)", "offline crate 0 channel 2",
                     "offline crate 0 channel 3", "online crate 0 channel 2", "online crate 0 channel 3",
                     "refused \"ch1_vset\" \"12\\n34\" from remote: not a voltage",
                     "broker mqtt://broker: connection lost: the connection was lost",
                     "broker mqtt://broker: connected again", "end Exit"}));
    EXPECT_EQ(Read(File()).front().substr(0, 30), "2026-12-22T10:14:03.000+01:00 ");
}

// The start line says what the gate takes from a bridge's clients, in the gate's own words.
TEST_F(JournalTest, TheStartLineSaysWhichRemoteCommandsAreTaken) {
    struct Case {
        RemoteAccess access;
        const char* said;
    };
    for (const Case& c :
         {Case{RemoteAccess::None, "off"}, Case{RemoteAccess::OffOnly, "off-only"}, Case{RemoteAccess::All, "all"}}) {
        std::system(("rm -rf " + directory + "/record").c_str());
        {
            Journal journal(directory + "/record");
            journal.Report(
                At(test::FakeToolkit::kWallStart, event::ProgramStarted{"0.1.0", "/dev/ttyUSB0", directory + "/record",
                                                                        "op", "lab", Access(c.access).RemoteWords()}));
            ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
        }
        EXPECT_EQ(WithoutStamps(Read(File())), (Lines{"start zmk7 0.1.0 on /dev/ttyUSB0, record in " + directory +
                                                      "/record, as op on lab, remote commands: " + c.said}));
    }
}

// Snapshots of two crates interleaved, as the line publishes the crate the box names and a watched one:
// each crate's lamps at its first status, then only those that changed, its channels' statuses and
// their going offline and back on change, each line naming its crate (and its names where given). One
// memory for both crates would write changes of the one crate that were the other's.
TEST_F(JournalTest, InterleavedCratesAreWrittenEachOnceAndOnlyOnChange) {
    enum class What { Lamps, Reading, Offline, Box };
    struct Step {
        int address;
        What what;
        int byte = 0;     // the status byte of a STATE reply or of channel 1's READ
        int channel = 0;  // the channel index a READ or an offline channel is of
        Lines lines{};    // what the journal says of it
    };
    const std::vector<Step> steps = {
        {0, What::Lamps, 0x07, 0, {"lamps crate 0: READY on, SHUTDOWN off, REMOTE off, INTERLOCK off, BYPASS off"}},
        {5,
         What::Lamps,
         0xC1,
         0,
         {"lamps crate 5 (cathode): READY on, SHUTDOWN on, REMOTE on, INTERLOCK off, BYPASS off"}},
        {0, What::Lamps, 0x04},  // another channel ready, READY lit as it was
        {5, What::Lamps, 0xC1},
        {0, What::Lamps, 0x44, 0, {"lamps crate 0: SHUTDOWN on"}},
        {5, What::Lamps, 0x81, 0, {"lamps crate 5 (cathode): SHUTDOWN off"}},
        {0, What::Lamps, 0xC0, 0, {"lamps crate 0: READY off, REMOTE on"}},
        {0, What::Lamps, 0x30, 0, {"lamps crate 0: SHUTDOWN off, REMOTE off, INTERLOCK on, BYPASS on"}},
        {0, What::Lamps, 0x38},  // bit 3 lights nothing
        {5, What::Lamps, 0x81},
        {0, What::Reading, 0x01, 0, {"status crate 0 channel 1: On / Man. - (01)"}},
        {5, What::Reading, 0x03, 0, {"status crate 5 (cathode) channel 1 (drift): On / Aut. - (03)"}},
        {0, What::Reading, 0x01},
        {5, What::Reading, 0x03},
        {5, What::Reading, 0x43, 0, {"trip crate 5 (cathode) channel 1 (drift): On / Aut. - Fuse (43)"}},
        {0, What::Reading, 0x01},
        {5, What::Reading, 0x43},
        {5, What::Offline, 0, 1, {"offline crate 5 (cathode) channel 2"}},
        {0, What::Reading, 0x01, 1, {"status crate 0 channel 2 (anode): On / Man. - (01)"}},  // not "online"
        {5, What::Offline, 0, 1},
        {0, What::Offline, 0, 2, {"offline crate 0 channel 3"}},
        {5,
         What::Reading,
         0x02,
         1,
         {"online crate 5 (cathode) channel 2", "status crate 5 (cathode) channel 2: Off / Aut. - (02)"}},
        {5, What::Reading, 0x02, 1},
        // The box names crate 5 now: what was written of either crate stands.
        {5, What::Box, 0, 0, {"address crate 5"}},
        {5, What::Lamps, 0x81},
        {0, What::Lamps, 0x38},
        {0, What::Reading, 0x01, 0},
    };
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    ASSERT_TRUE(names.SetChannel(5, 0, "drift"));
    ASSERT_TRUE(names.SetChannel(0, 1, "anode"));
    Lines expected;
    {
        Journal journal(directory + "/record", {}, &names);
        // Each crate's state as its replies left it.
        std::map<int, CrateState> crates;
        WallClock::time_point when = test::FakeToolkit::kWallStart;
        int box = 0;
        for (const Step& step : steps) {
            when += 250ms;
            CrateState& state = crates[step.address];
            state.address = step.address;
            const bool shown = step.address == box;
            switch (step.what) {
            case What::Box:
                box = step.address;
                journal.Report(At(when, event::AddressChanged{box}));
                break;
            case What::Lamps:
                state.status = CrateStatusOf(step.byte);
                journal.Report(At(when, event::CrateSnapshot{CrateUpdate::Status, -1, state, shown}));
                break;
            case What::Reading:
                state.channels[step.channel] =
                    ChannelState{false, ChannelReading{1.0, 1.0, 1.0, 1.0, ChannelStatusOf(step.byte)}};
                journal.Report(At(when, event::CrateSnapshot{CrateUpdate::Reading, step.channel, state, shown}));
                break;
            case What::Offline:
                state.channels[step.channel] = ChannelState{true, std::nullopt};
                journal.Report(At(when, event::CrateSnapshot{CrateUpdate::Offline, step.channel, state, shown}));
                break;
            }
            expected.insert(expected.end(), step.lines.begin(), step.lines.end());
        }
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    EXPECT_EQ(WithoutStamps(Read(File())), expected);
}

// A watched crate falling silent and answering again, from the line's Silence snapshots: a line each,
// once, naming the crate; what was written of it before stands, so that its return writes only what
// changed while it was silent.
TEST_F(JournalTest, AWatchedCratesSilenceAndReturnAreWrittenOnce) {
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    {
        Journal journal(directory + "/record", {}, &names);
        WallClock::time_point when = test::FakeToolkit::kWallStart;
        CrateState state = WithStatus(0x07, 5);
        const auto report = [&](CrateUpdate update, int channel = -1) {
            when += 250ms;
            journal.Report(At(when, event::CrateSnapshot{update, channel, state, false}));
        };
        report(CrateUpdate::Status);
        state.silent = true;
        report(CrateUpdate::Silence);
        report(CrateUpdate::Silence);  // told again: nothing more
        state.silent = false;
        report(CrateUpdate::Silence);
        report(CrateUpdate::Status);  // the same lamps as before its silence
        state.status = CrateStatusOf(0x87);
        report(CrateUpdate::Status);
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    EXPECT_EQ(WithoutStamps(Read(File())),
              (Lines{"lamps crate 5 (cathode): READY on, SHUTDOWN off, REMOTE off, INTERLOCK off, BYPASS off",
                     "silent crate 5 (cathode): no answer", "answering crate 5 (cathode)",
                     "lamps crate 5 (cathode): REMOTE on"}));
}

// Each change of an alarm is one line naming its crate and channel, its kind, priority and state, who
// acted and why.
TEST_F(JournalTest, EveryChangeOfAnAlarmIsALineWithWhoActedAndWhy) {
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    ASSERT_TRUE(names.SetChannel(5, 0, "drift"));
    Alarm trip;
    trip.key = AlarmKey{AlarmKind::Trip, 5, 0, Fault::Fuse};
    trip.priority = AlarmPriority::High;
    trip.active = true;
    Alarm record;
    record.key = AlarmKey{AlarmKind::Record, std::nullopt, -1, std::nullopt};
    record.active = true;
    record.detail = "write failed:\nNo space left on device";
    {
        Journal journal(directory + "/record", {}, &names);
        WallClock::time_point when = test::FakeToolkit::kWallStart;
        const auto report = [&](const Alarm& alarm, AlarmChange what, std::string user = {}, std::string reason = {}) {
            when += 1s;
            journal.Report(At(when, event::AlarmChanged{alarm, what, AlarmState::Normal, user,
                                                        user.empty() ? "" : "bench", std::move(reason)}));
        };
        report(trip, AlarmChange::Raised);
        trip.acknowledged = true;
        report(trip, AlarmChange::Acknowledged, "ana");
        trip.shelved = true;
        trip.shelved_until = when + 2h;
        report(trip, AlarmChange::Shelved, "ana", "swapping the \"drift\" chamber");
        trip.shelved = false;
        trip.active = false;
        report(trip, AlarmChange::Unshelved, {}, "its time is up");
        report(record, AlarmChange::Raised);
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    const Lines lines = WithoutStamps(Read(File()));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "alarm crate 5 (cathode) channel 1 (drift): trip Fuse, high, raised: now active-unacknowledged");
    EXPECT_EQ(lines[1],
              "alarm crate 5 (cathode) channel 1 (drift): trip Fuse, high, acknowledged by ana@bench: now "
              "active-acknowledged");
    EXPECT_TRUE(
        lines[2].starts_with("alarm crate 5 (cathode) channel 1 (drift): trip Fuse, high, shelved by "
                             "ana@bench until 2026-"))
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with(": \"swapping the \\\"drift\\\" chamber\": now shelved")) << lines[2];
    EXPECT_EQ(lines[3],
              "alarm crate 5 (cathode) channel 1 (drift): trip Fuse, high, unshelved: \"its time is up\": now normal");
    EXPECT_EQ(lines[4],
              "alarm panel: record, low, raised: now active-unacknowledged: write failed: No space left on device");
}

TEST_F(JournalTest, ARampsStartEndAndCancellationAndEachLatchAreLinesButNotItsSteps) {
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    {
        Journal journal(directory + "/record", {}, &names);
        WallClock::time_point when = test::FakeToolkit::kWallStart;
        const auto report = [&](EventBody body) {
            when += 1s;
            journal.Report(At(when, std::move(body)));
        };
        const auto ramp = [](event::RampChange what, int at, std::string why = {}) {
            return event::RampChanged{5, 1, what, 1000, at, 8000, 10.0, 0.0, CommandSource::Button, std::move(why)};
        };
        report(ramp(event::RampChange::Started, 1000));
        report(ramp(event::RampChange::Stepped, 1025));
        Command step;
        step.kind = CommandKind::ChannelVset;
        step.crate = 5;
        step.channel = 1;
        step.tenths = 1025;
        step.source = CommandSource::Ramp;
        report(event::CommandSent{step, "@051SET10257\n"});
        report(ramp(event::RampChange::Retargeted, 1025));
        report(ramp(event::RampChange::Cancelled, 3500, "ALL OFF"));
        report(ramp(event::RampChange::Reached, 8000));
        report(event::TripLatched{5, 1, Fault::OverCurrent, "ramp-down"});
        report(event::TripLatched{5, 2, Fault::Fuse, "none"});
        report(event::TripCleared{5, 1, "ana", "bench"});
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    const Lines lines = WithoutStamps(Read(File()));
    EXPECT_EQ(lines, (Lines{
                         "ramp crate 5 (cathode) channel 2: from 100.0 V to 800.0 V at 10 V/s, from button",
                         "command crate 5 (cathode) ChannelVset channel 2 \"@051SET10257\" from ramp",
                         "ramp crate 5 (cathode) channel 2: at 102.5 V, now to 800.0 V at 10 V/s, from button",
                         "ramp crate 5 (cathode) channel 2: cancelled at 350.0 V on the way to 800.0 V: ALL OFF",
                         "ramp crate 5 (cathode) channel 2: reached 800.0 V",
                         "latch crate 5 (cathode) channel 2: OverCurrent, action ramp-down; kept off until cleared",
                         "latch crate 5 (cathode) channel 3: Fuse set at the first reading, no action taken; kept "
                         "off until cleared",
                         "latch crate 5 (cathode) channel 2: cleared by ana@bench",
                     }));
}

TEST_F(JournalTest, AProceduresStepsAndEndAndARestoreAreLinesButNotWhatItsWaitsSee) {
    {
        Journal journal(directory + "/record", {}, nullptr);
        WallClock::time_point when = test::FakeToolkit::kWallStart;
        const auto report = [&](EventBody body) {
            when += 1s;
            journal.Report(At(when, std::move(body)));
        };
        const auto change = [](event::ProcedureChange what, int step, std::string text = {}) {
            return event::ProcedureChanged{
                "bring-up\nchannel 1", what, step, 6, "ramp crate 0 channel 1 to 300.0 V at 20 V/s", std::move(text)};
        };
        report(change(event::ProcedureChange::Started, -1));
        report(change(event::ProcedureChange::Step, 2));
        report(change(event::ProcedureChange::Seen, 2, "current < 2 A: 1.5 A, holds"));
        report(change(event::ProcedureChange::Log, 5, "at 300 V\nnow"));
        report(change(event::ProcedureChange::Aborted, 5, "ALL OFF from button"));
        report(event::SnapshotRestored{"/tmp/a.json", "ana", "bench", {0, 5}, {}});
        report(event::SnapshotRestored{"/tmp/a.json", "ana", "bench", {0}, {"set crate 0 channel 1: refused", "x"}});
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    const Lines lines = WithoutStamps(Read(File()));
    EXPECT_EQ(lines, (Lines{
                         "procedure \"bring-up channel 1\" begins, 6 steps",
                         "procedure \"bring-up channel 1\" step 3/6: ramp crate 0 channel 1 to 300.0 V at 20 V/s",
                         "procedure \"bring-up channel 1\" log: at 300 V now",
                         "procedure \"bring-up channel 1\" aborted: ALL OFF from button",
                         "restore from \"/tmp/a.json\" by ana@bench, crates 0, 5: every command went out",
                         "restore from \"/tmp/a.json\" by ana@bench, crate 0: 2 failed: set crate 0 channel 1: "
                         "refused; x",
                     }));
}

// The real line watching crate 5 beside crate 0, which the box names, on the fake clock: each crate's
// lamps and statuses once though both are polled all along, crate 5's trip, its silence after three
// failed visits and its answer again, each naming crate 5 and its name.
TEST_F(JournalTest, TheLineWatchingACrateJournalsItsChangesAndItsSilence) {
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    ASSERT_TRUE(names.SetChannel(5, 0, "drift"));
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Journal journal(directory + "/record", {}, &names);
    stream.Add(journal);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
    const auto crate = [&rig](const std::string& lead, const std::optional<std::string>& state,
                              const std::optional<std::string>& channel1) {
        rig.payloads[lead + "STATE"] = state;
        rig.payloads[lead + "0READ"] = channel1;
        rig.payloads[lead + "1READ"] = state ? std::optional<std::string>("R11000 0990 0050 01") : std::nullopt;
        rig.payloads[lead + "2READ"] = state ? std::optional<std::string>("R21000 0990 0050 01") : std::nullopt;
    };
    crate("@00", "07", "R01998 1992 0150 01");
    crate("@05", "A6", "R01998 1992 0150 03");  // channel 3 not ready; REMOTE and BYPASS lit
    panel.Form_Load();
    rig.toolkit.start = 1;
    panel.TheLine().SetWatched({5});
    rig.toolkit.RunTimer([&panel] { panel.Timer1_Timer(); }, kPollInterval);
    const auto run_for = [&rig](Duration span) { rig.toolkit.RunUntil(rig.toolkit.Now() + span); };
    run_for(3s);
    crate("@05", "A6", "R01998 1992 0150 43");  // crate 5's channel 1 tripped
    run_for(3s);
    crate("@05", std::nullopt, std::nullopt);  // crate 5 falls silent
    run_for(5s);
    crate("@05", "A6", "R01998 1992 0150 43");
    run_for(12s);
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));

    Lines of_crate_0, of_crate_5;
    for (const std::string& text : OfKinds(WithoutStamps(Read(File())),
                                           {"lamps", "status", "trip", "offline", "online", "silent", "answering"})) {
        if (text.find(" crate 0") != std::string::npos) of_crate_0.push_back(text);
        if (text.find(" crate 5 (cathode)") != std::string::npos) of_crate_5.push_back(text);
    }
    EXPECT_EQ(of_crate_0,
              (Lines{"lamps crate 0: READY on, SHUTDOWN off, REMOTE off, INTERLOCK off, BYPASS off",
                     "status crate 0 channel 1: On / Man. - (01)", "status crate 0 channel 2: On / Man. - (01)",
                     "status crate 0 channel 3: On / Man. - (01)"}));
    EXPECT_EQ(of_crate_5, (Lines{"lamps crate 5 (cathode): READY on, SHUTDOWN off, REMOTE on, INTERLOCK off, BYPASS on",
                                 "offline crate 5 (cathode) channel 3",
                                 "status crate 5 (cathode) channel 1 (drift): On / Aut. - (03)",
                                 "status crate 5 (cathode) channel 2: On / Man. - (01)",
                                 "trip crate 5 (cathode) channel 1 (drift): On / Aut. - Fuse (43)",
                                 "silent crate 5 (cathode): no answer", "answering crate 5 (cathode)"}));
    EXPECT_TRUE(rig.toolkit.messages.empty()) << "a watched crate's silence brings no box";
}

// The Start toggle and the address box, each change once, from a real panel's ticks.
TEST_F(JournalTest, PollingSwitchedAndTheAddressChangedAreWrittenOncePerChange) {
    JournaledPanel session(directory + "/record");
    auto& [rig, stream, journal, panel] = session;
    panel.Form_Load();
    panel.Timer1_Timer();  // as it was at start: nothing
    rig.toolkit.start = 1;
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    rig.toolkit.address = "12";
    panel.Timer1_Timer();
    rig.toolkit.address = "abc";
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    rig.toolkit.address = "0";
    panel.Timer1_Timer();
    rig.toolkit.start = 0;
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(OfKinds(WithoutStamps(Read(File())), {"polling", "address"}),
              (Lines{"polling on (Start down)", "address crate 12", "address none: the box holds no crate address",
                     "address crate 0", "polling off (Start up)"}));
}

// The port pulled while polling: lost, then open again, and a reason with a line break on one line.
TEST_F(JournalTest, APortLostAndReopenedIsWrittenAndAFailureStaysOnOneLine) {
    JournaledPanel session(directory + "/record");
    auto& [rig, stream, journal, panel] = session;
    panel.Form_Load();
    rig.toolkit.start = 1;
    panel.Timer1_Timer();
    rig.port.open = false;  // the adapter unplugged and back before the next tick
    panel.Timer1_Timer();
    stream.Report(event::PortFailed{"/dev/ttyUSB1", "No such file\nor directory"});
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(OfKinds(WithoutStamps(Read(File())), {"port"}),
              (Lines{"port /dev/fake0 open", "port /dev/fake0 lost its line", "port /dev/fake0 open",
                     "port /dev/ttyUSB1 cannot be opened: No such file or directory"}));
}

// An entry that is no voltage: the refusal names the command, the box's text and the operator's message,
// its line breaks made blanks, on one line; nothing went out, so no command line.
TEST_F(JournalTest, ARefusedEntryIsOneLineWithTheEntrysTextAndNoCommandLine) {
    JournaledPanel session(directory + "/record");
    auto& [rig, stream, journal, panel] = session;
    panel.Form_Load();
    rig.toolkit.SetEntry(Entry::txtVset, 0, "1\n2");
    panel.Click(Button::cmdVset, 0);
    panel.Timer1_Timer();
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    const Lines lines = Read(File());
    for (const std::string& line : lines) EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    std::string message = rig.toolkit.messages[0].text;
    ASSERT_NE(message.find('\n'), std::string::npos) << "the box's text has its line breaks";
    std::replace(message.begin(), message.end(), '\n', ' ');
    EXPECT_EQ(OfKinds(WithoutStamps(lines), {"refused", "command"}),
              (Lines{"refused crate 0 ChannelVset channel 1 from button: no voltage in \"1 2\": " + message}));
}

// The old journal paired a taken command with the next frame on the line: a refused command followed
// by a poll wrote a command line for the STATE frame. A command line is a command that went out.
TEST_F(JournalTest, ACommandRefusedAndThenAPollWritesNoCommandLine) {
    JournaledPanel session(directory + "/record");
    auto& [rig, stream, journal, panel] = session;
    panel.Form_Load();
    rig.toolkit.start = 1;
    rig.toolkit.address = "x";
    panel.Click(Button::cmdOn, 0);
    panel.Timer1_Timer();  // refused: no crate address
    rig.toolkit.address = "0";
    panel.Timer1_Timer();  // polls: @00STATE, then the channels
    panel.Click(Button::cmdOff, 1);
    panel.Timer1_Timer();  // polls, then sends
    panel.Timer1_Timer();
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    const Lines frames = rig.Lines();
    const auto off =
        std::find_if(frames.begin(), frames.end(), [](const std::string& f) { return f.starts_with("@001OFF"); });
    ASSERT_NE(off, frames.end()) << ::testing::PrintToString(frames);
    std::string message(texts::kNoAddress);
    std::replace(message.begin(), message.end(), '\n', ' ');
    EXPECT_EQ(OfKinds(WithoutStamps(Read(File())), {"refused", "command", "broadcast"}),
              (Lines{"refused ChannelOn channel 1 from button: no crate address in \"x\": " + message,
                     "command crate 0 ChannelOff channel 2 \"" + *off + "\" from button"}));
}

// The same from the events alone: a refusal and a frame are no command; the frame a command went out as
// is the one its own event names.
TEST_F(JournalTest, OnlyACommandSentIsACommandLineWithItsOwnFrame) {
    {
        Journal journal(directory + "/record");
        const WallClock::time_point when = test::FakeToolkit::kWallStart;
        const Command on{CommandKind::ChannelOn, 0, 0, {}, {}, CommandSource::Button, Instant{}, {}, {}};
        const Command all_off{CommandKind::AllOff, 0, -1, {}, {}, CommandSource::Shortcut, Instant{}, {}, {}};
        journal.Report(At(when, event::CommandRefused{on, "no crate address in \"\"", Text(texts::kNoAddress), {}}));
        journal.Report(At(when + 10ms, event::FrameSent{"@00STATE1\n", false}));
        journal.Report(At(when + 20ms, event::FrameSent{"*SDOWN*\n", true}));
        journal.Report(At(when + 30ms, event::CommandSent{all_off, "*SDOWN*\n"}));
        journal.Report(At(when + 40ms, event::CommandSent{on, "@000ON  D\n"}));
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    std::string message(texts::kNoAddress);
    std::replace(message.begin(), message.end(), '\n', ' ');
    EXPECT_EQ(WithoutStamps(Read(File())),
              (Lines{"refused ChannelOn channel 1 from button: no crate address in \"\": " + message,
                     "broadcast AllOff \"*SDOWN*\" from shortcut",
                     "command crate 0 ChannelOn channel 1 \"@000ON  D\" from button"}));
}

// Each line about a crate names the crate and the channel it is about, with their names where given: a
// client's command for a crate the box does not name, the operator's while the box names one and while
// it names none, the no-answer dialog; a broadcast and a client's words that never became a command
// name none.
TEST_F(JournalTest, CommandsDialogsAndRefusalsNameTheirCrate) {
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    ASSERT_TRUE(names.SetChannel(5, 0, "drift"));
    const auto command = [](CommandKind kind, int crate, int channel, CommandSource source, std::string control = {},
                            std::string payload = {}) {
        return Command{kind, crate, channel, {}, {}, source, Instant{}, std::move(control), std::move(payload)};
    };
    const Command remote_on = command(CommandKind::ChannelOn, 5, 0, CommandSource::Remote, "ch1_on", "1");
    const Command remote_off = command(CommandKind::ChannelOff, 5, 1, CommandSource::Remote);
    const Command restore = command(CommandKind::RestoreAll, 0, -1, CommandSource::Remote, "restore", "1");
    const Command local = command(CommandKind::SendLocal, 0, -1, CommandSource::Button);
    std::string no_address(texts::kNoAddress);
    {
        Journal journal(directory + "/record", {}, &names);
        WallClock::time_point when = test::FakeToolkit::kWallStart;
        const auto report = [&](EventBody body) {
            when += 10ms;
            journal.Report(At(when, std::move(body)));
        };
        report(event::CommandSent{remote_on, "@050ON  I\n"});
        report(event::CommandSent{remote_off, "@051OFF X\n"});
        report(event::CommandRefused{remote_on, "only ALL OFF and OFF are taken", {}, {}});
        report(event::CommandRefused{restore, "only ALL OFF and OFF are taken", {}, {}});
        report(event::RemoteCommandRefused{"ch9_on", "1", "no such control"});
        report(event::CommandSent{local, "@00LOCAL1\n"});
        report(event::NoAnswer{"@05STATE6\n", MessageChoice::Retry, when, 5});
        report(event::AddressChanged{std::nullopt});
        report(event::CommandRefused{local, "cancelled by ALL OFF", {}, {}});
        report(event::CommandRefused{remote_off, "cancelled: the port is not open", {}, {}});
        report(event::AddressChanged{12});
        report(event::CommandRefused{
            command(CommandKind::SendLocal, 12, -1, CommandSource::Shortcut), "no such thing", {}, {}});
        report(event::CommandRefused{local, "no crate address in \"\"", Text(texts::kNoAddress), {}});
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    std::replace(no_address.begin(), no_address.end(), '\n', ' ');
    EXPECT_EQ(OfKinds(WithoutStamps(Read(File())), {"command", "refused", "dialog"}),
              (Lines{"command crate 5 (cathode) ChannelOn channel 1 (drift) \"@050ON  I\" from remote",
                     "command crate 5 (cathode) ChannelOff channel 2 \"@051OFF X\" from remote",
                     "refused crate 5 (cathode) \"ch1_on\" \"1\" from remote: only ALL OFF and OFF are taken",
                     "refused \"restore\" \"1\" from remote: only ALL OFF and OFF are taken",
                     "refused \"ch9_on\" \"1\" from remote: no such control",
                     "command crate 0 SendLocal \"@00LOCAL1\" from button",
                     "dialog crate 5 (cathode): no answer to \"@05STATE6\": Retry",
                     "refused SendLocal from button: cancelled by ALL OFF",
                     "refused crate 5 (cathode) ChannelOff channel 2 from remote: cancelled: the port is not open",
                     "refused crate 12 SendLocal from shortcut: no such thing",
                     "refused SendLocal from button: no crate address in \"\": " + no_address}));
}

TEST_F(JournalTest, AFileReopenedWithAPartialLastLineIsCutBackAndSaysSo) {
    ::mkdir((directory + "/record").c_str(), 0700);
    {
        std::ofstream file(File());
        file << "2026-12-22T10:00:00.000+01:00 start zmk7\n2026-12-22T10:00:01.000+01:00 comm";
    }
    {
        Journal journal(directory + "/record");
        CrateRig rig;
        Event end{rig.toolkit.Now(), test::FakeToolkit::kWallStart, event::ProgramEnded{"Exit"}};
        journal.Report(end);
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    const Lines lines = Read(File());
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "2026-12-22T10:00:00.000+01:00 start zmk7");
    EXPECT_NE(lines[1].find(" journal " + File() + " ended in a partial line: 34 bytes cut away"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "2026-12-22T10:14:03.000+01:00 end Exit");
}

// A disk that fails is said once, not once a line, and its return once with the lines lost; polling is
// never held up.
TEST_F(JournalTest, AFailingDiskIsToldOnceAndItsRecoveryOnce) {
    const std::string record = directory + "/record";
    ::mkdir(record.c_str(), 0700);
    ASSERT_EQ(::symlink("/dev/full", File().c_str()), 0);
    Lines told;
    std::mutex told_mutex;
    {
        Journal journal(record, [&](Trouble, const std::string& what) {
            std::lock_guard lock(told_mutex);
            told.push_back(what);
        });
        CrateRig rig;
        for (int i = 0; i < 5; ++i) {
            CrateState state = WithStatus(0x07);
            state.channels[i % 3] = ChannelState{true, std::nullopt};
            journal.Report({rig.toolkit.Now(), test::FakeToolkit::kWallStart,
                            event::CrateSnapshot{CrateUpdate::Offline, i % 3, state}});
            state.channels[i % 3] = ChannelState{false, ChannelReading{1.0, 1.0, 1.0, 1.0, ChannelStatusOf(1)}};
            journal.Report({rig.toolkit.Now(), test::FakeToolkit::kWallStart,
                            event::CrateSnapshot{CrateUpdate::Reading, i % 3, state}});
        }
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
        ::unlink(File().c_str());
        journal.Report({rig.toolkit.Now(), test::FakeToolkit::kWallStart, event::ProgramEnded{"Exit"}});
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("cannot write in " + record + ": No space left on device"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("works again"), std::string::npos) << told[1];
    // Five offline and five online lines, three of a status: thirteen lost, all of the one moment.
    EXPECT_EQ(WithoutStamps(Read(File())),
              (Lines{"end Exit", "record 13 journal lines lost from 10:14:03 to 10:14:03"}));
}

// A writer that cannot keep up (here: its file a pipe nobody reads yet) drops lines and counts them;
// the caller never waits.
TEST_F(JournalTest, AFullQueueDropsCountsAndSaysSoLater) {
    ::mkdir(directory.c_str(), 0700);
    const std::string pipe = directory + "/lines-x.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    RecordFile::Options options;
    options.directory = directory;
    options.prefix = "lines-";
    options.suffix = ".txt";
    options.capacity = 2;
    options.dropped = [](std::uint64_t dropped) { return RecordLine{"", "dropped " + std::to_string(dropped), false}; };
    RecordFile file(std::move(options));
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) file.Add({"x", "line " + std::to_string(i), false});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_GE(file.Dropped(), 3u);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(file.Flush(std::chrono::steady_clock::now() + 5s));
    file.Add({"x", "after", false});
    ASSERT_TRUE(file.Flush(std::chrono::steady_clock::now() + 5s));
    std::string got(4096, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_NE(got.find("line 0\n"), std::string::npos) << got;
    EXPECT_NE(got.find("dropped "), std::string::npos) << got;
    EXPECT_NE(got.find("after\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace zmk7

namespace zmk7 {
namespace {

// A client sending refused commands without end, as the bridge and the line report them: a line for the
// first of each control and reason, then once a minute how many more there were, until the end; every
// refusal is in a line or a count.
TEST_F(JournalTest, RemoteRefusalsAreFoldedOnceAMinutePerControlAndReason) {
    const WallClock::time_point start = test::FakeToolkit::kWallStart;
    const auto at = [&](int millis) { return start + std::chrono::milliseconds(millis); };
    {
        Journal journal(directory + "/record");
        Command cancelled{CommandKind::ChannelOn, 0, 0, {}, {}, CommandSource::Remote, Instant{}, "ch1_on", "1"};
        Command cancelled_elsewhere = cancelled;
        cancelled_elsewhere.crate = 5;
        for (int i = 0; i < 1500; ++i) {
            journal.Report(At(at(100 * i), event::RemoteCommandRefused{"ch1_on", "x", "takes 1 or 0"}));
            if (i == 15 || i == 700)
                journal.Report(At(at(100 * i + 50), event::RemoteCommandRefused{"all_off", "0", "takes 1"}));
            if (i == 20 || i == 30)
                journal.Report(At(at(100 * i + 50), event::CommandRefused{cancelled, "cancelled", {}, {}}));
            if (i == 25)
                journal.Report(At(at(100 * i + 50), event::CommandRefused{cancelled_elsewhere, "cancelled", {}, {}}));
        }
        journal.Report(At(at(150000), event::ProgramEnded{"Exit"}));
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    EXPECT_EQ(
        WithoutStamps(Read(File())),
        (Lines{"refused \"ch1_on\" \"x\" from remote: takes 1 or 0", "refused \"all_off\" \"0\" from remote: takes 1",
               "refused crate 0 \"ch1_on\" \"1\" from remote: cancelled",
               "refused crate 5 \"ch1_on\" \"1\" from remote: cancelled",
               "refused \"ch1_on\" from remote: takes 1 or 0: 599 more since " + LocalTimestamp(at(0)),
               "refused crate 0 \"ch1_on\" from remote: cancelled: 1 more since " + LocalTimestamp(at(2050)),
               "refused \"all_off\" \"0\" from remote: takes 1",
               "refused \"ch1_on\" from remote: takes 1 or 0: 600 more since " + LocalTimestamp(at(60000)),
               "refused \"ch1_on\" from remote: takes 1 or 0: 300 more since " + LocalTimestamp(at(120000)),
               "end Exit"}));
}

// The wall clock set back an hour: the minute that began "later" is over, not an hour away.
TEST_F(JournalTest, FoldedRefusalsAreToldWhenTheWallClockIsSetBack) {
    const WallClock::time_point start = test::FakeToolkit::kWallStart + 1h;
    const event::RemoteCommandRefused refused{"ch1_on", "x", "takes 1 or 0"};
    {
        Journal journal(directory + "/record");
        journal.Report(At(start, refused));
        journal.Report(At(start + 1s, refused));
        journal.Report(At(start - 1h, event::PollingSwitched{true}));
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
        EXPECT_EQ(WithoutStamps(Read(File())),
                  (Lines{"refused \"ch1_on\" \"x\" from remote: takes 1 or 0",
                         "refused \"ch1_on\" from remote: takes 1 or 0: 1 more since " + LocalTimestamp(start),
                         "polling on (Start down)"}));
    }
}

// Made-up control names, each a kind of its own: a few kinds get their lines, the rest one count.
TEST_F(JournalTest, ManyKindsOfRemoteRefusalsAtOnceAreOneCount) {
    const WallClock::time_point start = test::FakeToolkit::kWallStart;
    Lines expected;
    {
        Journal journal(directory + "/record");
        for (int i = 0; i < 200; ++i) {
            const std::string name = "made_up_" + std::to_string(i);
            journal.Report(
                At(start + std::chrono::milliseconds(i), event::RemoteCommandRefused{name, "1", "no such control"}));
            if (expected.size() < 16) expected.push_back("refused \"" + name + "\" \"1\" from remote: no such control");
        }
        journal.Report(At(start + 1s, event::ProgramEnded{"Exit"}));
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    expected.push_back("refused 184 more remote commands of other kinds since " +
                       LocalTimestamp(start + std::chrono::milliseconds(16)));
    expected.push_back("end Exit");
    EXPECT_EQ(WithoutStamps(Read(File())), expected);
}

// Whether `text` is well-formed UTF-8, by the standard's table of well-formed byte sequences.
bool IsUtf8(const std::string& text) {
    const auto at = [&text](std::size_t k) -> unsigned { return k < text.size() ? std::uint8_t(text[k]) : 0U; };
    const auto tail = [&at](std::size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        if (length == 0 || at(i + 1) < low || at(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!tail(i + k)) return false;
        i += length;
    }
    return true;
}

// A client's bytes that are not UTF-8 are written as \xHH, so that one hostile payload cannot make the
// file binary to grep; well-formed UTF-8, Czech words included, stays as it came.
TEST_F(JournalTest, WhatComesFromOutsideIsWrittenAsValidUtf8) {
    struct Case {
        std::string payload;
        std::string written;
    };
    const Case cases[] = {
        {"\x80", R"(\x80)"},
        {"\xFF\xFE", R"(\xFF\xFE)"},
        {"a\xC3", R"(a\xC3)"},                                 // a sequence cut short by the payload's end
        {"\xC3(", R"(\xC3()"},                                 // ... and by a byte that continues nothing
        {"\xC0\xAF", R"(\xC0\xAF)"},                           // an overlong '/'
        {"\xE0\x80\xAF", R"(\xE0\x80\xAF)"},                   // an overlong '/' in three bytes
        {"\xED\xA0\x80", R"(\xED\xA0\x80)"},                   // a surrogate
        {"\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},           // beyond U+10FFFF
        {"zapni \xC4\x8D\xC3\xAD", "zapni \xC4\x8D\xC3\xAD"},  // "zapni čí"
        {"\xF0\x9F\x94\xA5\x80", "\xF0\x9F\x94\xA5\\x80"},     // a 4-byte character and a stray byte
        {"\"\\\n\x01", R"(\"\\\n\x01)"},
    };
    const WallClock::time_point when = test::FakeToolkit::kWallStart;
    {
        Journal journal(directory + "/record");
        // Each for a reason of its own, so that none is folded into a count of the same kind.
        auto at = when;
        int reason = 0;
        for (const Case& c : cases) {
            journal.Report(At(at, event::RemoteCommandRefused{"ch1_on", c.payload, "?" + std::to_string(reason++)}));
            at += 200ms;
        }
        // Unquoted words from outside: a device's name, a system's reason, a broker's address.
        journal.Report(At(when + 5s, event::PortFailed{"/dev/tty\xB5SB0",
                                                       "busy: held by \xE9"
                                                       "ditor"}));
        journal.Report(At(when + 5s, event::BrokerLost{"mqtt://h\xF6st:1883", "refused \xC3"}));
        journal.Report(At(when + 5s, event::ProgramStarted{"1", "/dev/\xFF", "/tmp/r\xE9", "u\x80", "h\x81", "off"}));
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    }
    const Lines lines = Read(File());
    for (const std::string& line : lines) EXPECT_TRUE(IsUtf8(line)) << line;
    Lines expected;
    int reason = 0;
    for (const Case& c : cases)
        expected.push_back("refused \"ch1_on\" \"" + c.written + "\" from remote: ?" + std::to_string(reason++));
    expected.push_back(R"(port /dev/tty\xB5SB0 cannot be opened: busy: held by \xE9ditor)");
    expected.push_back(R"(broker mqtt://h\xF6st:1883: refused \xC3)");
    expected.push_back(R"(start zmk7 1 on /dev/\xFF, record in /tmp/r\xE9, as u\x80 on h\x81, remote commands: off)");
    EXPECT_EQ(WithoutStamps(lines), expected);
}

// Two writers failing on the same disk are one fault to the operator, and its end is said once.
TEST(RecordFaults, AreToldOnceWhateverTheWritersAndTheirEndOnceAllWorkAgain) {
    std::vector<std::pair<std::string, Trouble>> told;
    RecordFaults faults([&](const std::string& what, Trouble kind) { told.emplace_back(what, kind); });
    const TroubleTeller journal = faults.Writer();
    const TroubleTeller readings = faults.Writer();
    journal(Trouble::Failing, "journal fails");
    readings(Trouble::Failing, "readings fail");
    journal(Trouble::Failing, "journal fails again");
    journal(Trouble::WorksAgain, "journal works");
    readings(Trouble::Notice, "another header");
    readings(Trouble::WorksAgain, "readings work");
    readings(Trouble::WorksAgain, "readings work twice");
    readings(Trouble::Failing, "readings fail later");
    EXPECT_EQ(told, (std::vector<std::pair<std::string, Trouble>>{{"journal fails", Trouble::Failing},
                                                                  {"another header", Trouble::Notice},
                                                                  {"readings work", Trouble::WorksAgain},
                                                                  {"readings fail later", Trouble::Failing}}));
}

}  // namespace
}  // namespace zmk7
