// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm command, run for real: a script of the test's own appends what it was given to a file while
// the real alarms raise and return. Its variables; one run at a time per alarm, the latest change kept
// and run after; shelved alarms left out; a failure told once and counted; the time limit's kill.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alarm_rig.hpp"
#include "qt/alarm_command.hpp"
#include "qt/c_locale.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;
using Record = std::map<std::string, std::string>;

// Bounded: a slow machine waits longer, a broken runner fails instead of hanging.
constexpr int kWaitMs = 30000;

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "zmk7-test";
    static char* argv[] = {name, nullptr};
    // The fake clock's wall time in a zone of fixed offset in December: local times read back exactly.
    static const bool zoned = (::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1), ::tzset(), true);
    static auto* app = new QCoreApplication(argc, argv);
    static const bool c_formats = (KeepFormatsInTheCLocale(), true);
    (void)zoned;
    (void)c_formats;
    return *app;
}

class AlarmCommandTest : public ::testing::Test {
protected:
    AlarmCommandTest() {
        Application();
        names.SetCrate(5, "cathode");
        names.SetChannel(5, 1, "drift 2");
    }

    // The command: a shell script whose body follows the line that starts it.
    QString Script(const std::string& body) {
        const QString path = directory.filePath(QStringLiteral("alarm.sh"));
        std::ofstream(path.toStdString()) << "#!/bin/sh\n" << body;
        ::chmod(path.toLocal8Bit().constData(), 0755);
        return path;
    }
    // A script that appends every variable it was given, and what it got as arguments and input, in one
    // write, so that runs beside each other keep their lines whole; and a line as it begins and ends.
    QString Recorder(const std::string& then = {}) {
        const std::string log = " >> '" + Log() + "'\n";
        return Script(
            "if read line; then input=open; else input=closed; fi\n"
            "printf 'begin %s %s\\n' \"$ZMK7_ALARM_KIND\" \"$ZMK7_ALARM_CHANGE\"" +
            log +
            "printf 'record\\tSTATE=%s\\tCHANGE=%s\\tCRATE=%s\\tCHANNEL=%s\\tKIND=%s\\tPRIORITY=%s\\tTEXT=%s"
            "\\tTIME=%s\\targuments=%s\\tinput=%s\\n' \"$ZMK7_ALARM_STATE\" \"$ZMK7_ALARM_CHANGE\" "
            "\"$ZMK7_ALARM_CRATE\" \"$ZMK7_ALARM_CHANNEL\" \"$ZMK7_ALARM_KIND\" \"$ZMK7_ALARM_PRIORITY\" "
            "\"$ZMK7_ALARM_TEXT\" \"$ZMK7_ALARM_TIME\" $# $input" +
            log + then + "printf 'end %s %s\\n' \"$ZMK7_ALARM_KIND\" \"$ZMK7_ALARM_CHANGE\"" + log);
    }
    std::string Log() const { return directory.filePath(QStringLiteral("log")).toStdString(); }
    // The variables of each run, in the order the runs wrote them.
    std::vector<Record> Records() const {
        std::vector<Record> records;
        std::ifstream in(Log());
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("record\t")) continue;
            Record& record = records.emplace_back();
            std::istringstream fields(line.substr(7));
            for (std::string field; std::getline(fields, field, '\t');) {
                const auto equals = field.find('=');
                record[field.substr(0, equals)] = field.substr(equals + 1);
            }
        }
        return records;
    }
    // "begin KIND CHANGE" and "end KIND CHANGE" as each run began and ended.
    std::vector<std::string> Marks() const {
        std::vector<std::string> marks;
        std::ifstream in(Log());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("begin ") || line.starts_with("end ")) marks.push_back(line);
        return marks;
    }

    AlarmCommand& Command(QString program, std::chrono::milliseconds limit = kAlarmCommandLimit) {
        command = std::make_unique<AlarmCommand>(AlarmCommandSettings{
            std::move(program), &names, limit, [this](const std::string& what) { told.push_back(what); }});
        rig.Listen(*command);
        return *command;
    }
    // Every command ended, and `records` of them written.
    void WaitForRecords(std::size_t records) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return command->Running() == 0 && Records().size() >= records; }, kWaitMs))
            << Records().size() << " records, " << command->Running() << " running";
        EXPECT_EQ(Records().size(), records);
    }

    QTemporaryDir directory;
    CrateNames names;
    AlarmRig rig;
    std::unique_ptr<AlarmCommand> command;
    std::vector<std::string> told;
};

