// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7 --compare FILE as a process: the table on standard output with status 0 beside a running panel's
// record, a clear line and status 1 when the panel is not running, has no readings, or the file is no snapshot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "snapshot/snapshot.hpp"

namespace zmk7::snapshot {
namespace {

using ::testing::HasSubstr;

// What one run of the program left behind. A normal exit gives a status from 0 to 255, so the
// initial -1 can't be mistaken for a code the program returned.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Builds a directory tree for one test: readings under record, the panel's commanded settings
// under state/zmk7, an empty config and a snapshot in snap.json. The process id in its name keeps
// test processes running side by side apart. Tests within one process share the name, so each has
// to begin and end with the tree removed.
class CompareProgram : public ::testing::Test {
protected:
    CompareProgram() {
        dir_ = std::filesystem::temp_directory_path() / ("zmk7-compare-" + std::to_string(::getpid()));
        // Files left under the same process id by an earlier run would otherwise count as this
        // test's readings.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "record");
        std::filesystem::create_directories(dir_ / "state/zmk7");
        std::filesystem::create_directories(dir_ / "config");
        Snapshot stored;
        stored.time = "2026-12-25T10:00:00+01:00";
        StoredChannel channel;
        channel.number = 1;
        // Voltages are stored in tenths of a volt: 3000 appears in the table as 300.0 V, and the
        // window 1950 to 2450 as 195.0 .. 245.0 V.
        channel.vset = 3000;
        channel.on = true;
        channel.limits = Window{1950, 2450};
        stored.crates.push_back(StoredCrate{5, Window{1955, 2005}, true, {channel}});
        // An empty string means the snapshot was saved. A failure here is recorded, but the test
        // body still runs.
        EXPECT_EQ(SaveSnapshot(stored, File("snap.json")), "");
        // What the running panel last commanded: its sense limits moved since the snapshot.
        std::ofstream(dir_ / "state/zmk7/commanded.json")
            << R"({"format":"zmk7-commanded","version":1,"crates":[{"address":5,"tolerance":{"low":1955,"high":2005},)"
               R"("remote":true,"sense_limits":[{"low":1950,"high":2400},null,null]}]})";
    }
    ~CompareProgram() override { std::filesystem::remove_all(dir_); }

    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    // Writes a readings file with the header and one row for crate 5, channel 1. The caller picks
    // the time in the row and so decides whether the panel looks alive or long stopped.
    void WriteReadings(WallClock::time_point at) {
        const std::string stamp = IsoLocalTime(at);
        // The first ten characters of the local time are the date, as in readings-2026-12-25.csv.
        // The name follows the present day even when the row is stamped a few minutes back or some
        // seconds ahead.
        std::ofstream out(dir_ / "record" / ("readings-" + IsoLocalTime(WallClock::now()).substr(0, 10) + ".csv"));
        out << "time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,remote,interlock,"
               "bypass,crate_name,channel_name\n"
            << stamp << ",5,1,299.9,299.5,0.07,21,0x03,On / Aut. -,1,0,1,0,0,,\n";
    }

    // Runs the program through the shell and waits for it. Because env -i empties the environment,
    // the program sees just the variables listed here and can't pick up the developer's own
    // settings or state. The paths stand between single quotes, so none of them may contain one.
    Ran Run(const std::string& snapshot_file) {
        // The program reads the local time as this test does.
        const char* zone = std::getenv("TZ");
        const std::string tz = zone != nullptr ? std::string(" TZ='") + zone + "'" : std::string();
        const std::string command = "env -i PATH=/usr/bin:/bin" + tz + " QT_QPA_PLATFORM=offscreen HOME='" +
                                    dir_.string() + "' XDG_STATE_HOME='" + File("state") + "' XDG_CONFIG_HOME='" +
                                    File("config") + "' '" ZMK7_PROGRAM "' --compare '" + snapshot_file +
                                    "' --record-dir '" + File("record") + "' >'" + File("out") + "' 2>'" + File("err") +
                                    "' </dev/null";
        // The call returns after the program has ended, so both output files are complete when
        // they are read below.
        const int status = std::system(command.c_str());
        Ran ran;
        // The value from system is a wait status, not an exit code, and has to be unpacked. If the
        // shell itself did not exit normally, the result is -1.
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto read = [](const std::string& path) {
            std::ifstream in(path);
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        };
        ran.out = read(File("out"));
        ran.err = read(File("err"));
        return ran;
    }

    std::filesystem::path dir_;
};

TEST_F(CompareProgram, PrintsTheTableBesideARunningPanel) {
    // Stamped a little ahead, so that a slow start of the program still finds the row fresh.
    WriteReadings(WallClock::now() + std::chrono::seconds(8));
    const Ran ran = Run(File("snap.json"));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_THAT(ran.out, HasSubstr("quantity"));
    // Only blanks may stand between the line break and the 5, so this also proves the row is not
    // starred, although 300.0 V and 299.9 V differ slightly.
    EXPECT_THAT(ran.out, ::testing::ContainsRegex("\n +5 +1 +Vset / Vout +300.0 V +299.9 V\n"));
    // The star marks a difference: the snapshot holds an upper sense limit of 2450, the commanded
    // file 2400.
    EXPECT_THAT(ran.out, ::testing::ContainsRegex("\n\\* +5 +1 +sense limits +195.0 .. 245.0 V +195.0 .. 240.0 V\n"));
    EXPECT_THAT(ran.out, ::testing::ContainsRegex("\n +5 +- +remote/local +remote +remote\n"));
}

TEST_F(CompareProgram, APanelNotRunningOrWithoutReadingsIsSaidWithStatus1) {
    const std::string record = File("record");
    // No readings file exists yet, which gives the first of the two messages; the second run finds
    // a row, but one five minutes old.
    Ran ran = Run(File("snap.json"));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "zmk7: no running panel's record in " + record + ": no readings\n");
    EXPECT_EQ(ran.out, "");
    // Kept in a variable because the message has to repeat exactly the time written to the row.
    const WallClock::time_point old = WallClock::now() - std::chrono::minutes(5);
    WriteReadings(old);
    ran = Run(File("snap.json"));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "zmk7: no running panel's record in " + record + ": its last reading is from " +
                           IsoLocalTime(old) + "\n");
}

TEST_F(CompareProgram, AFileThatIsNoSnapshotIsSaidWithStatus1) {
    // With a fresh reading in place, a missing panel can't be the cause of status 1; only the file
    // is left.
    WriteReadings(WallClock::now() + std::chrono::seconds(8));
    std::ofstream(dir_ / "bad.json") << "{\"format\": \"zmk7-snapshot\", \"version\": 3}";
    const Ran ran = Run(File("bad.json"));
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.err, HasSubstr("written by a newer panel (version 3); this one reads up to 1"));
}

}  // namespace
}  // namespace zmk7::snapshot
