// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshots: the JSON file and its refusals, the compare table, the restore's dry run and procedure, what was
// last commanded kept across runs, and the live crates read from a running panel's readings log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crate/event_sink.hpp"
#include "sim/line_codec.hpp"
#include "snapshot/commanded_memory.hpp"
#include "snapshot/compare.hpp"
#include "snapshot/live_readings.hpp"
#include "snapshot/restore.hpp"
#include "snapshot/snapshot.hpp"

namespace zmk7::snapshot {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These tests run on one made-up crate: SampleLive gives its present state and SampleSnapshot the
// snapshot taken from it. A test changes one of the two and then checks what Compare reports or
// what PlanRestore would send, so each expected difference goes back to a line in the test. The
// file tests write and read real files below a TempDir, which is emptied when made and removed
// when it goes out of scope. CommandedMemory is fed with events built by Sent, and the readings
// log is written as CSV rows with times chosen by the test, so no test needs a crate or a running
// panel.
class TempDir {
public:
    TempDir() {
        // The process id keeps test programs running side by side apart, and the counter keeps
        // directories within one process apart.
        path_ = std::filesystem::temp_directory_path() /
                ("zmk7-snapshot-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        // An earlier process with the same id may have ended without cleaning up, and its files
        // would upset tests that count or miss files.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string Path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// The other values follow from the output voltage: 300 V gives a sense voltage of 299.5 V and 21 W
// at 0.07 A. Only the voltage and the status byte have to be chosen by a test.
ChannelReading Reading(double vout, int status_byte) {
    ChannelReading reading;
    reading.voltage = vout;
    reading.sense = vout - 0.5;
    reading.current = 0.07;
    reading.power = vout * 0.07;
    reading.status = ChannelStatusOf(status_byte);
    return reading;
}

// Bit 0 says on and bit 1 automatic, so 0x03 is both and 0x00 is off and manual.
constexpr int kOnAut = 0x03;
constexpr int kOffMan = 0x00;

// Crate 5: tolerance and REMOTE commanded; channel 1 on at 300 V with limits and a policy, channel 2 off and
// never commanded, channel 3 offline.
Live SampleLive() {
    Live live;
    // The map is keyed by crate address, and channels are indexed from 0, so channels[0] is the
    // channel that texts and files call 1.
    LiveCrate& crate = live.crates[5];
    // Windows, set-points and the voltage limit are whole tenths of a volt: 1955 is 195.5 V.
    // Readings and ramp rates are plain volts and volts per second.
    crate.tolerance = Window{1955, 2005};
    crate.remote_commanded = true;
    crate.remote_lamp = true;
    crate.channels[0].reading = Reading(300.0, kOnAut);
    crate.channels[0].vset = 3000;
    crate.channels[0].limits = Window{1950, 2450};
    crate.channels[0].policy.ramp_up = 20.0;
    crate.channels[0].policy.ramp_down = 50.0;
    crate.channels[0].policy.max_voltage = 8000;
    // No vset is given here, so the set-point stays unknown although a voltage is read.
    crate.channels[1].reading = Reading(0.0, kOffMan);
    crate.channels[2].offline = true;
    return live;
}

// The time is fixed, so two calls give equal snapshots. The test that saves and loads a file
// relies on this when it compares with a fresh one.
Snapshot SampleSnapshot() {
    return TakeSnapshot(SampleLive(), {5}, WallClock::time_point(std::chrono::seconds(1'798'000'000)), "anna", "lab7");
}

// Makes an entry for each channel of each crate, keyed by address and channel index from 0. Passed
// to PlanRestore as the present policies, it yields policy changes only where the stored policy
// differs from the live one.
Policies PoliciesOf(const Live& live) {
    Policies policies;
    for (const auto& [address, crate] : live.crates)
        for (int channel = 0; channel < kChannels; ++channel)
            policies[{address, channel}] = crate.channels[channel].policy;
    return policies;
}

// --- taking a snapshot and its file ---

TEST(Snapshot, TakesWhatWasCommandedAndTheReadingsAndKeepsUnknownUnknown) {
    const Snapshot snapshot = SampleSnapshot();
    ASSERT_EQ(snapshot.crates.size(), 1u);
    const StoredCrate& crate = snapshot.crates[0];
    EXPECT_EQ(crate.address, 5);
    // The outer parentheses are needed because the macro would take the comma inside the braces as
    // the start of another argument.
    EXPECT_EQ(crate.tolerance, (Window{1955, 2005}));
    EXPECT_EQ(crate.remote, true);
    // A channel is stored even when it is offline, so all three are there.
    ASSERT_EQ(crate.channels.size(), 3u);
    EXPECT_EQ(crate.channels[0].vset, 3000);
    EXPECT_EQ(crate.channels[0].on, true);
    EXPECT_EQ(crate.channels[0].automatic, true);
    EXPECT_EQ(crate.channels[0].policy.ramp_up, 20.0);
    ASSERT_TRUE(crate.channels[0].reading);
    EXPECT_EQ(crate.channels[0].reading->status_text, "On / Aut. -");
    // The 0 V reading is not taken for a set-point: what the panel never commanded stays unknown.
    EXPECT_EQ(crate.channels[1].vset, std::nullopt);
    EXPECT_EQ(crate.channels[1].limits, std::nullopt);
    EXPECT_EQ(crate.channels[1].on, false);
    // An offline channel is neither on nor off. Storing false here would let a restore switch it
    // off.
    EXPECT_EQ(crate.channels[2].on, std::nullopt);
    EXPECT_EQ(crate.channels[2].reading, std::nullopt);
    EXPECT_EQ(snapshot.user, "anna");
    EXPECT_EQ(ParseIsoTime(snapshot.time), WallClock::time_point(std::chrono::seconds(1'798'000'000)));
}

TEST(Snapshot, JsonRoundTripKeepsEveryValueAndEveryUnknown) {
    Snapshot snapshot = SampleSnapshot();
    // This crate has an unknown tolerance but a known false for remote, so the file has to tell
    // false from unknown. Its only channel is number 2, so the number must come from the file and
    // not from the position in the list.
    snapshot.crates.push_back(StoredCrate{0, std::nullopt, false, {}});
    snapshot.crates[1].channels.push_back(StoredChannel{});
    snapshot.crates[1].channels[0].number = 2;
    // The file holds volts, so 195.3 has to come back as exactly 1953 tenths.
    snapshot.crates[1].channels[0].vset = 1953;  // a tenth that is no exact binary fraction
    const SnapshotRead read = ReadSnapshot(SnapshotToJson(snapshot));
    ASSERT_EQ(read.error, "");
    ASSERT_TRUE(read.snapshot);
    EXPECT_EQ(*read.snapshot, snapshot);
}

TEST(Snapshot, FileNamesItsFormatAndWritesVoltsAndNullForUnknown) {
    const std::string json = SnapshotToJson(SampleSnapshot());
    EXPECT_THAT(json, HasSubstr("\"format\": \"zmk7-snapshot\""));
    EXPECT_THAT(json, HasSubstr("\"version\": 1"));
    EXPECT_THAT(json, HasSubstr("\"vset\": 300.0"));
    EXPECT_THAT(json, HasSubstr("\"vset\": null"));
    // The window's 1955 tenths appear as 195.5 V.
    EXPECT_THAT(json, HasSubstr("\"low\": 195.5"));
}

TEST(Snapshot, SavedAndLoadedThroughAFileWithNoTemporaryLeft) {
    TempDir dir;
    // The directory "sub" does not exist yet, so saving has to create it.
    const std::string path = dir / "sub/one.json";
    ASSERT_EQ(SaveSnapshot(SampleSnapshot(), path), "");
    const SnapshotRead read = LoadSnapshot(path);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(*read.snapshot, SampleSnapshot());
    // The empty braces make the end iterator, so the distance is the number of entries: the
    // snapshot alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
    EXPECT_THAT(LoadSnapshot(dir / "none.json").error, HasSubstr("cannot read"));
}

struct Refusal {
    const char* name;
    std::string text;
    std::string error;  // the whole message, or a part of it after "~"
};

// The text is put into the JSON as it stands, so a caller can pass a number, null or a string with
// its own quotes. The third channel has index 2, which is the number in the expected pointers.
// Other fields are left out on purpose, for the test of absent fields.
std::string WithChannel3(const std::string& vset) {
    return R"({"format":"zmk7-snapshot","version":1,"time":"2026-12-25T10:00:00+01:00","crates":[{"address":0,
        "channels":[{"channel":1},{"channel":2},{"channel":3,"vset":)" +
           vset + "}]}]}";
}

TEST(Snapshot, RefusesWhatItCannotReadWithAClearReason) {
    // Errors in a value begin with a JSON pointer to it, with list positions counted from 0. For
    // the document itself the pointer is empty, which is why the last message starts with a colon.
    // In the malformed text the second of the two commas is byte 42, counted from 1.
    const std::vector<Refusal> cases = {
        {"newer", R"({"format":"zmk7-snapshot","version":2,"crates":[]})",
         "written by a newer panel (version 2); this one reads up to 1"},
        {"malformed", "{\"format\": \"zmk7-snapshot\", \"version\": 1,, }", "~not a JSON file: malformed at byte 42"},
        {"wrong type by pointer", WithChannel3("\"300\""),
         "/crates/0/channels/2/vset: a number or null expected, found string"},
        {"out of range", WithChannel3("1000.5"), "/crates/0/channels/2/vset: 0 to 999.9 V expected, found 1000.5"},
        {"missing address", R"({"format":"zmk7-snapshot","version":1,"time":"t","crates":[{"channels":[]}]})",
         "/crates/0/address: missing"},
        {"channel out of range",
         R"({"format":"zmk7-snapshot","version":1,"time":"t","crates":[{"address":1,"channels":[{"channel":4}]}]})",
         "/crates/0/channels/0/channel: 1 to 3 expected, found 4"},
        {"other format", R"({"format":"something","version":1})",
         "not a panel snapshot: /format is \"something\", not \"zmk7-snapshot\""},
        {"version zero", R"({"format":"zmk7-snapshot","version":0})", "/version: 1 to 1073741824 expected, found 0"},
        {"not an object", "[1,2]", ": a JSON object expected, found array"},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const SnapshotRead read = ReadSnapshot(refusal.text);
        EXPECT_FALSE(read.snapshot);
        // The mark is cut off before the search. The case that uses it leaves open what the
        // message says around that part.
        if (refusal.error.front() == '~')
            EXPECT_THAT(read.error, HasSubstr(refusal.error.substr(1)));
        else
            EXPECT_EQ(read.error, refusal.error);
    }
}

TEST(Snapshot, ReadsTheOldestVersionWithAbsentFieldsAsUnknown) {
    // The third channel has an explicit null and the others have no vset field at all; both forms
    // have to be readable.
    const SnapshotRead read = ReadSnapshot(WithChannel3("null"));
    ASSERT_EQ(read.error, "");
    const StoredCrate& crate = read.snapshot->crates[0];
    EXPECT_EQ(crate.remote, std::nullopt);
    EXPECT_EQ(crate.channels[2].vset, std::nullopt);
    EXPECT_EQ(crate.channels[0].policy.ramp_up, std::nullopt);
}

TEST(Snapshot, IsoTimeCarriesItsOffset) {
    const auto when = WallClock::time_point(std::chrono::seconds(1'798'000'000));
    const std::string text = IsoLocalTime(when);
    EXPECT_THAT(text,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(ParseIsoTime(text), when);
    // One hour ahead of UTC, 10:14:03.125 is the same instant as 09:14:03.125Z, and the
    // milliseconds are kept.
    EXPECT_EQ(ParseIsoTime("2026-12-22T10:14:03.125+01:00"), ParseIsoTime("2026-12-22T09:14:03.125Z"));
    // Without an offset the text could mean a different instant in each time zone, so it is
    // refused.
    EXPECT_EQ(ParseIsoTime("2026-12-22T10:14:03"), std::nullopt);
}

// --- compare ---

TEST(Compare, ShowsWhatDiffersBeyondTheThresholdAndNotWhatWasNeverStored) {
    const Snapshot stored = SampleSnapshot();
    Live live = SampleLive();
    live.crates[5].channels[0].reading = Reading(299.8, kOnAut);  // within 0.5 V of 300.0
    live.crates[5].channels[1].reading = Reading(0.0, kOnAut);    // switched on and automatic since
    live.crates[5].channels[0].limits = Window{1950, 2400};
    live.crates[5].channels[0].policy.ramp_up = 40.0;
    live.crates[5].remote_lamp = false;
    std::vector<std::string> differing;
    // A row about the crate as a whole has no channel and is shown with "-". Flattening each row
    // to one text lets the list below check content and order together.
    for (const CompareRow& row : OnlyDiffering(Compare(stored, live, 0.5)))
        differing.push_back(std::to_string(row.crate) + "/" + (row.channel ? std::to_string(*row.channel) : "-") + " " +
                            row.quantity + ": " + row.stored + " | " + row.live);
    // The crate's own row comes first, then the channels in order. The 299.8 V of channel 1 is
    // missing because 0.2 V is within the threshold, and channel 2 has no voltage row here because
    // no set-point was stored.
    EXPECT_THAT(differing,
                ElementsAre("5/- remote/local: remote | local", "5/1 sense limits: 195.0 .. 245.0 V | 195.0 .. 240.0 V",
                            "5/1 ramp up: 20 V/s | 40 V/s", "5/2 on/off: off | on", "5/2 man/aut: man | aut"));
}

TEST(Compare, ThresholdDecidesWhetherAVoltageDiffers) {
    const Snapshot stored = SampleSnapshot();
    struct Case {
        double vout;
        double threshold;
        bool differs;
    };
    // The stored set-point is 300.0 V. A reading of 299.4 V is 0.6 V away and differs at 0.5,
    // while 290.0 V is 10 V away and passes at 20. At threshold 0.0 even an equal voltage is
    // expected to count as differing; at 0.05 it no longer does.
    for (const Case& c : {Case{299.8, 0.5, false}, Case{299.4, 0.5, true}, Case{290.0, 20.0, false},
                          Case{300.0, 0.0, true}, Case{300.0, 0.05, false}}) {
        Live live = SampleLive();
        live.crates[5].channels[0].reading = Reading(c.vout, kOnAut);
        const std::vector<CompareRow> rows = Compare(stored, live, c.threshold);
        const auto vset = std::find_if(rows.begin(), rows.end(), [](const CompareRow& row) {
            return row.channel == 1 && row.quantity == "Vset / Vout";
        });
        ASSERT_NE(vset, rows.end());
        EXPECT_EQ(vset->differs, c.differs) << c.vout << " V at threshold " << c.threshold;
    }
}

TEST(Compare, ACrateNoLongerLiveDiffersWhereSomethingWasStored) {
    Live live;  // crate 5 not polled
    const std::vector<CompareRow> rows = Compare(SampleSnapshot(), live, 0.5);
    // Rows of the crate itself have no channel and are asked for as channel 0, which no real
    // channel uses in a row. The result is dereferenced at once, so the row asked for must exist.
    const auto row = [&rows](int channel, const std::string& quantity) {
        return *std::find_if(rows.begin(), rows.end(), [&](const CompareRow& r) {
            return r.channel.value_or(0) == channel && r.quantity == quantity;
        });
    };
    EXPECT_TRUE(row(0, "tolerance").differs);
    EXPECT_EQ(row(1, "Vset / Vout").live, "unknown");
    EXPECT_TRUE(row(1, "Vset / Vout").differs);
    EXPECT_FALSE(row(3, "on/off").differs);  // nothing stored of the offline channel
}

TEST(Compare, TableAlignsItsColumnsAndMarksDifferences) {
    // The two rows differ in the width of the crate number and of the texts, so the columns line
    // up only if they are padded.
    const std::vector<CompareRow> rows = {{5, std::nullopt, "tolerance", "195.5 .. 200.5 V", "unknown", true},
                                          {12, 3, "Vset / Vout", "300.0 V", "299.8 V", false}};
    std::istringstream table(CompareTable(rows));
    std::vector<std::string> lines;
    for (std::string line; std::getline(table, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    // Equal positions in the heading and in a row mean that the column starts at the same place in
    // both.
    EXPECT_EQ(lines[0].find("stored"), lines[1].find("195.5"));
    EXPECT_EQ(lines[0].find("stored"), lines[2].find("300.0"));
    EXPECT_EQ(lines[0].find("live"), lines[2].find("299.8"));
    EXPECT_EQ(lines[1].front(), '*');
    EXPECT_EQ(lines[2].front(), ' ');
}

// --- the restore ---

TEST(Restore, DryRunSendsInOrderTheFramesTheCrateExpects) {
    Snapshot stored = SampleSnapshot();
    Live live = SampleLive();
    live.crates[5].channels[0].reading = Reading(100.0, kOffMan);  // off at 100 V now: on at 300 V stored
    live.crates[5].channels[1].reading = Reading(50.0, kOnAut);    // on now: off stored
    // The sample has no set-point for channel 2, so one is added to see where it is sent for a
    // channel that goes off.
    stored.crates[0].channels[1].vset = 1234;
    const RestorePlan plan = PlanRestore(stored, live, PoliciesOf(live));
    std::vector<std::string> frames;
    for (const RestoreEntry& entry : plan.entries) {
        frames.push_back(entry.frame);
        // Commands of a restore are marked as coming from a procedure.
        EXPECT_EQ(entry.command.source, CommandSource::Procedure);
    }
    // Crate settings come before channel settings. Channel 1 gets its limits and set-point before
    // ON, so it does not come on at an older value; channel 2 gets OFF before its new set-point.
    // Tolerance, REMOTE and the limits are sent although the live crate already has them. Channel
    // 3 was offline when stored, so nothing is sent to it.
    EXPECT_THAT(frames, ElementsAre(sim::CommandFrame("@05SLIMIT19552005"), sim::CommandFrame("@05REMOT"),
                                    sim::CommandFrame("@050SLIMIT19502450"), sim::CommandFrame("@050SET3000"),
                                    sim::CommandFrame("@050ON  "), sim::CommandFrame("@051OFF "),
                                    sim::CommandFrame("@051SET1234")));
    // The frame addresses the channel as 0 and the text names it 1.
    EXPECT_EQ(plan.entries[3].text, "crate 5 channel 1: SET 300.0 V");
    EXPECT_EQ(plan.crates, std::vector<int>{5});
}

// A channel stored on whose set-point the panel never commanded is not switched on: it would come on at
// whatever the crate holds now.
TEST(Restore, SwitchesOnOnlyToASetPointItSends) {
    Snapshot stored = SampleSnapshot();
    stored.crates[0].channels[0].vset.reset();
    const Live live = SampleLive();
    const RestorePlan plan = PlanRestore(stored, live, PoliciesOf(live));
    // The command counts channels from 0, so this is the channel whose set-point was cleared
    // above.
    for (const RestoreEntry& entry : plan.entries)
        EXPECT_FALSE(entry.command.kind == CommandKind::ChannelOn && entry.command.channel == 0) << entry.text;
}

TEST(Restore, TimesEachExchangeAtTheLineSpeedAndASetAtItsRamp) {
    const Snapshot stored = SampleSnapshot();
    Live live = SampleLive();
    // The channel is already on here, and ON is still part of the plan, unlike OFF for a channel
    // known to be off.
    live.crates[5].channels[0].reading = Reading(100.0, kOnAut);
    const RestorePlan plan = PlanRestore(stored, live, PoliciesOf(live));
    const auto on = std::find_if(plan.entries.begin(), plan.entries.end(),
                                 [](const RestoreEntry& e) { return e.command.kind == CommandKind::ChannelOn; });
    // Only channel 1 has a stored set-point, so the first SET found is the one from 100 V to 300
    // V.
    const auto set = std::find_if(plan.entries.begin(), plan.entries.end(),
                                  [](const RestoreEntry& e) { return e.command.kind == CommandKind::ChannelVset; });
    ASSERT_NE(on, plan.entries.end());
    ASSERT_NE(set, plan.entries.end());
    // "@050ON  " with checksum and LF is 10 characters, the answer 7: 17 characters of 10 bits at 4800 baud.
    EXPECT_DOUBLE_EQ(on->seconds, 17 * 10 / 4800.0 + 0.25);
    // 100 V to 300 V at the stored 20 V/s up: 10 s beside the exchange of "@050SET3000" (13 + 7 characters).
    EXPECT_DOUBLE_EQ(set->seconds, 20 * 10 / 4800.0 + 0.25 + 10.0);
    // The times are added in the plan's own order, so rounding falls the same way in both sums.
    double total = 0.0;
    for (const RestoreEntry& entry : plan.entries) total += entry.seconds;
    EXPECT_DOUBLE_EQ(plan.total_seconds, total);
}

TEST(Restore, NothingUnknownIsSentAndAChannelKnownOffIsNotSwitchedOffAgain) {
    Snapshot stored;
    stored.crates.push_back(StoredCrate{2, std::nullopt, std::nullopt, {StoredChannel{}}});
    // That the channel was off is the only thing this snapshot knows, so OFF is the only command
    // it could lead to.
    stored.crates[0].channels[0].on = false;
    Live live;
    live.crates[2].channels[0].reading = Reading(0.0, kOffMan);
    // The map of present policies is empty, and the plan has to cope with a channel it does not
    // list.
    EXPECT_TRUE(PlanRestore(stored, live, {}).entries.empty());
    live.crates[2].channels[0].reading.reset();  // not known to be off: OFF goes out
    const RestorePlan plan = PlanRestore(stored, live, {});
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].frame, sim::CommandFrame("@020OFF "));
}

struct Loosening {
    const char* name;
    // `now` is the policy in force and `stored` the one a restore would bring back; only a step
    // from the first to the second can loosen a protection.
    ramp::ChannelPolicy now;
    ramp::ChannelPolicy stored;
    std::vector<std::string> texts;
};

// The rates are in volts per second and the limit in tenths of a volt, so 8000 is 800.0 V. An
// empty value means that there is no ramp or no limit.
ramp::ChannelPolicy PolicyOf(std::optional<double> up, std::optional<double> down, std::optional<int> max) {
    ramp::ChannelPolicy policy;
    policy.ramp_up = up;
    policy.ramp_down = down;
    policy.max_voltage = max;
    return policy;
}

TEST(Restore, PolicyChangesThatLoosenAProtectionAreListedApart) {
    // A faster rate, a higher limit and the removal of either loosen a protection; a slower rate,
    // a lower limit or a new restriction do not. A single tenth is enough, as 8001 against 8000
    // shows. Several loosened values of one channel give one text each.
    const std::vector<Loosening> cases = {
        {"same", PolicyOf(10, 20, 8000), PolicyOf(10, 20, 8000), {}},
        {"slower and lower", PolicyOf(10, 20, 8000), PolicyOf(5, 10, 7000), {}},
        {"a rate where there was none", PolicyOf(std::nullopt, std::nullopt, std::nullopt), PolicyOf(5, 5, 7000), {}},
        {"faster up",
         PolicyOf(10, 20, 8000),
         PolicyOf(15, 20, 8000),
         {"crate 1 channel 2: ramp up 10 V/s -> 15 V/s (faster)"}},
        {"rate removed",
         PolicyOf(10, 20, 8000),
         PolicyOf(10, std::nullopt, 8000),
         {"crate 1 channel 2: ramp down 20 V/s -> none (no ramp: a set-point in one SET)"}},
        {"higher limit",
         PolicyOf(10, 20, 8000),
         PolicyOf(10, 20, 8001),
         {"crate 1 channel 2: max voltage 800.0 V -> 800.1 V (higher)"}},
        {"limit removed and faster",
         PolicyOf(10, 20, 8000),
         PolicyOf(12, 20, std::nullopt),
         {"crate 1 channel 2: ramp up 10 V/s -> 12 V/s (faster)",
          "crate 1 channel 2: max voltage 800.0 V -> none (no limit)"}},
    };
    for (const Loosening& c : cases) {
        SCOPED_TRACE(c.name);
        // Both numbers are 1, but the texts say channel 2, since the channel is an index from 0.
        EXPECT_EQ(Loosens(1, 1, c.now, c.stored), c.texts);
    }
}

TEST(Restore, PlanListsEveryPolicyChangeAndItsLooseningOnes) {
    const Snapshot stored = SampleSnapshot();  // channel 1: 20 up, 50 down, 800 V
    Live live = SampleLive();
    Policies now = PoliciesOf(live);
    // The upward rate is 20 on both sides and so is no change.
    now[{5, 0}] = PolicyOf(20, 25, 9000);  // down was 25, stored is 50: faster; max 900 V, stored 800 V: tighter
    const RestorePlan plan = PlanRestore(stored, live, now);
    // Channels whose policy stays the same get no entry, so channel 1 is alone in the list.
    ASSERT_EQ(plan.policies.size(), 1u);
    EXPECT_EQ(plan.policies[0].changes.size(), 2u);
    EXPECT_THAT(plan.Loosening(), ElementsAre("crate 5 channel 1: ramp down 25 V/s -> 50 V/s (faster)"));
}

TEST(Restore, ProcedureSkipsAFailedChannelAndCarriesOn) {
    Snapshot stored = SampleSnapshot();
    Live live = SampleLive();
    // Off at 0 V, the channel needs limits, a set-point and ON. With the crate's tolerance and
    // REMOTE that makes five entries.
    live.crates[5].channels[0].reading = Reading(0.0, kOffMan);
    RestorePlan plan = PlanRestore(stored, live, PoliciesOf(live));
    plan.file = "/tmp/a.json";
    const procedure::Procedure restore = RestoreProcedure(plan);
    EXPECT_TRUE(restore.carry_on);
    EXPECT_EQ(restore.crate, 5);
    // Each planned entry becomes one step in the same order, which is why the checks below can
    // pick steps by position.
    ASSERT_EQ(restore.steps.size(), plan.entries.size());
    std::vector<procedure::StepKind> kinds;
    for (const procedure::Step& step : restore.steps) {
        kinds.push_back(step.kind);
        EXPECT_TRUE(step.skip_channel_on_failure);
    }
    using procedure::StepKind;
    // SET and ON have step kinds of their own; tolerance, REMOTE and the limits are sent as plain
    // commands.
    EXPECT_THAT(kinds,
                ElementsAre(StepKind::Command, StepKind::Command, StepKind::Command, StepKind::Set, StepKind::On));
    // A step for the whole crate has no target channel.
    EXPECT_EQ(restore.steps[0].target, std::nullopt);
    EXPECT_EQ(restore.steps[0].command->kind, CommandKind::CrateTolerance);
    EXPECT_EQ(restore.steps[2].target, (procedure::Target{5, 0}));
    EXPECT_EQ(restore.steps[2].command->high_tenths, 2450);
    EXPECT_EQ(restore.steps[3].tenths, 3000);
    // The step's text counts the channel from 1 and gives volts, while the step itself holds index
    // 0 and the tenths 1950 and 2450.
    EXPECT_EQ(procedure::StepText(restore.steps[2]), "command crate 5 channel 1 ChannelLimits 195.0 245.0 V");
}

// --- what was last commanded ---

Event Sent(CommandKind kind, int crate, int channel, std::optional<int> low = {}, std::optional<int> high = {}) {
    Command command;
    command.kind = kind;
    command.crate = crate;
    command.channel = channel;
    command.tenths = low;
    command.high_tenths = high;
    return Event{{}, {}, event::CommandSent{command, "frame"}};
}

TEST(CommandedMemory, KeepsTheLastCommandedAcrossRuns) {
    TempDir dir;
    // Neither directory in this path exists, so the first write has to create them.
    const std::string path = dir / "state/zmk7/commanded.json";
    {
        // This object is gone before the second one loads, so what `again` knows can come only
        // from the file.
        CommandedMemory memory(path);
        EXPECT_EQ(memory.Load(), "");  // no file yet
        memory.Report(Sent(CommandKind::CrateTolerance, 3, -1, 1955, 2005));
        memory.Report(Sent(CommandKind::SendRemote, 3, -1));
        // LOCAL follows REMOTE for the same crate, so the remembered value must be false, which is
        // not the same as unknown.
        memory.Report(Sent(CommandKind::SendLocal, 3, -1));
        memory.Report(Sent(CommandKind::ChannelLimits, 3, 2, 100, 200));
        memory.Report(Sent(CommandKind::ChannelVset, 3, 1, 3000));
    }
    CommandedMemory again(path);
    ASSERT_EQ(again.Load(), "");
    EXPECT_EQ(again.Of(3).tolerance, (Window{1955, 2005}));
    EXPECT_EQ(again.Of(3).remote, false);
    EXPECT_EQ(again.Of(3).limits[2], (Window{100, 200}));
    // Channel index 1 was sent a SET but no limits, so its limits stay unknown.
    EXPECT_EQ(again.Of(3).limits[1], std::nullopt);
    // Asking for a crate that was never commanded gives the empty state and not an error.
    EXPECT_EQ(again.Of(4), Commanded{});
    Live live;
    // Indexing the map creates crate 3 with nothing known, and AddTo then fills in what was
    // remembered.
    live.crates[3];
    again.AddTo(live);
    EXPECT_EQ(live.crates[3].channels[2].limits, (Window{100, 200}));
    EXPECT_EQ(live.crates[3].remote_commanded, false);
}

TEST(CommandedMemory, WritesOnlyAtAChangeAndTellsAFileItCannotWrite) {
    TempDir dir;
    const std::string path = dir / "commanded.json";
    CommandedMemory memory(path);
    // Switching a channel on changes nothing that is kept here, so no file appears.
    memory.Report(Sent(CommandKind::ChannelOn, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(path));
    memory.Report(Sent(CommandKind::SendRemote, 0, -1));
    EXPECT_TRUE(std::filesystem::exists(path));
    std::vector<std::string> troubles;
    // A directory stands where the file should go, so the write has to fail.
    std::filesystem::create_directories(dir / "blocked");
    // The callback keeps a reference to `troubles`, which therefore has to be declared before this
    // object.
    CommandedMemory blocked(dir / "blocked", [&troubles](const std::string& text) { troubles.push_back(text); });
    blocked.Report(Sent(CommandKind::SendRemote, 0, -1));
    // The state is already remembered in spite of the failed write, so the same command is no
    // change and the trouble is not told twice.
    blocked.Report(Sent(CommandKind::SendRemote, 0, -1));  // no change: no second try
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_THAT(troubles[0], HasSubstr("cannot write"));
}

TEST(CommandedMemory, AFileThatIsNotItsOwnIsToldAndTakenAsNothing) {
    TempDir dir;
    // The text breaks off after a comma, so it has the right format name and is still not valid
    // JSON.
    std::ofstream(dir / "commanded.json") << "{\"format\": \"zmk7-commanded\", ";
    CommandedMemory memory(dir / "commanded.json");
    EXPECT_THAT(memory.Load(), HasSubstr("malformed at byte"));
    // Nothing is taken over from the part that could be read.
    EXPECT_EQ(memory.Of(0), Commanded{});
}

// --- the live crates from the readings log ---

class ReadingsLogFixture : public ::testing::Test {
protected:
    // 2026-12-22 10:14:03 local time, whatever the zone the test runs in.
    WallClock::time_point At(int hour, int minute, int second) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so 11 is December.
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 22;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        // With -1, mktime itself finds out whether daylight saving time holds at that moment.
        local.tm_isdst = -1;
        return WallClock::from_time_t(std::mktime(&local));
    }
    // Each call replaces the file, and the heading is written even without rows, so an empty list
    // makes a log with no readings. The day in the file name is the day that At uses.
    void Write(const std::vector<std::string>& rows) {
        std::ofstream out(dir_ / "readings-2026-12-22.csv");
        out << "time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,remote,interlock,"
               "bypass,crate_name,channel_name\n";
        for (const std::string& row : rows) out << row << "\n";
    }
    // The time is written with its zone offset, so it reads back as the same instant.
    std::string Row(WallClock::time_point at, const std::string& rest) { return IsoLocalTime(at) + "," + rest; }
    TempDir dir_;
};

TEST_F(ReadingsLogFixture, TakesTheNewestRowOfEachChannelOfARunningPanel) {
    // Channel 1 has two rows, and the later one must win. The crate name contains a comma inside
    // quotes, so splitting the line at each comma would shift the channel name. The offline row
    // leaves the measured values and the status byte empty.
    Write({Row(At(10, 14, 0), "5,1,100,99.5,0.07,7,0x03,On / Aut. -,1,0,1,0,0,\"cathode, left\",drift"),
           Row(At(10, 14, 1), "5,2,0,0,0,0,0x00,Off / Man. -,1,0,1,0,0,,"),
           Row(At(10, 14, 2), "5,1,200,199.5,0.07,14,0x01,On / Man. -,1,0,0,0,0,\"cathode, left\",drift"),
           Row(At(10, 14, 2), "5,3,,,,,,OFFLINE,1,0,0,0,0,,")});
    // The newest row is 8 s old at this moment, recent enough for a running panel.
    const LiveReadings read = LiveFromReadings(dir_.Path(), At(10, 14, 10));
    ASSERT_EQ(read.error, "");
    ASSERT_TRUE(read.live);
    const LiveCrate& crate = read.live->crates.at(5);
    ASSERT_TRUE(crate.channels[0].reading);
    EXPECT_EQ(crate.channels[0].reading->voltage, 200.0);
    // The newer row has status 0x01, on without the automatic bit; the older one had 0x03.
    EXPECT_EQ(crate.channels[0].reading->status->automatic, false);
    EXPECT_EQ(crate.channels[1].reading->status->on, false);
    EXPECT_TRUE(crate.channels[2].offline);
    // The crate's lamp also comes from its newest rows: they say 0, while the two older rows still
    // say 1.
    EXPECT_EQ(crate.remote_lamp, false);
}

TEST_F(ReadingsLogFixture, APanelSilentForMoreThanTenSecondsIsNotRunning) {
    Write({Row(At(10, 14, 0), "5,1,100,99.5,0.07,7,0x03,On / Aut. -,1,0,1,0,0,,")});
    // The only row is 11 s old, just beyond the ten seconds.
    const LiveReadings read = LiveFromReadings(dir_.Path(), At(10, 14, 11));
    EXPECT_FALSE(read.live);
    // The message gives the time of the last reading, so a user can tell a stopped panel from a
    // wrong directory.
    EXPECT_EQ(read.error, "no running panel's record in " + dir_.Path() + ": its last reading is from " +
                              IsoLocalTime(At(10, 14, 0)));
}

TEST_F(ReadingsLogFixture, NoFileOrNoRowsIsNoReadings) {
    const std::string expected = "no running panel's record in " + dir_.Path() + ": no readings";
    EXPECT_EQ(LiveFromReadings(dir_.Path(), At(10, 14, 0)).error, expected);
    // A log with only its heading has to give the same message as a directory without a log.
    Write({});
    EXPECT_EQ(LiveFromReadings(dir_.Path(), At(10, 14, 0)).error, expected);
}

}  // namespace
}  // namespace zmk7::snapshot
