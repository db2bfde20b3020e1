// SPDX-License-Identifier: GPL-3.0-or-later
// The readings log: its numbers, its rows from real ticks, its one header, thinning, foreign files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "record/readings_log.hpp"
#include "record/trend_model.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

struct DecimalCase {
    const char* name;
    double value;
    const char* written;
    bool sent = true;  // a value the crate sent reads back exactly; a product was rounded to 15 digits
};
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class Decimals : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimals, ArePlainAndReadBackExactly) {
    EXPECT_EQ(PlainDecimal(GetParam().value), GetParam().written);
    if (GetParam().sent) {
        EXPECT_EQ(std::strtod(GetParam().written, nullptr), GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadingsLog, Decimals,
    ::testing::Values(DecimalCase{"Tenths", 1998 / 10.0, "199.8"}, DecimalCase{"Hundredths", 7 / 100.0, "0.07"},
                      DecimalCase{"Whole", 1230 / 10.0, "123"}, DecimalCase{"Zero", 0.0, "0"},
                      DecimalCase{"Negative", -15 / 10.0, "-1.5"}, DecimalCase{"NegativeBelowOne", -5 / 100.0, "-0.05"},
                      // Power is voltage times current, rounded to 15 digits as the window shows it.
                      DecimalCase{"PowerOfTenthsAndHundredths", (1234 / 10.0) * (7 / 100.0), "8.638", false},
                      DecimalCase{"PowerOfOneAndAHalfAmperes", (1998 / 10.0) * (150 / 100.0), "299.7", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CsvFields, AreQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(CsvField("On / Man. - Fuse"), "On / Man. - Fuse");
    EXPECT_EQ(CsvField("On / Man. - Fuse, OverCurrent"), "\"On / Man. - Fuse, OverCurrent\"");
    EXPECT_EQ(CsvField("a \"b\""), "\"a \"\"b\"\"\"");
}

class ReadingsLogTest : public ::testing::Test {
protected:
    ReadingsLogTest() {
        ::setenv("TZ", "Europe/Prague", 1);
        ::tzset();
        char pattern[] = "/tmp/zmk7-readings-XXXXXX";
        directory = ::mkdtemp(pattern);
        rig.toolkit.start = 1;
        rig.payloads["@00STATE"] = "05";
        rig.payloads["@000READ"] = "R01998 1992 0150 61";
        rig.payloads["@002READ"] = "R21234 1230 0007 02";
    }
    ~ReadingsLogTest() override { std::system(("rm -rf " + directory).c_str()); }

    // Ticks 250 ms apart, the log listening.
    void Ticks(ReadingsLog& log, int count) {
        EventStream stream{rig.toolkit};
        stream.Add(log);
        Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
        for (int i = 0; i < count; ++i) {
            panel.Timer1_Timer();
            rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
        }
        ASSERT_TRUE(log.Flush(std::chrono::steady_clock::now() + 5s));
    }

    Lines Read(const std::string& name = "readings-2026-12-22.csv") const {
        std::ifstream file(directory + "/" + name);
        Lines lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    std::string directory;
    CrateRig rig;
};

TEST_F(ReadingsLogTest, OneRowPerReadoutAndPerChannelShownOffline) {
    ReadingsLog log(directory, 0s);
    Ticks(log, 1);
    // Status 05: READY lit by channels 1 and 3, the other four lamps dark.
    EXPECT_EQ(Read(), (Lines{kReadingsHeader,
                             "2026-12-22T10:14:03.080+01:00,0,1,199.8,199.2,1.5,299.7,0x61,"
                             "\"On / Man. - Fuse, OverCurrent\",1,0,0,0,0,,",
                             "2026-12-22T10:14:03.080+01:00,0,2,,,,,,OFFLINE,1,0,0,0,0,,",
                             "2026-12-22T10:14:03.120+01:00,0,3,123.4,123,0.07,8.638,0x02,Off / Aut. - ,1,0,0,0,0,,"}));
}

// The columns a CSV reader finds by name: the crate the box names, the status byte as "0x" text, and
// the five lamps as the crate's last status lit them, on the rows of channels read and shown offline.
struct LampCase {
    const char* name;
    const char* state;  // the STATE payload; channel 1 ready in each, channels 2 and 3 as the byte says
    // ready, shutdown, remote, interlock, bypass
    const char* lamps;
};
void PrintTo(const LampCase& c, std::ostream* os) { *os << c.name; }

class LampColumns : public ::testing::TestWithParam<LampCase> {};

TEST_P(LampColumns, AreTheCratesLastStatusOnEveryRow) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-readings-lamps-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    CrateRig rig;
    rig.toolkit.start = 1;
    rig.toolkit.address = "12";
    rig.payloads["@0CSTATE"] = GetParam().state;
    rig.payloads["@0C0READ"] = "R01998 1992 0150 41";
    rig.payloads["@0C1READ"] = "R11000 0990 0050 03";
    rig.payloads["@0C2READ"] = "R21000 0990 0050 03";
    {
        ReadingsLog log(directory, 0s);
        EventStream stream{rig.toolkit};
        stream.Add(log);
        Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
        panel.Form_Load();
        panel.Timer1_Timer();
        ASSERT_TRUE(log.Flush(std::chrono::steady_clock::now() + 5s));
    }
    std::ifstream file(directory + "/readings-2026-12-22.csv");
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(file, line);) rows.push_back(CsvFields(line));
    std::system(("rm -rf " + directory).c_str());
    ASSERT_EQ(rows.size(), 4u) << "the header and a row for each channel";
    const std::vector<std::string>& header = rows[0];
    ASSERT_EQ(header.size(), kReadingsColumns);
    const auto column = [&](const std::vector<std::string>& row, const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return at == header.end() ? std::string("?") : row.at(std::size_t(at - header.begin()));
    };
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), kReadingsColumns);
        EXPECT_EQ(column(rows[r], "crate"), "12");
        EXPECT_EQ(column(rows[r], "channel"), std::to_string(r));
        EXPECT_EQ(column(rows[r], "ready") + "," + column(rows[r], "shutdown") + "," + column(rows[r], "remote") + "," +
                      column(rows[r], "interlock") + "," + column(rows[r], "bypass"),
                  GetParam().lamps)
            << "channel " << r;
    }
    EXPECT_EQ(column(rows[1], "status"), "0x41");
    EXPECT_EQ(column(rows[1], "status_text"), "On / Man. - Fuse");
    EXPECT_EQ(column(rows[1], "vout_V"), "199.8");
}

