// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics' exposition from real ticks on the fake clock: the crate's values and lamps, the counters,
// stale values left out, a new address, and a text that promtool passes; and several crates' series
// side by side, each stale by its own limit, with their names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alarm/alarms.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "metrics/crate_metrics.hpp"
#include "ramp/channel_policy.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using Lines = std::vector<std::string>;

// The sample lines of an exposition, but the ages', which move with the clock.
Lines Samples(const std::string& text) {
    // The order of the exposition is kept, so the comparisons built on this check the order of the
    // samples as well as their values.
    Lines samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Drops the blank lines and the HELP and TYPE comments. The ages are read by Age()
        // instead, one crate at a time.
        if (line.empty() || line.front() == '#' || line.starts_with("zmk7_last_reply_age_seconds{")) continue;
        samples.push_back(line);
    }
    return samples;
}

// The samples of one family.
Lines Family(const std::string& text, const std::string& name) {
    Lines found;
    // The name must be followed by its labels or by the blank before the value. A bare prefix
    // would also take in the samples of a longer family name that begins the same way.
    for (const std::string& line : Samples(text))
        if (line.starts_with(name + "{") || line.starts_with(name + " ")) found.push_back(line);
    return found;
}

// The age as the text served, so that "+Inf" and the three decimals are compared as written.
// "none" means that the crate has no age sample, which is not the same as a crate that has yet to
// reply.
std::string Age(const std::string& text, int crate = 0) {
    const std::string name = "zmk7_last_reply_age_seconds{crate=\"" + std::to_string(crate) + "\"} ";
    // The newline in front ties the match to the start of a line, so the name is not found inside
    // a comment line.
    const std::size_t at = text.find("\n" + name);
    if (at == std::string::npos) return "none";
    // Skips that newline and the name with its labels, which leaves the value up to the end of the
    // line.
    const std::size_t from = at + 1 + name.size();
    return text.substr(from, text.find('\n', from) - from);
}

// A whole panel on the fake line, with the metrics listening on its event stream. The tests set
// payloads and presses, run ticks and read the text served. Polling waits for a test to set start
// to 1, so a test that leaves it alone sees only what its presses send.
class MetricsTest : public ::testing::Test {
protected:
    MetricsTest() {
        // REMOTE, SHUTDOWN and INTERLOCK lit, BYPASS dark; channels 1 and 3 ready, 2 not.
        rig.payloads["@00STATE"] = "D5";
        // After R come the channel's index and three numbers of four digits, then the status in
        // hex. Here 1998 is 199.8 V, 1992 is 199.2 V of sense, 0150 is 1.5 A and 61 is status 97.
        // In the STATE above, the low bits 101 stand for channels 1, 2 and 3 from the highest
        // down, so channel 2 is offline and needs no payload.
        rig.payloads["@000READ"] = "R01998 1992 0150 61";
        rig.payloads["@002READ"] = "R21234 1230 0007 02";
        // Added before Form_Load, so that whatever loading reports reaches the metrics too.
        stream.Add(metrics);
        panel.Form_Load();
    }

    // The clock moves 250 ms after each tick, not before it, so a test reads the metrics a quarter
    // of a second after the last tick ended.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            panel.Timer1_Timer();
            rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
        }
    }
    std::string Text() const { return metrics.Exposition(rig.toolkit.Now()); }

    // The order matters: the panel holds the stream and the rig, and the stream reports to the
    // metrics. Being declared later, the users are destroyed before what they use.
    CrateRig rig;
    CrateMetrics metrics;
    EventStream stream{rig.toolkit};
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
};

// One tick polls STATE and then reads the channels that are online; each family is checked in
// full, so an extra sample fails as well as a missing one.
TEST_F(MetricsTest, APollGivesTheCrateStatusItsLampsAndEachChannelAsTheCrateSentIt) {
    rig.toolkit.start = 1;
    Ticks(1);
    const std::string text = Text();
    // The status is served in decimal: 0xD5 is 213.
    EXPECT_EQ(Family(text, "zmk7_crate_status"), (Lines{"zmk7_crate_status{crate=\"0\"} 213"}));
    EXPECT_EQ(Family(text, "zmk7_crate_lamp"), (Lines{
                                                   "zmk7_crate_lamp{crate=\"0\",lamp=\"remote\"} 1",
                                                   "zmk7_crate_lamp{crate=\"0\",lamp=\"shutdown\"} 1",
                                                   "zmk7_crate_lamp{crate=\"0\",lamp=\"bypass\"} 0",
                                                   "zmk7_crate_lamp{crate=\"0\",lamp=\"interlock\"} 1",
                                                   "zmk7_crate_lamp{crate=\"0\",lamp=\"ready\"} 1",
                                               }));
    // An offline channel is served as 0 here, while the value families below leave it out.
    EXPECT_EQ(Family(text, "zmk7_channel_online"), (Lines{
                                                       "zmk7_channel_online{crate=\"0\",channel=\"1\"} 1",
                                                       "zmk7_channel_online{crate=\"0\",channel=\"2\"} 0",
                                                       "zmk7_channel_online{crate=\"0\",channel=\"3\"} 1",
                                                   }));
    // Channel 2 is OFFLINE: it has no values to serve.
    EXPECT_EQ(Family(text, "zmk7_channel_voltage_volts"),
              (Lines{"zmk7_channel_voltage_volts{crate=\"0\",channel=\"1\"} 199.8",
                     "zmk7_channel_voltage_volts{crate=\"0\",channel=\"3\"} 123.4"}));
    // Trailing zeros are dropped: 1230 tenths is served as 123, not 123.0.
    EXPECT_EQ(Family(text, "zmk7_channel_sense_volts"),
              (Lines{"zmk7_channel_sense_volts{crate=\"0\",channel=\"1\"} 199.2",
                     "zmk7_channel_sense_volts{crate=\"0\",channel=\"3\"} 123"}));
    // The current comes in hundredths: 0150 is 1.5 and 0007 is 0.07.
    EXPECT_EQ(Family(text, "zmk7_channel_current_amperes"),
              (Lines{"zmk7_channel_current_amperes{crate=\"0\",channel=\"1\"} 1.5",
                     "zmk7_channel_current_amperes{crate=\"0\",channel=\"3\"} 0.07"}));
    // Power is the voltage, not the sense, times the current: 199.8 × 1.5 = 299.7 and 123.4 × 0.07
    // = 8.638.
    EXPECT_EQ(Family(text, "zmk7_channel_power_watts"),
              (Lines{"zmk7_channel_power_watts{crate=\"0\",channel=\"1\"} 299.7",
                     "zmk7_channel_power_watts{crate=\"0\",channel=\"3\"} 8.638"}));
    EXPECT_EQ(Family(text, "zmk7_channel_status"), (Lines{"zmk7_channel_status{crate=\"0\",channel=\"1\"} 97",
                                                          "zmk7_channel_status{crate=\"0\",channel=\"3\"} 2"}));
    // STATE, READ 1 and READ 3: three frames, three replies, the last 40 ms after its frame.
    EXPECT_EQ(Family(text, "zmk7_frames_sent_total"), (Lines{"zmk7_frames_sent_total{route=\"addressed\"} 3",
                                                             "zmk7_frames_sent_total{route=\"broadcast\"} 0"}));
    // The last reply ended the tick, and Ticks() then moved the clock on by 250 ms.
    EXPECT_EQ(Age(text), "0.250");
}

