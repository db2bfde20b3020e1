// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge.hpp"

#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "crate/values.hpp"
#include "mqtt/discovery.hpp"
#include "ramp/ramp_step.hpp"

namespace zmk7::mqtt {

namespace {

const char* Flag(bool set) { return set ? "1" : "0"; }

// The numeric values of a channel shown offline are not being read.
bool Numeric(Shows shows) {
    // Status is not among them: for an offline channel it is published as "OFFLINE", which is
    // itself a current value.
    return shows == Shows::Vout || shows == Shows::Vsense || shows == Shows::Iout || shows == Shows::Pout ||
           shows == Shows::On || shows == Shows::Auto;
}

// Without commands taken there is nothing to subscribe to, and so nothing to refuse.
ClientSettings ForGate(ClientSettings settings, const Access& access) {
    settings.commands = access.Remote() != RemoteAccess::None;
    return settings;
}

// The device a topic of /devices/ names: "/devices/zmk7-05/controls/ch1_on/on" is "zmk7-05".
std::string DeviceOfTopic(std::string_view topic) {
    // Gives an empty name for a topic outside /devices/. Without a further slash find returns
    // npos, and the whole rest is the name.
    constexpr std::string_view start = "/devices/";
    if (!topic.starts_with(start)) return {};
    topic.remove_prefix(start.size());
    return std::string(topic.substr(0, topic.find('/')));
}

}  // namespace

Bridge::Bridge(BridgeSettings settings, const EventLoop& clock, const EventStream* events, CommandSink& commands,
               Access access, Post post, std::function<void(const std::string&)> trouble, std::function<void()> back)
    : settings_(std::move(settings)),
      clock_(clock),
      events_(events),
      commands_(commands),
      access_(access),
      post_(std::move(post)),
      trouble_(std::move(trouble)),
      back_(std::move(back)),
      prefix_(settings_.prefix.empty() ? std::string(kDevicePrefix) : settings_.prefix),
      main_(settings_.address) {
    // The first connections are made here, so that a CA file the library refuses ends the start.
    if (settings_.discovery) {
        // MakeLink(true) lets the client's exception out of the constructor, while a connection
        // made later reports its failure through trouble_ and the bridge goes on.
        status_ = MakeLink(true);
        status_.client->Bind(Presence{StatusTopic(prefix_), kOffline, ""}, kOnline);
    }
    Open(main_, MakeLink(true));
}

Bridge::~Bridge() = default;

Bridge::Link Bridge::MakeLink(bool at_start) {
    // The handlers carry the number, not a pointer, because a Link moves between devices and
    // spare_ during its life. Lost and Back go through post_ and can run after the link has
    // changed its place; the number still finds it. Arrived is called directly and does its own
    // locking.
    const int id = ++links_made_;
    Client::Handlers handlers{
        [this](std::string topic, std::string payload, bool retained) {
            Arrived(Message{std::move(topic), std::move(payload), retained});
        },
        [this, id](std::string reason) { post_([this, id, reason] { Lost(id, reason); }); },
        [this, id] { post_([this, id] { Back(id); }); },
    };
    try {
        return Link{id, std::make_unique<Client>(ForGate(settings_.client, access_), std::move(handlers))};
    } catch (const std::exception& failure) {
        if (at_start) throw;
        // The exchange lets the first refusal through and silences later ones, as Open may try
        // again at each snapshot of a crate that has no device.
        if (!std::exchange(refusal_told_, true) && trouble_)
            trouble_("MQTT broker " + settings_.client.url + ": " + failure.what());
        return Link{};
    }
}

Bridge::DeviceState* Bridge::Open(int crate) { return Open(crate, Link{}); }

// Gives the crate's device, made if need be. A new one takes the link passed in, else a spare one,
// else a new connection. Null means an address out of range or a connection that could not be
// made, so callers must check. If the device exists, the link passed in is not used.
Bridge::DeviceState* Bridge::Open(int crate, Link link) {
    if (crate < 0 || crate > kMaxCrateAddress) return nullptr;
    if (const auto found = devices_.find(crate); found != devices_.end()) return &found->second;
    if (!link.client && !spare_.empty()) {
        link = std::move(spare_.back());
        spare_.pop_back();
    }
    if (!link.client) link = MakeLink();
    if (!link.client) return nullptr;
    DeviceState& device = devices_[crate];
    // Number, name and link must be set before PublishDevice, which builds its topics from the
    // name and writes to the link's outbox.
    device.crate = crate;
    device.name = DeviceName(prefix_, crate);
    device.link = std::move(link);
    PublishDevice(device);
    device.link.client->Bind(DevicePresence(device.name), "");
    return &device;
}

void Bridge::Forget(int crate) {
    const auto found = devices_.find(crate);
    if (found == devices_.end()) return;
    // The topics are emptied while the device still has its link and its record of what was
    // published. After the erase Active no longer knows the link, so a late Lost for it is
    // ignored.
    ClearDevice(found->second);
    Link link = std::move(found->second.link);
    devices_.erase(found);
    link.client->Bind(Presence{});
    // A connection no longer bound ends no outage of its own.
    if (lost_.erase(link.id) > 0 && lost_.empty()) Back(0);
    spare_.push_back(std::move(link));
}

std::string Bridge::Title(int crate) const {
    return DeviceTitle(prefix_, crate, settings_.names != nullptr ? settings_.names->Crate(crate) : std::string());
}

// Runs for a new device and again from CheckDevice when the crate's name has changed. The title is
// stored so that the next check has something to compare with.
void Bridge::PublishTitle(DeviceState& device) {
    Outbox& out = device.link.client->Out();
    const std::string topic = DeviceTopic(device.name);
    device.title = Title(device.crate);
    out.Set(topic + "/meta", DeviceMeta(device.title));
    out.Set(topic + "/meta/name", device.title);
    if (!settings_.discovery) return;
    const DiscoveryDevice about{device.name, device.title, StatusTopic(prefix_)};
    for (const Control& control : Controls()) {
        const std::optional<DiscoveryMessage> message = Discovery(control, access_, about);
        // A control can have several possible config topics but is announced on at most one. The
        // others are emptied, so that a config retained there from another access setting does not
        // stay beside the current one; with no message all of them are emptied.
        for (const std::string& config : DiscoveryTopics(control, device.name))
            if (!message || config != message->topic) out.Set(config, "");
        if (message) out.Set(message->topic, message->payload);
    }
}

// Brings a new device up to what the bridge already knows. Alarms, latches, ramps, the procedure
// and the refusal count are kept apart from the devices, so they appear even if they changed while
// the crate had none. Crate readings come later, with its snapshots.
void Bridge::PublishDevice(DeviceState& device) {
    Outbox& out = device.link.client->Out();
    out.Set(DeviceTopic(device.name) + "/meta/driver", kDriver);
    for (const Control& control : Controls())
        out.Set(ControlTopic(device.name, control.name) + "/meta", control.Meta(access_));
    PublishTitle(device);
    Value(device, Shows::Refused, -1, std::to_string(refused_));
    PublishAlarms(device);
    PublishSafeguards(device);
    Value(device, Shows::Procedure, -1, procedure_);
    CheckDevice(device);
}

// Every retained topic of the device emptied, so that the broker forgets it.
void Bridge::ClearDevice(DeviceState& device) {
    Outbox& out = device.link.client->Out();
    const std::string topic = DeviceTopic(device.name);
    for (const char* meta : {"/meta", "/meta/name", "/meta/driver", "/meta/error"}) out.Set(topic + meta, "");
    for (const Control& control : Controls()) {
        const std::string control_topic = ControlTopic(device.name, control.name);
        out.Set(control_topic + "/meta", "");
        // Values and errors are emptied only where this device published them, while the meta
        // topics were all set by PublishDevice.
        if (device.values.contains(control.name)) out.Set(control_topic, "");
        if (device.errors.contains(control.name)) out.Set(control_topic + "/meta/error", "");
        if (settings_.discovery)
            for (const std::string& config : DiscoveryTopics(control, device.name)) out.Set(config, "");
    }
    device.values.clear();
    device.errors.clear();
}

// Sends a payload only when it differs from the last one sent on this control. The first is sent
// even when empty, as there is no entry yet: an empty alarm text goes out once, and a second one
// does not.
void Bridge::Value(DeviceState& device, const std::string& control, const std::string& payload) {
    const auto it = device.values.find(control);
    if (it != device.values.end() && it->second == payload) return;
    device.values[control] = payload;
    device.link.client->Out().Set(ControlTopic(device.name, control), payload);
}

// Finds the control by what it shows and its channel, -1 standing for the crate as a whole. Where
// no control matches, nothing is published.
void Bridge::Value(DeviceState& device, Shows shows, int channel, const std::string& payload) {
    for (const Control& control : Controls()) {
        if (control.shows == shows && control.channel == channel) {
            Value(device, control.name, payload);
            return;
        }
    }
}

// Staleness comes with time and not with an event, so this must also run between snapshots,
// through Check. A device with no state yet counts as stale, and its crate controls start with the
// error "r".
void Bridge::CheckDevice(DeviceState& device) {
    const bool silent = device.state && device.state->silent;
    const bool stale = !device.state || device.state->Stale(clock_.Now()) || silent;
    for (const Control& control : Controls()) {
        if (!control.FromCrate()) continue;
        const bool error = stale || (control.channel >= 0 && device.offline[control.channel] && Numeric(control.shows));
        const auto it = device.errors.find(control.name);
        // As in Value, only a change is sent. The first pass finds no entry and sends the state
        // either way, so an error retained from an earlier run is cleared.
        if (it != device.errors.end() && it->second == error) continue;
        device.errors[control.name] = error;
        device.link.client->Out().Set(ControlTopic(device.name, control.name) + "/meta/error", error ? "r" : "");
    }
    // The device as a whole takes the error only from a silent crate; a crate that is merely stale
    // marks its controls and not the device.
    device.link.client->Live(silent ? "r" : "");
    if (settings_.names != nullptr && Title(device.crate) != device.title) PublishTitle(device);
}

void Bridge::Check() {
    for (auto& [crate, device] : devices_) CheckDevice(device);
}

void Bridge::SetWatched(const std::vector<int>& crates) {
    // Replaced first, because Polled is asked below about the new set. The crates to forget are
    // gathered before any is forgotten, since Forget erases from the map being walked. Forgetting
    // comes before opening, so that the links freed are taken up again from spare_.
    watched_ = std::set<int>(crates.begin(), crates.end());
    std::vector<int> forgotten;
    for (const auto& [crate, device] : devices_)
        if (!Polled(crate)) forgotten.push_back(crate);
    for (const int crate : forgotten) Forget(crate);
    // A crate watched is a device from now on, as the one the address box names is: its meta is there
    // (and its error cleared) before its first poll.
    for (const int crate : crates) Open(crate);
}

void Bridge::Refused() {
    ++refused_;
    for (auto& [crate, device] : devices_) Value(device, Shows::Refused, -1, std::to_string(refused_));
}

void Bridge::TakeAlarm(const Alarm& alarm) {
    // An alarm that belongs to no crate has no device to appear on.
    if (!alarm.key.crate || *alarm.key.crate < 0 || *alarm.key.crate > kMaxCrateAddress) return;
    const int crate = *alarm.key.crate;
    // The alarm is stored whether or not the crate has a device, for PublishDevice to show later.
    // The reference may dangle once the empty entry is erased below, so it must not be used after
    // that.
    auto& listed = alarms_[crate];
    if (alarm.Listed())
        listed[alarm.key] = alarm;
    else
        listed.erase(alarm.key);
    if (listed.empty()) alarms_.erase(crate);
    if (const auto device = devices_.find(crate); device != devices_.end()) PublishAlarms(device->second);
}

void Bridge::PublishAlarms(DeviceState& device) {
    // The number and the texts follow different rules: an acknowledged or shelved alarm is not
    // counted but can still be the text shown. With one acknowledged alarm on channel 2 the count
    // is 0, and both the crate's text and that channel's name it.
    int unacknowledged = 0;
    const Alarm* top = nullptr;
    std::array<const Alarm*, kChannels> channel_top{};
    if (const auto listed = alarms_.find(device.crate); listed != alarms_.end()) {
        for (const auto& [key, alarm] : listed->second) {
            if (!alarm.acknowledged && !alarm.shelved) ++unacknowledged;
            if (top == nullptr || Outranks(alarm, *top)) top = &alarm;
            // An alarm with no valid channel has been weighed for the crate's text above and goes
            // no further.
            if (key.channel < 0 || key.channel >= kChannels) continue;
            const Alarm*& of_channel = channel_top[key.channel];
            if (of_channel == nullptr || Outranks(alarm, *of_channel)) of_channel = &alarm;
        }
    }
    Value(device, Shows::Alarms, -1, std::to_string(unacknowledged));
    Value(device, Shows::AlarmText, -1, top != nullptr ? AlarmText(*top) : std::string());
    for (int channel = 0; channel < kChannels; ++channel)
        Value(device, Shows::AlarmText, channel,
              channel_top[channel] != nullptr ? AlarmText(*channel_top[channel]) : std::string());
}

void Bridge::TakeRamp(const event::RampChanged& ramp, Instant at) {
    if (ramp.crate < 0 || ramp.crate > kMaxCrateAddress || ramp.channel < 0 || ramp.channel >= kChannels) return;
    Safeguarded& channel = safeguards_[ramp.crate][ramp.channel];
    const bool ended = ramp.what == event::RampChange::Reached || ramp.what == event::RampChange::Cancelled;
    // Stored even when the step below is not sent, so that a device opened meanwhile starts with
    // the latest text. An ended ramp shows an empty text.
    channel.ramp = ended ? std::string() : zmk7::ramp::RampingText(ramp.target_tenths, ramp.seconds_left);
    // A ramp steps at every tick: a step's text is skipped until a period has passed since the last went out.
    if (ramp.what == event::RampChange::Stepped && channel.ramp_published &&
        at - *channel.ramp_published < kRampTextPeriod)
        return;
    // Only Stepped is held back, so the other changes go out at once and start the period anew.
    // With a period of P, a step less than P after the last text sent is skipped.
    channel.ramp_published = at;
    if (const auto device = devices_.find(ramp.crate); device != devices_.end())
        Value(device->second, Shows::Ramp, ramp.channel, channel.ramp);
}

void Bridge::TakeProcedure(const event::ProcedureChanged& changed) {
    // The event counts steps from 0 and the text from 1: paused at step 1 of 4, a procedure named
    // "warm" reads "warm: paused at step 2/4".
    const std::string place = "step " + std::to_string(changed.step + 1) + "/" + std::to_string(changed.steps);
    std::string text;
    switch (changed.what) {
    case event::ProcedureChange::Step:
    case event::ProcedureChange::Resumed: text = place + " " + changed.step_text; break;
    case event::ProcedureChange::Paused: text = "paused at " + place; break;
    case event::ProcedureChange::Confirming: text = place + " waits for the operator"; break;
    case event::ProcedureChange::Succeeded: text = "succeeded"; break;
    case event::ProcedureChange::Failed: text = "failed: " + changed.text; break;
    case event::ProcedureChange::Aborted: text = "aborted: " + changed.text; break;
    case event::ProcedureChange::Started: text = "begins"; break;
    // What its waits see and its log lines are the journal's, not the control's.
    case event::ProcedureChange::Seen:
    case event::ProcedureChange::Log:
    case event::ProcedureChange::StepFailed: return;
    }
    // Kept for devices opened later. The changes that returned above leave the earlier text
    // standing. A procedure belongs to no single crate, so all devices show it.
    procedure_ = changed.name + ": " + text;
    for (auto& [crate, device] : devices_) Value(device, Shows::Procedure, -1, procedure_);
}

void Bridge::TakeLatch(int crate, int channel, bool latched) {
    if (crate < 0 || crate > kMaxCrateAddress || channel < 0 || channel >= kChannels) return;
    // Recorded even without a device, so that a latch on a crate not polled is shown once its
    // device opens.
    safeguards_[crate][channel].latched = latched;
    if (const auto device = devices_.find(crate); device != devices_.end())
        Value(device->second, Shows::Latched, channel, Flag(latched));
}

void Bridge::PublishSafeguards(DeviceState& device) {
    const auto found = safeguards_.find(device.crate);
    for (int channel = 0; channel < kChannels; ++channel) {
        // A crate with nothing recorded gets default values, which are still published so that the
        // controls do not start without a payload.
        const Safeguarded shown = found != safeguards_.end() ? found->second[channel] : Safeguarded{};
        Value(device, Shows::Latched, channel, Flag(shown.latched));
        Value(device, Shows::Ramp, channel, shown.ramp);
    }
}

void Bridge::Report(const Event& event) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                // A command's reply tells of a crate, but polls none: it keeps no device there.
                if (e.update == CrateUpdate::Reply && !devices_.contains(e.state.address)) return;
                // A snapshot not shown comes from a watched crate, perhaps before SetWatched has
                // named it. Entering it here keeps the device when the address box moves away from
                // that crate.
                if (!e.shown && e.update != CrateUpdate::Reply) watched_.insert(e.state.address);
                DeviceState* device = Open(e.state.address);
                if (device == nullptr) return;
                // Set before CheckDevice at the end of this branch, which judges staleness by it.
                // A Reply changes no value below but still refreshes the errors this way.
                device->state = e.state;
                const int channel = e.channel;
                if (e.update == CrateUpdate::Status && e.state.status) {
                    const CrateStatus& status = *e.state.status;
                    Value(*device, Shows::Ready, -1, Flag(status.Ready()));
                    Value(*device, Shows::Shutdown, -1, Flag(status.shutdown));
                    Value(*device, Shows::Bypass, -1, Flag(status.bypass));
                    Value(*device, Shows::Interlock, -1, Flag(status.interlock));
                    Value(*device, Shows::Remote, -1, Flag(status.remote));
                } else if (e.update == CrateUpdate::Reading && channel >= 0 && channel < kChannels &&
                           e.state.channels[channel].reading) {
                    const ChannelReading& r = *e.state.channels[channel].reading;
                    // Cleared before CheckDevice, which then takes the error off the numeric
                    // controls. A quantity missing from the reading keeps its last published
                    // value.
                    device->offline[channel] = false;
                    if (r.voltage) Value(*device, Shows::Vout, channel, PlainDecimal(*r.voltage));
                    if (r.sense) Value(*device, Shows::Vsense, channel, PlainDecimal(*r.sense));
                    if (r.current) Value(*device, Shows::Iout, channel, PlainDecimal(*r.current));
                    if (r.power) Value(*device, Shows::Pout, channel, PlainDecimal(*r.power));
                    if (r.status) {
                        Value(*device, Shows::Status, channel, ChannelStatusWords(*r.status));
                        Value(*device, Shows::On, channel, Flag(r.status->on));
                        Value(*device, Shows::Auto, channel, Flag(r.status->automatic));
                    }
                } else if (e.update == CrateUpdate::Offline && channel >= 0 && channel < kChannels) {
                    // The numeric controls keep their last values; CheckDevice marks them with an
                    // error instead.
                    device->offline[channel] = true;
                    Value(*device, Shows::Status, channel, "OFFLINE");
                }
                CheckDevice(*device);
            } else if constexpr (std::is_same_v<T, event::CommandSent>) {
                const Command& c = e.command;
                const auto found = devices_.find(c.crate);
                // The set voltage shown is the one last sent by a command, whatever its source,
                // and is not read from the crate: 1234 tenths are published as 123.4.
                if (c.kind == CommandKind::ChannelVset && c.tenths && found != devices_.end())
                    Value(found->second, Shows::Vset, c.channel, PlainDecimal(*c.tenths / 10.0));
            } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                // Refusals from the panel's own sources are not counted. Those the bridge makes
                // itself come as RemoteCommandRefused, so Refuse does not touch the count.
                if (e.command.source == CommandSource::Remote) Refused();
            } else if constexpr (std::is_same_v<T, event::RemoteCommandRefused>) {
                Refused();
            } else if constexpr (std::is_same_v<T, event::AlarmChanged>) {
                TakeAlarm(e.alarm);
            } else if constexpr (std::is_same_v<T, event::RampChanged>) {
                TakeRamp(e, event.monotonic);
            } else if constexpr (std::is_same_v<T, event::TripLatched>) {
                TakeLatch(e.crate, e.channel, true);
            } else if constexpr (std::is_same_v<T, event::TripCleared>) {
                TakeLatch(e.crate, e.channel, false);
            } else if constexpr (std::is_same_v<T, event::ProcedureChanged>) {
                TakeProcedure(e);
            } else if constexpr (std::is_same_v<T, event::AddressChanged>) {
                if (!e.address || *e.address == main_) return;
                const int before = main_;
                // Changed before any device is opened or forgotten. If the crate left is watched
                // too, its device stays and the new one gets its own link.
                main_ = *e.address;
                if (watched_.contains(before)) {
                    Open(main_);
                    return;
                }
                // The crate left is polled no more: its device goes, and its connection serves the new one.
                const auto found = devices_.find(before);
                // With no link to hand over, or a device already there for the new crate, the old
                // one is just forgotten. Otherwise, going from 5 to 7, device 5 is emptied and its
                // link opens device 7 with the same number, so an outage on that link still
                // counts.
                if (found == devices_.end() || devices_.contains(main_)) {
                    Forget(before);
                    Open(main_);
                    return;
                }
                ClearDevice(found->second);
                Link link = std::move(found->second.link);
                devices_.erase(found);
                Open(main_, std::move(link));
            }
        },
        event.body);
}

