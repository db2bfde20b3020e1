// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping the record directory: past days' readings compressed, old files deleted, nothing else touched.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record/readings_log.hpp"
#include "record/record_names.hpp"
#include "record/retention.hpp"

namespace zmk7 {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The header constant carries no line end of its own, so the literal opens with one; the text is
// the header and one row. The same text also fills files of other days, because a pass goes by the
// date in the name and not by the dates in the rows.
const std::string kRows = std::string(kReadingsHeader) +
                          "\n2026-12-20T23:59:59.750+01:00,0,1,199.8,199.2,1.5,299.7,43,\"On / Aut. - Fuse\"\n";

// Gives each test a new directory of its own, so leftovers of one test can't reach the exact file
// lists of another. Inside this unnamed namespace the plain name Retention means this fixture; the
// class under test has to be written zmk7::Retention.
class Retention : public ::testing::Test {
protected:
    Retention() {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal. It returns a pointer into that array, which is copied into
        // the string before the array goes out of scope.
        char pattern[] = "/tmp/zmk7-retention-XXXXXX";
        directory = ::mkdtemp(pattern);
    }
    // remove_all deletes a symbolic link itself and not what it points to, so the link to
    // /dev/zero made below is harmless here.
    ~Retention() override { fs::remove_all(directory); }