// Whatever keeps the crate silent (nothing polls here), its values go 2 s after its last good reply, and
// the age says why; counters stay. The first good reply brings them back.
TEST_F(MetricsTest, StaleValuesAreLeftOutAfterTwoSecondsAndComeBackWithTheNextReply) {
    rig.toolkit.start = 1;
    Ticks(1);
    // Polling stops, so no new reply renews the values while the exposition is asked for at later
    // instants.
    rig.toolkit.start = 0;
    // The limit is counted from the reply itself and not from the end of the tick, so the next
    // lines can test it to the millisecond.
    const Instant reply = *metrics.Snapshot().crates.at(0).last_reply;
    // The limit is inclusive: at exactly 2 s both online channels still have their voltages, and
    // at 2.001 s they are gone.
    const std::string at_limit = metrics.Exposition(reply + kStaleAfter);
    EXPECT_EQ(Family(at_limit, "zmk7_channel_voltage_volts").size(), 2u) << at_limit;
    const std::string stale = metrics.Exposition(reply + kStaleAfter + 1ms);
    EXPECT_EQ(Age(stale), "2.001");
    for (const char* family : {"zmk7_crate_status", "zmk7_crate_lamp", "zmk7_channel_online",
                               "zmk7_channel_voltage_volts", "zmk7_channel_sense_volts", "zmk7_channel_current_amperes",
                               "zmk7_channel_power_watts", "zmk7_channel_status"}) {
        EXPECT_EQ(Family(stale, family), Lines{}) << family;
        // The TYPE line stays when a family has no samples, so the family is still declared while
        // the crate is stale.
        EXPECT_NE(stale.find(std::string("# TYPE ") + family + " gauge\n"), std::string::npos) << family;
    }
    // Counters say what the panel has done, not how the crate is, so staleness does not touch
    // them.
    EXPECT_EQ(Family(stale, "zmk7_frames_sent_total").front(), "zmk7_frames_sent_total{route=\"addressed\"} 3");

    // Ten seconds is well past the limit, so the two voltages checked below can only come from the
    // new tick's replies.
    rig.toolkit.AdvanceTo(reply + 10s);
    rig.toolkit.start = 1;
    Ticks(1);
    EXPECT_EQ(Family(Text(), "zmk7_channel_voltage_volts").size(), 2u);
}

// Only Form_Load has run. The crate in the address box already has its age sample, but an unknown
// state is left out and not served as 0, which would read as offline.
TEST_F(MetricsTest, BeforeAnyReplyTheAgeIsInfiniteAndNoValueIsServed) {
    const std::string text = Text();
    EXPECT_EQ(Age(text), "+Inf");
    EXPECT_EQ(Family(text, "zmk7_channel_online"), Lines{});
    EXPECT_EQ(Family(text, "zmk7_crate_status"), Lines{});
}

// The operator types another address: the samples are the new crate's, none is left of the old one's.
TEST_F(MetricsTest, AnotherAddressReplacesTheOldCratesSamples) {
    rig.toolkit.start = 1;
    Ticks(1);
    // The new address takes effect at the next tick, whose frames carry 07. State 04 has only
    // channel 1's bit set, so one READ follows and channels 2 and 3 are served as offline.
    rig.toolkit.address = "7";
    rig.payloads["@07STATE"] = "04";
    rig.payloads["@070READ"] = "R05000 4990 0100 01";
    Ticks(1);
    const std::string text = Text();
    // Searches the whole text, so the old crate's age, which Samples() would skip, must be gone
    // too.
    EXPECT_EQ(text.find("crate=\"0\""), std::string::npos) << text;
    EXPECT_EQ(Family(text, "zmk7_channel_voltage_volts"),
              (Lines{"zmk7_channel_voltage_volts{crate=\"7\",channel=\"1\"} 500"}));
    EXPECT_EQ(Family(text, "zmk7_channel_online"), (Lines{"zmk7_channel_online{crate=\"7\",channel=\"1\"} 1",
                                                          "zmk7_channel_online{crate=\"7\",channel=\"2\"} 0",
                                                          "zmk7_channel_online{crate=\"7\",channel=\"3\"} 0"}));
}

// Three silent tries and the dialog, each counted by its reason; the channels' values are stale by then.
TEST_F(MetricsTest, FailedTriesAndTheNoAnswerDialogAreCounted) {
    // A good tick first, so that there are voltages for the silence to make stale.
    rig.toolkit.start = 1;
    Ticks(1);
    rig.payloads["@00STATE"] = std::nullopt;
    // The answer is laid ready beforehand, because the dialog comes up in the middle of the tick,
    // after the third silent try.
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    Ticks(1);
    const std::string text = Text();
    // Every reason is served from the start, also at 0, and in this fixed order.
    EXPECT_EQ(Family(text, "zmk7_tries_failed_total"), (Lines{
                                                           "zmk7_tries_failed_total{reason=\"timed_out\"} 3",
                                                           "zmk7_tries_failed_total{reason=\"refused\"} 0",
                                                           "zmk7_tries_failed_total{reason=\"echo\"} 0",
                                                           "zmk7_tries_failed_total{reason=\"port_closed\"} 0",
                                                       }));
    // One dialog for the three tries: the tries and the dialog are counted apart.
    EXPECT_EQ(Family(text, "zmk7_no_answer_dialogs_total"), (Lines{"zmk7_no_answer_dialogs_total 1"}));
    EXPECT_EQ(Family(text, "zmk7_channel_voltage_volts"), Lines{});
}

