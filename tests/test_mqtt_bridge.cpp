// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT bridge against a real mosquitto: the panel's logic on the fake line and clock, the bridge's
// connections real. What a subscriber sees of the crate's values, of a silent crate, of an address
// change and of commands; of several crates' devices, their commands, their wills and their Home
// Assistant discovery; and the bridge's own bound when the broker does not read.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "crate/alarm.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_stream.hpp"
#include "crate_rig.hpp"
#include "mosquitto_process.hpp"
#include "mqtt/bridge.hpp"
#include "mqtt/broker.hpp"
#include "ramp/channel_policy.hpp"
#include "sim/line_codec.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::CrateRig;
using test::Watcher;

const std::string kDevice = "/devices/zmk7-00";
std::string Control(const std::string& name) { return kDevice + "/controls/" + name; }

// What the bridge posts to the logic's thread, run when the test says.
class Posted {
public:
    void Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    // Runs what was posted, waiting up to `limit` for at least one.
    void Run(std::chrono::milliseconds limit = 3s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            for (auto& w : work) w();
            if (!work.empty() || std::chrono::steady_clock::now() > until) return;
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

// What the bridge refused of a client's asking, what the line refused of its commands, and what went
// out as a command.
struct Refusals : EventSink {
    void Report(const Event& event) override {
        if (const auto* refused = std::get_if<event::RemoteCommandRefused>(&event.body))
            reasons.push_back(refused->control + ": " + refused->reason);
        if (const auto* refused = std::get_if<event::CommandRefused>(&event.body))
            reasons.push_back(refused->command.client_control + ": " + refused->reason);
        if (const auto* sent = std::get_if<event::CommandSent>(&event.body)) sent_from.push_back(sent->command.source);
        if (std::holds_alternative<event::BrokerLost>(event.body)) ++outages;
        if (std::holds_alternative<event::BrokerBack>(event.body)) ++returns;
    }
    std::vector<std::string> reasons;
    std::vector<CommandSource> sent_from;
    int outages = 0;
    int returns = 0;
};

class BridgeTest : public ::testing::Test {
protected:
    explicit BridgeTest(RemoteAccess access = RemoteAccess::None) : gate(access) {
        rig.payloads["@00STATE"] = "07";
        rig.payloads["@000READ"] = "R01998 1992 0150 43";
        rig.payloads["@001READ"] = "R11234 1230 0007 02";
        rig.payloads["@002READ"] = "R20000 0000 0000 00";
        stream.Add(refusals);
        stream.Add(bridge);
        panel.Form_Load();
        rig.toolkit.start = 1;
    }
    ~BridgeTest() override { bridge.Close(std::chrono::steady_clock::now() + 500ms); }

    mqtt::BridgeSettings Settings() {
        mqtt::BridgeSettings settings;
        settings.client.url = broker.Url();
        settings.client.broker = std::get<mqtt::BrokerAddress>(mqtt::ParseBrokerUrl(broker.Url()));
        return settings;
    }
    // Everything the bridge set is on the broker: a marker it sends after is, since a broker keeps the
    // order of one client's messages.
    void Flushed() {
        Watcher marker(broker.Port(), "/zmk7-test/flushed");
        const std::string mark = std::to_string(++marks_);
        bridge.Connection().Out().Set("/zmk7-test/flushed", mark);
        ASSERT_TRUE(marker.WaitFor("/zmk7-test/flushed", mark));
    }
    void Connected() {
        for (int i = 0; i < 500 && !bridge.Connection().Connected(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(bridge.Connection().Connected());
        Flushed();
    }
    void Tick() {
        panel.Timer1_Timer();
        bridge.Check();
    }

    test::Mosquitto broker;
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Refusals refusals;
    Access gate;
    Posted posted;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream, gate};
    mqtt::Bridge bridge{Settings(), rig.toolkit,
                        &stream,    panel.TheLine(),
                        gate,       [this](std::function<void()> work) { posted.Post(std::move(work)); }};

private:
    int marks_ = 0;
};

TEST_F(BridgeTest, ANewSubscriberGetsTheRetainedValuesAndMeta) {
    Connected();
    Tick();
    Flushed();
    Watcher watcher(broker.Port(), kDevice + "/#");
    ASSERT_TRUE(watcher.WaitFor(Control("ch1_vout"), "199.8"));
    const auto messages = watcher.Messages();
    for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
             {Control("ch1_vout"), "199.8"},
             {Control("ch1_vsense"), "199.2"},
             {Control("ch1_iout"), "1.5"},
             {Control("ch1_pout"), "299.7"},
             {Control("ch1_status"), "On / Aut. - Fuse"},
             {Control("ch1_on"), "1"},
             {Control("ch1_auto"), "1"},
             {Control("ch2_vout"), "123.4"},
             {Control("ch2_on"), "0"},
             {Control("ready"), "1"},
             {Control("shutdown"), "0"},
             {Control("commands_refused"), "0"},
             {kDevice + "/meta/name", "ZMK7 crate 00"},
             {kDevice + "/meta/driver", "zmk7"},
             {Control("ch2_iout") + "/meta",
              R"({"type":"current","units":"A","readonly":true,"order":11,"title":{"en":"Channel 2 output current"}})"},
             {Control("ch1_vset") + "/meta",
              R"({"type":"value","units":"V","min":0,"max":999.9,"precision":0.1,"readonly":true,"order":8,)"
              R"("title":{"en":"Channel 1 set voltage"}})"},
         }) {
        ASSERT_TRUE(watcher.WaitFor(topic, payload)) << topic << " is not " << payload;
    }
    for (const auto& message : messages) {
        EXPECT_TRUE(message.retained) << message.topic;
        EXPECT_FALSE(message.topic.ends_with("/meta/error") && !message.payload.empty()) << message.topic;
    }
}

TEST_F(BridgeTest, AValueIsPublishedWhenItChangesNotOnEveryPoll) {
    Connected();
    Watcher watcher(broker.Port(), Control("ch1_vout"));
    for (int i = 0; i < 5; ++i) Tick();
    rig.payloads["@000READ"] = "R02000 1992 0150 43";
    for (int i = 0; i < 5; ++i) Tick();
    ASSERT_TRUE(watcher.WaitFor(Control("ch1_vout"), "200"));
    Flushed();
    std::vector<std::string> live;
    for (const auto& message : watcher.Messages())
        if (!message.retained) live.push_back(message.payload);
    EXPECT_EQ(live, (std::vector<std::string>{"199.8", "200"}));
}

struct Silence {
    const char* name;
    bool polling;  // with Start down the crate stops answering; with Start up nothing polls
    friend void PrintTo(const Silence& s, std::ostream* os) { *os << s.name; }
};

class SilentCrate : public BridgeTest, public ::testing::WithParamInterface<Silence> {};

// Every value of the crate gets meta/error "r" once no good reply came for more than 2 s, and the
// first good reply clears it.
TEST_P(SilentCrate, ValuesAreMarkedStaleAfterTwoSecondsAndClearedByTheNextReply) {
    Connected();
    Tick();
    Flushed();
    Watcher watcher(broker.Port(), kDevice + "/controls/+/meta/error");
    Flushed();
    ASSERT_NE(watcher.Last(Control("ch1_vout") + "/meta/error"), "r") << "fresh values carry no error";
    const Instant last_reply = rig.toolkit.Now();  // the tick ended with its last reply
    if (GetParam().polling) {
        rig.payloads["@00STATE"] = std::nullopt;
        rig.toolkit.AnswerDialog(MessageChoice::Ignore);
        Tick();  // three tries of 2 s: the crate has been silent for 6 s
    } else {
        rig.toolkit.start = 0;
        rig.toolkit.AdvanceTo(last_reply + 1900ms);
        bridge.Check();
        Flushed();
        EXPECT_FALSE(watcher.Last(Control("ch1_vout") + "/meta/error") == "r") << "stale before 2 s";
        rig.toolkit.AdvanceTo(last_reply + 2100ms);
        bridge.Check();
    }
    for (const char* control : {"ch1_vout", "ch1_iout", "ch1_status", "ch2_on", "ready", "remote"})
        ASSERT_TRUE(watcher.WaitFor(Control(control) + "/meta/error", "r")) << control;
    EXPECT_FALSE(watcher.Last(Control("ch1_vset") + "/meta/error").has_value()) << "the set voltage is the panel's";

    rig.payloads["@00STATE"] = "07";
    rig.toolkit.start = 1;
    watcher.Clear();
    Tick();
    for (const char* control : {"ch1_vout", "ch1_iout", "ch1_status", "ch2_on", "ready", "remote"})
        ASSERT_TRUE(watcher.WaitFor(Control(control) + "/meta/error", "")) << control;
}

INSTANTIATE_TEST_SUITE_P(Bridge, SilentCrate,
                         ::testing::Values(Silence{"TriesFailing", true}, Silence{"NothingPolls", false}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(BridgeTest, AChannelShownOfflineHasItsValuesMarked) {
    Connected();
    Tick();
    rig.payloads["@00STATE"] = "03";  // channel 1 not ready
    Tick();
    Watcher watcher(broker.Port(), kDevice + "/#");
    ASSERT_TRUE(watcher.WaitFor(Control("ch1_status"), "OFFLINE"));
    ASSERT_TRUE(watcher.WaitFor(Control("ch1_vout") + "/meta/error", "r"));
    ASSERT_TRUE(watcher.WaitFor(Control("ch2_vout"), "123.4"));
    EXPECT_FALSE(watcher.Last(Control("ch2_vout") + "/meta/error") == "r");
    EXPECT_FALSE(watcher.Last(Control("ch1_status") + "/meta/error") == "r");
}

// The line's own events: a set voltage with a rate ramps, a fuse that blows meanwhile cancels the ramp
// and latches the channel off, and the operator's clearing ends the latch.
TEST_F(BridgeTest, TheLinesRampAndLatchShowOnTheChannelsControls) {
    rig.payloads["@001READ"] = "R11234 1230 0007 03";  // channel 2 on
    Connected();
    Tick();
    ramp::ChannelPolicy policy;
    policy.ramp_up = 10.0;
    policy.trip[static_cast<int>(Fault::Fuse)] = ramp::TripAction::Off;
    panel.TheLine().SetPolicy(0, 1, policy);
    Watcher watcher(broker.Port(), kDevice + "/controls/+");
    rig.toolkit.SetEntry(Entry::txtVset, 1, "200");
    panel.Click(Button::cmdVset, 1);
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + kPollInterval);
    Tick();
    // From the 123.4 V read, 76.6 V at 10 V/s.
    ASSERT_TRUE(watcher.WaitFor(Control("ch2_ramp"), "ramping to 200.0 V, 8 s left"));

    rig.payloads["@001READ"] = "R11240 1236 0007 43";  // the fuse blown
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + kPollInterval);
    Tick();
    ASSERT_TRUE(watcher.WaitFor(Control("ch2_latched"), "1"));
    ASSERT_TRUE(panel.TheLine().ClearTrip(0, 1, "op", "lab"));
    ASSERT_TRUE(watcher.WaitFor(Control("ch2_latched"), "0"));
    Flushed();
    std::map<std::string, std::vector<std::string>> live;  // by control
    for (const auto& message : watcher.Messages())
        if (!message.retained && (message.topic.ends_with("_ramp") || message.topic.ends_with("_latched")))
            live[message.topic.substr(message.topic.rfind('/') + 1)].push_back(message.payload);
    EXPECT_EQ(live, (std::map<std::string, std::vector<std::string>>{{"ch2_ramp", {"ramping to 200.0 V, 8 s left", ""}},
                                                                     {"ch2_latched", {"1", "0"}}}));
}

// The procedure's control: its step while it runs, how it ended after, and on a device opened later too.
TEST_F(BridgeTest, TheProceduresStepAndEndShowOnItsControl) {
    Connected();
    Tick();
    Watcher watcher(broker.Port(), kDevice + "/controls/procedure");
    const auto tell = [this](event::ProcedureChange what, int step, std::string text = {}) {
        stream.Report(event::ProcedureChanged{"bring-up", what, step, 6, "ramp crate 0 channel 1 to 300.0 V", text});
    };
    tell(event::ProcedureChange::Started, -1);
    tell(event::ProcedureChange::Step, 2);
    ASSERT_TRUE(watcher.WaitFor(Control("procedure"), "bring-up: step 3/6 ramp crate 0 channel 1 to 300.0 V"));
    tell(event::ProcedureChange::Seen, 2, "current < 2 A: 1.5 A, holds");
    tell(event::ProcedureChange::Aborted, 2, "ALL OFF from button");
    ASSERT_TRUE(watcher.WaitFor(Control("procedure"), "bring-up: aborted: ALL OFF from button"));
    Flushed();
    std::vector<std::string> live;
    for (const auto& message : watcher.Messages())
        if (!message.retained) live.push_back(message.payload);
    EXPECT_EQ(live,
              (std::vector<std::string>{"bring-up: begins", "bring-up: step 3/6 ramp crate 0 channel 1 to 300.0 V",
                                        "bring-up: aborted: ALL OFF from button"}));
    // A new subscriber finds the last text retained.
    Watcher later(broker.Port(), kDevice + "/controls/procedure");
    ASSERT_TRUE(later.WaitFor(Control("procedure"), "bring-up: aborted: ALL OFF from button"));
}

TEST_F(BridgeTest, AnotherAddressClearsTheOldDeviceAndPublishesTheNew) {
    Connected();
    Tick();
    Flushed();
    rig.toolkit.address = "12";
    rig.payloads["@0CSTATE"] = "07";
    rig.payloads["@0C0READ"] = "R01000 1000 0100 01";
    Tick();
    EXPECT_EQ(bridge.Device(), "zmk7-0C");
    for (int i = 0; i < 500 && !bridge.Connection().Connected(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    Connected();
    Watcher new_device(broker.Port(), "/devices/zmk7-0C/#");
    ASSERT_TRUE(new_device.WaitFor("/devices/zmk7-0C/controls/ch1_vout", "100"));
    ASSERT_TRUE(new_device.WaitFor("/devices/zmk7-0C/meta/name", "ZMK7 crate 0C"));
    // The old device's topics are cleared on the bridge's own thread: a new subscriber finds none left
    // retained, within a few seconds however busy the machine.
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 20; ++attempt) {
        Watcher old_device(broker.Port(), kDevice + "/#");
        std::this_thread::sleep_for(300ms);
        left.clear();
        for (const auto& message : old_device.Messages()) left.push_back(message.topic + " " + message.payload);
        if (left.empty()) break;
    }
    EXPECT_TRUE(left.empty()) << "the old device keeps " << left.size() << " retained topics, the first "
                              << (left.empty() ? "" : left.front());
}

class RemoteBridgeTest : public BridgeTest {
protected:
    RemoteBridgeTest() : BridgeTest(RemoteAccess::All) {}
};

TEST_F(RemoteBridgeTest, ACommandFromAClientGoesOutAsTheButtonsFrameAndAValueWithIt) {
    Connected();
    rig.toolkit.start = 0;
    rig.toolkit.SetEntry(Entry::txtVset, 0, "100,0");
    Watcher client(broker.Port(), Control("ch1_vset"));
    client.Publish(Control("all_off") + "/on", "1");
    posted.Run();
    client.Publish(Control("ch1_vset") + "/on", "250.5");
    posted.Run();
    Tick();
    Tick();
    const std::string vset = sim::CommandFrame("@000SET2505");
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"*SDOWN*", vset.substr(0, vset.size() - 1)}))
        << rig.port.Transcript();
    EXPECT_EQ(rig.toolkit.EntryText(Entry::txtVset, 0), "100,0");
    EXPECT_TRUE(client.WaitFor(Control("ch1_vset"), "250.5")) << "the set voltage sent is shown";
}

