// SPDX-License-Identifier: GPL-3.0-or-later
// The record's files under a full disk and beside foreign files: the reason the failing write gave, no
// partial line, every line not written counted and told with its span once writing works again, the
// trend showing the span; a file not the record's own never changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crate/crate_state.hpp"
#include "fakes/fake_toolkit.hpp"
#include "record/journal.hpp"
#include "record/readings_log.hpp"
#include "record/record_file.hpp"
#include "record/record_losses.hpp"
#include "record/trend_model.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

Lines LinesOf(const std::string& path) {
    std::ifstream file(path);
    Lines lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// A directory of the test's own, removed at the end; local time is Prague's (UTC+1 in December).
class RecordTest : public ::testing::Test {
protected:
    RecordTest() {
        ::setenv("TZ", "Europe/Prague", 1);
        ::tzset();
        char pattern[] = "/tmp/zmk7-record-XXXXXX";
        directory = ::mkdtemp(pattern);
    }
    ~RecordTest() override {
        if (mounted) ::umount2(directory.c_str(), MNT_DETACH);
        std::system(("rm -rf " + directory).c_str());
    }

    std::string directory;
    bool mounted = false;
};

// A disk with room for `room` more bytes, put in the writer's place: a write takes what fits and the
// next one fails with ENOSPC, as a full file system does.
struct SmallDisk {
    std::mutex mutex;
    std::size_t room = 0;

    WriteCall Call() {
        return [this](int fd, const void* data, std::size_t size) -> ssize_t {
            std::lock_guard lock(mutex);
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            const ssize_t wrote = ::write(fd, data, std::min(size, room));
            if (wrote > 0) room -= std::size_t(wrote);
            return wrote;
        };
    }
    void Free(std::size_t bytes) {
        std::lock_guard lock(mutex);
        room = bytes;
    }
};

struct FullDiskCase {
    const char* name;
    std::size_t room;  // bytes the disk takes before it is full
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public RecordTest, public ::testing::WithParamInterface<FullDiskCase> {};

// Each line "line NN" with the time 10:14:03 + NN s; ten of them on a disk that fills, then two with
// room again.
TEST_P(FullDisk, SaysTheWritesOwnReasonLeavesNoPartialLineCountsAndTellsTheSpan) {
    const std::string header = "time,line";
    SmallDisk disk;
    disk.Free(GetParam().room);
    std::mutex told_mutex;
    std::vector<std::pair<Trouble, std::string>> told;
    std::vector<WallClock::time_point> lost;
    std::vector<WallClock::time_point> works_again;
    // The directory is there: its mkdir fails with EEXIST, which no later message may take for its own.
    RecordFile::Options options;
    options.directory = directory;
    options.prefix = "lines-";
    options.suffix = ".csv";
    options.header = header;
    options.trouble = [&](Trouble kind, const std::string& what) {
        std::lock_guard lock(told_mutex);
        told.emplace_back(kind, what);
    };
    options.losses.lost = [&](WallClock::time_point when) {
        std::lock_guard lock(told_mutex);
        lost.push_back(when);
    };
    options.losses.works_again = [&](WallClock::time_point when) {
        std::lock_guard lock(told_mutex);
        works_again.push_back(when);
    };
    options.write = disk.Call();
    const WallClock::time_point start = test::FakeToolkit::kWallStart;
    const auto line = [&](int n) {
        char text[32];
        std::snprintf(text, sizeof text, "line %02d", n);
        return RecordLine{"2026-12-22", text, n % 2 == 0, start + std::chrono::seconds(n)};
    };
    Lines given;
    {
        RecordFile file(std::move(options));
        for (int n = 0; n < 10; ++n) {
            file.Add(line(n));
            given.push_back(line(n).text);
        }
        ASSERT_TRUE(file.Flush(std::chrono::steady_clock::now() + 5s));
        disk.Free(1 << 20);
        for (int n = 10; n < 12; ++n) {
            file.Add(line(n));
            given.push_back(line(n).text);
        }
        ASSERT_TRUE(file.Flush(std::chrono::steady_clock::now() + 5s));

        const std::string bytes = Bytes(directory + "/lines-2026-12-22.csv");
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\n') << "a partial line is left: " << bytes;
        const Lines written = LinesOf(directory + "/lines-2026-12-22.csv");
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.front(), header);
        // Whole lines of those given, in their order; the last two after the disk had room again.
        std::vector<std::string> rows(written.begin() + 1, written.end());
        for (const std::string& row : rows)
            EXPECT_NE(std::find(given.begin(), given.end(), row), given.end()) << "not a line given: " << row;
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[rows.size() - 2], "line 10");
        EXPECT_EQ(rows.back(), "line 11");
        // Every line not written is counted, and told with its moment.
        const std::size_t missing = given.size() - rows.size();
        EXPECT_GT(missing, 0u);
        EXPECT_EQ(file.Dropped(), missing);
        std::lock_guard lock(told_mutex);
        ASSERT_EQ(lost.size(), missing);
        for (const WallClock::time_point when : lost) {
            char text[32];
            std::snprintf(text, sizeof text, "line %02d",
                          int(std::chrono::duration_cast<std::chrono::seconds>(when - start).count()));
            EXPECT_EQ(std::find(rows.begin(), rows.end(), text), rows.end()) << text << " told lost but written";
        }
        ASSERT_EQ(works_again.size(), 1u);
        EXPECT_EQ(works_again[0], start + 10s);
    }
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0].first, Trouble::Failing);
    EXPECT_EQ(told[0].second, "cannot write in " + directory + ": No space left on device");
    EXPECT_EQ(told[1].first, Trouble::WorksAgain);
}