// A tick between the presses lets each go out before the next one could replace it. Polling is
// off, so the frames counted are the commands' own: one addressed ON and two ALL OFF broadcasts.
TEST_F(MetricsTest, CommandsAreCountedByTheirSourceAndALLOFFAsABroadcast) {
    panel.Click(Button::cmdOn, 0);
    Ticks(1);
    panel.Click(Button::Command2, 0, CommandSource::Shortcut);
    Ticks(1);
    panel.Click(Button::Command2, 0);
    Ticks(1);
    // Reported straight on the stream. It adds to the refusals only; the commands of source
    // "remote" stay at 0, since nothing went out.
    stream.Report(event::RemoteCommandRefused{"ch1_on", "1", "remote commands are not taken"});
    const std::string text = Text();
    EXPECT_EQ(Family(text, "zmk7_commands_total"), (Lines{
                                                       "zmk7_commands_total{source=\"button\"} 2",
                                                       "zmk7_commands_total{source=\"shortcut\"} 1",
                                                       "zmk7_commands_total{source=\"remote\"} 0",
                                                       "zmk7_commands_total{source=\"ramp\"} 0",
                                                       "zmk7_commands_total{source=\"trip\"} 0",
                                                   }));
    EXPECT_EQ(Family(text, "zmk7_frames_sent_total"), (Lines{"zmk7_frames_sent_total{route=\"addressed\"} 1",
                                                             "zmk7_frames_sent_total{route=\"broadcast\"} 2"}));
    EXPECT_EQ(Family(text, "zmk7_remote_commands_refused_total"), (Lines{"zmk7_remote_commands_refused_total 1"}));
}

// Each command counted once it went out, by the source its own event names, whatever the order of the
// presses: a press replaced in the slot before the tick, a refused entry and a client's command cancelled
// by ALL OFF never went out.
struct SourceCase {
    const char* name;
    // One thing done to the panel. A tick uses none of the other fields, a press uses the button,
    // index and source, and a client's command uses the kind; the defaults fill in the rest.
    struct Step {
        enum { Press, Tick, Remote } what;
        Button button = Button::Command2;
        int index = 0;
        CommandSource source = CommandSource::Button;
        CommandKind kind = CommandKind::ChannelOn;  // a client's
    };
    std::vector<Step> steps;
    std::array<int, 3> counted;  // button, shortcut, remote
    int remote_refused = 0;
};
// googletest finds this by its argument and prints the case's name in a failure instead of the
// bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class CommandSources : public ::testing::TestWithParam<SourceCase> {};

using Step = SourceCase::Step;
const Step kTick{Step::Tick};
Step Press(Button button, int index, CommandSource source) { return Step{Step::Press, button, index, source}; }
Step FromClient(CommandKind kind) { return Step{Step::Remote, Button::Command2, 0, CommandSource::Remote, kind}; }
constexpr CommandSource kButton = CommandSource::Button;
constexpr CommandSource kShortcut = CommandSource::Shortcut;

// The panel is built here and not taken from MetricsTest because it needs
// Access(RemoteAccess::All) for the clients' commands. Polling stays off, so the ticks have only
// the commands to send.
TEST_P(CommandSources, AreCountedFromWhatWentOut) {
    CrateRig rig;
    CrateMetrics metrics;
    EventStream stream{rig.toolkit};
    stream.Add(metrics);
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, Access(RemoteAccess::All)};
    // Entry 1 holds no number, so a press of cmdVset on index 1 is refused. Only the case
    // ARefusedEntryIsNoCommand presses it; the other cases are not affected.
    rig.toolkit.SetEntry(Entry::txtVset, 1, "abc");
    panel.Form_Load();
    for (const Step& step : GetParam().steps) {
        switch (step.what) {
        case Step::Press: panel.Click(step.button, step.index, step.source); break;
        case Step::Tick:
            panel.Timer1_Timer();
            rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
            break;
        case Step::Remote:
            // Goes to the line directly, as a client's command does not pass through the panel's
            // buttons. The crate and the channel are both 0, the address in the box and the first
            // channel.
            panel.TheLine().Submit(Command{step.kind, 0, 0, {}, {}, CommandSource::Remote, {}, {}, {}});
            break;
        }
    }
    const std::string text = metrics.Exposition(rig.toolkit.Now());
    const std::array<int, 3>& n = GetParam().counted;
    // The ramp and trip rows are fixed at 0: none of these cases sets a ramp or a trip policy.
    EXPECT_EQ(Family(text, "zmk7_commands_total"),
              (Lines{"zmk7_commands_total{source=\"button\"} " + std::to_string(n[0]),
                     "zmk7_commands_total{source=\"shortcut\"} " + std::to_string(n[1]),
                     "zmk7_commands_total{source=\"remote\"} " + std::to_string(n[2]),
                     "zmk7_commands_total{source=\"ramp\"} 0", "zmk7_commands_total{source=\"trip\"} 0"}))
        << rig.port.Transcript();
    EXPECT_EQ(Family(text, "zmk7_remote_commands_refused_total"),
              (Lines{"zmk7_remote_commands_refused_total " + std::to_string(GetParam().remote_refused)}));
}

// Presses without a tick between them compete. ON and then ALL OFF sends one ALL OFF; a later ON
// does not replace an ALL OFF; an OFF and then an ON sends the ON alone, and the second tick shows
// that the OFF was not merely put off. A client's ON waits behind the operator's OFF and goes out
// in the second tick, giving {1, 0, 1}. Behind an ALL OFF it is cancelled instead and counted as
// refused, giving {1, 0, 0} and 1.
INSTANTIATE_TEST_SUITE_P(
    Metrics, CommandSources,
    ::testing::Values(
        SourceCase{"ShortcutThenClick",
                   {Press(Button::Command2, 0, kShortcut), kTick, Press(Button::cmdOn, 0, kButton), kTick},
                   {1, 1, 0}},
        SourceCase{"ClickThenShortcut",
                   {Press(Button::cmdOn, 0, kButton), kTick, Press(Button::Command2, 0, kShortcut), kTick},
                   {1, 1, 0}},
        SourceCase{"ClickReplacedByTheShortcutsAllOff",
                   {Press(Button::cmdOn, 0, kButton), Press(Button::Command2, 0, kShortcut), kTick},
                   {0, 1, 0}},
        SourceCase{"ShortcutsAllOffNotReplacedByAClick",
                   {Press(Button::Command2, 0, kShortcut), Press(Button::cmdOn, 0, kButton), kTick},
                   {0, 1, 0}},
        SourceCase{"ShortcutReplacedByAClick",
                   {Press(Button::cmdOff, 2, kShortcut), Press(Button::cmdOn, 0, kButton), kTick, kTick},
                   {1, 0, 0}},
        SourceCase{"ARefusedEntryIsNoCommand",
                   {Press(Button::cmdVset, 1, kButton), kTick, Press(Button::cmdOn, 0, kShortcut), kTick},
                   {0, 1, 0}},
        SourceCase{"AClientsCommandInTheTickTheOperatorLeftFree",
                   {FromClient(CommandKind::ChannelOn), Press(Button::cmdOff, 0, kButton), kTick, kTick},
                   {1, 0, 1}},
        SourceCase{"AClientsCommandCancelledByAllOff",
                   {FromClient(CommandKind::ChannelOn), Press(Button::Command2, 0, kButton), kTick, kTick},
                   {1, 0, 0},
                   1}),
    [](const auto& row) { return std::string(row.param.name); });