    void Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the whole text is in
        // the file before the next call looks at it. An existing file of that name is replaced.
        std::ofstream(directory + "/" + name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        // A missing file reads as an empty string, which fails a comparison with any written text.
        std::ifstream file(directory + "/" + name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // What zlib makes of a gzip file, every member of it.
    std::string Gunzip(const std::string& name) const {
        gzFile gz = ::gzopen((directory + "/" + name).c_str(), "rb");
        // A text that no test expects, so a missing file shows up as a failed comparison.
        if (gz == nullptr) return "(cannot open)";
        std::string text;
        char buffer[4096];
        // gzread gives 0 at the end and -1 on an error. Both end the loop, so a damaged file
        // yields only what was read before the damage.
        for (int got; (got = ::gzread(gz, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
        ::gzclose(gz);
        return text;
    }
    Names Files() const {
        // A set, because directory order is unspecified. Links, pipes and directories are listed
        // too, so comparing the whole set also catches a stray part file.
        Names names;
        for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
        return names;
    }

    std::string directory;
};

TEST_F(Retention, PastReadingsAreCompressedAndTodaysAndEverythingElseLeftAsTheyAre) {
    const std::string today = std::string(kReadingsHeader) + "\n2026-12-22T08:00:00.000+01:00,0,1,1,1,0,0,01,x\n";
    Write("readings-2026-12-20.csv", kRows);
    Write("readings-2026-12-21-1.csv", kRows);
    Write("readings-2026-12-22.csv", today);
    Write("journal-2026-12-20.log", "2026-12-20T10:00:00.000+01:00 start\n");
    Write("notes.csv", "mine\n");
    Write("readings-2026-12-19.csv.bak", "mine\n");
    // It has the shape of a record name, but month 13 and day 40 are no date, so it must stay
    // uncompressed.
    Write("readings-2026-13-40.csv", "not a date\n");

    // Without a number of days nothing is deleted, however old: the pass only compresses.
    const TidyResult result = TidyRecord(directory, "2026-12-22", std::nullopt);

    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(result.troubles.empty()) << result.troubles.front();
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments. A list of one name needs none.
    EXPECT_EQ(Files(),
              (Names{"readings-2026-12-20.csv.gz", "readings-2026-12-21-1.csv.gz", "readings-2026-12-22.csv",
                     "journal-2026-12-20.log", "notes.csv", "readings-2026-12-19.csv.bak", "readings-2026-13-40.csv"}));
    EXPECT_EQ(Gunzip("readings-2026-12-20.csv.gz"), kRows);
    EXPECT_EQ(Gunzip("readings-2026-12-21-1.csv.gz"), kRows);
    EXPECT_EQ(Read("readings-2026-12-22.csv"), today);
    ASSERT_EQ(result.notes.size(), 2u);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the note open. The older day comes first.
    EXPECT_EQ(result.notes.front().rfind("compressed readings-2026-12-20.csv: ", 0), 0u) << result.notes.front();

    // Python's csv reads the compressed file as it is, as pandas does.
    const std::string check =
        "python3 -c \"import csv,gzip,sys; rows=list(csv.DictReader(gzip.open(sys.argv[1],"
        "'rt',newline=''))); sys.exit(0 if rows[0]['status_text']=='On / Aut. - Fuse' and "
        "rows[0]['pout_W']=='299.7' and len(rows)==1 else 1)\" " +
        directory + "/readings-2026-12-20.csv.gz";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

struct KeepCase {
    const char* name;
    int keep_days;
    Names kept;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Keeping : public Retention, public ::testing::WithParamInterface<KeepCase> {};

// Days before the limit go, whatever the kind of file; the month and the year turn as the calendar does.
TEST_P(Keeping, DeletesRecordFilesDatedMoreThanNDaysBeforeToday) {
    // The files named .csv.gz hold plain text here, which doesn't matter as only names are
    // compared afterwards.
    for (const char* name : {"journal-2025-12-31.log", "readings-2025-12-31.csv.gz", "journal-2026-01-01.log",
                             "readings-2026-01-01-1.csv.gz", "journal-2026-01-02.log", "readings-2026-01-02.csv",
                             "journal-2026-01-03.log", "readings-2026-01-03.csv", "other-2025-01-01.log"})
        Write(name, kRows);
    // With today 2026-01-03, one day puts the limit at 2026-01-02, so both 2026-01-01 and
    // 2025-12-31 go. Two days put it at 2026-01-01, and only 2025-12-31 goes. A day equal to the
    // limit stays.
    const TidyResult result = TidyRecord(directory, "2026-01-03", GetParam().keep_days);
    EXPECT_TRUE(result.troubles.empty());
    EXPECT_EQ(Files(), GetParam().kept);
}

// The plain readings of 2026-01-02 are expected as .csv.gz because the same pass compresses what
// it keeps. The "other" file outlives even the one-day limit, as its kind isn't the record's. The
// lambda turns each name into part of the test's name, so it may hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Days, Keeping,
    ::testing::Values(KeepCase{"OneDayKeepsTodayAndYesterday", 1,
                               Names{"journal-2026-01-02.log", "readings-2026-01-02.csv.gz", "journal-2026-01-03.log",
                                     "readings-2026-01-03.csv", "other-2025-01-01.log"}},
                      KeepCase{"TwoDaysReachBackOverTheNewYear", 2,
                               Names{"journal-2026-01-01.log", "readings-2026-01-01-1.csv.gz", "journal-2026-01-02.log",
                                     "readings-2026-01-02.csv.gz", "journal-2026-01-03.log", "readings-2026-01-03.csv",
                                     "other-2025-01-01.log"}},
                      KeepCase{
                          "ManyDaysKeepAll", 400,
                          Names{"journal-2025-12-31.log", "readings-2025-12-31.csv.gz", "journal-2026-01-01.log",
                                "readings-2026-01-01-1.csv.gz", "journal-2026-01-02.log", "readings-2026-01-02.csv.gz",
                                "journal-2026-01-03.log", "readings-2026-01-03.csv", "other-2025-01-01.log"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Rows written to a day's file after it was compressed follow the compressed ones, without a second header.
TEST_F(Retention, LateRowsJoinTheCompressedDayAsAFurtherMember) {
    Write("readings-2026-12-20.csv", kRows);
    ASSERT_TRUE(TidyRecord(directory, "2026-12-21", std::nullopt).troubles.empty());
    const std::string late = "2026-12-20T23:59:59.999+01:00,0,2,1,1,0,0,01,x\n";
    // The day's plain file is gone after the first pass, so a late writer starts a new one, header
    // included. The second pass has to drop that header when it adds the row to the existing .gz.
    Write("readings-2026-12-20.csv", std::string(kReadingsHeader) + "\n" + late);
    ASSERT_TRUE(TidyRecord(directory, "2026-12-21", std::nullopt).troubles.empty());
    EXPECT_EQ(Files(), Names{"readings-2026-12-20.csv.gz"});
    EXPECT_EQ(Gunzip("readings-2026-12-20.csv.gz"), kRows + late);
}

TEST_F(Retention, AFileThatCannotBeCompressedIsKeptAndSaidOnce) {
    Write("readings-2026-12-20.csv", kRows);
    // A directory in the way makes opening the part for writing fail even for root, whom a missing
    // permission would not stop.
    fs::create_directory(directory + "/readings-2026-12-20.csv.gz.part");  // where the compressed file goes
    const TidyResult result = TidyRecord(directory, "2026-12-22", std::nullopt);
    ASSERT_EQ(result.troubles.size(), 1u);
    EXPECT_NE(result.troubles.front().find("readings-2026-12-20.csv.gz.part"), std::string::npos);
    EXPECT_EQ(Read("readings-2026-12-20.csv"), kRows);
    EXPECT_FALSE(fs::exists(directory + "/readings-2026-12-20.csv.gz"));
}

TEST_F(Retention, AStopHalfWayLeavesThePlainFileAndNoPart) {
    Write("readings-2026-12-20.csv", kRows);
    // Set before the pass begins, so the outcome doesn't depend on timing.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(TidyRecord(directory, "2026-12-22", std::nullopt, &stop).notes.empty());
    EXPECT_EQ(Files(), Names{"readings-2026-12-20.csv"});
    // CompressFile returns an empty string on success and the reason otherwise. A stop counts as a
    // reason, and x.gz must not appear.
    EXPECT_EQ(CompressFile(directory + "/readings-2026-12-20.csv", directory + "/x.gz", kReadingsHeader, &stop),
              "stopped");
    EXPECT_EQ(Files(), Names{"readings-2026-12-20.csv"});
}

// A pass cut short (kill -9, a power cut) after the part was written: the rows are there once.
TEST_F(Retention, APassCutShortIsFinishedWithTheRowsOnce) {
    Write("readings-2026-12-20.csv", kRows);
    ASSERT_EQ(CompressFile(directory + "/readings-2026-12-20.csv", directory + "/compressed.gz", kReadingsHeader), "");
    // Cut short after the plain file went, before the part took its name.
    fs::rename(directory + "/compressed.gz", directory + "/readings-2026-12-20.csv.gz.part");
    // Cut short while the part was written: the plain file still there.
    Write("readings-2026-12-19.csv", kRows);
    // This part is no gzip at all, so it can be neither renamed nor added to: the day has to be
    // compressed again from its plain file.
    Write("readings-2026-12-19.csv.gz.part", "half a gzip");

    const TidyResult result = TidyRecord(directory, "2026-12-22", std::nullopt);
    EXPECT_TRUE(result.troubles.empty()) << result.troubles.front();
    EXPECT_EQ(Files(), (Names{"readings-2026-12-19.csv.gz", "readings-2026-12-20.csv.gz"}));
    EXPECT_EQ(Gunzip("readings-2026-12-20.csv.gz"), kRows);
    EXPECT_EQ(Gunzip("readings-2026-12-19.csv.gz"), kRows);
    ASSERT_FALSE(result.notes.empty());
    // The finished day's note stands first, although the other day is older.
    EXPECT_EQ(result.notes.front(), "finished compressing readings-2026-12-20.csv.gz, cut short before");
}

// A day's name that is a link or a pipe is not followed: no endless read of /dev/zero, no hang on a
// pipe nobody writes, and the other days are still done.
TEST_F(Retention, ANameThatIsNoPlainFileIsLeftAndSaid) {
    ASSERT_EQ(::symlink("/dev/zero", (directory + "/readings-2026-12-18.csv").c_str()), 0);
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does.
    ASSERT_EQ(::mkfifo((directory + "/readings-2026-12-19.csv").c_str(), 0600), 0);
    Write("readings-2026-12-20.csv", kRows);
    const auto began = std::chrono::steady_clock::now();
    const TidyResult result = TidyRecord(directory, "2026-12-22", std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    // One trouble for the link and one for the pipe; both keep their names below.
    EXPECT_EQ(result.troubles.size(), 2u);
    EXPECT_EQ(Files(), (Names{"readings-2026-12-18.csv", "readings-2026-12-19.csv", "readings-2026-12-20.csv.gz"}));
}

// The thread itself: its pass at start compresses and notes, then says the logs are settled.
TEST_F(Retention, ItsThreadPassesAtStartAndSaysWhenTheLogsAreSettled) {
    // The thread is given no date for today, so the file's day must be past whenever the test
    // runs.
    Write("readings-2000-01-01.csv", kRows);
    std::mutex mutex;
    std::condition_variable settled;
    std::vector<std::string> notes;
    bool after = false;
    {
        // The callbacks use the mutex, condition and notes by reference, so those are declared
        // outside this block and outlive the object.
        zmk7::Retention retention(
            directory, std::nullopt,
            [&](const std::string& note) {
                std::lock_guard lock(mutex);
                notes.push_back(note);
            },
            {},
            [&] {
                std::lock_guard lock(mutex);
                after = true;
                settled.notify_all();
            });
        // Declared after the object and so released before its destructor runs; a callback that
        // still needs the mutex at that point can get it.
        std::unique_lock lock(mutex);
        // The condition is tested before waiting, so a pass that settled earlier is not missed.
        // Ten seconds is the longest wait, not a fixed delay.
        ASSERT_TRUE(settled.wait_for(lock, std::chrono::seconds(10), [&] { return after; }));
    }
    // Read without the lock, which is fine only because the object was destroyed at the end of the
    // block above.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().rfind("compressed readings-2000-01-01.csv: ", 0), 0u) << notes.front();
    EXPECT_EQ(Files(), Names{"readings-2000-01-01.csv.gz"});
}

struct NameCase {
    const char* name;
    // kind, date, number and extension, all empty for a name that is none of the record's
    const char* parts[4];
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class RecordFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecordFileNames, SplitIntoKindDateNumberAndExtension) {
    const std::optional<RecordFileName> split = SplitRecordFileName(GetParam().name);
    // A refused name becomes four empty strings, so one comparison serves both accepted and
    // refused names.
    const std::vector<std::string> got =
        split ? std::vector<std::string>{std::string(split->kind), std::string(split->date), std::string(split->number),
                                         std::string(split->extension)}
              : std::vector<std::string>(4);
    EXPECT_EQ(got, std::vector<std::string>(std::begin(GetParam().parts), std::end(GetParam().parts)));
}

// The number may be left out or run to seven digits, but a dash with no digits after it, or a
// letter among them, refuses the whole name. The .part ending is accepted, which lets a pass
// recognise what an earlier one left behind.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordFileNames,
    ::testing::Values(
        NameCase{"journal-2026-12-21.log", {"journal", "2026-12-21", "", ".log"}},
        NameCase{"readings-2026-12-21-12.csv.gz", {"readings", "2026-12-21", "12", ".csv.gz"}},
        NameCase{"readings-2026-12-21.csv.gz.part", {"readings", "2026-12-21", "", ".csv.gz.part"}},
        NameCase{"readings-2026-12-21-1234567.csv", {"readings", "2026-12-21", "1234567", ".csv"}},
        NameCase{"readings-2026-12-21", {"", "", "", ""}}, NameCase{"readings-2026-12-21-.csv", {"", "", "", ""}},
        NameCase{"readings-2026-12-21-1x.csv", {"", "", "", ""}}, NameCase{"readings-2026-12-2.csv", {"", "", "", ""}},
        NameCase{"readings-2026/12-21.csv", {"", "", "", ""}}, NameCase{"readings_2026-12-21.csv", {"", "", "", ""}},
        NameCase{"notes-2026-12-21.log", {"", "", "", ""}}, NameCase{"journal.log", {"", "", "", ""}}));

}  // namespace
}  // namespace zmk7