INSTANTIATE_TEST_SUITE_P(Room, FullDisk,
                         ::testing::Values(FullDiskCase{"NoneForTheHeader", 0}, FullDiskCase{"HalfAHeader", 5},
                                           FullDiskCase{"TheHeaderAndALineAndAHalf", 10 + 8 + 4},
                                           FullDiskCase{"ToTheEndOfTheThirdLine", 10 + 3 * 8},
                                           FullDiskCase{"AllButTheLastByteOfTheNinth", 10 + 9 * 8 - 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two writers on one disk: the line waits until both work again and names what each lost, the readings
// first, over the span from the first line lost to the last.
TEST(RecordLosses, AreToldInOneLineOnceEveryWriterWorksAgain) {
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    std::vector<std::pair<std::string, WallClock::time_point>> said;
    RecordLosses losses([&](const std::string& text, WallClock::time_point when) { said.emplace_back(text, when); });
    const LossTeller journal = losses.Writer("journal line", "journal lines");
    const LossTeller readings = losses.Writer("reading", "readings");
    const WallClock::time_point start = test::FakeToolkit::kWallStart;  // 10:14:03
    for (int i = 0; i < 412; ++i) readings.lost(start + std::chrono::milliseconds(250 * i));
    for (int i = 0; i < 9; ++i) journal.lost(start + 20s + std::chrono::seconds(9 * i));
    readings.works_again(start + 102s);
    EXPECT_TRUE(said.empty()) << said[0].first;
    journal.works_again(start + 104s);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].first, "412 readings and 9 journal lines lost from 10:14:03 to 10:15:45");
    EXPECT_EQ(said[0].second, start + 104s);
    // Counted afresh: a later loss of one row is told alone, in the singular.
    readings.lost(start + 3600s);
    readings.works_again(start + 3601s);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].first, "1 reading lost from 11:14:03 to 11:14:03");
}

struct LossLineCase {
    const char* name;
    const char* line;
    std::optional<LostSpan> span;  // milliseconds after 2026-12-22T00:00:00+01:00
};
void PrintTo(const LossLineCase& c, std::ostream* os) { *os << c.name; }