void Bridge::Close(std::chrono::steady_clock::time_point deadline) {
    // All bound connections begin to close before any is waited for, so they use the time up to
    // the deadline together and not one after another.
    for (auto& [crate, device] : devices_) device.link.client->BeginClose();
    if (status_.client) status_.client->BeginClose();
    for (auto& [crate, device] : devices_) device.link.client->FinishClose(deadline);
    if (status_.client) status_.client->FinishClose(deadline);
    for (Link& link : spare_) link.client->Close(deadline);
}

std::string Bridge::Device() const {
    const auto found = devices_.find(main_);
    return found == devices_.end() ? std::string() : found->second.name;
}

std::map<int, std::string> Bridge::Devices() const {
    std::map<int, std::string> names;
    for (const auto& [crate, device] : devices_) names[crate] = device.name;
    return names;
}

Client& Bridge::Connection() {
    Client* client = Connection(main_);
    // The main device can be missing, for an address out of range or a connection refused later;
    // callers that can do without it use the overload returning a pointer.
    if (client == nullptr) throw std::logic_error("no device for the crate the address box names");
    return *client;
}

Client* Bridge::Connection(int crate) {
    const auto found = devices_.find(crate);
    return found == devices_.end() ? nullptr : found->second.link.client.get();
}

// A link is active while a device or the status topic uses it. Spare links are not, so their
// troubles raise no outage.
bool Bridge::Active(int link) const {
    if (status_.client && status_.id == link) return true;
    for (const auto& [crate, device] : devices_)
        if (device.link.id == link) return true;
    return false;
}