INSTANTIATE_TEST_SUITE_P(ReadingsLog, LampColumns,
                         ::testing::Values(LampCase{"OnlyReady", "04", "1,0,0,0,0"},
                                           LampCase{"RemoteShutdownInterlock", "D7", "1,1,1,1,0"},
                                           LampCase{"RemoteBypass", "A5", "1,0,1,0,1"},
                                           LampCase{"ShutdownBypass", "66", "1,1,0,0,1"},
                                           LampCase{"EveryLamp", "FF", "1,1,1,1,1"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The crate's "ER" to a READ carries no field: no row, rather than one of empty cells.
TEST_F(ReadingsLogTest, AnAnswerWithoutReadingsWritesNoRow) {
    rig.payloads["@000READ"] = "ER";
    ReadingsLog log(directory, 0s);
    Ticks(log, 1);
    const Lines lines = Read();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(",0,2,,,,,,OFFLINE"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",0,3,123.4,"), std::string::npos) << lines[2];
}

TEST_F(ReadingsLogTest, AFileReopenedTheSameDayGetsNoSecondHeader) {
    {
        ReadingsLog log(directory, 0s);
        Ticks(log, 1);
    }
    {
        ReadingsLog log(directory, 0s);
        Ticks(log, 1);
    }
    const Lines lines = Read();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kReadingsHeader)), 1);
}