TEST_F(AlarmCommandTest, ATripRaisedAndReturnedRunsItTwiceWithTheAlarmInItsVariables) {
    Command(Recorder());
    rig.Reading(5, 1, {Fault::Fuse});
    WaitForRecords(1);
    rig.clock.AdvanceTo(rig.clock.Now() + 90s);
    rig.Reading(5, 1, {});
    WaitForRecords(2);
    const std::vector<Record> records = Records();
    EXPECT_EQ(records[0], (Record{{"STATE", "active-unacknowledged"},
                                  {"CHANGE", "raised"},
                                  {"CRATE", "5"},
                                  {"CHANNEL", "2"},
                                  {"KIND", "trip"},
                                  {"PRIORITY", "high"},
                                  {"TEXT", "Trip: Fuse \u2014 crate 5 (cathode) channel 2 (drift 2)"},
                                  {"TIME", "2026-12-22T10:14:03+01:00"},
                                  {"arguments", "0"},
                                  {"input", "closed"}}));
    // A high alarm latches: returned, it waits for its acknowledgement.
    EXPECT_EQ(records[1].at("STATE"), "returned-unacknowledged");
    EXPECT_EQ(records[1].at("CHANGE"), "returned");
    EXPECT_EQ(records[1].at("TIME"), "2026-12-22T10:15:33+01:00");
    EXPECT_EQ(Marks(), (std::vector<std::string>{"begin trip raised", "end trip raised", "begin trip returned",
                                                 "end trip returned"}));
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(command->Failures(), 0);
}

struct VariablesCase {
    const char* name;
    std::function<void(AlarmRig&)> raise;
    Record expected;  // of the variables, those that differ between the kinds
};
void PrintTo(const VariablesCase& c, std::ostream* os) { *os << c.name; }

class AlarmCommandVariables : public AlarmCommandTest, public ::testing::WithParamInterface<VariablesCase> {};

