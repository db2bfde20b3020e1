// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "crate/values.hpp"

namespace zmk7::mqtt {

namespace {

const char* Flag(bool set) { return set ? "1" : "0"; }

// The numeric values of a channel shown offline are not being read.
bool Numeric(Shows shows) {
    return shows == Shows::Vout || shows == Shows::Vsense || shows == Shows::Iout || shows == Shows::Pout ||
           shows == Shows::On || shows == Shows::Auto;
}

// Without commands taken there is nothing to subscribe to, and so nothing to refuse.
ClientSettings ForGate(ClientSettings settings, const Access& access) {
    settings.commands = access.Remote() != RemoteAccess::None;
    return settings;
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
      fixed_device_(!settings_.device.empty()),
      device_(fixed_device_ ? settings_.device : DeviceForAddress(settings_.address)),
      crate_(settings_.address),
      client_(ForGate(settings_.client, access_),
              Client::Handlers{
                  [this](std::string topic, std::string payload, bool retained) {
                      Arrived(Message{std::move(topic), std::move(payload), retained});
                  },
                  [this](std::string reason) {
                      post_([this, reason] {
                          zmk7::Report(events_, event::BrokerLost{settings_.client.url, reason});
                          if (trouble_) trouble_("MQTT broker " + settings_.client.url + ": " + reason);
                      });
                  },
                  [this] {
                      post_([this] {
                          zmk7::Report(events_, event::BrokerBack{settings_.client.url});
                          if (back_) back_();
                      });
                  },
              }) {
    PublishDevice();
    client_.Bind(device_);
}

Bridge::~Bridge() = default;

void Bridge::PublishDevice() {
    Outbox& out = client_.Out();
    const std::string device = DeviceTopic(device_);
    out.Set(device + "/meta", DeviceMeta(device_));
    out.Set(device + "/meta/name", DeviceTitle(device_));
    out.Set(device + "/meta/driver", kDriver);
    for (const Control& control : Controls())
        out.Set(ControlTopic(device_, control.name) + "/meta", control.Meta(access_));
    Value(Shows::Refused, -1, std::to_string(refused_));
    Check();
}

// Every retained topic of the device emptied, so that the broker forgets it.
void Bridge::ClearDevice() {
    Outbox& out = client_.Out();
    const std::string device = DeviceTopic(device_);
    for (const char* topic : {"/meta", "/meta/name", "/meta/driver", "/meta/error"}) out.Set(device + topic, "");
    for (const Control& control : Controls()) {
        const std::string topic = ControlTopic(device_, control.name);
        out.Set(topic + "/meta", "");
        if (values_.contains(control.name)) out.Set(topic, "");
        if (errors_.contains(control.name)) out.Set(topic + "/meta/error", "");
    }
    values_.clear();
    errors_.clear();
}

void Bridge::Value(const std::string& control, const std::string& payload) {
    const auto it = values_.find(control);
    if (it != values_.end() && it->second == payload) return;
    values_[control] = payload;
    client_.Out().Set(ControlTopic(device_, control), payload);
}

void Bridge::Value(Shows shows, int channel, const std::string& payload) {
    for (const Control& control : Controls()) {
        if (control.shows == shows && control.channel == channel) {
            Value(control.name, payload);
            return;
        }
    }
}

void Bridge::Check() {
    const bool stale = last_reply_.Stale(clock_.Now());
    for (const Control& control : Controls()) {
        if (!control.FromCrate()) continue;
        const bool error = stale || (control.channel >= 0 && offline_[control.channel] && Numeric(control.shows));
        const auto it = errors_.find(control.name);
        if (it != errors_.end() && it->second == error) continue;
        errors_[control.name] = error;
        client_.Out().Set(ControlTopic(device_, control.name) + "/meta/error", error ? "r" : "");
    }
}

void Bridge::Report(const Event& event) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                if (e.state.address != crate_) return;
                last_reply_.Report(event);
                const int channel = e.channel;
                if (e.update == CrateUpdate::Status && e.state.status) {
                    const CrateStatus& status = *e.state.status;
                    Value(Shows::Ready, -1, Flag(status.Ready()));
                    Value(Shows::Shutdown, -1, Flag(status.shutdown));
                    Value(Shows::Bypass, -1, Flag(status.bypass));
                    Value(Shows::Interlock, -1, Flag(status.interlock));
                    Value(Shows::Remote, -1, Flag(status.remote));
                } else if (e.update == CrateUpdate::Reading && channel >= 0 && channel < kChannels &&
                           e.state.channels[channel].reading) {
                    const ChannelReading& r = *e.state.channels[channel].reading;
                    offline_[channel] = false;
                    if (r.voltage) Value(Shows::Vout, channel, PlainDecimal(*r.voltage));
                    if (r.sense) Value(Shows::Vsense, channel, PlainDecimal(*r.sense));
                    if (r.current) Value(Shows::Iout, channel, PlainDecimal(*r.current));
                    if (r.power) Value(Shows::Pout, channel, PlainDecimal(*r.power));
                    if (r.status) {
                        Value(Shows::Status, channel, ChannelStatusWords(*r.status));
                        Value(Shows::On, channel, Flag(r.status->on));
                        Value(Shows::Auto, channel, Flag(r.status->automatic));
                    }
                } else if (e.update == CrateUpdate::Offline && channel >= 0 && channel < kChannels) {
                    offline_[channel] = true;
                    Value(Shows::Status, channel, "OFFLINE");
                }
                Check();
            } else if constexpr (std::is_same_v<T, event::CommandSent>) {
                const Command& c = e.command;
                if (c.kind == CommandKind::ChannelVset && c.crate == crate_ && c.tenths)
                    Value(Shows::Vset, c.channel, PlainDecimal(*c.tenths / 10.0));
            } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                if (e.command.source == CommandSource::Remote) Value(Shows::Refused, -1, std::to_string(++refused_));
            } else if constexpr (std::is_same_v<T, event::RemoteCommandRefused>) {
                Value(Shows::Refused, -1, std::to_string(++refused_));
            } else if constexpr (std::is_same_v<T, event::AddressChanged>) {
                if (!e.address) return;
                crate_ = *e.address;
                last_reply_.Forget();
                offline_ = {};
                if (fixed_device_ || DeviceForAddress(*e.address) == device_) return;
                ClearDevice();
                device_ = DeviceForAddress(*e.address);
                PublishDevice();
                client_.Bind(device_);
            }
        },
        event.body);
}