// A foreign file, or one an earlier version of the panel began the same day with its shorter rows: rows
// of today's columns under it would not read back.
TEST_F(ReadingsLogTest, AForeignFileIsNeverAppendedToButANewOneTaken) {
    const Lines earlier_version{kReadingsHeaderBefore,
                                "2026-12-22T09:00:00.000+01:00,0,1,199.8,199.2,1.5,299.7,43,On / Aut. - Fuse"};
    const Lines version_without_names{
        kReadingsHeaderWithoutNames,
        "2026-12-22T09:00:00.000+01:00,0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0"};
    for (const Lines& old : {Lines{"time,voltage", "2026-12-22T09:00:00,1"}, earlier_version, version_without_names}) {
        std::system(("rm -f " + directory + "/readings-*").c_str());
        {
            std::ofstream file(directory + "/readings-2026-12-22.csv");
            for (const std::string& line : old) file << line << "\n";
        }
        std::vector<std::string> told;
        ReadingsLog log(directory, 0s, [&](Trouble, const std::string& what) { told.push_back(what); });
        Ticks(log, 1);
        EXPECT_EQ(Read(), old);
        const Lines fresh = Read("readings-2026-12-22-1.csv");
        ASSERT_EQ(fresh.size(), 4u) << old[0];
        EXPECT_EQ(fresh[0], kReadingsHeader);
        ASSERT_EQ(told.size(), 1u) << old[0];
        EXPECT_NE(told[0].find("begins with another header"), std::string::npos) << told[0];
    }
}

// A row per channel each second at most; a change of status comes at once whatever the interval.
TEST_F(ReadingsLogTest, LogEveryThinsTheRowsButNeverAStatusChange) {
    ReadingsLog log(directory, 1s);
    EventStream stream{rig.toolkit};
    stream.Add(log);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
    for (int i = 0; i < 10; ++i) {
        if (i == 5) rig.payloads["@000READ"] = "R01998 1992 0150 40";
        panel.Timer1_Timer();
        rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
    }
    ASSERT_TRUE(log.Flush(std::chrono::steady_clock::now() + 5s));
    Lines channel_one;
    for (const std::string& line : Read())
        if (line.find(",0,1,") != std::string::npos) channel_one.push_back(line.substr(17, 6));
    // A tick takes 120 ms (three exchanges), then 250 ms pass: channel 1 is read 0.08, 0.45, 0.82, 1.19 s
    // ... in. Rows at 0.08 s and 1.19 s, the change at 1.93 s (the sixth tick), then 3.04 s.
    EXPECT_EQ(channel_one, (Lines{"03.080", "04.190", "04.930", "06.040"}));
}

// A row per crate and channel each second at most, whatever other crates' rows come between: crate 0's
// channel 1 and a watched crate's interleaved, each with a status of its own. Kept by channel alone, the
// one crate's rows would hold back the other's, and their two statuses would seem a change at each row.
TEST_F(ReadingsLogTest, LogEveryThinsEachCratesRowsOnItsOwn) {
    ReadingsLog log(directory, 1s);
    const auto snapshot = [](int address, int byte) {
        CrateState state;
        state.address = address;
        state.status = CrateStatusOf(0x07);
        state.channels[0] = ChannelState{false, ChannelReading{100.0, 99.5, 0.5, 50.0, ChannelStatusOf(byte)}};
        return event::CrateSnapshot{CrateUpdate::Reading, 0, state, address == 0};
    };
    for (int i = 0; i < 12; ++i) {
        const Duration at = i * 250ms;
        log.Report(Event{Instant{} + at, test::FakeToolkit::kWallStart + at, snapshot(0, 0x01)});
        // Crate 5's channel 1 goes to automatic at 1.6 s: that row comes at once.
        log.Report(Event{Instant{} + at + 100ms, test::FakeToolkit::kWallStart + at + 100ms,
                         snapshot(5, i < 6 ? 0x01 : 0x03)});
    }
    ASSERT_TRUE(log.Flush(std::chrono::steady_clock::now() + 5s));
    std::map<std::string, Lines> seconds_by_crate;
    for (const std::string& line : Read()) {
        const std::vector<std::string> row = CsvFields(line);
        if (row[0] != "time") seconds_by_crate[row[1]].push_back(row[0].substr(17, 6));
    }
    EXPECT_EQ(seconds_by_crate["0"], (Lines{"03.000", "04.000", "05.000"}));
    EXPECT_EQ(seconds_by_crate["5"], (Lines{"03.100", "04.100", "04.600", "05.600"}));
}