class LossLines : public ::testing::TestWithParam<LossLineCase> {};

constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t kMidnight = 1797894000000;  // 2026-12-22T00:00:00+01:00

TEST_P(LossLines, GiveTheirSpan) {
    const std::optional<LostSpan> span = ParseLossLine(GetParam().line);
    ASSERT_EQ(span.has_value(), GetParam().span.has_value());
    if (!span) return;
    EXPECT_EQ(span->begin_ms - kMidnight, GetParam().span->begin_ms);
    EXPECT_EQ(span->end_ms - kMidnight, GetParam().span->end_ms);
    EXPECT_EQ(span->readings, GetParam().span->readings);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, LossLines,
    ::testing::Values(
        LossLineCase{"ReadingsAndJournal",
                     "2026-12-22T10:15:47.120+01:00 record 412 readings and 9 journal lines lost from 10:14:03 to "
                     "10:15:46",
                     LostSpan{10 * kHour + (14 * 60 + 3) * 1000, 10 * kHour + (15 * 60 + 46) * 1000 + 999, true}},
        LossLineCase{"JournalOnly",
                     "2026-12-22T10:15:47.120+01:00 record 9 journal lines lost from 10:14:03 to 10:15:46",
                     LostSpan{10 * kHour + (14 * 60 + 3) * 1000, 10 * kHour + (15 * 60 + 46) * 1000 + 999, false}},
        LossLineCase{"OverMidnight", "2026-12-22T00:01:00.000+01:00 record 1 reading lost from 23:59:58 to 00:00:30",
                     LostSpan{-2000, 30999, true}},
        LossLineCase{"AllOfItTheDayBefore",
                     "2026-12-22T00:00:05.000+01:00 record 3 readings lost from 23:58:00 to 23:59:00",
                     LostSpan{-2 * 60 * 1000, -60 * 1000 + 999, true}},
        LossLineCase{"ACommandLine",
                     "2026-12-22T10:15:47.120+01:00 command ChannelOn channel 1 \"@000ON  D\" from button",
                     std::nullopt},
        LossLineCase{"ACountGluedToAWordIsNoReadingsCount",
                     "2026-12-22T10:15:47.120+01:00 record x3 readings and 9 journal lines lost from 10:14:03 to "
                     "10:15:46",
                     LostSpan{10 * kHour + (14 * 60 + 3) * 1000, 10 * kHour + (15 * 60 + 46) * 1000 + 999, false}},
        LossLineCase{"ReadingsGluedToAWordAreNoCount",
                     "2026-12-22T10:15:47.120+01:00 record 3 readingsx lost from 10:14:03 to 10:15:46",
                     LostSpan{10 * kHour + (14 * 60 + 3) * 1000, 10 * kHour + (15 * 60 + 46) * 1000 + 999, false}},
        LossLineCase{"ATimeNotOfDigits",
                     "2026-12-22T10:15:47.120+01:00 record 1 reading lost from 10:1x:03 to 10:15:46", std::nullopt},
        LossLineCase{"WordsAfterTheSpan",
                     "2026-12-22T10:15:47.120+01:00 record 1 reading lost from 10:14:03 to 10:15:46 again",
                     std::nullopt},
        LossLineCase{"AStampWithASpace",
                     "2026-12-22 10:15:47.120+01:00 record 1 reading lost from 10:14:03 to 10:15:46", std::nullopt},
        LossLineCase{"ARemoteClientsWords",
                     "2026-12-22T10:15:47.120+01:00 refused \"x\" \"record 1 reading lost from 10:00:00 to 10:00:01\" "
                     "from remote: takes 1 or 0",
                     std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The whole record on a small tmpfs filled to the last byte: the journal and the readings log fail
// with the disk's own reason, count what they could not write, and once there is room the journal
// says how many of each were lost and when; the trend read back shows that span on every channel.
TEST_F(RecordTest, AFullTmpfsIsToldCountedJournaledAndShownInTheTrend) {
    if (::mount("zmk7-test", directory.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = true;
    const std::string record = directory + "/record";
    std::mutex told_mutex;
    Lines told;
    const TroubleTeller teller = [&](Trouble kind, const std::string& what) {
        std::lock_guard lock(told_mutex);
        if (kind == Trouble::Failing) told.push_back(what);
    };
    const WallClock::time_point start = test::FakeToolkit::kWallStart;  // 10:14:03
    CrateState state;
    state.status = CrateStatusOf(0x07);
    state.channels[0] = ChannelState{false, ChannelReading{100.0, 99.5, 0.5, 50.0, ChannelStatusOf(1)}};
    std::uint64_t journal_lost = 0;
    std::uint64_t readings_lost = 0;
    {
        Journal journal(record, teller);
        ReadingsLog readings(record, 0s, teller, journal.Losses("reading", "readings"));
        // Each second a reading of channel 1 and a journal line.
        const auto second = [&](int s) {
            const WallClock::time_point when = start + std::chrono::seconds(s);
            readings.Report(
                {Instant{} + std::chrono::seconds(s), when, event::CrateSnapshot{CrateUpdate::Reading, 0, state}});
            journal.Report({Instant{} + std::chrono::seconds(s), when, event::PollingSwitched{s % 2 == 0}});
            ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
            ASSERT_TRUE(readings.Flush(std::chrono::steady_clock::now() + 5s));
        };
        for (int s = 0; s < 5; ++s) second(s);
        // The rest of the disk taken by a filler, to its last block.
        const std::string filler = directory + "/filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {}
            while (::write(fd, block.data(), 1) > 0) {}
            ::close(fd);
        }
        for (int s = 5; s < 105; ++s) second(s);
        journal_lost = journal.Dropped();
        readings_lost = readings.Dropped();
        ::unlink(filler.c_str());
        for (int s = 105; s < 110; ++s) second(s);
        EXPECT_EQ(journal.Dropped(), journal_lost);
        EXPECT_EQ(readings.Dropped(), readings_lost);
    }
    {
        std::lock_guard lock(told_mutex);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told[0], "cannot write in " + record + ": No space left on device");
    }
    // The filled disk took of the hundred seconds' lines at most what the files' last pages held.
    EXPECT_GT(readings_lost, 30u);
    EXPECT_GT(journal_lost, 10u);
    const Lines csv = LinesOf(record + "/readings-2026-12-22.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.size(), 1 + 110 - readings_lost);
    EXPECT_EQ(Bytes(record + "/readings-2026-12-22.csv").back(), '\n');
    const Lines journal_lines = LinesOf(record + "/journal-2026-12-22.log");
    EXPECT_EQ(Bytes(record + "/journal-2026-12-22.log").back(), '\n');
    std::optional<std::string> loss;
    for (const std::string& line : journal_lines)
        if (line.find(" lost from ") != std::string::npos) loss = line;
    ASSERT_TRUE(loss.has_value());
    const std::string counts =
        std::to_string(readings_lost) + " readings and " + std::to_string(journal_lost) + " journal lines lost from ";
    EXPECT_NE(loss->find(" record " + counts), std::string::npos) << *loss;
    // Stamped when writing worked again; the span from a line of the full disk's first minute to the last lost.
    EXPECT_TRUE(loss->starts_with("2026-12-22T10:15:48.000+01:00")) << *loss;
    EXPECT_TRUE(loss->ends_with(" to 10:15:47")) << *loss;
    EXPECT_EQ(journal_lines.size(), 110 - journal_lost + 1);

    // The trend read back: the readings before and after, the span between them shaded on each channel.
    TrendModel model;
    EXPECT_EQ(LoadReadings(record, start + 120s, model), 110 - readings_lost);
    const std::optional<LostSpan> span = ParseLossLine(*loss);
    ASSERT_TRUE(span.has_value());
    EXPECT_GE(span->begin_ms, ToWallMs(start + 5s));
    EXPECT_LE(span->begin_ms, ToWallMs(start + 65s));
    const CrateTrend* crate = model.Crate(0);
    ASSERT_NE(crate, nullptr);
    for (int channel = 0; channel < kChannels; ++channel) {
        const std::vector<TrendSpanOf> shaded = crate->Offline(channel, 0);
        ASSERT_EQ(shaded.size(), 1u) << "channel " << channel + 1;
        EXPECT_EQ(shaded[0].begin, span->begin_ms);
        EXPECT_EQ(shaded[0].end, ToWallMs(start + 104s) + 999);
    }
    EXPECT_TRUE(crate->Silences(0, ToWallMs(start + 120s)).empty()) << "what the disk lost is no silence of the crate";
}

// A file of the record's name that is not the record's own (another header, or a first line that is no
// journal line), without its final newline: not a byte of it changes, and the record goes on in the
// next "-1" file.
struct ForeignCase {
    const char* name;
    const char* file;  // in the record directory
    const char* bytes;
    const char* taken;  // the file the record goes to
};
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignFile : public RecordTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFile, IsLeftExactlyAsItWas) {
    const std::string record = directory + "/record";
    ASSERT_EQ(::mkdir(record.c_str(), 0700), 0);
    const std::string foreign = record + "/" + GetParam().file;
    {
        std::ofstream out(foreign, std::ios::binary);
        out << GetParam().bytes;
    }
    const WallClock::time_point start = test::FakeToolkit::kWallStart;
    CrateState state;
    state.status = CrateStatusOf(0x07);
    state.channels[0] = ChannelState{false, ChannelReading{100.0, 99.5, 0.5, 50.0, ChannelStatusOf(1)}};
    {
        Journal journal(record);
        ReadingsLog readings(record, 0s, {}, journal.Losses("reading", "readings"));
        readings.Report({Instant{}, start, event::CrateSnapshot{CrateUpdate::Reading, 0, state}});
        journal.Report({Instant{}, start, event::PollingSwitched{true}});
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
        ASSERT_TRUE(readings.Flush(std::chrono::steady_clock::now() + 5s));
    }
    EXPECT_EQ(Bytes(foreign), GetParam().bytes);
    const Lines taken = LinesOf(record + "/" + GetParam().taken);
    ASSERT_FALSE(taken.empty());
    EXPECT_TRUE(taken.back().starts_with("2026-12-22T10:14:03.000+01:00")) << taken.back();
}

INSTANTIATE_TEST_SUITE_P(
    Record, ForeignFile,
    ::testing::Values(
        ForeignCase{"ReadingsOfAnotherHeader", "readings-2026-12-22.csv",
                    "when,what\n2026-12-22T09:00:00,first\n2026-12-22T09:00:01,a last line of 38 bytes, no newline",
                    "readings-2026-12-22-1.csv"},
        ForeignCase{"ReadingsOfTheEarlierHeader", "readings-2026-12-22.csv",
                    "time,address,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text\n"
                    "2026-12-22T09:00:00.000+01:00,0,1,1,1,1,1,41,x",
                    "readings-2026-12-22-1.csv"},
        ForeignCase{"ReadingsThatAreOneShortLine", "readings-2026-12-22.csv", "time,when", "readings-2026-12-22-1.csv"},
        ForeignCase{"JournalOfNotes", "journal-2026-12-22.log", "my notes\nabout the crate",
                    "journal-2026-12-22-1.log"},
        ForeignCase{"JournalOfAShortFirstLine", "journal-2026-12-22.log", "2026-12-22\nx", "journal-2026-12-22-1.log"}),
    [](const auto& row) { return std::string(row.param.name); });

// The journal window is shown the file the lines go to, the "-1" one beside a foreign file of today.
TEST_F(RecordTest, TodaysFileIsTheOneWrittenBesideAForeignOne) {
    const std::string record = directory + "/record";
    ASSERT_EQ(::mkdir(record.c_str(), 0700), 0);
    const WallClock::time_point now = WallClock::now();
    // Not near midnight, where the day of the check could be another than the day written.
    if (LocalMidnight(now, 1) - now < 10s) GTEST_SKIP() << "too near midnight";
    const std::string today = record + "/journal-" + LocalDate(now);
    {
        std::ofstream out(today + ".log");
        out << "my notes\n";
    }
    Journal journal(record);
    journal.Report({Instant{}, now, event::PollingSwitched{true}});
    ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(journal.TodaysFile(), today + "-1.log");
    EXPECT_EQ(LinesOf(today + "-1.log").size(), 1u);
}

// The record's own file that a killed process left with a partial line, even a partial header or first
// line, is still its own: the part is cut away and the file written on.
struct OwnCase {
    const char* name;
    const char* file;
    const char* bytes;
    const char* kept;  // what remains of it before the new lines
};
void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class OwnFile : public RecordTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnFile, WithAPartialLineIsCutBackAndWrittenOn) {
    const std::string record = directory + "/record";
    ASSERT_EQ(::mkdir(record.c_str(), 0700), 0);
    const std::string path = record + "/" + GetParam().file;
    {
        std::ofstream out(path, std::ios::binary);
        out << GetParam().bytes;
    }
    CrateState state;
    state.status = CrateStatusOf(0x07);
    state.channels[0] = ChannelState{false, ChannelReading{100.0, 99.5, 0.5, 50.0, ChannelStatusOf(1)}};
    {
        Journal journal(record);
        ReadingsLog readings(record, 0s);
        readings.Report(
            {Instant{}, test::FakeToolkit::kWallStart, event::CrateSnapshot{CrateUpdate::Reading, 0, state}});
        journal.Report({Instant{}, test::FakeToolkit::kWallStart, event::PollingSwitched{true}});
        ASSERT_TRUE(journal.Flush(std::chrono::steady_clock::now() + 5s));
        ASSERT_TRUE(readings.Flush(std::chrono::steady_clock::now() + 5s));
    }
    const std::string bytes = Bytes(path);
    ASSERT_TRUE(bytes.starts_with(GetParam().kept)) << bytes;
    // After what was kept, whole lines only (the journal's note of the cut first), the new one last.
    std::istringstream rest(bytes.substr(std::string(GetParam().kept).size()));
    static const std::regex kStamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d[ ,].+)");
    std::string last;
    for (std::string line; std::getline(rest, line); last = line)
        EXPECT_TRUE(std::regex_match(line, kStamped)) << "not a whole line of the record: " << line;
    EXPECT_TRUE(last.starts_with("2026-12-22T10:14:03.000+01:00")) << bytes;
    EXPECT_EQ(bytes.back(), '\n');
    struct stat next {};
    const std::string other = std::string(GetParam().file).starts_with("journal-") ? "/journal-2026-12-22-1.log"
                                                                                   : "/readings-2026-12-22-1.csv";
    EXPECT_NE(::stat((record + other).c_str(), &next), 0) << other << " taken";
}

INSTANTIATE_TEST_SUITE_P(
    Record, OwnFile,
    ::testing::Values(OwnCase{"ReadingsWithAPartialHeader", "readings-2026-12-22.csv", "time,crate,chan",
                              "time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,"
                              "remote,interlock,bypass,crate_name,channel_name\n"},
                      OwnCase{"JournalWithAPartialFirstLine", "journal-2026-12-22.log", "2026-12-22T09:5", ""},
                      OwnCase{"JournalWithAPartialLastLine", "journal-2026-12-22.log",
                              "2026-12-22T09:00:00.000+01:00 start zmk7\n2026-12-22T09:",
                              "2026-12-22T09:00:00.000+01:00 start zmk7\n"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zmk7