constexpr const char* kNoVoltage = "takes a voltage from 0.0 to 999.9";

struct BadCommand {
    const char* name;
    const char* control;
    const char* payload;
    const char* reason;
    friend void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.name; }
};

class BadCommands : public RemoteBridgeTest, public ::testing::WithParamInterface<BadCommand> {};

TEST_P(BadCommands, AreRefusedCountedAndNeverSent) {
    Connected();
    rig.toolkit.start = 0;
    Watcher client(broker.Port(), Control("commands_refused"));
    client.Publish(Control(GetParam().control) + "/on", GetParam().payload);
    posted.Run();
    Tick();
    EXPECT_TRUE(rig.port.written.empty()) << rig.port.Transcript();
    ASSERT_EQ(refusals.reasons.size(), 1u);
    EXPECT_NE(refusals.reasons[0].find(GetParam().reason), std::string::npos) << refusals.reasons[0];
    EXPECT_TRUE(client.WaitFor(Control("commands_refused"), "1"));
    EXPECT_TRUE(rig.toolkit.messages.empty()) << "a remote refusal opened a box";
}

INSTANTIATE_TEST_SUITE_P(Bridge, BadCommands,
                         ::testing::Values(BadCommand{"UnknownControl", "ch4_on", "1", "no such control"},
                                           BadCommand{"ReadOnly", "ch1_vout", "1", "takes no command"},
                                           BadCommand{"SwitchTakesOneOrZero", "ch1_on", "on", "takes 1 or 0"},
                                           BadCommand{"PushbuttonTakesOne", "all_off", "0", "takes 1"},
                                           BadCommand{"VoltageOutOfRange", "ch2_vset", "1000", kNoVoltage},
                                           BadCommand{"VoltageMalformed", "ch2_vset", "12V", kNoVoltage},
                                           BadCommand{"VoltageNegative", "ch2_vset", "-1", kNoVoltage},
                                           BadCommand{"VoltageLetters", "ch2_vset", "abc", kNoVoltage},
                                           BadCommand{"VoltageEmpty", "ch2_vset", "", kNoVoltage},
                                           BadCommand{"VoltageExponent", "ch2_vset", "1e2", kNoVoltage},
                                           BadCommand{"PayloadTooLong", "ch2_vset", "100.0000000000000000001",
                                                      "the payload is too long"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct ValueCase {
    const char* name;
    const char* payload;
    const char* line;   // the frame's text, its checksum added
    const char* shown;  // ch2_vset as published once it went out
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteValues : public RemoteBridgeTest, public ::testing::WithParamInterface<ValueCase> {};

// The bridge reads the voltage from the payload as the entry boxes read theirs; the box is left alone.
TEST_P(RemoteValues, AVoltageGoesOutInTenthsAndTheBoxIsLeftAlone) {
    Connected();
    rig.toolkit.start = 0;
    rig.toolkit.SetEntry(Entry::txtVset, 1, "100,0");
    Watcher client(broker.Port(), Control("ch2_vset"));
    client.Publish(Control("ch2_vset") + "/on", GetParam().payload);
    posted.Run();
    Tick();
    const std::string frame = sim::CommandFrame(GetParam().line);
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{frame.substr(0, frame.size() - 1)}) << rig.port.Transcript();
    EXPECT_TRUE(refusals.reasons.empty()) << refusals.reasons.front();
    EXPECT_EQ(refusals.sent_from, std::vector<CommandSource>{CommandSource::Remote});
    EXPECT_EQ(rig.toolkit.EntryText(Entry::txtVset, 1), "100,0");
    EXPECT_TRUE(rig.toolkit.messages.empty()) << "a remote command opened a box";
    EXPECT_TRUE(client.WaitFor(Control("ch2_vset"), GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Bridge, RemoteValues,
                         ::testing::Values(ValueCase{"Point", "250.5", "@001SET2505", "250.5"},
                                           ValueCase{"Comma", "12,3", "@001SET0123", "12.3"},
                                           ValueCase{"Zero", "0", "@001SET0000", "0"},
                                           ValueCase{"Highest", "999.9", "@001SET9999", "999.9"},
                                           ValueCase{"TenthsCutNotRounded", "195.57", "@001SET1955", "195.5"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct GateRow {
    const char* name;
    RemoteAccess access;
    bool on_readonly;  // ch1_on
    bool vset_readonly;
    bool all_off_readonly;
    friend void PrintTo(const GateRow& r, std::ostream* os) { *os << r.name; }
};

class GatedBridge : public BridgeTest, public ::testing::WithParamInterface<GateRow> {
protected:
    GatedBridge() : BridgeTest(GetParam().access) {}
};

// What a dashboard reads of each control says what the gate takes: a switch the gate refuses is
// published readonly.
TEST_P(GatedBridge, TheControlsMetaIsReadonlyWhereTheGateTakesNoCommand) {
    Connected();
    Watcher watcher(broker.Port(), kDevice + "/controls/+/meta");
    const auto readonly = [](bool r) { return std::string(r ? "\"readonly\":true" : "\"readonly\":false"); };
    for (const auto& [control, expected] :
         std::vector<std::pair<std::string, bool>>{{"ch1_on", GetParam().on_readonly},
                                                   {"ch3_vset", GetParam().vset_readonly},
                                                   {"all_off", GetParam().all_off_readonly},
                                                   {"ch1_vout", true}}) {
        ASSERT_TRUE(watcher.WaitFor([&](const test::Watcher::Message& m) {
            return m.topic == Control(control) + "/meta";
        })) << control;
        const std::string meta = watcher.Last(Control(control) + "/meta").value_or("");
        EXPECT_NE(meta.find(readonly(expected)), std::string::npos) << control << ": " << meta;
    }
    for (const mqtt::Control& control : mqtt::Controls()) {
        ASSERT_TRUE(watcher.WaitFor([&](const test::Watcher::Message& m) {
            return m.topic == Control(control.name) + "/meta";
        })) << control.name;
        EXPECT_EQ(watcher.Last(Control(control.name) + "/meta"), control.Meta(gate)) << control.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Bridge, GatedBridge,
                         ::testing::Values(GateRow{"None", RemoteAccess::None, true, true, true},
                                           GateRow{"OffOnly", RemoteAccess::OffOnly, true, true, false},
                                           GateRow{"All", RemoteAccess::All, false, false, false}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Without commands taken the bridge subscribes to no command topic: a client's command, retained or
// not, never arrives, so nothing is refused, journaled or counted.
TEST_F(BridgeTest, WithoutCommandsTakenNoCommandArrives) {
    Watcher client(broker.Port(), kDevice + "/controls/#");
    client.Publish(Control("ch2_on") + "/on", "0", true);
    Connected();
    client.Publish(Control("ch1_on") + "/on", "1");
    client.Publish(Control("ch4_on") + "/on", "1");
    posted.Run(1s);
    Tick();
    EXPECT_TRUE(refusals.reasons.empty()) << refusals.reasons.front();
    EXPECT_TRUE(refusals.sent_from.empty());
    Flushed();
    EXPECT_TRUE(client.WaitFor(Control("commands_refused"), "0"));
    EXPECT_EQ(client.Last(Control("commands_refused")), "0");
}

class OffOnlyBridgeTest : public BridgeTest {
protected:
    OffOnlyBridgeTest() : BridgeTest(RemoteAccess::OffOnly) {}
};

// A Vset the gate refuses is counted as refused and leaves nothing behind: the poll frames after it
// are no command, and no set voltage is published for it.
TEST_F(OffOnlyBridgeTest, ARefusedVsetIsNoPhantomCommand) {
    Connected();
    Watcher client(broker.Port(), kDevice + "/controls/#");
    client.Publish(Control("ch1_vset") + "/on", "250.5");
    posted.Run();
    EXPECT_EQ(refusals.reasons, std::vector<std::string>{"ch1_vset: only ALL OFF and OFF are taken"});
    EXPECT_TRUE(client.WaitFor(Control("commands_refused"), "1"));
    rig.toolkit.start = 1;
    Tick();
    Tick();
    Flushed();
    EXPECT_EQ(rig.Lines().size(), 8u) << rig.port.Transcript();  // STATE and three READs, twice
    EXPECT_TRUE(refusals.sent_from.empty()) << "a poll frame passed for a command";
    EXPECT_TRUE(client.WaitFor(Control("ch1_vout"), "199.8"));
    EXPECT_EQ(client.Last(Control("ch1_vset")), std::nullopt) << "a set voltage that never went out is shown";
    EXPECT_EQ(client.Last(Control("commands_refused")), "1");
}

// A client flooding the panel while the logic's thread is busy (a broadcast's hold, a dialog): another
// client's ALL OFF still gets through, though the inbox is full.
TEST_F(RemoteBridgeTest, AnAllOffGetsThroughAFullInbox) {
    Connected();
    rig.toolkit.start = 0;
    Watcher client(broker.Port(), Control("commands_refused"));
    for (std::size_t i = 0; i < 2 * mqtt::Bridge::kInbox; ++i) client.Publish(Control("ch1_vout") + "/on", "1");
    client.Publish(Control("all_off") + "/on", "1");
    client.Publish(Control("ch1_on") + "/on", "1");  // after it, and no room: dropped
    // Everything has come once the next message of the same client has: the broker keeps their order.
    Watcher marker(broker.Port(), "/zmk7-test/flood-done");
    client.Publish("/zmk7-test/flood-done", "1");
    ASSERT_TRUE(marker.WaitFor("/zmk7-test/flood-done", "1"));
    std::this_thread::sleep_for(500ms);  // the bridge's own copies, on their way beside the marker's
    posted.Run();
    Tick();
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{"*SDOWN*"}) << rig.port.Transcript();
    ASSERT_FALSE(refusals.reasons.empty());
    EXPECT_NE(refusals.reasons.back().find("messages dropped"), std::string::npos) << refusals.reasons.back();
}

TEST_F(BridgeTest, TheBrokerGoneAndBackIsOneOutageAndTheStateIsRepublished) {
    Connected();
    Tick();
    Flushed();
    broker.Stop();
    for (int i = 0; i < 300 && refusals.outages == 0; ++i) posted.Run(10ms);
    EXPECT_EQ(refusals.outages, 1);
    Tick();  // polling goes on; what changes waits in the outbox
    broker.Start();
    for (int i = 0; i < 2000 && !bridge.Connection().Connected(); ++i) std::this_thread::sleep_for(10ms);
    Connected();
    posted.Run(100ms);
    EXPECT_EQ(refusals.outages, 1);
    Watcher watcher(broker.Port(), kDevice + "/#");
    EXPECT_TRUE(watcher.WaitFor(Control("ch1_vout"), "199.8"));
    EXPECT_TRUE(watcher.WaitFor(kDevice + "/meta/driver", "zmk7"));
}

// The connection cut between the bridge and a broker that stays up: the broker tells the device gone (its
// will), and once the bridge is back a subscriber that watched throughout sees every value again before the
// device is live; the end of the outage is reported once, and the bridge's `back` told once.
TEST(BridgeOutage, TheValuesComeBackBeforeTheDeviceIsLiveAndTheReturnIsToldOnce) {
    test::Mosquitto broker;
    test::Relay relay(broker.Port());
    CrateRig rig;
    rig.payloads["@00STATE"] = "07";
    rig.payloads["@000READ"] = "R01998 1992 0150 43";
    rig.payloads["@001READ"] = "R11234 1230 0007 02";
    rig.payloads["@002READ"] = "R20000 0000 0000 00";
    EventStream stream{rig.toolkit};
    Refusals events;
    stream.Add(events);
    Posted posted;
    mqtt::BridgeSettings settings;
    settings.client.url = relay.Url();
    settings.client.broker = std::get<mqtt::BrokerAddress>(mqtt::ParseBrokerUrl(relay.Url()));
    int troubles = 0, backs = 0;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
    mqtt::Bridge bridge(
        settings, rig.toolkit, &stream, panel.TheLine(), Access(RemoteAccess::None),
        [&](std::function<void()> work) { posted.Post(std::move(work)); }, [&](const std::string&) { ++troubles; },
        [&] { ++backs; });
    stream.Add(bridge);
    panel.Form_Load();
    rig.toolkit.start = 1;
    Watcher watcher(broker.Port(), kDevice + "/#");
    panel.Timer1_Timer();
    bridge.Check();
    ASSERT_TRUE(watcher.WaitFor(Control("ch1_vout"), "199.8"));
    ASSERT_TRUE(watcher.WaitFor(kDevice + "/meta/error", ""));
    posted.Run(100ms);
    EXPECT_EQ(backs, 0) << "the first connection ends no outage";

    relay.Cut();
    ASSERT_TRUE(watcher.WaitFor(kDevice + "/meta/error", "r")) << "the broker did not tell the device gone";
    for (int i = 0; i < 3000 && troubles == 0; ++i) posted.Run(10ms);
    ASSERT_EQ(troubles, 1);
    watcher.Clear();
    relay.Restore();
    // The bridge tries again within its back-off of 10 s at most.
    ASSERT_TRUE(watcher.WaitFor([](const Watcher::Message& m) { return m.topic == kDevice + "/meta/error"; }, 30s));
    std::this_thread::sleep_for(200ms);  // what a broken order would send after the error's clearing
    for (int i = 0; i < 300 && backs == 0; ++i) posted.Run(10ms);

    const std::vector<Watcher::Message> seen = watcher.Messages();
    std::size_t live = seen.size(), values = 0, values_after = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const bool value = seen[i].topic.starts_with(kDevice + "/controls/") && !seen[i].topic.ends_with("/meta");
        if (seen[i].topic == kDevice + "/meta/error" && seen[i].payload.empty() && live == seen.size()) live = i;
        if (value) ++(live == seen.size() ? values : values_after);
    }
    ASSERT_LT(live, seen.size()) << "meta/error was not cleared";
    EXPECT_GT(values, 10u) << "the values did not come before meta/error was cleared";
    EXPECT_EQ(values_after, 0u) << "values came after the device was live again";
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(events.outages, 1);
    EXPECT_EQ(events.returns, 1);
    bridge.Close(std::chrono::steady_clock::now() + 500ms);
}

// A broker that takes the connection and then reads nothing: the outbox keeps one payload a topic and
// hands the library no more than its bound, however many values change.
TEST(BridgeBound, ABrokerThatNeverReadsCannotGrowWhatWaits) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    ::listen(listener, 4);
    const int port = ntohs(address.sin_port);
    std::atomic<int> connection{-1};
    std::atomic<int> other_versions{0};
    // A broker of MQTT 3.1.1 only: a CONNECT of another protocol level is refused as 3.1.1 says.
    std::thread server([&] {
        for (int tries = 0; tries < 4; ++tries) {
            const int fd = ::accept(listener, nullptr, nullptr);
            unsigned char connect[256] = {};
            (void)::read(fd, connect, sizeof connect);  // CONNECT, then nothing more is read
            std::size_t at = 1;
            while (at < 5 && (connect[at] & 0x80)) ++at;  // the remaining length, 1 to 4 bytes
            const bool v311 = connect[at + 7] == 4;       // after the length and "\0\4MQTT"
            const unsigned char connack[] = {0x20, 0x02, 0x00, static_cast<unsigned char>(v311 ? 0 : 1)};
            (void)::write(fd, connack, sizeof connack);
            if (v311) {
                connection = fd;
                return;
            }
            ++other_versions;
            ::close(fd);
        }
    });

    CrateRig rig;
    EventStream stream{rig.toolkit};
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port, &stream};
    Posted posted;
    mqtt::BridgeSettings settings;
    settings.client.url = "mqtt://127.0.0.1:" + std::to_string(port);
    settings.client.broker = std::get<mqtt::BrokerAddress>(mqtt::ParseBrokerUrl(settings.client.url));
    mqtt::Bridge bridge(settings, rig.toolkit, &stream, panel.TheLine(), Access{},
                        [&](std::function<void()> w) { posted.Post(w); });
    stream.Add(bridge);
    for (int i = 0; i < 500 && !bridge.Connection().Connected(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(bridge.Connection().Connected()) << "no fall-back to MQTT 3.1.1";
    EXPECT_EQ(other_versions, 1) << "MQTT 5, which says the largest packet, was not tried first";
    const mqtt::Outbox& out = bridge.Connection().Out();
    std::size_t most_topics = 0, most_waiting = 0, most_in_flight = 0;
    for (int i = 0; i < 200000; ++i) {
        const double volts = (i % 10000) / 10.0;
        event::CrateSnapshot snapshot{CrateUpdate::Reading, i % 3, CrateState{}};
        snapshot.state.channels[i % 3].reading =
            ChannelReading{volts, volts, i / 100.0, volts * i, ChannelStatusOf(i & 3)};
        stream.Report(snapshot);
        if (i % 1000 == 0) {
            most_topics = std::max(most_topics, out.Topics());
            most_waiting = std::max(most_waiting, out.Waiting());
            most_in_flight = std::max(most_in_flight, out.InFlight());
        }
    }
    EXPECT_EQ(most_in_flight, mqtt::Outbox::kInFlight) << "the broker read everything: no bound was reached";
    EXPECT_LE(most_in_flight, mqtt::Outbox::kInFlight);
    EXPECT_LE(most_waiting, most_topics);
    EXPECT_LE(most_topics, 4 + 3 * mqtt::Controls().size());
    bridge.Close(std::chrono::steady_clock::now() + 100ms);
    server.join();
    ::close(connection);
    ::close(listener);
}

// What the bridge hands the line, kept.
struct TakenCommands : CommandSink {
    bool Submit(Command command) override {
        taken.push_back(std::move(command));
        return true;
    }
    std::vector<Command> taken;
};

const std::string kCrate5 = "/devices/zmk7-05";
std::string Control5(const std::string& name) { return kCrate5 + "/controls/" + name; }

// The bridge on the event stream alone: the crate the address box names (0) and watched crates come as
// the line reports them, interleaved; what clients send goes to a sink that keeps it.
class CrateDevices : public ::testing::Test {
protected:
    CrateDevices() { stream.Add(events); }
    ~CrateDevices() override {
        if (bridge) bridge->Close(std::chrono::steady_clock::now() + 500ms);
    }

    void Start(RemoteAccess access = RemoteAccess::All, bool discovery = false, const std::string& url = {}) {
        gate = Access(access);
        mqtt::BridgeSettings settings;
        settings.client.url = url.empty() ? broker.Url() : url;
        settings.client.broker = std::get<mqtt::BrokerAddress>(mqtt::ParseBrokerUrl(settings.client.url));
        settings.discovery = discovery;
        settings.names = &names;
        bridge = std::make_unique<mqtt::Bridge>(
            settings, rig.toolkit, &stream, sink, gate, [this](std::function<void()> work) { posted.Post(work); },
            [](const std::string&) {}, [] {});
        stream.Add(*bridge);
    }
    // A reply of `crate` as the line reports it: its status byte, channel 1 at `volts`, the others off.
    void Snapshot(int crate, CrateUpdate update, double volts, bool shown, Duration stale_after = kStaleAfter) {
        CrateState state;
        state.address = crate;
        state.status = CrateStatusOf(0x87);  // REMOTE lit, every channel ready
        state.channels[0].reading = ChannelReading{volts, volts - 0.5, 0.25, volts * 0.25, ChannelStatusOf(0x03)};
        state.last_reply = rig.toolkit.Now();
        state.stale_after = stale_after;
        stream.Report(event::CrateSnapshot{update, update == CrateUpdate::Reading ? 0 : -1, state, shown});
    }
    void Poll(int crate, double volts, bool shown, Duration stale_after = kStaleAfter) {
        Snapshot(crate, CrateUpdate::Status, volts, shown, stale_after);
        Snapshot(crate, CrateUpdate::Reading, volts, shown, stale_after);
    }
    void Silence(int crate, bool silent) {
        CrateState state;
        state.address = crate;
        state.silent = silent;
        if (!silent) state.last_reply = rig.toolkit.Now();
        stream.Report(event::CrateSnapshot{CrateUpdate::Silence, -1, state, false});
    }
    // An alarm as its last change left it, told as the alarms tell it.
    void Told(const Alarm& alarm) {
        stream.Report(event::AlarmChanged{alarm, AlarmChange::Raised, AlarmState::Normal, {}, {}, {}});
    }
    // Everything a device's connection set is on the broker.
    void Flushed(int crate) {
        mqtt::Client* client = bridge->Connection(crate);
        ASSERT_NE(client, nullptr) << "no device for crate " << crate;
        for (int i = 0; i < 500 && !client->Connected(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(client->Connected()) << "crate " << crate;
        const std::string topic = "/zmk7-test/flushed-" + std::to_string(crate);
        Watcher marker(broker.Port(), topic);
        const std::string mark = std::to_string(++marks_);
        client->Out().Set(topic, mark);
        ASSERT_TRUE(marker.WaitFor(topic, mark)) << "crate " << crate;
    }
    // The retained topics under `subscription` as a new subscriber gets them.
    std::map<std::string, std::string> Retained(const std::string& subscription) {
        Watcher watcher(broker.Port(), subscription);
        std::this_thread::sleep_for(300ms);
        std::map<std::string, std::string> retained;
        for (const auto& message : watcher.Messages())
            if (message.retained) retained[message.topic] = message.payload;
        return retained;
    }

    test::Mosquitto broker;
    CrateRig rig;
    EventStream stream{rig.toolkit};
    Refusals events;
    TakenCommands sink;
    CrateNames names;
    Access gate;
    Posted posted;
    std::unique_ptr<mqtt::Bridge> bridge;

private:
    int marks_ = 0;
};

// Snapshots of the crate the box names and of a watched one come interleaved: each crate is a device of
// its own, the watched one from its first snapshot on, and no value of one shows on the other.
TEST_F(CrateDevices, InterleavedSnapshotsOfTwoCratesKeepTwoDevicesApart) {
    Start();
    Watcher watcher(broker.Port(), "/devices/#");
    Flushed(0);
    EXPECT_EQ(bridge->Devices(), (std::map<int, std::string>{{0, "zmk7-00"}}));
    for (const auto& message : watcher.Messages())
        EXPECT_FALSE(message.topic.starts_with(kCrate5))
            << "crate 5's device before its first snapshot: " << message.topic;

    Snapshot(0, CrateUpdate::Status, 199.8, true);
    Snapshot(5, CrateUpdate::Status, 500, false, 6s);
    Snapshot(0, CrateUpdate::Reading, 199.8, true);
    Snapshot(5, CrateUpdate::Reading, 500, false, 6s);
    // No crate but 0..255 has a device: the address field is one byte.
    Snapshot(256, CrateUpdate::Status, 1, false);
    Snapshot(-1, CrateUpdate::Status, 1, false);
    EXPECT_EQ(bridge->Devices(), (std::map<int, std::string>{{0, "zmk7-00"}, {5, "zmk7-05"}}));
    Flushed(0);
    Flushed(5);
    for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
             {Control("ch1_vout"), "199.8"},
             {Control("ch1_vsense"), "199.3"},
             {Control("remote"), "1"},
             {Control5("ch1_vout"), "500"},
             {Control5("ch1_vsense"), "499.5"},
             {Control5("ch1_pout"), "125"},
             {Control5("ch1_status"), "On / Aut. -"},
             {Control5("remote"), "1"},
             {kCrate5 + "/meta/name", "ZMK7 crate 05"},
             {kCrate5 + "/meta", R"({"driver":"zmk7","title":{"en":"ZMK7 crate 05"}})"},
             {kCrate5 + "/meta/driver", "zmk7"},
             {Control5("commands_refused"), "0"},
         })
        EXPECT_TRUE(watcher.WaitFor(topic, payload)) << topic << " is not " << payload;
    for (const auto& message : watcher.Messages()) {
        EXPECT_FALSE(message.topic.starts_with(kDevice) && message.payload == "500") << message.topic;
        EXPECT_FALSE(message.topic.starts_with(kCrate5) && message.payload == "199.8") << message.topic;
    }
    EXPECT_EQ(watcher.Last(Control5("ch1_vout") + "/meta/error"), "");
}

// Each crate is stale by its own limit: the box's crate after 2 s, the watched one after its own 6 s.
TEST_F(CrateDevices, EachCrateIsMarkedStaleByItsOwnLimit) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    Flushed(0);
    Flushed(5);
    Watcher watcher(broker.Port(), "/devices/+/controls/ch1_vout/meta/error");
    const Instant replied = rig.toolkit.Now();
    rig.toolkit.AdvanceTo(replied + 3s);
    bridge->Check();
    ASSERT_TRUE(watcher.WaitFor(Control("ch1_vout") + "/meta/error", "r"));
    Flushed(5);
    EXPECT_NE(watcher.Last(Control5("ch1_vout") + "/meta/error"), "r") << "crate 5 stale before its own 6 s";
    rig.toolkit.AdvanceTo(replied + 6100ms);
    bridge->Check();
    EXPECT_TRUE(watcher.WaitFor(Control5("ch1_vout") + "/meta/error", "r"));
    // A reply of crate 5 clears its mark and leaves crate 0's.
    watcher.Clear();
    Poll(5, 501, false, 6s);
    EXPECT_TRUE(watcher.WaitFor(Control5("ch1_vout") + "/meta/error", ""));
    Flushed(0);
    EXPECT_FALSE(watcher.Last(Control("ch1_vout") + "/meta/error").has_value()) << "crate 0's mark was touched";
}

// A watched crate fallen silent is an error of its device, and of every value it gave; its next answer
// clears both.
TEST_F(CrateDevices, ASilentWatchedCrateMarksItsDevice) {
    Start();
    Poll(5, 500, false, 6s);
    Flushed(5);
    Watcher watcher(broker.Port(), kCrate5 + "/#");
    ASSERT_TRUE(watcher.WaitFor(Control5("ch1_vout"), "500"));
    EXPECT_NE(watcher.Last(kCrate5 + "/meta/error"), "r");
    Silence(5, true);
    bridge->Check();
    EXPECT_TRUE(watcher.WaitFor(kCrate5 + "/meta/error", "r"));
    EXPECT_TRUE(watcher.WaitFor(Control5("ch1_vout") + "/meta/error", "r"));
    EXPECT_TRUE(watcher.WaitFor(Control5("ready") + "/meta/error", "r"));
    // What the alarms say of a silent crate is no stale value of it.
    Alarm no_answer;
    no_answer.key = AlarmKey{AlarmKind::NoAnswer, 5, -1, std::nullopt};
    no_answer.priority = AlarmPriority::High;
    no_answer.active = true;
    Told(no_answer);
    EXPECT_TRUE(watcher.WaitFor(Control5("alarm_text"), "No answer"));
    EXPECT_TRUE(watcher.WaitFor(Control5("alarms"), "1"));
    Flushed(5);
    for (const char* control : {"alarms", "alarm_text", "ch1_alarm"})
        EXPECT_NE(watcher.Last(Control5(control) + "/meta/error"), "r") << control;
    Flushed(0);
    EXPECT_NE(Retained(kDevice + "/meta/error")[kDevice + "/meta/error"], "r") << "crate 0's device was marked";

    watcher.Clear();
    Silence(5, false);
    Poll(5, 500, false, 6s);
    EXPECT_TRUE(watcher.WaitFor(kCrate5 + "/meta/error", ""));
    EXPECT_TRUE(watcher.WaitFor(Control5("ch1_vout") + "/meta/error", ""));
}

// A crate silent from the start has a device all the same, marked: a dashboard sees it is not answering.
TEST_F(CrateDevices, AWatchedCrateSilentFromTheStartHasADeviceMarked) {
    Start();
    Silence(7, true);
    Flushed(7);
    const auto retained = Retained("/devices/zmk7-07/#");
    EXPECT_EQ(retained.at("/devices/zmk7-07/meta/name"), "ZMK7 crate 07");
    EXPECT_EQ(retained.at("/devices/zmk7-07/meta/error"), "r");
    EXPECT_EQ(retained.at("/devices/zmk7-07/controls/ch2_vout/meta/error"), "r");
    EXPECT_FALSE(retained.contains("/devices/zmk7-07/controls/ch2_vout")) << "a value the crate never gave";
}

struct RemoteCase {
    const char* name;
    std::string device;
    const char* control;
    const char* payload;
    CommandKind kind;
    int crate;
    int channel;
    std::optional<int> tenths;
    friend void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }
};

class CommandsByDevice : public CrateDevices, public ::testing::WithParamInterface<RemoteCase> {};

// A command names its crate by the device it came on, whatever crate the address box names.
TEST_P(CommandsByDevice, AreCommandsForTheDevicesCrate) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    Flushed(0);
    Flushed(5);
    const RemoteCase& c = GetParam();
    Watcher client(broker.Port(), "/zmk7-test/none");
    client.Publish(c.device + "/controls/" + c.control + "/on", c.payload);
    posted.Run();
    ASSERT_EQ(sink.taken.size(), 1u) << (events.reasons.empty() ? "" : events.reasons.front());
    const Command& taken = sink.taken.front();
    EXPECT_EQ(taken.kind, c.kind);
    EXPECT_EQ(taken.crate, c.crate);
    EXPECT_EQ(taken.channel, c.channel);
    EXPECT_EQ(taken.tenths, c.tenths);
    EXPECT_EQ(taken.source, CommandSource::Remote);
    EXPECT_EQ(taken.client_control, c.control);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, CommandsByDevice,
    ::testing::Values(
        RemoteCase{"OnForTheWatchedCrate", kCrate5, "ch1_on", "1", CommandKind::ChannelOn, 5, 0, std::nullopt},
        RemoteCase{"OffForTheWatchedCrate", kCrate5, "ch3_on", "0", CommandKind::ChannelOff, 5, 2, std::nullopt},
        RemoteCase{"VsetForTheWatchedCrate", kCrate5, "ch2_vset", "250.5", CommandKind::ChannelVset, 5, 1, 2505},
        RemoteCase{"LocalForTheWatchedCrate", kCrate5, "remote", "0", CommandKind::SendLocal, 5, -1, std::nullopt},
        RemoteCase{"OnForTheBoxesCrate", kDevice, "ch1_on", "1", CommandKind::ChannelOn, 0, 0, std::nullopt},
        RemoteCase{"VsetForTheBoxesCrate", kDevice, "ch3_vset", "12,3", CommandKind::ChannelVset, 0, 2, 123}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A command for a crate the panel keeps no device of never arrives; a refusal on one device counts on
// every device, as the panel's count.
TEST_F(CrateDevices, ACommandToNoDeviceIsNotTakenAndRefusalsCountOnEveryDevice) {
    Start();
    Poll(5, 500, false, 6s);
    Flushed(0);
    Flushed(5);
    Watcher client(broker.Port(), "/devices/+/controls/commands_refused");
    client.Publish("/devices/zmk7-07/controls/ch1_on/on", "1");
    client.Publish(Control5("ch1_vout") + "/on", "1");
    posted.Run();
    EXPECT_TRUE(sink.taken.empty());
    EXPECT_EQ(events.reasons, std::vector<std::string>{"ch1_vout: the control takes no command"});
    EXPECT_TRUE(client.WaitFor(Control("commands_refused"), "1"));
    EXPECT_TRUE(client.WaitFor(Control5("commands_refused"), "1"));
}

// The set voltage a command sent shows on the device of the crate it went to only.
TEST_F(CrateDevices, ASetVoltageSentShowsOnItsCratesDevice) {
    Start();
    Poll(5, 500, false, 6s);
    Command vset{CommandKind::ChannelVset, 5, 1, 1234, {}, CommandSource::Remote, {}, {}, {}};
    stream.Report(event::CommandSent{vset, "@051SET1234"});
    Flushed(0);
    Flushed(5);
    EXPECT_EQ(Retained(Control5("ch2_vset"))[Control5("ch2_vset")], "123.4");
    EXPECT_FALSE(Retained(Control("ch2_vset")).contains(Control("ch2_vset")));
}

// The crate's name is in its device's title, and a name given later is published at the next check.
TEST_F(CrateDevices, TheDevicesTitleCarriesTheCratesName) {
    names.SetCrate(5, "cathode");
    Start();
    Poll(5, 500, false, 6s);
    Flushed(0);
    Flushed(5);
    Watcher watcher(broker.Port(), "/devices/+/meta/#");
    EXPECT_TRUE(watcher.WaitFor(kCrate5 + "/meta/name", "ZMK7 crate 05 (cathode)"));
    EXPECT_TRUE(watcher.WaitFor(kCrate5 + "/meta", R"j({"driver":"zmk7","title":{"en":"ZMK7 crate 05 (cathode)"}})j"));
    EXPECT_TRUE(watcher.WaitFor(kDevice + "/meta/name", "ZMK7 crate 00"));
    names.SetCrate(5, "anode");
    names.SetCrate(0, "drift");
    bridge->Check();
    EXPECT_TRUE(watcher.WaitFor(kCrate5 + "/meta/name", "ZMK7 crate 05 (anode)"));
    EXPECT_TRUE(watcher.WaitFor(kDevice + "/meta/name", "ZMK7 crate 00 (drift)"));
}

// The box names a watched crate: its device stays as it is, and the crate left, watched by nobody, is
// cleared; a crate the line watches stays when the box leaves it, and goes once it is watched no more.
TEST_F(CrateDevices, TheDevicesFollowTheBoxAndTheWatchList) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    Flushed(0);
    Flushed(5);
    stream.Report(event::AddressChanged{5});
    EXPECT_EQ(bridge->Device(), "zmk7-05");
    EXPECT_EQ(bridge->Devices(), (std::map<int, std::string>{{5, "zmk7-05"}}));
    std::this_thread::sleep_for(1500ms);  // the cleared device's connection ends once its clearing is out
    Flushed(5);
    EXPECT_EQ(Retained(kDevice + "/#"), (std::map<std::string, std::string>{})) << "crate 0's device is left";
    EXPECT_EQ(Retained(Control5("ch1_vout"))[Control5("ch1_vout")], "500") << "crate 5's device was cleared";

    bridge->SetWatched({0, 5});
    stream.Report(event::AddressChanged{0});
    EXPECT_EQ(bridge->Devices(), (std::map<int, std::string>{{0, "zmk7-00"}, {5, "zmk7-05"}}));
    Flushed(0);
    EXPECT_EQ(Retained(kDevice + "/meta/name")[kDevice + "/meta/name"], "ZMK7 crate 00");
    stream.Report(event::AddressChanged{12});
    EXPECT_EQ(bridge->Devices(), (std::map<int, std::string>{{0, "zmk7-00"}, {5, "zmk7-05"}, {12, "zmk7-0C"}}))
        << "a watched crate's device went when the box left it";
    bridge->SetWatched({0});
    EXPECT_EQ(bridge->Devices(), (std::map<int, std::string>{{0, "zmk7-00"}, {12, "zmk7-0C"}}));
    std::this_thread::sleep_for(1500ms);
    Flushed(12);
    EXPECT_EQ(Retained(kCrate5 + "/#"), (std::map<std::string, std::string>{})) << "crate 5's device is left";
}

// The connection cut: the broker tells every device gone, each by its own will, and the panel's status
// offline; the outage is one, however many connections it took down; once back, every device is live.
// A clean end sets them all again.
TEST_F(CrateDevices, EveryDevicesErrorIsSetWhenThePanelIsGone) {
    test::Relay relay(broker.Port());
    Start(RemoteAccess::None, true, relay.Url());
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    Watcher watcher(broker.Port(), "#");
    for (const std::string& device : {kDevice, kCrate5})
        ASSERT_TRUE(watcher.WaitFor(device + "/meta/error", "")) << device;
    ASSERT_TRUE(watcher.WaitFor("zmk7/status", "online"));

    relay.Cut();
    for (const std::string& device : {kDevice, kCrate5})
        EXPECT_TRUE(watcher.WaitFor(device + "/meta/error", "r")) << device << " was not told gone";
    EXPECT_TRUE(watcher.WaitFor("zmk7/status", "offline"));
    for (int i = 0; i < 3000 && events.outages == 0; ++i) posted.Run(10ms);
    watcher.Clear();
    relay.Restore();
    for (const std::string& device : {kDevice, kCrate5})
        EXPECT_TRUE(watcher.WaitFor([&](const Watcher::Message& m) { return m.topic == device + "/meta/error"; }, 30s));
    EXPECT_TRUE(watcher.WaitFor("zmk7/status", "online"));
    for (int i = 0; i < 300 && events.returns == 0; ++i) posted.Run(10ms);
    posted.Run(200ms);
    EXPECT_EQ(events.outages, 1);
    EXPECT_EQ(events.returns, 1);

    watcher.Clear();
    bridge->Close(std::chrono::steady_clock::now() + 2s);
    for (const std::string& device : {kDevice, kCrate5})
        EXPECT_TRUE(watcher.WaitFor(device + "/meta/error", "r")) << device << " not set on a clean end";
    EXPECT_TRUE(watcher.WaitFor("zmk7/status", "offline"));
    bridge.reset();
}

// An alarm of `crate` as the alarms last told it, in one of its states.
Alarm AlarmOf(int crate, AlarmKind kind, int channel, std::optional<Fault> fault, int raised_second, AlarmState state) {
    Alarm alarm;
    alarm.key = AlarmKey{kind, crate < 0 ? std::nullopt : std::optional<int>(crate), channel, fault};
    alarm.priority = PriorityOf(kind);
    alarm.raised_at = Instant{} + std::chrono::seconds(raised_second);
    alarm.active = state == AlarmState::ActiveUnacknowledged || state == AlarmState::ActiveAcknowledged ||
                   state == AlarmState::Shelved;
    alarm.acknowledged = state == AlarmState::ActiveAcknowledged || state == AlarmState::Normal;
    alarm.shelved = state == AlarmState::Shelved;
    return alarm;
}
Alarm Trip(int crate, int channel, Fault fault, int second, AlarmState state = AlarmState::ActiveUnacknowledged) {
    return AlarmOf(crate, AlarmKind::Trip, channel, fault, second, state);
}
Alarm OfCrate(int crate, AlarmKind kind, int second, AlarmState state = AlarmState::ActiveUnacknowledged) {
    return AlarmOf(crate, kind, -1, std::nullopt, second, state);
}

struct AlarmRow {
    const char* name;
    std::vector<Alarm> told;  // in turn
    // The alarm controls' retained values on crate 0's and crate 5's devices; a control not named has none.
    std::map<std::string, std::string> crate0;
    std::map<std::string, std::string> crate5;
    friend void PrintTo(const AlarmRow& r, std::ostream* os) { *os << r.name; }
};

class AlarmControls : public CrateDevices, public ::testing::WithParamInterface<AlarmRow> {};

// Each device shows its own crate's alarms from the changes told: how many wait to be acknowledged, and
// the highest listed one of the crate and of each channel.
TEST_P(AlarmControls, EachDeviceShowsItsCratesAlarms) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    for (const Alarm& alarm : GetParam().told) Told(alarm);
    Flushed(0);
    Flushed(5);
    const auto alarm_values = [&](const std::string& device) {
        std::map<std::string, std::string> values;
        for (const auto& [topic, payload] : Retained(device + "/controls/+")) {
            const std::string control = topic.substr(topic.rfind('/') + 1);
            if (control.find("alarm") != std::string::npos) values[control] = payload;
        }
        return values;
    };
    EXPECT_EQ(alarm_values(kDevice), GetParam().crate0);
    EXPECT_EQ(alarm_values(kCrate5), GetParam().crate5);
}

using State = AlarmState;
const std::map<std::string, std::string> kNoAlarm = {{"alarms", "0"}};

INSTANTIATE_TEST_SUITE_P(
    Bridge, AlarmControls,
    ::testing::Values(
        AlarmRow{"None", {}, kNoAlarm, kNoAlarm},
        AlarmRow{"OneTrip",
                 {Trip(5, 0, Fault::Fuse, 1)},
                 kNoAlarm,
                 {{"alarms", "1"}, {"alarm_text", "Trip: Fuse, channel 1"}, {"ch1_alarm", "Trip: Fuse, channel 1"}}},
        AlarmRow{"HighBeforeNewerMediums",
                 {Trip(5, 0, Fault::Fuse, 1), OfCrate(5, AlarmKind::Bypass, 2),
                  AlarmOf(5, AlarmKind::ChannelLost, 1, std::nullopt, 3, State::ActiveUnacknowledged)},
                 kNoAlarm,
                 {{"alarms", "3"},
                  {"alarm_text", "Trip: Fuse, channel 1"},
                  {"ch1_alarm", "Trip: Fuse, channel 1"},
                  {"ch2_alarm", "Channel lost (OFFLINE), channel 2"}}},
        AlarmRow{"NewestOfOnePriority",
                 {Trip(5, 1, Fault::OverCurrent, 1), Trip(5, 1, Fault::Fuse, 2), OfCrate(5, AlarmKind::NoAnswer, 3)},
                 kNoAlarm,
                 {{"alarms", "3"}, {"alarm_text", "No answer"}, {"ch2_alarm", "Trip: Fuse, channel 2"}}},
        AlarmRow{"AcknowledgedIsShownNotCounted",
                 {Trip(5, 0, Fault::Fuse, 1, State::ActiveAcknowledged)},
                 kNoAlarm,
                 {{"alarms", "0"}, {"alarm_text", "Trip: Fuse, channel 1"}, {"ch1_alarm", "Trip: Fuse, channel 1"}}},
        AlarmRow{
            "AReturnedTripStaysUntilAcknowledged",
            {Trip(5, 2, Fault::PfcFail, 1), Trip(5, 2, Fault::PfcFail, 1, State::ReturnedUnacknowledged)},
            kNoAlarm,
            {{"alarms", "1"}, {"alarm_text", "Trip: PFC-fail, channel 3"}, {"ch3_alarm", "Trip: PFC-fail, channel 3"}}},
        AlarmRow{"ReturnedAndAcknowledgedLeaves",
                 {Trip(5, 0, Fault::Fuse, 1), OfCrate(5, AlarmKind::Bypass, 2),
                  Trip(5, 0, Fault::Fuse, 1, State::Normal), OfCrate(5, AlarmKind::Bypass, 2, State::Normal)},
                 kNoAlarm,
                 kNoAlarm},
        AlarmRow{
            "ShelvedIsNotCountedAndShownAfterTheOthers",
            {OfCrate(5, AlarmKind::Bypass, 1), Trip(5, 0, Fault::Fuse, 2, State::Shelved)},
            kNoAlarm,
            {{"alarms", "1"}, {"alarm_text", "Interlock bypassed"}, {"ch1_alarm", "Trip: Fuse, channel 1 (shelved)"}}},
        // The panel's own alarms are no crate's; a crate's show on its own device only.
        AlarmRow{"ThePanelsOwnAndAnotherCratesAreNotShown",
                 {OfCrate(-1, AlarmKind::Record, 1), OfCrate(-1, AlarmKind::Broker, 2),
                  OfCrate(-1, AlarmKind::AddressInvalid, 3), Trip(0, 1, Fault::OverVoltage, 4)},
                 {{"alarms", "1"},
                  {"alarm_text", "Trip: OverVoltage, channel 2"},
                  {"ch2_alarm", "Trip: OverVoltage, channel 2"}},
                 kNoAlarm}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The alarm controls are published when what they show changes, not at every change told; a device
// cleared and opened again shows its crate's alarms still listed.
TEST_F(CrateDevices, TheAlarmControlsArePublishedOnChangeAndOnADeviceOpenedAgain) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    Flushed(0);
    Watcher watcher(broker.Port(), kDevice + "/controls/+");
    Told(Trip(0, 0, Fault::Fuse, 1));
    Told(Trip(0, 0, Fault::Fuse, 1));
    Told(Trip(0, 0, Fault::Fuse, 1, State::ActiveAcknowledged));
    Told(OfCrate(-1, AlarmKind::Record, 2));
    Flushed(0);
    std::vector<std::string> live;
    for (const auto& message : watcher.Messages())
        if (!message.retained)
            live.push_back(message.topic.substr(message.topic.rfind('/') + 1) + " " + message.payload);
    EXPECT_EQ(live, (std::vector<std::string>{"alarms 1", "alarm_text Trip: Fuse, channel 1",
                                              "ch1_alarm Trip: Fuse, channel 1", "alarms 0"}));

    stream.Report(event::AddressChanged{5});  // crate 0, watched by nobody, is cleared
    std::this_thread::sleep_for(1500ms);
    Flushed(5);
    EXPECT_EQ(Retained(kDevice + "/#"), (std::map<std::string, std::string>{}));
    stream.Report(event::AddressChanged{0});
    Flushed(0);
    const auto retained = Retained(kDevice + "/controls/+");
    EXPECT_EQ(retained.at(Control("alarm_text")), "Trip: Fuse, channel 1");
    EXPECT_EQ(retained.at(Control("ch1_alarm")), "Trip: Fuse, channel 1");
    EXPECT_EQ(retained.at(Control("alarms")), "0");
}

event::RampChanged RampOf(int crate, int channel, event::RampChange what, int target_tenths, double seconds_left) {
    event::RampChanged ramp;
    ramp.crate = crate;
    ramp.channel = channel;
    ramp.what = what;
    ramp.target_tenths = target_tenths;
    ramp.seconds_left = seconds_left;
    return ramp;
}
using Ramp = event::RampChange;

struct SafeguardRow {
    const char* name;
    std::vector<EventBody> told;  // in turn
    // The latch and ramp controls' retained values on crate 0's and crate 5's devices, over every
    // chN_latched "0"; a control not named has none.
    std::map<std::string, std::string> crate0;
    std::map<std::string, std::string> crate5;
    friend void PrintTo(const SafeguardRow& r, std::ostream* os) { *os << r.name; }
};

class SafeguardControls : public CrateDevices, public ::testing::WithParamInterface<SafeguardRow> {};

// Each device shows its own crate's latches, from the trip until the operator clears it, and the text
// of each ramp while it runs.
TEST_P(SafeguardControls, EachDeviceShowsItsCratesLatchesAndRamps) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    for (const EventBody& body : GetParam().told) stream.Report(body);
    Flushed(0);
    Flushed(5);
    const auto shown = [&](const std::string& device) {
        std::map<std::string, std::string> values;
        for (const auto& [topic, payload] : Retained(device + "/controls/+")) {
            const std::string control = topic.substr(topic.rfind('/') + 1);
            if (control.ends_with("_latched") || control.ends_with("_ramp")) values[control] = payload;
        }
        return values;
    };
    const auto expected = [](const std::map<std::string, std::string>& named) {
        std::map<std::string, std::string> values = {{"ch1_latched", "0"}, {"ch2_latched", "0"}, {"ch3_latched", "0"}};
        for (const auto& [control, value] : named) values[control] = value;
        return values;
    };
    EXPECT_EQ(shown(kDevice), expected(GetParam().crate0));
    EXPECT_EQ(shown(kCrate5), expected(GetParam().crate5));
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, SafeguardControls,
    ::testing::Values(
        SafeguardRow{"None", {}, {}, {}},
        SafeguardRow{
            "ALatchShowsOnItsChannel", {event::TripLatched{5, 0, Fault::Fuse, "off"}}, {}, {{"ch1_latched", "1"}}},
        SafeguardRow{"AFaultThereAtTheFirstReadingLatchesToo",
                     {event::TripLatched{5, 2, Fault::PfcFail, "none"}},
                     {},
                     {{"ch3_latched", "1"}}},
        SafeguardRow{"ACleared",
                     {event::TripLatched{5, 1, Fault::OverCurrent, "ramp-down"},
                      event::TripLatched{5, 2, Fault::Fuse, "all-off"}, event::TripCleared{5, 1, "op", "lab"}},
                     {},
                     {{"ch3_latched", "1"}}},
        SafeguardRow{"ARampShowsItsTargetAndTimeLeft",
                     {RampOf(5, 1, Ramp::Started, 8000, 70.0)},
                     {},
                     {{"ch2_ramp", "ramping to 800.0 V, 1 min 10 s left"}}},
        SafeguardRow{"ANewTargetShowsAtOnce",
                     {RampOf(5, 1, Ramp::Started, 8000, 70.0), RampOf(5, 1, Ramp::Retargeted, 1000, 12.0)},
                     {},
                     {{"ch2_ramp", "ramping to 100.0 V, 12 s left"}}},
        SafeguardRow{"AReachedRampLeavesNoText",
                     {RampOf(5, 0, Ramp::Started, 8000, 70.0), RampOf(5, 0, Ramp::Stepped, 8000, 69.75),
                      RampOf(5, 0, Ramp::Reached, 8000, 0.0)},
                     {},
                     {}},
        SafeguardRow{"ACancelledRampLeavesNoText",
                     {RampOf(5, 2, Ramp::Started, 8000, 70.0), RampOf(5, 2, Ramp::Cancelled, 8000, 40.0)},
                     {},
                     {}},
        // A trip's ramp-down shows as a ramp beside its latch.
        SafeguardRow{"EachCrateOnItsOwnDevice",
                     {event::TripLatched{0, 1, Fault::Fuse, "ramp-down"}, RampOf(0, 1, Ramp::Started, 0, 25.0)},
                     {{"ch2_latched", "1"}, {"ch2_ramp", "ramping to 0.0 V, 25 s left"}},
                     {}},
        SafeguardRow{"NoCrateOrChannelBeyondTheLine",
                     {event::TripLatched{256, 0, Fault::Fuse, "off"}, event::TripLatched{5, 3, Fault::Fuse, "off"},
                      event::TripLatched{5, -1, Fault::Fuse, "off"}, RampOf(-1, 0, Ramp::Started, 8000, 70.0),
                      RampOf(5, 3, Ramp::Started, 8000, 70.0)},
                     {},
                     {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A ramp steps at every tick: its text goes out when it starts, is given a new target and ends at once,
// and in between at most once a second, each channel by its own second.
TEST_F(CrateDevices, ARampsTextGoesOutAtMostOnceASecondBetweenItsStartAndItsEnd) {
    Start();
    Poll(0, 0, true);
    Flushed(0);
    Watcher watcher(broker.Port(), kDevice + "/controls/+");
    const auto text = [](int volts, int seconds) {
        return "ramping to " + std::to_string(volts) + ".0 V, " + std::to_string(seconds) + " s left";
    };
    // Every step's text differs from the one before: a step every 250 ms, a second less left each time.
    stream.Report(RampOf(0, 0, Ramp::Started, 1000, 40.0));
    for (int step = 1; step <= 12; ++step) {
        rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
        stream.Report(RampOf(0, 0, Ramp::Stepped, 1000, 40.0 - step));
        if (step == 2) stream.Report(RampOf(0, 1, Ramp::Started, 2000, 50.0));
        if (step == 3) stream.Report(RampOf(0, 1, Ramp::Stepped, 2000, 49.0));
    }
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + 100ms);
    stream.Report(RampOf(0, 0, Ramp::Retargeted, 500, 20.0));
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
    stream.Report(RampOf(0, 0, Ramp::Stepped, 500, 19.0));
    stream.Report(RampOf(0, 1, Ramp::Cancelled, 2000, 45.0));
    rig.toolkit.AdvanceTo(rig.toolkit.Now() + 250ms);
    stream.Report(RampOf(0, 0, Ramp::Reached, 500, 0.0));
    Flushed(0);
    // Out to the broker is not yet through it to the watcher.
    for (const char* control : {"/ch1_ramp", "/ch2_ramp"})
        watcher.WaitFor([control](const auto& m) { return m.topic.ends_with(control) && m.payload.empty(); });
    std::map<std::string, std::vector<std::string>> live;  // by control
    for (const auto& message : watcher.Messages())
        if (!message.retained && message.topic.ends_with("_ramp"))
            live[message.topic.substr(message.topic.rfind('/') + 1)].push_back(message.payload);
    EXPECT_EQ(live["ch1_ramp"],
              (std::vector<std::string>{text(100, 40), text(100, 36), text(100, 32), text(100, 28), text(50, 20), ""}));
    EXPECT_EQ(live["ch2_ramp"], (std::vector<std::string>{text(200, 50), ""}));
}

// The latch goes out when it changes, is the panel's and so never marked stale, and a device cleared and
// opened again shows its crate's latches and ramps as they stand.
TEST_F(CrateDevices, TheLatchIsPublishedOnChangeNeverStaleAndOnADeviceOpenedAgain) {
    Start();
    Poll(0, 199.8, true);
    Poll(5, 500, false, 6s);
    Flushed(0);
    Watcher watcher(broker.Port(), kDevice + "/controls/+");
    stream.Report(event::TripLatched{0, 0, Fault::Fuse, "off"});
    stream.Report(event::TripLatched{0, 0, Fault::OverCurrent, "off"});
    stream.Report(RampOf(0, 1, Ramp::Started, 8000, 70.0));
    Flushed(0);
    watcher.WaitFor([](const auto& m) { return m.topic.ends_with("/ch2_ramp") && !m.retained; });
    std::vector<std::string> live;
    for (const auto& message : watcher.Messages())
        if (!message.retained)
            live.push_back(message.topic.substr(message.topic.rfind('/') + 1) + " " + message.payload);
    EXPECT_EQ(live, (std::vector<std::string>{"ch1_latched 1", "ch2_ramp ramping to 800.0 V, 1 min 10 s left"}));

    rig.toolkit.AdvanceTo(rig.toolkit.Now() + 3s);
    bridge->Check();
    Flushed(0);
    const auto errors = Retained(kDevice + "/controls/+/meta/error");
    EXPECT_EQ(errors.count(Control("ch1_vout") + "/meta/error"), 1u) << "the crate's values are stale";
    for (const char* control : {"ch1_latched", "ch2_ramp"})
        EXPECT_FALSE(errors.contains(Control(control) + "/meta/error")) << control;

    stream.Report(event::AddressChanged{5});  // crate 0, watched by nobody, is cleared
    std::this_thread::sleep_for(1500ms);
    Flushed(5);
    EXPECT_EQ(Retained(kDevice + "/#"), (std::map<std::string, std::string>{}));
    stream.Report(event::TripCleared{0, 0, "op", "lab"});
    stream.Report(event::TripLatched{0, 2, Fault::Fuse, "all-off"});
    stream.Report(event::AddressChanged{0});
    Flushed(0);
    const auto retained = Retained(kDevice + "/controls/+");
    EXPECT_EQ(retained.at(Control("ch1_latched")), "0");
    EXPECT_EQ(retained.at(Control("ch3_latched")), "1");
    EXPECT_EQ(retained.at(Control("ch2_ramp")), "ramping to 800.0 V, 1 min 10 s left");
}

struct DiscoveryRow {
    const char* name;
    RemoteAccess access;
    // By control, its component; empty for none.
    std::map<std::string, std::string> components;
    friend void PrintTo(const DiscoveryRow& r, std::ostream* os) { *os << r.name; }
};

class DiscoveryByGate : public CrateDevices, public ::testing::WithParamInterface<DiscoveryRow> {};

// Each control is one entity whose kind the gate decides: what it refuses is a sensor, with no command
// topic, and a pushbutton it refuses is none; a config an earlier run left under another kind is cleared.
TEST_P(DiscoveryByGate, EachControlIsTheEntityTheGateAllows) {
    {
        Watcher earlier(broker.Port(), "/zmk7-test/none");
        earlier.Publish("homeassistant/switch/zmk7-00/ch1_on/config", R"({"name":"left"})", true);
        earlier.Publish("homeassistant/button/zmk7-00/restore/config", R"({"name":"left"})", true);
        std::this_thread::sleep_for(200ms);
    }
    Start(GetParam().access, true);
    Flushed(0);
    const auto configs = Retained("homeassistant/#");
    std::map<std::string, std::string> found;  // by control
    for (const auto& [topic, payload] : configs) {
        // homeassistant/<component>/zmk7-00/<control>/config
        const std::string rest = topic.substr(std::string("homeassistant/").size());
        const std::string component = rest.substr(0, rest.find('/'));
        const std::string control = rest.substr(component.size() + 9, rest.size() - component.size() - 9 - 7);
        ASSERT_EQ(topic, "homeassistant/" + component + "/zmk7-00/" + control + "/config");
        EXPECT_FALSE(found.contains(control)) << control << " is two entities";
        found[control] = component;
        const mqtt::Control* table = mqtt::FindControl(control);
        ASSERT_NE(table, nullptr) << topic;
        const std::string state = "\"state_topic\":\"" + Control(control) + "\"";
        const std::string command = "\"command_topic\":\"" + Control(control) + "/on\"";
        EXPECT_EQ(payload.find(command) != std::string::npos, !table->Readonly(gate)) << payload;
        EXPECT_EQ(payload.find(state) != std::string::npos, component != "button") << payload;
        for (const std::string& key : {"\"name\":\"" + table->title + "\"", "\"unique_id\":\"zmk7-00_" + control + "\"",
                                       std::string(R"("availability":[{"topic":"zmk7/status")"),
                                       std::string(R"("device":{"identifiers":["zmk7-00"],"name":"ZMK7 crate 00")")})
            EXPECT_NE(payload.find(key), std::string::npos) << key << " not in " << payload;
    }
    for (const auto& [control, component] : GetParam().components) {
        if (component.empty())
            EXPECT_FALSE(found.contains(control)) << control << " is a " << found[control];
        else
            EXPECT_EQ(found[control], component) << control;
    }
    EXPECT_EQ(found.size(), mqtt::Controls().size() - (GetParam().access == RemoteAccess::All ? 0 : 1) -
                                (GetParam().access == RemoteAccess::None ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Bridge, DiscoveryByGate,
                         ::testing::Values(DiscoveryRow{"None",
                                                        RemoteAccess::None,
                                                        {{"ch1_vout", "sensor"},
                                                         {"ch2_status", "sensor"},
                                                         {"ch1_on", "binary_sensor"},
                                                         {"ch3_auto", "binary_sensor"},
                                                         {"ch1_vset", "sensor"},
                                                         {"ready", "binary_sensor"},
                                                         {"remote", "binary_sensor"},
                                                         {"all_off", ""},
                                                         {"restore", ""},
                                                         {"commands_refused", "sensor"},
                                                         {"alarms", "sensor"},
                                                         {"alarm_text", "sensor"},
                                                         {"ch2_alarm", "sensor"},
                                                         {"ch1_latched", "binary_sensor"},
                                                         {"ch3_ramp", "sensor"}}},
                                           DiscoveryRow{"OffOnly",
                                                        RemoteAccess::OffOnly,
                                                        {{"ch1_on", "binary_sensor"},
                                                         {"ch1_vset", "sensor"},
                                                         {"remote", "binary_sensor"},
                                                         {"all_off", "button"},
                                                         {"restore", ""}}},
                                           DiscoveryRow{"All",
                                                        RemoteAccess::All,
                                                        {{"ch1_vout", "sensor"},
                                                         {"ch1_on", "switch"},
                                                         {"ch3_auto", "switch"},
                                                         {"ch1_vset", "number"},
                                                         {"ready", "binary_sensor"},
                                                         {"remote", "switch"},
                                                         {"all_off", "button"},
                                                         {"restore", "button"},
                                                         {"alarms", "sensor"},
                                                         {"ch3_alarm", "sensor"},
                                                         {"ch2_latched", "binary_sensor"},
                                                         {"ch1_ramp", "sensor"}}}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
}  // namespace zmk7