// The real line polling crate 0, which the box names, and watching crate 5: each row names its crate and,
// where given, its crate's and channel's names (a comma and quotes in one, quoted as CSV quotes them), and
// shows its own crate's lamps. On the day of the upgrade the earlier version's file stays and this one's
// rows go to the next; the trend reads both back.
TEST_F(ReadingsLogTest, RowsNameTheirCrateAndAreReadBackBesideTheEarlierVersions) {
    const std::string earlier =
        "2026-12-22T09:00:00.000+01:00,0,1,199.8,199.2,1.5,299.7,0x43,On / Aut. - Fuse,1,0,0,0,0";
    std::ofstream(directory + "/readings-2026-12-22.csv") << kReadingsHeaderWithoutNames << "\n" << earlier << "\n";
    CrateNames names;
    ASSERT_TRUE(names.SetCrate(5, "cathode"));
    ASSERT_TRUE(names.SetChannel(5, 0, "drift, \"left\""));
    rig.payloads["@05STATE"] = "A6";  // REMOTE and BYPASS lit, channels 1 and 2 ready
    rig.payloads["@050READ"] = "R00500 0499 0010 03";
    rig.payloads["@051READ"] = "R10600 0599 0010 01";
    {
        ReadingsLog log(directory, 0s, {}, {}, &names);
        EventStream stream{rig.toolkit};
        stream.Add(log);
        Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
        panel.Form_Load();
        panel.TheLine().SetWatched({5});
        rig.toolkit.RunTimer([&panel] { panel.Timer1_Timer(); }, kPollInterval);
        rig.toolkit.RunUntil(rig.toolkit.Now() + 3s);
        ASSERT_TRUE(log.Flush(std::chrono::steady_clock::now() + 5s));
    }
    EXPECT_EQ(Read(), (Lines{kReadingsHeaderWithoutNames, earlier})) << "the earlier version's file is left as it is";
    const Lines lines = Read("readings-2026-12-22-1.csv");
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string> header = CsvFields(lines[0]);
    ASSERT_EQ(header.size(), kReadingsColumns);
    EXPECT_EQ(header[14], "crate_name");
    EXPECT_EQ(header[15], "channel_name");
    std::map<std::string, int> rows_of;
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const std::vector<std::string> row = CsvFields(lines[r]);
        ASSERT_EQ(row.size(), kReadingsColumns) << lines[r];
        const std::string& crate = row[1];
        const std::string lamps = row[9] + row[10] + row[11] + row[12] + row[13];
        ++rows_of[crate];
        if (crate == "0") {
            EXPECT_EQ(lamps, "10000") << lines[r];
            EXPECT_EQ(row[14] + "|" + row[15], "|") << lines[r];
        } else {
            ASSERT_EQ(crate, "5") << lines[r];
            EXPECT_EQ(lamps, "10101") << lines[r];
            EXPECT_EQ(row[14], "cathode") << lines[r];
            EXPECT_EQ(row[15], row[2] == "1" ? "drift, \"left\"" : "") << lines[r];
            EXPECT_EQ(row[7], row[2] == "1" ? "0x03" : row[2] == "2" ? "0x01" : "") << lines[r];
        }
    }
    EXPECT_GE(rows_of["0"], 3 * 5) << "crate 0 polled each tick";
    EXPECT_GE(rows_of["5"], 2 * 2) << "crate 5 polled in the spare time";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with(",0x03,On / Aut. - ,1,0,1,0,1,cathode,\"drift, \"\"left\"\"\"");
    })) << "the name CSV-quoted";

    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, test::FakeToolkit::kWallStart + 1min, model), lines.size() - 1 + 1);
}

}  // namespace
}  // namespace zmk7