void Bridge::Lost(int link, const std::string& reason) {
    if (!Active(link)) return;
    // Entered before the test, so that later losses count though only the first is told. If links
    // 1 and 2 are lost, one BrokerLost is reported; the return of 1 says nothing, and the return
    // of 2 ends the outage.
    lost_.insert(link);
    if (std::exchange(outage_told_, true)) return;
    zmk7::Report(events_, event::BrokerLost{settings_.client.url, reason});
    if (trouble_) trouble_("MQTT broker " + settings_.client.url + ": " + reason);
}

void Bridge::Back(int link) {
    lost_.erase(link);
    // Nothing is told while another link is still lost, or when no outage was told, as at a first
    // connection.
    if (!lost_.empty() || !std::exchange(outage_told_, false)) return;
    zmk7::Report(events_, event::BrokerBack{settings_.client.url});
    if (back_) back_();
}

void Bridge::Refuse(const std::string& control, const std::string& payload, const std::string& reason) const {
    zmk7::Report(events_, event::RemoteCommandRefused{control, payload, reason});
}

void Bridge::Arrived(Message message) {
    bool first = false;
    {
        std::lock_guard lock(inbox_mutex_);
        // Only the message that finds both places empty posts a Drain; those after it are taken by
        // the same one. The post is made after the lock is released, so that Drain never has to
        // wait for this call.
        first = inbox_.empty() && !all_off_;
        if (inbox_.size() < kInbox) {
            inbox_.push_back(std::move(message));
        } else if (!all_off_ && std::string_view(message.topic).ends_with("/controls/all_off/on")) {
            // However many messages a client floods the panel with, another's ALL OFF gets through
            // (whose device it is, Take tells on the logic's thread).
            all_off_ = std::move(message);
        } else {
            ++dropped_;
            return;
        }
    }
    if (first) post_([this] { Drain(); });
}