// The records' own counts, read after each event.
TEST(MetricsRecords, DroppedLinesAreCountedPerRecord) {
    std::uint64_t journal = 0;
    std::uint64_t readings = 0;
    // The functions capture the counters by reference, so the values set below are the ones read
    // when the event arrives.
    CrateMetrics metrics({{"journal", [&] { return journal; }}, {"readings", [&] { return readings; }}});
    journal = 3;
    readings = 41;
    // What the event says does not matter here; it is the occasion on which the two counts are
    // read.
    metrics.Report(Event{Instant{}, WallClock::time_point{}, event::ReplyTaken{"#0005?\r", 0}});
    EXPECT_EQ(Family(metrics.Exposition(Instant{}), "zmk7_records_dropped_total"),
              (Lines{"zmk7_records_dropped_total{record=\"journal\"} 3",
                     "zmk7_records_dropped_total{record=\"readings\"} 41"}));
    // With no records given there is no sample at all, not one of 0.
    EXPECT_EQ(Family(CrateMetrics().Exposition(Instant{}), "zmk7_records_dropped_total"), Lines{});
}

// Runs promtool check metrics on `text`: its exit status and what it said.
std::pair<int, std::string> Promtool(const std::string& text) {
    // An array and not a literal, since mkstemp writes the name it chose over the X's.
    char pattern[] = "/tmp/zmk7-metrics-XXXXXX";
    // mkstemp creates the file under a name nobody else has. Its descriptor is closed again, as
    // the text is written through a stream opened by name.
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return {-1, "no temporary file"};
    ::close(fd);
    // The stream is a temporary, flushed and closed at the end of this statement; the text is thus
    // in the file before the command below reads it.
    std::ofstream(pattern) << text;
    // promtool's complaints are joined to its output, so both come through the one pipe.
    const std::string command = std::string("promtool check metrics < ") + pattern + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string said;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    // pclose waits for the command and gives its wait status, which is 0 only after a normal exit
    // with 0. Without promtool installed the shell fails, so the tests that call this fail and do
    // not pass unnoticed.
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    ::unlink(pattern);
    return {status, said};
}

// With values, stale, and before any reply: promtool finds nothing to say of the names, types or help.
TEST_F(MetricsTest, EveryStateOfTheExpositionPassesPromtool) {
    const std::string before = Text();
    rig.toolkit.start = 1;
    Ticks(2);
    const std::string polling = Text();
    // Three seconds on is past the 2 s limit: families with headers and no samples are checked
    // too.
    const std::string stale = metrics.Exposition(rig.toolkit.Now() + 3s);
    for (const std::string& text : {before, polling, stale}) {
        const auto [status, said] = Promtool(text);
        EXPECT_EQ(status, 0) << said << "\n" << text;
        EXPECT_EQ(said, "") << text;
    }
    // A broken exposition is caught: the check can fail.
    EXPECT_NE(Promtool("# TYPE zmk7_x gauge\nzmk7_x{channel=\"1\" 1\n").first, 0);
}

// The alarms book on the same stream, raising from the real ticks: channel 1's status 0x61 is a blown
// fuse and an over-current at once.
class AlarmMetricsTest : public MetricsTest {
protected:
    // Runs after the base has loaded the panel and once the member is built. The alarms both
    // listen on the stream and report on it, which is how the metrics, listening there as well,
    // learn of what they raise.
    AlarmMetricsTest() { stream.Add(alarms); }
    Alarms alarms{rig.toolkit, stream, {}};
};

// Cut off before the value of the last label, so that a test can complete it with "true" or
// "false" and the sample's 1.
const std::string kFuse =
    R"(zmk7_alarm_active{crate="0",channel="1",kind="trip",fault="Fuse",priority="high",acknowledged=)";
const std::string kOverCurrent =
    R"(zmk7_alarm_active{crate="0",channel="1",kind="trip",fault="OverCurrent",priority="high",acknowledged=)";

TEST_F(AlarmMetricsTest, EachStandingAlarmIsASampleWithItsLabelsAndLeavesWhenItReturns) {
    EXPECT_EQ(Family(Text(), "zmk7_alarm_active"), Lines{});
    rig.toolkit.start = 1;
    Ticks(1);
    EXPECT_EQ(Family(Text(), "zmk7_alarm_active"), (Lines{kFuse + R"("false"} 1)", kOverCurrent + R"("false"} 1)"}));
    // The key counts channels from 0, the label from 1. Acknowledging changes only the label of
    // this one alarm; the over-current from the same reading stays "false".
    ASSERT_TRUE(alarms.Acknowledge(AlarmKey{AlarmKind::Trip, 0, 0, Fault::Fuse}));
    alarms.TellFault(AlarmKind::Record, true, "disk full");
    ASSERT_TRUE(alarms.Shelve(AlarmKey{AlarmKind::Trip, 0, 0, Fault::OverCurrent}, 1h, "known"));
    // A shelved alarm still stands; the panel's own has no crate nor channel.
    EXPECT_EQ(
        Family(Text(), "zmk7_alarm_active"),
        (Lines{
            kFuse + R"("true"} 1)", kOverCurrent + R"("false"} 1)",
            R"(zmk7_alarm_active{crate="",channel="",kind="record",fault="",priority="low",acknowledged="false"} 1)"}));

    // The faults gone, the trips stand no more, though they wait in the list to be acknowledged.
    rig.payloads["@000READ"] = "R01998 1992 0150 01";
    // Status 01 has neither of the two fault bits of 61, so one reading returns both trips.
    Ticks(1);
    alarms.TellFault(AlarmKind::Record, false);
    EXPECT_EQ(Family(Text(), "zmk7_alarm_active"), Lines{});
    // The metrics serve alarms that stand, while the book also lists returned ones that wait for
    // the operator. An empty family thus does not mean an empty list.
    EXPECT_FALSE(alarms.Listed().empty());
}

// Every kind has its count from the start; a fault that comes and goes a thousand times is counted each
// time and leaves nothing behind.
TEST_F(AlarmMetricsTest, RaisedAlarmsAreCountedByKindAndPriorityAndKeepNothingOnceReturned) {
    const Lines zero = Family(Text(), "zmk7_alarms_raised_total");
    // One sample a kind: the priority label does not multiply them, as each kind has its one
    // priority.
    EXPECT_EQ(zero.size(), std::size_t(kAlarmKinds));
    EXPECT_NE(std::find(zero.begin(), zero.end(), R"(zmk7_alarms_raised_total{kind="trip",priority="high"} 0)"),
              zero.end());
    EXPECT_NE(std::find(zero.begin(), zero.end(), R"(zmk7_alarms_raised_total{kind="bypass",priority="medium"} 0)"),
              zero.end());
    rig.toolkit.start = 1;
    // The two faults stand through all three ticks and are still counted once each: what is
    // counted is the raising, not the readings that show it.
    Ticks(3);
    for (int i = 0; i < 1000; ++i) {
        alarms.TellFault(AlarmKind::Metrics, true, "port taken");
        alarms.TellFault(AlarmKind::Metrics, false);
    }
    const std::string text = Text();
    for (const std::string& line : {R"(zmk7_alarms_raised_total{kind="trip",priority="high"} 2)",
                                    R"(zmk7_alarms_raised_total{kind="metrics",priority="low"} 1000)",
                                    R"(zmk7_alarms_raised_total{kind="interlock",priority="high"} 0)"}) {
        const Lines counts = Family(text, "zmk7_alarms_raised_total");
        EXPECT_NE(std::find(counts.begin(), counts.end(), line), counts.end()) << line << " not in\n" << text;
    }
    // The thousand metrics faults have left no entries behind. Without this check the state kept
    // could grow with each fault while the text served still looked right.
    EXPECT_EQ(metrics.Snapshot().alarms.size(), 2u) << "only the two trips stand";
}

