// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MQTT bridge: a listener of the event stream that keeps each crate the panel polls as a device on
// the broker (values when they change, their meta, meta/error while the crate is silent or its values
// stale) and hands the commands clients send a device to the panel's remote queue, for that device's
// crate. Each device has a connection of its own, whose will is the device's meta/error. Everything here
// runs on the logic's thread but the connections, whose messages come back through a bounded hand-off
// and the `post` function.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crate/access.hpp"
#include "crate/alarm.hpp"
#include "crate/command_sink.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"
#include "crate/event_stream.hpp"
#include "interfaces/event_loop.hpp"
#include "interfaces/view.hpp"
#include "mqtt/client.hpp"
#include "mqtt/controls.hpp"

namespace zmk7::mqtt {

struct BridgeSettings {
    ClientSettings client;
    std::string prefix;  // what the devices' names start with; empty: kDevicePrefix
    int address = 0;     // the crate the address box names at the start
    // Home Assistant's discovery messages, and the panel's status topic they name for availability.
    bool discovery = false;
    const CrateNames* names = nullptr;  // the crates' names, for the devices' titles; none: no names
};

class Bridge final : public EventSink {
public:
    // Runs the function on the logic's thread soon; callable from any thread.
    using Post = std::function<void(std::function<void()>)>;
    static constexpr std::size_t kInbox = 64;  // messages from the broker waiting for the logic's thread
    // A ramp's text goes out when it starts, is given a new target and ends, and between at most this often.
    static constexpr Duration kRampTextPeriod = std::chrono::seconds(1);

    // Clients' commands go to `commands`, which passes them through the gate `access` also tells the
    // controls' meta from. `trouble` is told each outage once, on the logic's thread (standard error and
    // a notice), however many connections it takes down, and `back` its end, once every connection is
    // up again.
    Bridge(BridgeSettings settings, const EventLoop& clock, const EventStream* events, CommandSink& commands,
           Access access, Post post, std::function<void(const std::string&)> trouble = {},
           std::function<void()> back = {});
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void Report(const Event& event) override;

    // Marks each crate's values stale once no good reply came for its own stale_after, follows the
    // crates' names; to be called a few times a second, since nothing else happens while nothing polls.
    void Check();

    // The crates the line watches besides the one the address box names. A device of a crate that is
    // neither is cleared from the broker; a crate whose watched snapshot comes counts as watched until
    // the next call.
    void SetWatched(const std::vector<int>& crates);

    // The clean end: every device's meta/error set and the connections closed, by `deadline` at most.
    void Close(std::chrono::steady_clock::time_point deadline);

    // The device of the crate the address box names.
    std::string Device() const;
    // Every device on the broker now, by crate.
    std::map<int, std::string> Devices() const;
    // The connection of the crate the address box names (or of the last one it named).
    Client& Connection();
    // The connection of a crate's device; none without one.
    Client* Connection(int crate);

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained;
    };
    struct Link {
        int id = 0;
        std::unique_ptr<Client> client;
    };
    // What the line's safeguards do to a channel, as their events told it.
    struct Safeguarded {
        bool latched = false;
        std::string ramp;                       // the ramp's text as it is now; empty while none runs
        std::optional<Instant> ramp_published;  // when its text last went out
    };
    struct DeviceState {
        int crate = 0;
        std::string name;  // "zmk7-05"
        Link link;
        std::optional<CrateState> state;            // the last snapshot's
        std::map<std::string, std::string> values;  // by control, as last published
        std::map<std::string, bool> errors;         // by control: meta/error "r" published
        std::array<bool, kChannels> offline{};
        std::string title;  // as published
    };

    // A connection, not yet bound; none when the library refuses one, but at the start, where that throws.
    Link MakeLink(bool at_start = false);
    // The crate's device, published now unless it was; on `link`, a spare one or a new one.
    DeviceState* Open(int crate, Link link);
    DeviceState* Open(int crate);
    void Forget(int crate);  // the device cleared, its connection kept for the next one
    void PublishDevice(DeviceState& device);
    void PublishTitle(DeviceState& device);
    void ClearDevice(DeviceState& device);
    void CheckDevice(DeviceState& device);
    void Value(DeviceState& device, const std::string& control, const std::string& payload);
    void Value(DeviceState& device, Shows shows, int channel, const std::string& payload);
    void Refused();
    void TakeAlarm(const Alarm& alarm);
    void PublishAlarms(DeviceState& device);
    void TakeRamp(const event::RampChanged& ramp, Instant at);
    void TakeProcedure(const event::ProcedureChanged& changed);
    void TakeLatch(int crate, int channel, bool latched);
    void PublishSafeguards(DeviceState& device);
    bool Polled(int crate) const { return crate == main_ || watched_.contains(crate); }
    std::string Title(int crate) const;

    void Take(const Message& message);
    void Arrived(Message message);  // on a library's thread
    void Drain();
    void Refuse(const std::string& control, const std::string& payload, const std::string& reason) const;
    void Lost(int link, const std::string& reason);
    void Back(int link);
    bool Active(int link) const;

    BridgeSettings settings_;
    const EventLoop& clock_;
    const EventStream* events_;
    CommandSink& commands_;
    Access access_;
    Post post_;
    std::function<void(const std::string&)> trouble_;
    std::function<void()> back_;
    std::string prefix_;

    int main_ = 0;           // the crate the address box names
    std::set<int> watched_;  // the crates the line watches
    // Each crate's alarms in the list, as their last change left them; the panel's own are no crate's.
    std::map<int, std::map<AlarmKey, Alarm>> alarms_;
    // Each crate's latches and ramps, kept while its device is cleared: the line keeps them too.
    std::map<int, std::array<Safeguarded, kChannels>> safeguards_;
    std::string procedure_;  // the procedure control's text
    long long refused_ = 0;
    int links_made_ = 0;
    std::set<int> lost_;  // connections in an outage told
    bool outage_told_ = false;
    bool refusal_told_ = false;  // a connection the library would not make, said once

    std::mutex inbox_mutex_;
    std::deque<Message> inbox_;
    std::optional<Message> all_off_;  // an ALL OFF that came while the inbox was full: never dropped
    std::size_t dropped_ = 0;

    // Last: their threads call into the members above until they are gone.
    std::vector<Link> spare_;             // connections of cleared devices, unbound
    Link status_;                         // with discovery: the panel's status topic, "online" / "offline" as its will
    std::map<int, DeviceState> devices_;  // by crate: 256 at most
};

}  // namespace zmk7::mqtt