void Bridge::Drain() {
    std::deque<Message> messages;
    std::optional<Message> all_off;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(inbox_mutex_);
        // Everything is moved out under the lock and handled without it, so arriving messages do
        // not wait for commands to run. Resetting all three together lets the next arrival post a
        // new Drain.
        messages.swap(inbox_);
        all_off = std::exchange(all_off_, std::nullopt);
        dropped = std::exchange(dropped_, 0);
    }
    // The ALL OFF kept apart came after the inbox was full, so it runs after the messages in it.
    // The dropped ones are reported as one refusal with their number, which keeps a flood from
    // filling the event stream.
    for (const Message& message : messages) Take(message);
    if (all_off) Take(*all_off);
    if (dropped > 0) Refuse("?", "", std::to_string(dropped) + " messages dropped: too many at once");
}

void Bridge::Take(const Message& message) {
    // The device the command came on names its crate.
    const std::optional<int> crate = CrateOfDevice(prefix_, DeviceOfTopic(message.topic));
    const auto device = crate ? devices_.find(*crate) : devices_.end();
    if (device == devices_.end()) return;  // a device cleared since, after an address change
    const std::optional<std::string> name = CommandControl(device->second.name, message.topic);
    if (!name) return;
    const Control* control = FindControl(*name);
    if (control == nullptr) {
        // An unknown name is whatever the client wrote, so it is cut to 64 characters before it
        // enters the events.
        Refuse(name->substr(0, 64), message.payload.substr(0, kLongestPayload), "no such control");
        return;
    }
    // Tested before the refusals below, which can then pass the payload on whole.
    if (message.payload.size() > kLongestPayload) {
        Refuse(*name, message.payload.substr(0, kLongestPayload) + "...", "the payload is too long");
        return;
    }
    if (message.retained) {
        // A command left on the broker would run again at every connection.
        Refuse(*name, message.payload, "a retained command is not taken");
        return;
    }
    // The dereferences of on_one below rely on this test: a control without on_one must be
    // read-only.
    if (control->Readonly()) {
        Refuse(*name, message.payload, "the control takes no command");
        return;
    }
    Command command;
    command.crate = *crate;
    command.channel = control->channel;
    command.source = CommandSource::Remote;
    // The command carries the client's own words along with its source, which Report later uses to
    // count a refusal of it.
    command.client_control = *name;
    command.client_payload = message.payload;
    if (control->takes_value) {
        // An entry of "12.5" becomes 125 tenths. Text that is no valid entry is refused here and
        // never reaches the command sink.
        const std::optional<double> volts = ParseEntry(message.payload);
        if (!volts) {
            Refuse(*name, message.payload, "takes a voltage from 0.0 to 999.9");
            return;
        }
        command.kind = *control->on_one;
        command.tenths = TenthsOf(*volts);
    } else if (message.payload == "1") {
        command.kind = *control->on_one;
    } else if (message.payload == "0" && control->on_zero) {
        // A control without on_zero is a push button: "1" acts, and "0" is refused with a text
        // that offers only 1.
        command.kind = *control->on_zero;
    } else {
        Refuse(*name, message.payload, control->on_zero ? "takes 1 or 0" : "takes 1");
        return;
    }
    // No value is published here. The controls change when the command's effects come back as
    // events through Report, so a client does not see its request echoed as if it had been carried
    // out.
    commands_.Submit(std::move(command));
}

}  // namespace zmk7::mqtt