// Two trips of one channel, an acknowledged one and the panel's own with empty labels: promtool takes it.
TEST_F(AlarmMetricsTest, AnExpositionWithAlarmsPassesPromtool) {
    rig.toolkit.start = 1;
    Ticks(1);
    // One trip is acknowledged and the other is not, so both values of the label are in the text
    // checked.
    alarms.Acknowledge(AlarmKey{AlarmKind::Trip, 0, 0, Fault::Fuse});
    alarms.TellFault(AlarmKind::Record, true, "disk \"full\"");
    const std::string text = Text();
    // Two trips and the record's alarm. Asserted first, since promtool would also pass a text
    // without alarms.
    ASSERT_EQ(Family(text, "zmk7_alarm_active").size(), 3u) << text;
    const auto [status, said] = Promtool(text);
    EXPECT_EQ(status, 0) << said << "\n" << text;
    EXPECT_EQ(said, "") << text;
}

// Crates as the line reports them, interleaved: the one the address box names (0) and watched ones, each
// with its own limit of staleness, and the names the operator gave.
class CrateSeriesTest : public ::testing::Test {
protected:
    // The channel is given by index, so 1 is the one labelled "2". Its name holds quotes and a
    // backslash, the characters that must be escaped in a label's value.
    CrateSeriesTest() {
        names.SetCrate(5, "cathode");
        names.SetChannel(5, 1, "drift \"2\" \\ a");
    }
    // Reports one event as the line would, with a state built afresh each time: it holds the
    // status and at most the one channel's reading. A channel of -1 stands for an update that
    // concerns no channel. The power is volts / 2 to match the current of 0.5 A.
    void Snapshot(int crate, CrateUpdate update, int channel, double volts, bool shown, Duration stale_after) {
        CrateState state;
        state.address = crate;
        state.status = CrateStatusOf(0x83);  // REMOTE lit, channels 2 and 3 ready
        if (channel >= 0)
            state.channels[channel].reading = ChannelReading{volts, volts, 0.5, volts / 2, ChannelStatusOf(1)};
        state.last_reply = now;
        state.stale_after = stale_after;
        metrics.Report(Event{now, WallClock::time_point{}, event::CrateSnapshot{update, channel, state, shown}});
    }
    // What one poll of a crate reports: the status, then the reading of index 1, which is served
    // as channel 2.
    void Poll(int crate, double volts, bool shown, Duration stale_after = kStaleAfter) {
        Snapshot(crate, CrateUpdate::Status, -1, 0, shown, stale_after);
        Snapshot(crate, CrateUpdate::Reading, 1, volts, shown, stale_after);
    }
    void Address(int crate) { metrics.Report(Event{now, WallClock::time_point{}, event::AddressChanged{crate}}); }

    // Declared before the metrics, which keep a pointer to it and read it at each exposition.
    CrateNames names;
    CrateMetrics metrics{{}, &names};
    Instant now{std::chrono::hours(1)};
};

TEST_F(CrateSeriesTest, EveryCratesSeriesCarryItsCrateAndItsNameIsAnInfoSeries) {
    Snapshot(0, CrateUpdate::Status, -1, 0, true, kStaleAfter);
    Snapshot(5, CrateUpdate::Status, -1, 0, false, 6s);
    Snapshot(0, CrateUpdate::Reading, 1, 100, true, kStaleAfter);
    Snapshot(5, CrateUpdate::Reading, 1, 500, false, 6s);
    const std::string text = metrics.Exposition(now + 1s);
    // The events came interleaved, but the samples are grouped by family and ordered by crate.
    // That crate 5 is not the one shown in the window makes no difference.
    EXPECT_EQ(Family(text, "zmk7_channel_voltage_volts"),
              (Lines{"zmk7_channel_voltage_volts{crate=\"0\",channel=\"2\"} 100",
                     "zmk7_channel_voltage_volts{crate=\"5\",channel=\"2\"} 500"}));
    EXPECT_EQ(Family(text, "zmk7_crate_status"),
              (Lines{"zmk7_crate_status{crate=\"0\"} 131", "zmk7_crate_status{crate=\"5\"} 131"}));
    // Status 0x83 has channel 3 ready as well, but no update about it came, so it has no sample.
    EXPECT_EQ(Family(text, "zmk7_channel_online"), (Lines{"zmk7_channel_online{crate=\"0\",channel=\"2\"} 1",
                                                          "zmk7_channel_online{crate=\"5\",channel=\"2\"} 1"}));
    // Five lamps for each of the two crates.
    EXPECT_EQ(Family(text, "zmk7_crate_lamp").size(), 10u);
    // A crate without a name still has its info series, only without the name label. Channels
    // differ: below, only the named one has a series.
    EXPECT_EQ(Family(text, "zmk7_crate_info"),
              (Lines{"zmk7_crate_info{crate=\"0\"} 1", "zmk7_crate_info{crate=\"5\",name=\"cathode\"} 1"}));
    EXPECT_EQ(Family(text, "zmk7_channel_info"),
              (Lines{"zmk7_channel_info{crate=\"5\",channel=\"2\",name=\"drift \\\"2\\\" \\\\ a\"} 1"}));
    EXPECT_EQ(Age(text, 0), "1.000");
    EXPECT_EQ(Age(text, 5), "1.000");
    // Every per-crate sample names its crate.
    for (const std::string& line : Samples(text)) {
        // These families count what the panel itself did and have no crate label; a new family of
        // that sort must be added here.
        if (!line.starts_with("zmk7_frames_") && !line.starts_with("zmk7_tries_") && !line.starts_with("zmk7_no_") &&
            !line.starts_with("zmk7_commands_") && !line.starts_with("zmk7_remote_") &&
            !line.starts_with("zmk7_alarms_raised_total") && !line.starts_with("zmk7_trip_actions_total") &&
            !line.starts_with("zmk7_procedure_")) {
            EXPECT_TRUE(line.find("{crate=\"") != std::string::npos) << line;
        }
    }
    // A name given later is served at the next scrape.
    names.SetCrate(0, "anode");
    EXPECT_EQ(Family(metrics.Exposition(now + 1s), "zmk7_crate_info").front(),
              "zmk7_crate_info{crate=\"0\",name=\"anode\"} 1");
}

