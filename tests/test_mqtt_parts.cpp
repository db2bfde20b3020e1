// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT bridge's parts without a broker: the broker's URL, the credentials file, the control table
// and its topics, and the outbox's bound.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "crate/access.hpp"
#include "crate/alarm.hpp"
#include "crate/command.hpp"
#include "mqtt/broker.hpp"
#include "mqtt/controls.hpp"
#include "mqtt/outbox.hpp"
#include "ramp/ramp_step.hpp"

namespace zmk7::mqtt {
namespace {

// Exercises the URL and credentials parsers, the control table, the topic helpers and the outbox
// directly, with no network. The parsers hand back a variant of either a value or a refusal text,
// so their tests first settle which one it holds and then read it. The control tests look at one
// shared table through its names, orders, channels and metadata, under several settings of the
// remote-access gate. The outbox tests play the client library themselves: they call Set,
// Connected, Written and Disconnected in a chosen order and compare what was sent, what waits and
// what is remembered.
struct UrlCase {
    const char* url;
    const char* host;  // empty: refused
    int port;
    bool tls;
    // GoogleTest finds this by argument-dependent lookup and prints the URL for a failed case in
    // place of the struct's raw bytes.
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }
};

class Urls : public ::testing::TestWithParam<UrlCase> {};

// One body serves good and bad URLs. The expected host decides which branch runs, so port and tls
// in a refused row are never read.
TEST_P(Urls, ReadOrRefused) {
    const auto parsed = ParseBrokerUrl(GetParam().url);
    if (*GetParam().host == '\0') {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::get<std::string>(parsed).find(GetParam().url), std::string::npos) << "the URL is named";
        // Leaving here matters: the checks below read the BrokerAddress alternative, and std::get
        // would throw on a variant that holds the refusal text.
        return;
    }
    // The streamed std::get runs only when the assertion fails, and then the variant holds the
    // refusal text, so reading it as a string is valid.
    ASSERT_TRUE(std::holds_alternative<BrokerAddress>(parsed)) << std::get<std::string>(parsed);
    const auto& address = std::get<BrokerAddress>(parsed);
    EXPECT_EQ(address.host, GetParam().host);
    EXPECT_EQ(address.port, GetParam().port);
    EXPECT_EQ(address.tls, GetParam().tls);
}

// Without a port the scheme supplies one: mqtt gives 1883 and mqtts gives 8883. Ports 0 and 65536
// lie just outside the accepted range, and an empty or partly numeric port is refused rather than
// defaulted. The brackets around an IPv6 host are removed, so "[::1]" yields "::1", while a
// missing closing bracket refuses the URL. A user name before the host is refused too.
INSTANTIATE_TEST_SUITE_P(
    Broker, Urls,
    ::testing::Values(UrlCase{"mqtt://localhost", "localhost", 1883, false},
                      UrlCase{"mqtt://10.0.0.5:1884", "10.0.0.5", 1884, false},
                      UrlCase{"mqtts://broker.lab", "broker.lab", 8883, true},
                      UrlCase{"mqtts://broker.lab:9999/", "broker.lab", 9999, true},
                      UrlCase{"mqtt://[::1]:1883", "::1", 1883, false}, UrlCase{"mqtt://[::1]", "::1", 1883, false},
                      UrlCase{"tcp://localhost", "", 0, false}, UrlCase{"localhost:1883", "", 0, false},
                      UrlCase{"mqtt://", "", 0, false}, UrlCase{"mqtt://host:", "", 0, false},
                      UrlCase{"mqtt://host:0", "", 0, false}, UrlCase{"mqtt://host:65536", "", 0, false},
                      UrlCase{"mqtt://host:18x3", "", 0, false}, UrlCase{"mqtt://user@host", "", 0, false},
                      UrlCase{"mqtt://[::1", "", 0, false}));