void Bridge::Refuse(const std::string& control, const std::string& payload, const std::string& reason) const {
    zmk7::Report(events_, event::RemoteCommandRefused{control, payload, reason});
}

void Bridge::Arrived(Message message) {
    bool first = false;
    {
        std::lock_guard lock(inbox_mutex_);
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
        messages.swap(inbox_);
        all_off = std::exchange(all_off_, std::nullopt);
        dropped = std::exchange(dropped_, 0);
    }
    for (const Message& message : messages) Take(message);
    if (all_off) Take(*all_off);
    if (dropped > 0) Refuse("?", "", std::to_string(dropped) + " messages dropped: too many at once");
}

void Bridge::Take(const Message& message) {
    const std::optional<std::string> name = CommandControl(device_, message.topic);
    if (!name) return;  // another device's, after an address change
    const Control* control = FindControl(*name);
    if (control == nullptr) {
        Refuse(name->substr(0, 64), message.payload.substr(0, kLongestPayload), "no such control");
        return;
    }
    if (message.payload.size() > kLongestPayload) {
        Refuse(*name, message.payload.substr(0, kLongestPayload) + "...", "the payload is too long");
        return;
    }
    if (message.retained) {
        // A command left on the broker would run again at every connection.
        Refuse(*name, message.payload, "a retained command is not taken");
        return;
    }
    if (control->Readonly()) {
        Refuse(*name, message.payload, "the control takes no command");
        return;
    }
    Command command;
    command.crate = crate_;
    command.channel = control->channel;
    command.source = CommandSource::Remote;
    command.client_control = *name;
    command.client_payload = message.payload;
    if (control->takes_value) {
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
        command.kind = *control->on_zero;
    } else {
        Refuse(*name, message.payload, control->on_zero ? "takes 1 or 0" : "takes 1");
        return;
    }
    commands_.Submit(std::move(command));
}

}  // namespace zmk7::mqtt