// Each crate's values go by its own limit: the box's crate's after 2 s, the watched one's after its 6 s,
// a silent one's at once; each age says why.
TEST_F(CrateSeriesTest, EachCratesValuesGoByItsOwnLimit) {
    // Three crates last heard at the same instant, so any difference below comes from their limits
    // or from the silence.
    Poll(0, 100, true);
    Poll(5, 500, false, 6s);
    Poll(7, 700, false, 6s);
    CrateState silent;
    silent.address = 7;
    // The reply is only 3 s old when the text is read and the limit is 6 s, so nothing but this
    // flag can take crate 7's values away.
    silent.silent = true;
    silent.last_reply = now;
    silent.stale_after = 6s;
    metrics.Report(Event{now, WallClock::time_point{}, event::CrateSnapshot{CrateUpdate::Silence, -1, silent, false}});
    // At 3 s crate 0 is past its 2 s, crate 7 is silent, and only crate 5 is left.
    const std::string three = metrics.Exposition(now + 3s);
    EXPECT_EQ(Family(three, "zmk7_channel_voltage_volts"),
              (Lines{"zmk7_channel_voltage_volts{crate=\"5\",channel=\"2\"} 500"}));
    EXPECT_EQ(Family(three, "zmk7_crate_status"), (Lines{"zmk7_crate_status{crate=\"5\"} 131"}));
    EXPECT_EQ(Age(three, 0), "3.000");
    EXPECT_EQ(Age(three, 7), "3.000");
    // One millisecond past the 6 s of crate 5.
    const std::string seven = metrics.Exposition(now + 6001ms);
    EXPECT_EQ(Family(seven, "zmk7_channel_voltage_volts"), Lines{});
    EXPECT_EQ(Age(seven, 5), "6.001");
}

// The box leaves a crate nobody watches: its series go; a watched crate's stay when the box leaves it,
// and go once it is watched no more. The box's crate has an age before any reply.
TEST_F(CrateSeriesTest, TheCratesServedFollowTheBoxAndTheWatchList) {
    // Before any event the crate served is 0, the address the metrics start from.
    EXPECT_EQ(Age(metrics.Exposition(now), 0), "+Inf");
    Poll(0, 100, true);
    Poll(5, 500, false, 6s);
    // Crate 0 was served only because the box named it, so it goes with all its samples. Crate 5,
    // so far served as a polled one, becomes the box's.
    Address(5);
    std::string text = metrics.Exposition(now);
    EXPECT_EQ(text.find("crate=\"0\""), std::string::npos) << text;
    EXPECT_EQ(Family(text, "zmk7_crate_info"), (Lines{"zmk7_crate_info{crate=\"5\",name=\"cathode\"} 1"}));

    // Watching comes before the next change of address, so that crate 5 is kept when the box
    // leaves it.
    metrics.SetWatched({0, 5});
    Address(0);
    text = metrics.Exposition(now);
    // Its earlier reply was forgotten when it was dropped; being served again does not bring the
    // old values back.
    EXPECT_EQ(Age(text, 0), "+Inf") << "crate 0 starts afresh";
    Address(12);
    text = metrics.Exposition(now);
    // Crates 0 and 5 stay because they are watched, 12 is there because the box names it; the
    // order is by number, not by text, or 12 would come before 5.
    EXPECT_EQ(Family(text, "zmk7_crate_info"),
              (Lines{"zmk7_crate_info{crate=\"0\"} 1", "zmk7_crate_info{crate=\"5\",name=\"cathode\"} 1",
                     "zmk7_crate_info{crate=\"12\"} 1"}));
    metrics.SetWatched({});
    EXPECT_EQ(Family(metrics.Exposition(now), "zmk7_crate_info"), (Lines{"zmk7_crate_info{crate=\"12\"} 1"}));
    // A command's reply from a crate polled by nobody gives it no series.
    CrateState replied;
    // Neither in the box nor watched, and the update is a Reply, not part of a poll. Otherwise
    // each crate that was once sent a command would leave a series behind.
    replied.address = 9;
    replied.last_reply = now;
    metrics.Report(Event{now, WallClock::time_point{}, event::CrateSnapshot{CrateUpdate::Reply, -1, replied, false}});
    EXPECT_EQ(Family(metrics.Exposition(now), "zmk7_crate_info"), (Lines{"zmk7_crate_info{crate=\"12\"} 1"}));
}

TEST_F(CrateSeriesTest, SeveralCratesWithNamesToEscapePassPromtool) {
    Poll(0, 100, true);
    Poll(5, 500, false, 6s);
    // At once both crates are fresh; 3 s later crate 0 is stale and crate 5 is not, so a text with
    // values from only some of the crates is checked as well.
    for (const Instant at : {now, now + 3s}) {
        const std::string text = metrics.Exposition(at);
        const auto [status, said] = Promtool(text);
        EXPECT_EQ(status, 0) << said << "\n" << text;
        EXPECT_EQ(said, "") << text;
    }
}

// A channel's latch and ramp as the line's events tell them, on crates 0 (the box's) and 5 (watched).
class SafeguardSeriesTest : public CrateSeriesTest {
protected:
    // Both crates are polled first, since latches and ramps are served only for crates that are.
    SafeguardSeriesTest() {
        Poll(0, 100, true);
        Poll(5, 500, false, 6s);
    }
    void Told(const EventBody& body) { metrics.Report(Event{now, WallClock::time_point{}, body}); }
};

// The target is in tenths of a volt, so 8000 is 800 V and 1234 is 123.4 V. The channel is an index
// from 0.
event::RampChanged RampOf(int crate, int channel, event::RampChange what, int target_tenths) {
    event::RampChanged ramp;
    ramp.crate = crate;
    ramp.channel = channel;
    ramp.what = what;
    ramp.target_tenths = target_tenths;
    return ramp;
}
using Ramp = event::RampChange;