// Gives a test a temporary directory of its own, so that real file modes can be checked without
// touching a user's credentials.
class CredentialsFile : public ::testing::Test {
protected:
    CredentialsFile() {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal. The directory name is then copied into the member, because the
        // array ends with the constructor.
        char pattern[] = "/tmp/zmk7-credentials-XXXXXX";
        directory_ = ::mkdtemp(pattern);
    }
    ~CredentialsFile() override { std::filesystem::remove_all(directory_); }
    // Creates the file afresh with exactly the given text and mode and returns its path. The same
    // path is used at each call, so a caller must finish with one file before writing the next.
    std::string Write(const std::string& text, mode_t mode) {
        const std::string path = directory_ + "/credentials";
        // A file left by the previous row may have mode 0400, which an ordinary owner cannot open
        // for writing. Removing it first needs write permission on the directory only.
        std::filesystem::remove(path);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode changes. Setting the mode last also makes it independent of the
        // process's umask.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string directory_;
};

// Checks the accepted line format, the permission rule and the wording of refusals in one table.
// An empty user marks a refused row, so a row cannot expect an accepted empty user; that input is
// itself one of the refusals.
TEST_F(CredentialsFile, OneLineUserColonPasswordReadableByItsOwnerOnly) {
    struct Case {
        const char* text;
        mode_t mode;
        const char* user;  // empty: refused with `reason`
        const char* password;
        const char* reason;
    };
    // The first colon ends the user name: "panel:a:b:c" gives user "panel" and password "a:b:c".
    // The line ending, "\n" or "\r\n", is not part of the password and may be missing. An empty
    // password is accepted, an empty user is not. Mode 0640 fails through the group's read bit and
    // 0604 through that of others, so each bit is tested alone.
    const Case cases[] = {
        {"panel:s3cret\n", 0600, "panel", "s3cret", ""},
        {"panel:s3cret", 0400, "panel", "s3cret", ""},
        {"panel:a:b:c\r\n", 0600, "panel", "a:b:c", ""},
        {"panel:\n", 0600, "panel", "", ""},
        {"panel:s3cret\n", 0640, "", "", "readable by its group or others"},
        {"panel:s3cret\n", 0604, "", "", "readable by its group or others"},
        {"panel:s3cret\n", 0644, "", "", "readable by its group or others"},
        {"no colon\n", 0600, "", "", "holds no line 'user:password'"},
        {":password\n", 0600, "", "", "holds no line 'user:password'"},
        {"", 0600, "", "", "holds no line 'user:password'"},
    };
    for (const Case& c : cases) {
        const auto read = ReadCredentials(Write(c.text, c.mode));
        if (*c.user != '\0') {
            ASSERT_TRUE(std::holds_alternative<Credentials>(read)) << c.text << ": " << std::get<std::string>(read);
            EXPECT_EQ(std::get<Credentials>(read).user, c.user);
            EXPECT_EQ(std::get<Credentials>(read).password, c.password);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
            EXPECT_NE(std::get<std::string>(read).find(c.reason), std::string::npos) << std::get<std::string>(read);
            // Refusal texts may end up in logs or on screen, so they must not quote the file. The
            // rows refused for their mode do contain this password, which gives the check
            // something to find.
            EXPECT_EQ(std::get<std::string>(read).find("s3cret"), std::string::npos) << "the password was told";
        }
    }
    // The directory exists but holds no such name, so this reaches the failure to open the file,
    // which has a text distinct from the mode and format refusals.
    const auto missing = ReadCredentials(directory_ + "/none");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_NE(std::get<std::string>(missing).find("cannot read"), std::string::npos);
}

// Guards the table as a whole. Adding a control means giving it a unique name and the next order
// number, and keeping the full set of suffixes for the three channels.
TEST(ControlTable, EveryNameOnceEveryChannelAllItsControlsOrdersInSequence) {
    std::set<std::string> names;
    int order = 0;
    for (const Control& control : Controls()) {
        // insert reports false in second when the name is already in the set, so a duplicate fails
        // here and is named.
        EXPECT_TRUE(names.insert(control.name).second) << control.name;
        // The counter is raised before the comparison, so the first control must have order 1 and
        // later ones must follow without a gap or a swap.
        EXPECT_EQ(control.order, ++order) << control.name;
        // A control's name becomes one level of an MQTT topic. A slash would split that level, and
        // "+" and "#" are wildcards in subscriptions.
        EXPECT_EQ(control.name.find_first_of("/+# "), std::string::npos) << control.name;
    }
    for (int channel = 1; channel <= 3; ++channel) {
        for (const char* suffix :
             {"vout", "vsense", "iout", "pout", "status", "on", "auto", "vset", "alarm", "latched", "ramp"}) {
            const std::string name = "ch" + std::to_string(channel) + "_" + suffix;
            // This has to be an ASSERT, since the next line dereferences the result.
            ASSERT_NE(FindControl(name), nullptr) << name;
            // Names count channels from 1 and the field counts from 0, so "ch1_vout" must carry
            // channel 0 and "ch3_ramp" channel 2.
            EXPECT_EQ(FindControl(name)->channel, channel - 1) << name;
        }
    }
    for (const char* name :
         {"ready", "shutdown", "interlock", "bypass", "remote", "all_off", "restore", "alarms", "alarm_text"})
        EXPECT_NE(FindControl(name), nullptr) << name;
}

// Compares two views of the same property for a sample of controls: whether the control takes a
// command at all, and what its metadata publishes.
TEST(ControlTable, WritableControlsAreExactlyThoseThatSendACommand) {
    const std::map<std::string, bool> writable = {{"ch1_vout", false},  {"ch2_status", false},
                                                  {"ch3_on", true},     {"ch1_auto", true},
                                                  {"ch2_vset", true},   {"ready", false},
                                                  {"remote", true},     {"all_off", true},
                                                  {"restore", true},    {"commands_refused", false},
                                                  {"alarms", false},    {"alarm_text", false},
                                                  {"ch3_alarm", false}, {"ch1_latched", false},
                                                  {"ch2_ramp", false}};
    for (const auto& [name, expected] : writable) {
        const Control* control = FindControl(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(!control->Readonly(), expected) << name;
        // With the gate open to all commands, nothing but the control itself can make it readonly,
        // so the metadata must agree with Readonly() called without an access.
        const std::string meta = control->Meta(Access(RemoteAccess::All));
        EXPECT_NE(meta.find(expected ? "\"readonly\":false" : "\"readonly\":true"), std::string::npos) << meta;
    }
}

// One setting of the gate with the complete set of names it should leave writable. The set is
// compared for equality, so a control added as writable has to be added here as well.
struct GateCase {
    const char* name;
    RemoteAccess access;
    std::set<std::string> writable;  // every other control is readonly
    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class ReadonlyByTheGate : public ::testing::TestWithParam<GateCase> {};

// A control is drawn as a control only where the gate takes its command: a dashboard must not offer
// a switch whose every use is refused.
TEST_P(ReadonlyByTheGate, EveryControlsMetaSaysWhatTheGateTakes) {
    // The gate is built once per case and passed both to Meta and to Readonly, so the published
    // flag and the answer in code are judged under the same setting.
    const Access access(GetParam().access);
    std::set<std::string> writable;
    for (const Control& control : Controls()) {
        const std::string meta = control.Meta(access);
        const bool readonly = control.Readonly(access);
        if (!readonly) writable.insert(control.name);
        EXPECT_NE(meta.find(readonly ? "\"readonly\":true" : "\"readonly\":false"), std::string::npos)
            << control.name << ": " << meta;
        // Together with the check above, this makes sure that the opposite flag is absent, so the
        // metadata cannot carry both values.
        EXPECT_EQ(meta.find(readonly ? "\"readonly\":false" : "\"readonly\":true"), std::string::npos) << meta;
        // Whatever the gate, a control that takes no command at all stays readonly.
        if (control.Readonly()) {
            EXPECT_TRUE(readonly) << control.name;
        }
        // Nothing writable switches on where only switching off is taken.
        if (GetParam().access == RemoteAccess::OffOnly && !readonly) {
            // on_one is dereferenced here, so a control that stays writable under OffOnly must
            // have a command for the value one, and that command must switch something off.
            EXPECT_TRUE(SwitchesOff(*control.on_one)) << control.name;
        }
    }
    EXPECT_EQ(writable, GetParam().writable);
}

// Under All the expected set has 12 names: on, auto and vset for three channels make nine, and
// remote, all_off and restore are the other three. OffOnly leaves just all_off, and None leaves an
// empty set.
INSTANTIATE_TEST_SUITE_P(
    Controls, ReadonlyByTheGate,
    ::testing::Values(GateCase{"None", RemoteAccess::None, {}}, GateCase{"OffOnly", RemoteAccess::OffOnly, {"all_off"}},
                      GateCase{"All",
                               RemoteAccess::All,
                               {"ch1_on", "ch1_auto", "ch1_vset", "ch2_on", "ch2_auto", "ch2_vset", "ch3_on",
                                "ch3_auto", "ch3_vset", "remote", "all_off", "restore"}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Builds an active alarm of crate 5. The channel is an index from 0, with -1 for an alarm that
// belongs to no channel. The priority follows from the kind, so callers vary rank by choosing a
// kind, and raised_second sets only the relative age.
Alarm MakeAlarm(AlarmKind kind, int channel, std::optional<Fault> fault, int raised_second, bool shelved = false) {
    Alarm alarm;
    alarm.key = AlarmKey{kind, 5, channel, fault};
    alarm.priority = PriorityOf(kind);
    alarm.active = true;
    alarm.shelved = shelved;
    alarm.raised_at = Instant{} + std::chrono::seconds(raised_second);
    return alarm;
}

// The text counts channels from 1, so index 2 reads "channel 3", and index -1 leaves the channel
// out. A fault follows the kind after a colon, and a shelved alarm is marked at the end.
TEST(AlarmControls, AnAlarmsTextNamesItsKindFaultAndChannel) {
    const std::pair<Alarm, const char*> cases[] = {
        {MakeAlarm(AlarmKind::Trip, 0, Fault::Fuse, 1), "Trip: Fuse, channel 1"},
        {MakeAlarm(AlarmKind::Trip, 2, Fault::PfcFail, 1), "Trip: PFC-fail, channel 3"},
        {MakeAlarm(AlarmKind::ChannelLost, 1, std::nullopt, 1), "Channel lost (OFFLINE), channel 2"},
        {MakeAlarm(AlarmKind::NoAnswer, -1, std::nullopt, 1), "No answer"},
        {MakeAlarm(AlarmKind::Bypass, -1, std::nullopt, 1, true), "Interlock bypassed (shelved)"},
    };
    for (const auto& [alarm, text] : cases) EXPECT_EQ(AlarmText(alarm), text);
}

// The pairs form a chain in which each rule beats the ones after it. The trip raised at second 1
// outranks the bypass raised at second 3, so priority beats age. That bypass outranks a trip
// raised at second 4 that is shelved, so shelving beats both.
TEST(AlarmControls, NotShelvedThenHigherPriorityThenNewerComesFirst) {
    const Alarm old_trip = MakeAlarm(AlarmKind::Trip, 0, Fault::Fuse, 1);
    const Alarm new_trip = MakeAlarm(AlarmKind::Trip, 1, Fault::Fuse, 2);
    const Alarm newer_bypass = MakeAlarm(AlarmKind::Bypass, -1, std::nullopt, 3);
    const Alarm shelved_trip = MakeAlarm(AlarmKind::Trip, 2, Fault::Fuse, 4, true);
    const std::vector<std::pair<const Alarm*, const Alarm*>> first_second = {
        {&new_trip, &old_trip}, {&old_trip, &newer_bypass}, {&newer_bypass, &shelved_trip}};
    for (const auto& [first, second] : first_second) {
        EXPECT_TRUE(Outranks(*first, *second)) << AlarmText(*first) << " after " << AlarmText(*second);
        EXPECT_FALSE(Outranks(*second, *first)) << AlarmText(*second) << " before " << AlarmText(*first);
    }
    // An alarm must not outrank itself. A sort's comparison has to be a strict ordering, and
    // returning true for equal items would break it.
    EXPECT_FALSE(Outranks(old_trip, old_trip));
}

// The latch and ramp controls come after the alarms, which keep the orders dashboards were laid out by.
TEST(SafeguardControls, ComeAfterTheAlarmsWhoseOrdersStay) {
    // A missing name yields -1, which equals none of the expected orders, so the test fails with a
    // readable value and does not dereference null.
    const auto order = [](const char* name) { return FindControl(name) != nullptr ? FindControl(name)->order : -1; };
    const auto meta = [](const char* name) {
        return FindControl(name) != nullptr ? FindControl(name)->Meta(Access(RemoteAccess::All)) : std::string();
    };
    EXPECT_EQ(order("ch1_vset"), 8);
    EXPECT_EQ(order("alarm_text"), 34);
    EXPECT_EQ(order("ch3_alarm"), 37);
    // The whole JSON text is compared, so a change in the sequence of its fields fails as well as
    // a change in their values.
    EXPECT_EQ(meta("ch1_latched"),
              R"({"type":"switch","readonly":true,"order":38,"title":{"en":"Channel 1 latched off after a trip"}})");
    EXPECT_EQ(meta("ch3_ramp"), R"({"type":"text","readonly":true,"order":43,"title":{"en":"Channel 3 ramp"}})");
    EXPECT_EQ(meta("procedure"), R"({"type":"text","readonly":true,"order":44,"title":{"en":"procedure"}})");
    // As orders run from 1 without gaps, the last control having order 44 also means that the
    // table holds 44 entries. A new control therefore changes this line.
    EXPECT_EQ(Controls().back().name, "procedure");
}

// Targets are whole tenths of a volt, so 8000 reads "800.0 V" and 5 reads "0.5 V". The time is
// split into units: 70 s is "1 min 10 s", and 5880 s is 98 minutes, hence "1 h 38 min". A fraction
// of a second is rounded up, so 0.2 s still shows "1 s", and zero stays "0 s".
TEST(SafeguardControls, ARampsTextNamesItsTargetAndTheTimeLeft) {
    const std::tuple<int, double, const char*> cases[] = {
        {8000, 70.0, "ramping to 800.0 V, 1 min 10 s left"},
        {5, 0.2, "ramping to 0.5 V, 1 s left"},
        {0, 45.0, "ramping to 0.0 V, 45 s left"},
        {9999, 5880.0, "ramping to 999.9 V, 1 h 38 min left"},
        {1234, 0.0, "ramping to 123.4 V, 0 s left"},
    };
    for (const auto& [tenths, seconds, text] : cases) EXPECT_EQ(ramp::RampingText(tenths, seconds), text);
}

TEST(Topics, DevicesAndCommandTopics) {
    EXPECT_EQ(DeviceForAddress(0), "zmk7-00");
    EXPECT_EQ(DeviceForAddress(15), "zmk7-0F");
    EXPECT_EQ(DeviceForAddress(255), "zmk7-FF");
    EXPECT_EQ(ControlTopic("zmk7-0A", "ch1_on"), "/devices/zmk7-0A/controls/ch1_on");
    EXPECT_EQ(CommandControl("zmk7-00", "/devices/zmk7-00/controls/ch1_on/on"), "ch1_on");
    // The remaining cases each break one part of a command topic: another crate's device, no final
    // "/on", an empty control name, and a name that spans two levels. They give no value rather
    // than an empty name.
    EXPECT_EQ(CommandControl("zmk7-00", "/devices/zmk7-01/controls/ch1_on/on"), std::nullopt);
    EXPECT_EQ(CommandControl("zmk7-00", "/devices/zmk7-00/controls/ch1_on"), std::nullopt);
    EXPECT_EQ(CommandControl("zmk7-00", "/devices/zmk7-00/controls//on"), std::nullopt);
    EXPECT_EQ(CommandControl("zmk7-00", "/devices/zmk7-00/controls/a/b/on"), std::nullopt);
    EXPECT_EQ(DeviceMeta(DeviceTitle(kDevicePrefix, 0, "")), R"({"driver":"zmk7","title":{"en":"ZMK7 crate 00"}})");
}

// Every crate's device is the prefix, a dash and two hex digits, and the name tells back its crate; the
// title carries the crate's name, and another prefix, so that two panels' devices are told apart.
TEST(Topics, EachCrateHasADeviceOfItsOwnNamedByItsAddress) {
    EXPECT_EQ(DeviceName("bench_a", 10), "bench_a-0A");
    for (const int address : {0, 5, 10, 255}) {
        // Naming a device and reading the crate back must be inverse to each other at both ends of
        // the address byte, for the default prefix and for another one.
        EXPECT_EQ(CrateOfDevice(kDevicePrefix, DeviceForAddress(address)), address);
        EXPECT_EQ(CrateOfDevice("bench_a", DeviceName("bench_a", address)), address);
    }
    // Parsing is as strict as naming: lower-case hex, no digits, three digits, an underscore for
    // the dash, a digit beyond F and a foreign prefix are refused. Otherwise two names could stand
    // for one crate.
    for (const char* other : {"zmk7-0a", "zmk7-", "zmk7-005", "zmk7_05", "zmk8-05", "zmk7-0G", "bench_a-05"})
        EXPECT_EQ(CrateOfDevice(kDevicePrefix, other), std::nullopt) << other;
    EXPECT_EQ(DeviceTitle(kDevicePrefix, 5, "cathode"), "ZMK7 crate 05 (cathode)");
    EXPECT_EQ(DeviceTitle("bench_a", 10, ""), "ZMK7 bench_a crate 0A");
    // A name may hold what JSON must escape.
    EXPECT_EQ(DeviceMeta(DeviceTitle(kDevicePrefix, 1, R"(a "b" \c)")),
              R"j({"driver":"zmk7","title":{"en":"ZMK7 crate 01 (a \"b\" \\c)"}})j");
}

// A library that takes messages and writes them only when the test says, as a broker that stops
// reading makes it.
struct Library {
    // sent and ids grow together, so the message at an index in one has its identifier at the same
    // index in the other. Refused messages appear in neither.
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<int> ids;
    int next = 1;
    bool takes = true;
    // The returned function captures this, so the Library must stay in place and outlive the
    // Outbox that uses it. The tests declare it first for that reason.
    Outbox::Send Send() {
        return [this](const std::string& topic, const std::string& payload, int& id) {
            if (!takes) return false;
            sent.emplace_back(topic, payload);
            ids.push_back(id = next++);
            return true;
        };
    }
};

// Without a bound, a broker that stops reading would make the queue grow with each change. Here
// 10000 changes over 50 topics must cost no more than one waiting payload a topic.
TEST(OutboxBound, AtMostItsBoundInFlightAndOnePayloadATopicWaits) {
    Library library;
    Outbox out(library.Send());
    out.Connected();
    for (int i = 0; i < 10000; ++i) out.Set("t" + std::to_string(i % 50), std::to_string(i));
    EXPECT_EQ(out.InFlight(), Outbox::kInFlight);
    // Nothing has been reported as written yet, so the sends stop once kInFlight of them are
    // outstanding and later payloads replace one another in the queue.
    EXPECT_EQ(library.sent.size(), Outbox::kInFlight);
    // The two kInFlight terms cancel, leaving 50. The 50 - kInFlight topics that never went out
    // wait, and so do the kInFlight topics already sent, because newer payloads arrived for them.
    EXPECT_EQ(out.Waiting(), 50 - Outbox::kInFlight + Outbox::kInFlight);  // every topic changed since it went out
    EXPECT_EQ(out.Topics(), 50u);
    // Written, the rest goes, each topic with its latest payload.
    for (std::size_t i = 0; library.sent.size() < 10000 && i < library.ids.size(); ++i) out.Written(library.ids[i]);
    std::map<std::string, std::string> latest;
    // Messages are walked in sending order, so a later payload overwrites an earlier one and the
    // map ends with what a broker would retain.
    for (const auto& [topic, payload] : library.sent) latest[topic] = payload;
    // Topic t0 receives the multiples of 50, the last below 10000 being 9950. Topic t49 receives
    // numbers ending in 49 or 99, the last being 9999.
    EXPECT_EQ(latest["t0"], "9950");
    EXPECT_EQ(latest["t49"], "9999");
    // The total is the first kInFlight payloads plus one final payload for each of the 50 topics.
    // The payloads in between were replaced while they waited and never reached the library.
    EXPECT_EQ(library.sent.size(), Outbox::kInFlight + 50);
    EXPECT_TRUE(out.Idle());
}

TEST(OutboxBound, ANewSessionSendsEverythingAgainAndAClearedTopicIsForgotten) {
    Library library;
    Outbox out(library.Send());
    // Values set before a session are kept, not dropped, and Connected is what sends them.
    out.Set("a", "1");
    out.Set("b", "2");
    EXPECT_TRUE(library.sent.empty()) << "nothing is sent before a session";
    out.Connected();
    for (int id : library.ids) out.Written(id);
    out.Set("b", "");
    out.Written(library.ids.back() + 0);  // a late id changes nothing
    // The loop runs over a copy, because Written may send the next waiting message, and that would
    // append to library.ids during the walk.
    for (int id : std::vector<int>(library.ids)) out.Written(id);
    EXPECT_EQ(out.Topics(), 1u) << "the cleared topic is forgotten once it went out";
    out.Disconnected();
    library.sent.clear();
    out.Connected();
    // The new session sends the remembered payload of "a" though it was written before, and sends
    // nothing for "b", whose empty payload had already gone out.
    EXPECT_EQ(library.sent, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
}

// A device's topics cleared just before its connection moves to another device: what the library had not
// written when the session ended goes again in the next, so that no retained message of the old is left.
TEST(OutboxBound, AClearNotWrittenWhenTheSessionEndsGoesAgainInTheNext) {
    Library library;
    Outbox out(library.Send());
    out.Connected();
    out.Set("old/meta/error", "r");
    out.Written(library.ids.back());
    out.Set("old/meta/error", "");
    // The clear goes out at once because the earlier payload of the same topic was already
    // reported as written.
    ASSERT_EQ(library.sent.back(), (std::pair<std::string, std::string>{"old/meta/error", ""}));
    out.Disconnected();  // before the library wrote it
    library.sent.clear();
    out.Connected();
    EXPECT_EQ(library.sent, (std::vector<std::pair<std::string, std::string>>{{"old/meta/error", ""}}));
    out.Written(library.ids.back());
    // Only the report of writing lets a cleared topic go. Dropping it at the moment of sending
    // would lose the clear when the session ends in between.
    EXPECT_EQ(out.Topics(), 0u) << "written, the clear is forgotten";
}

// Refused sends must neither count as in flight nor lose the value. The 1000 changes cover 7
// topics, so exactly 7 remain waiting.
TEST(OutboxBound, ALibraryThatTakesNothingKeepsTheTopicsWaiting) {
    Library library;
    library.takes = false;
    Outbox out(library.Send());
    out.Connected();
    for (int i = 0; i < 1000; ++i) out.Set("t" + std::to_string(i % 7), std::to_string(i));
    EXPECT_EQ(out.InFlight(), 0u);
    EXPECT_EQ(out.Waiting(), 7u);
    // WaitIdle takes a point in time, not a length. With messages that can never leave, it must
    // come back with false at the deadline instead of blocking, and 20 ms keeps the test short.
    EXPECT_FALSE(out.WaitIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace zmk7::mqtt