TEST_P(AlarmCommandVariables, NameTheAlarmsCrateChannelAndKind) {
    Command(Recorder());
    GetParam().raise(rig);
    WaitForRecords(1);
    const Record record = Records().front();
    for (const auto& [name, value] : GetParam().expected) EXPECT_EQ(record.at(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AlarmCommandVariables,
    ::testing::Values(VariablesCase{"CrateWide",
                                    [](AlarmRig& rig) { rig.Status(0, true); },
                                    {{"CRATE", "0"},
                                     {"CHANNEL", ""},
                                     {"KIND", "bypass"},
                                     {"PRIORITY", "medium"},
                                     {"TEXT", "Interlock bypassed \u2014 crate 0"}}},
                      VariablesCase{"ThePanelsOwn",
                                    [](AlarmRig& rig) { rig.alarms.TellFault(AlarmKind::Record, true, "disk full"); },
                                    {{"CRATE", ""},
                                     {"CHANNEL", ""},
                                     {"KIND", "record"},
                                     {"PRIORITY", "low"},
                                     {"TEXT", "Record fault \u2014 disk full"}}},
                      VariablesCase{
                          "AnotherFault",
                          [](AlarmRig& rig) { rig.Reading(7, 2, {Fault::PfcFail}); },
                          {{"CRATE", "7"}, {"CHANNEL", "3"}, {"TEXT", "Trip: PFC-fail \u2014 crate 7 channel 3"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// The time's offset is always written as +hh:mm or -hh:mm, UTC too, as the journal writes it.
TEST_F(AlarmCommandTest, TheTimeCarriesItsOffsetInEveryZone) {
    struct Zone {
        const char* tz;
        const char* time;
    };
    event::AlarmChanged changed;
    changed.alarm.key = AlarmRig::Trip(0, 0, Fault::Fuse);
    const WallClock::time_point when = FakeToolkit::kWallStart;
    for (const Zone zone : {Zone{"UTC0", "2026-12-22T09:14:03+00:00"}, Zone{"EST5", "2026-12-22T04:14:03-05:00"},
                            Zone{"IST-5:30", "2026-12-22T14:44:03+05:30"}}) {
        ::setenv("TZ", zone.tz, 1);
        ::tzset();
        EXPECT_EQ(AlarmVariables(changed, when, names).value(QStringLiteral("ZMK7_ALARM_TIME")).toStdString(),
                  zone.time)
            << zone.tz;
    }
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
}

TEST_F(AlarmCommandTest, AChangeWhileItsAlarmsCommandRunsIsRunAfterItAndAnotherAlarmsAlongside) {
    Command(Recorder("sleep 1\n"));
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Status(0, true);    // another alarm: its command runs beside
    rig.Reading(0, 0, {});  // the trip's return waits for the trip's command
    WaitForRecords(3);
    const std::vector<std::string> marks = Marks();
    std::vector<std::string> trips;
    for (const std::string& mark : marks)
        if (mark.find(" trip ") != std::string::npos) trips.push_back(mark);
    EXPECT_EQ(trips, (std::vector<std::string>{"begin trip raised", "end trip raised", "begin trip returned",
                                               "end trip returned"}));
    const auto at = [&marks](const std::string& mark) { return std::find(marks.begin(), marks.end(), mark); };
    EXPECT_LT(at("begin bypass raised"), at("end trip raised")) << "the bypass waited for the trip's command";
}

TEST_F(AlarmCommandTest, OfThreeQuickChangesTheMiddleIsReplacedByTheLatest) {
    Command(Recorder("sleep 1\n"));
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(0, 0, {});
    rig.Reading(0, 0, {Fault::Fuse});
    WaitForRecords(2);
    const std::vector<Record> records = Records();
    EXPECT_EQ(records[0].at("CHANGE"), "raised");
    EXPECT_EQ(records[1].at("CHANGE"), "raised");
    EXPECT_EQ(records[1].at("STATE"), "active-unacknowledged");
}

TEST_F(AlarmCommandTest, AShelvedAlarmsChangesAreNotRun) {
    Command(Recorder());
    rig.Reading(0, 0, {Fault::Fuse});
    WaitForRecords(1);
    ASSERT_TRUE(rig.alarms.Shelve(AlarmRig::Trip(0, 0, Fault::Fuse), 1h, "fuse on order"));
    rig.Reading(0, 0, {});
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(0, 1, {Fault::OverCurrent});  // not shelved
    WaitForRecords(2);
    EXPECT_EQ(Records()[1].at("TEXT"), "Trip: OverCurrent \u2014 crate 0 channel 2");
}

// The lab's beacon goes dark though the alarm returned while shelved: its return is run once unshelved.
TEST_F(AlarmCommandTest, AReturnWhileShelvedIsRunOnceItIsUnshelved) {
    Command(Recorder());
    rig.Reading(0, 0, {Fault::Fuse});
    WaitForRecords(1);
    ASSERT_TRUE(rig.alarms.Shelve(AlarmRig::Trip(0, 0, Fault::Fuse), 1h, "fuse on order"));
    rig.Reading(0, 0, {});
    QTest::qWait(200);
    EXPECT_EQ(Records().size(), 1u) << "a shelved alarm's return was run";
    ASSERT_TRUE(rig.alarms.Unshelve(AlarmRig::Trip(0, 0, Fault::Fuse)));
    WaitForRecords(2);
    EXPECT_EQ(Records()[1].at("CHANGE"), "returned");
    EXPECT_EQ(Records()[1].at("STATE"), "returned-unacknowledged");  // a high alarm nobody acknowledged
}

struct FailureCase {
    const char* name;
    std::string body;  // of the script; empty: no program there
    std::string said;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AlarmCommandFailure : public AlarmCommandTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AlarmCommandFailure, IsToldOnceThenCounted) {
    const FailureCase& c = GetParam();
    Command(c.body.empty() ? directory.filePath(QStringLiteral("gone")) : Script(c.body));
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(0, 1, {Fault::Fuse});
    rig.Reading(0, 0, {});  // after the first run's failure, still run
    ASSERT_TRUE(QTest::qWaitFor([&] { return command->Failures() == 3 && command->Running() == 0; }, kWaitMs))
        << command->Failures() << " failures, " << command->Running() << " running";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(c.said), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("alarm command"), std::string::npos) << told[0];
}

INSTANTIATE_TEST_SUITE_P(Ways, AlarmCommandFailure,
                         ::testing::Values(FailureCase{"NotThere", "", "could not be started"},
                                           FailureCase{"StatusNotZero", "exit 3\n", "ended with status 3"},
                                           FailureCase{"Killed", "kill -9 $$\n", "ended by a signal"}),
                         [](const auto& row) { return std::string(row.param.name); });

bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A child left to a reaper that does not reap is dead all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

TEST_F(AlarmCommandTest, OneRunningPastItsLimitIsKilledWithWhatItStartedAndTheNextChangeStillRuns) {
    const std::string pids = directory.filePath(QStringLiteral("pids")).toStdString();
    Command(Recorder("sleep 60 & echo $! >> '" + pids + "'\nwait\n"), 300ms);
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(0, 0, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return command->Failures() == 2 && command->Running() == 0; }, kWaitMs))
        << command->Failures() << " failures, " << command->Running() << " running";
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].at("CHANGE"), "returned");
    EXPECT_EQ(Marks(), (std::vector<std::string>{"begin trip raised", "begin trip returned"}))
        << "the script ran to its end";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("did not end within 0.3 s"), std::string::npos) << told[0];
    std::ifstream in(pids);
    int started = 0;
    for (pid_t pid = 0; in >> pid; ++started)
        EXPECT_TRUE(QTest::qWaitFor([pid] { return Gone(pid); }, kWaitMs)) << "the script's sleep " << pid << " lives";
    EXPECT_EQ(started, 2);
}

}  // namespace
}  // namespace zmk7::test