// One run of events and what must be served after the last of them. The events count channels from
// 0, the expectations from 1, as the labels do.
struct SafeguardCase {
    const char* name;
    std::vector<EventBody> told;  // in turn
    Lines latched;
    std::set<std::pair<int, int>> ramping;  // crate and channel 1..3; every other channel of 0 and 5 is 0
    Lines targets;
    std::map<std::string, int> actions;  // the counts that are not 0
    friend void PrintTo(const SafeguardCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the base fixture and adds the parameter by itself, because TestWithParam would bring in a
// second Test base.
class SafeguardSeries : public SafeguardSeriesTest, public ::testing::WithParamInterface<SafeguardCase> {};

TEST_P(SafeguardSeries, EachLatchAndRampIsServedWhileItStands) {
    for (const EventBody& body : GetParam().told) Told(body);
    const std::string text = metrics.Exposition(now);
    // A channel without a ramp is served as 0 and not left out, so all six samples of the two
    // crates are expected in each case. Latches and targets, by contrast, have samples only while
    // they stand.
    Lines ramping;
    for (const int crate : {0, 5})
        for (int channel = 1; channel <= 3; ++channel)
            ramping.push_back("zmk7_channel_ramping{crate=\"" + std::to_string(crate) + "\",channel=\"" +
                              std::to_string(channel) + "\"} " +
                              (GetParam().ramping.contains({crate, channel}) ? "1" : "0"));
    Lines actions;
    // All four actions are served from the start, in this order; one that the case does not name
    // is expected at 0.
    for (const char* action : {"all-off", "none", "off", "ramp-down"}) {
        const auto count = GetParam().actions.find(action);
        actions.push_back(std::string("zmk7_trip_actions_total{action=\"") + action + "\"} " +
                          std::to_string(count != GetParam().actions.end() ? count->second : 0));
    }
    EXPECT_EQ(Family(text, "zmk7_channel_latched"), GetParam().latched);
    EXPECT_EQ(Family(text, "zmk7_channel_ramping"), ramping);
    EXPECT_EQ(Family(text, "zmk7_channel_ramp_target_volts"), GetParam().targets);
    EXPECT_EQ(Family(text, "zmk7_trip_actions_total"), actions);
}

// Latches stand and go, but counts only grow: three trips with two cleared leave one latch and
// three counts. A second trip of a latched channel replaces the fault but is counted again, hence
// "off" at 2. A step leaves a ramp's target as it is; a retargeting changes it, 8000 becoming 1234
// and thus 123.4 V. Reached and cancelled both end a ramp. Crate 256 or -1 and channel 3 or -1 lie
// outside 0..255 and 0..2: such events leave no latch and no ramp and are not counted.
INSTANTIATE_TEST_SUITE_P(
    Metrics, SafeguardSeries,
    ::testing::Values(
        SafeguardCase{"Nothing", {}, {}, {}, {}, {}},
        SafeguardCase{"ALatchAfterItsAction",
                      {event::TripLatched{5, 0, Fault::Fuse, "off"}},
                      {R"(zmk7_channel_latched{crate="5",channel="1",fault="Fuse",action="off"} 1)"},
                      {},
                      {},
                      {{"off", 1}}},
        SafeguardCase{
            "ClearedLatchesGoTheirCountsStay",
            {event::TripLatched{5, 1, Fault::OverCurrent, "ramp-down"},
             event::TripLatched{0, 2, Fault::PfcFail, "none"}, event::TripLatched{0, 0, Fault::Fuse, "all-off"},
             event::TripCleared{5, 1, "op", "lab"}, event::TripCleared{0, 0, "op", "lab"}},
            {R"(zmk7_channel_latched{crate="0",channel="3",fault="PFC-fail",action="none"} 1)"},
            {},
            {},
            {{"ramp-down", 1}, {"none", 1}, {"all-off", 1}}},
        // The line keeps one latch a channel, the last fault's.
        SafeguardCase{
            "ASecondTripOfALatchedChannel",
            {event::TripLatched{5, 0, Fault::Fuse, "off"}, event::TripLatched{5, 0, Fault::OverVoltage, "off"}},
            {R"(zmk7_channel_latched{crate="5",channel="1",fault="OverVoltage",action="off"} 1)"},
            {},
            {},
            {{"off", 2}}},
        SafeguardCase{"ARampAndItsNewTarget",
                      {RampOf(5, 1, Ramp::Started, 8000), RampOf(0, 0, Ramp::Started, 1000),
                       RampOf(5, 1, Ramp::Stepped, 8000), RampOf(5, 1, Ramp::Retargeted, 1234)},
                      {},
                      {{0, 1}, {5, 2}},
                      {R"(zmk7_channel_ramp_target_volts{crate="0",channel="1"} 100)",
                       R"(zmk7_channel_ramp_target_volts{crate="5",channel="2"} 123.4)"},
                      {}},
        SafeguardCase{
            "ARampReachedOrCancelledIsNoMore",
            {RampOf(5, 1, Ramp::Started, 8000), RampOf(0, 2, Ramp::Started, 0), RampOf(5, 0, Ramp::Started, 50),
             RampOf(5, 1, Ramp::Reached, 8000), RampOf(0, 2, Ramp::Cancelled, 0)},
            {},
            {{5, 1}},
            {R"(zmk7_channel_ramp_target_volts{crate="5",channel="1"} 5)"},
            {}},
        // A trip's ramp-down is a ramp beside its latch.
        SafeguardCase{"ARampDownAfterATrip",
                      {event::TripLatched{0, 1, Fault::Fuse, "ramp-down"}, RampOf(0, 1, Ramp::Started, 0)},
                      {R"(zmk7_channel_latched{crate="0",channel="2",fault="Fuse",action="ramp-down"} 1)"},
                      {{0, 2}},
                      {R"(zmk7_channel_ramp_target_volts{crate="0",channel="2"} 0)"},
                      {{"ramp-down", 1}}},
        SafeguardCase{"NoCrateOrChannelBeyondTheLine",
                      {event::TripLatched{256, 0, Fault::Fuse, "off"}, event::TripLatched{5, 3, Fault::Fuse, "off"},
                       event::TripLatched{5, -1, Fault::Fuse, "off"}, RampOf(-1, 0, Ramp::Started, 100),
                       RampOf(0, 3, Ramp::Started, 100)},
                      {},
                      {},
                      {},
                      {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The latches and ramps are the panel's own: a stale crate's are served, a crate polled by nobody has
// none served, and they stand again once it is polled, as the line kept them.
TEST_F(SafeguardSeriesTest, ALatchIsServedWhileItsCrateIsPolledStaleOrNot) {
    // Crate 9 is neither in the box nor watched. Its latch and ramp are remembered though not
    // served, and its action is counted: the 2 below is crate 9's and crate 0's together.
    Told(event::TripLatched{9, 2, Fault::Fuse, "off"});
    Told(RampOf(9, 1, Ramp::Started, 4000));
    Told(event::TripLatched{0, 0, Fault::Fuse, "off"});
    // Ten seconds is beyond the limit of both polled crates, so their voltages are gone while
    // crate 0's latch is still served.
    std::string text = metrics.Exposition(now + 10s);
    EXPECT_EQ(Family(text, "zmk7_channel_voltage_volts"), Lines{}) << "every crate is stale";
    EXPECT_EQ(Family(text, "zmk7_channel_latched"),
              (Lines{R"(zmk7_channel_latched{crate="0",channel="1",fault="Fuse",action="off"} 1)"}));
    EXPECT_EQ(text.find("crate=\"9\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"(zmk7_trip_actions_total{action="off"} 2)"), std::string::npos) << text;

    // Watching crate 9 before the box names it keeps it served when the box goes back to 0 below.
    metrics.SetWatched({9});
    Address(9);  // crate 0, watched by nobody, goes
    text = metrics.Exposition(now);
    EXPECT_EQ(Family(text, "zmk7_channel_latched"),
              (Lines{R"(zmk7_channel_latched{crate="9",channel="3",fault="Fuse",action="off"} 1)"}));
    EXPECT_EQ(Family(text, "zmk7_channel_ramp_target_volts"),
              (Lines{R"(zmk7_channel_ramp_target_volts{crate="9",channel="2"} 400)"}));
    // The three channels of crate 9 alone: crates 0 and 5 are no longer served.
    EXPECT_EQ(Family(text, "zmk7_channel_ramping").size(), 3u);
    Address(0);
    // Crate 0's replies were dropped with it, but not its latch: latches are kept apart from what
    // the crate answers. With crate 9's that makes two.
    EXPECT_EQ(Family(metrics.Exposition(now), "zmk7_channel_latched").size(), 2u) << "crate 0's latch stands again";
}

TEST_F(SafeguardSeriesTest, AnExpositionWithLatchesAndRampsPassesPromtool) {
    Told(event::TripLatched{5, 0, Fault::PfcFail, "ramp-down"});
    Told(RampOf(5, 0, Ramp::Started, 0));
    Told(event::TripLatched{0, 2, Fault::OverCurrent, "all-off"});
    Told(RampOf(0, 1, Ramp::Started, 9999));
    const std::string text = metrics.Exposition(now);
    // Makes sure that the latches are in the text before promtool judges it, as an empty family
    // would pass too.
    ASSERT_EQ(Family(text, "zmk7_channel_latched").size(), 2u) << text;
    const auto [status, said] = Promtool(text);
    EXPECT_EQ(status, 0) << said << "\n" << text;
    EXPECT_EQ(said, "") << text;
}

TEST(ProcedureMetrics, TheRunningProcedureItsStepAndEachRunsEndAreServed) {
    CrateMetrics metrics;
    // Reports one change of a run of six steps. The name given by default holds quotes, so the
    // labels below must show them escaped.
    const auto tell = [&metrics](event::ProcedureChange what, int step, std::string name = "bring-up \"1\"") {
        metrics.Report(
            Event{Instant{}, WallClock::time_point{}, event::ProcedureChanged{std::move(name), what, step, 6, {}, {}}});
    };
    std::string text = metrics.Exposition(Instant{});
    EXPECT_EQ(Family(text, "zmk7_procedure_running"), Lines{});
    // The three results are served at 0 before any run; the running and step families wait for the
    // first procedure.
    EXPECT_EQ(Family(text, "zmk7_procedure_runs_total"), (Lines{R"(zmk7_procedure_runs_total{result="aborted"} 0)",
                                                                R"(zmk7_procedure_runs_total{result="failed"} 0)",
                                                                R"(zmk7_procedure_runs_total{result="succeeded"} 0)"}));
    tell(event::ProcedureChange::Started, -1);
    tell(event::ProcedureChange::Step, 2);
    text = metrics.Exposition(Instant{});
    EXPECT_EQ(Family(text, "zmk7_procedure_running"), Lines{R"(zmk7_procedure_running{procedure="bring-up \"1\""} 1)"});
    // The event counts steps from 0 and the sample from 1: step 2 is served as 3.
    EXPECT_EQ(Family(text, "zmk7_procedure_step"), Lines{R"(zmk7_procedure_step{procedure="bring-up \"1\""} 3)"});
    tell(event::ProcedureChange::Aborted, 2);
    tell(event::ProcedureChange::Started, -1, "second");
    tell(event::ProcedureChange::Step, 0, "second");
    tell(event::ProcedureChange::Succeeded, 0, "second");
    text = metrics.Exposition(Instant{});
    // A finished procedure stays as a 0 with the last step it reached, until another starts. There
    // is one procedure at a time, so the first one's samples are gone.
    EXPECT_EQ(Family(text, "zmk7_procedure_running"), Lines{R"(zmk7_procedure_running{procedure="second"} 0)"});
    EXPECT_EQ(Family(text, "zmk7_procedure_step"), Lines{R"(zmk7_procedure_step{procedure="second"} 1)"});
    EXPECT_EQ(Family(text, "zmk7_procedure_runs_total"), (Lines{R"(zmk7_procedure_runs_total{result="aborted"} 1)",
                                                                R"(zmk7_procedure_runs_total{result="failed"} 0)",
                                                                R"(zmk7_procedure_runs_total{result="succeeded"} 1)"}));
}

// The real line's trips: a fault there at the first reading latches with no action, one that comes later
// with the channel's, each counted by the word the line reports it with.
TEST_F(MetricsTest, TheLinesTripsAreServedAsLatchesAndCountedByTheirAction) {
    // Only a blown fuse has an action here; the channel's other faults keep what the policy starts
    // with.
    ramp::ChannelPolicy policy;
    policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::Off;
    panel.TheLine().SetPolicy(0, 0, policy);
    rig.toolkit.start = 1;
    // Status 61 stands in the very first reading, so the action set above is not taken and the
    // latch says "none". The over-current in the same status adds no second latch.
    Ticks(1);
    EXPECT_EQ(Family(Text(), "zmk7_channel_latched"),
              (Lines{R"(zmk7_channel_latched{crate="0",channel="1",fault="Fuse",action="none"} 1)"}));
    // Clearing is reported at once, so the latch leaves the exposition without a further tick.
    ASSERT_TRUE(panel.TheLine().ClearTrip(0, 0, "op", "lab"));
    EXPECT_EQ(Family(Text(), "zmk7_channel_latched"), Lines{});
    // The fault has to go before it can come again: these readings are without it, so the 41
    // below, which has the fuse's bit and not the over-current's, is a new trip and takes the
    // channel's action.
    rig.payloads["@000READ"] = "R01998 1992 0150 01";
    Ticks(4);
    rig.payloads["@000READ"] = "R01998 1992 0150 41";
    Ticks(4);
    const std::string text = Text();
    EXPECT_EQ(Family(text, "zmk7_channel_latched"),
              (Lines{R"(zmk7_channel_latched{crate="0",channel="1",fault="Fuse",action="off"} 1)"}));
    // The cleared trip is still counted under "none" beside the later one under "off": clearing a
    // latch does not take back its count.
    EXPECT_EQ(
        Family(text, "zmk7_trip_actions_total"),
        (Lines{R"(zmk7_trip_actions_total{action="all-off"} 0)", R"(zmk7_trip_actions_total{action="none"} 1)",
               R"(zmk7_trip_actions_total{action="off"} 1)", R"(zmk7_trip_actions_total{action="ramp-down"} 0)"}));
}

}  // namespace
}  // namespace zmk7
