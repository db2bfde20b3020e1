// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "listeners/readings_log.hpp"
#include "logic/commands/command_table.hpp"

namespace zmk7::mqtt {

namespace {

bool Bit(int byte, int bit) { return ((byte >> bit) & 1) != 0; }
const char* Flag(bool set) { return set ? "1" : "0"; }

// The numeric values of a channel shown offline are not being read.
bool Numeric(Shows shows) {
    return shows == Shows::Vout || shows == Shows::Vsense || shows == Shows::Iout || shows == Shows::Pout ||
           shows == Shows::On || shows == Shows::Auto;
}

}  // namespace

Bridge::Bridge(BridgeSettings settings, const EventLoop& clock, const EventStream* events, RemoteCommands& remote,
               Post post, std::function<void(const std::string&)> trouble)
    : settings_(std::move(settings)),
      clock_(clock),
      events_(events),
      remote_(remote),
      post_(std::move(post)),
      trouble_(std::move(trouble)),
      fixed_device_(!settings_.device.empty()),
      device_(fixed_device_ ? settings_.device : DeviceForAddress(settings_.address)),
      client_(settings_.client, Client::Handlers{
                                    [this](std::string topic, std::string payload, bool retained) {
                                        Arrived(Message{std::move(topic), std::move(payload), retained});
                                    },
                                    [this](std::string reason) {
                                        post_([this, reason] {
                                            zmk7::Report(events_, event::BrokerLost{settings_.client.url, reason});
                                            if (trouble_)
                                                trouble_("MQTT broker " + settings_.client.url + ": " + reason);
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
    for (const Control& control : Controls()) out.Set(ControlTopic(device_, control.name) + "/meta", control.Meta());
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
            if constexpr (std::is_same_v<T, event::ReplyTaken>) {
                last_reply_.Report(event);
                Check();
            } else if constexpr (std::is_same_v<T, event::StatusDecoded>) {
                const int byte = e.status_byte;
                Value(Shows::Ready, -1, Flag(Bit(byte, 0) || Bit(byte, 1) || Bit(byte, 2)));
                Value(Shows::Shutdown, -1, Flag(Bit(byte, 6)));
                Value(Shows::Bypass, -1, Flag(Bit(byte, 5)));
                Value(Shows::Interlock, -1, Flag(Bit(byte, 4)));
                Value(Shows::Remote, -1, Flag(Bit(byte, 7)));
            } else if constexpr (std::is_same_v<T, event::ReadoutDecoded>) {
                if (e.channel < 0 || e.channel >= kChannels) return;
                offline_[e.channel] = false;
                if (e.voltage) Value(Shows::Vout, e.channel, PlainDecimal(*e.voltage));
                if (e.sense) Value(Shows::Vsense, e.channel, PlainDecimal(*e.sense));
                if (e.current) Value(Shows::Iout, e.channel, PlainDecimal(*e.current));
                if (e.power) Value(Shows::Pout, e.channel, PlainDecimal(*e.power));
                if (e.status) {
                    std::string words = e.status_text;
                    while (!words.empty() && words.back() == ' ') words.pop_back();
                    Value(Shows::Status, e.channel, words);
                    Value(Shows::On, e.channel, Flag(Bit(*e.status, 0)));
                    Value(Shows::Auto, e.channel, Flag(Bit(*e.status, 1)));
                }
                Check();
            } else if constexpr (std::is_same_v<T, event::ChannelOffline>) {
                if (e.channel < 0 || e.channel >= kChannels) return;
                offline_[e.channel] = true;
                Value(Shows::Status, e.channel, "OFFLINE");
                Check();
            } else if constexpr (std::is_same_v<T, event::CommandTaken>) {
                const auto command = CommandForCode(e.code);
                vset_channel_ = command && command->row->button == Button::cmdVset ? e.channel : -1;
            } else if constexpr (std::is_same_v<T, event::FrameSent>) {
                // "@000SET2505" with its checksum and LF: the four digits before them are tenths of a volt.
                if (vset_channel_ >= 0 && !e.broadcast && e.frame.size() >= 6) {
                    const std::string tenths = e.frame.substr(e.frame.size() - 6, 4);
                    if (tenths.find_first_not_of("0123456789") == std::string::npos)
                        Value(Shows::Vset, vset_channel_, PlainDecimal(std::stoi(tenths) / 10.0));
                }
                vset_channel_ = -1;
            } else if constexpr (std::is_same_v<T, event::RemoteCommandRefused>) {
                Value(Shows::Refused, -1, std::to_string(++refused_));
            } else if constexpr (std::is_same_v<T, event::AddressChanged>) {
                if (fixed_device_ || !e.address || DeviceForAddress(*e.address) == device_) return;
                ClearDevice();
                device_ = DeviceForAddress(*e.address);
                last_reply_ = LastReply{};
                offline_ = {};
                PublishDevice();
                client_.Bind(device_);
            }
        },
        event.body);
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
    if (dropped > 0) remote_.Refuse("?", "", std::to_string(dropped) + " messages dropped: too many at once");
}

void Bridge::Take(const Message& message) {
    const std::optional<std::string> name = CommandControl(device_, message.topic);
    if (!name) return;  // another device's, after an address change
    const Control* control = FindControl(*name);
    if (control == nullptr) {
        remote_.Refuse(name->substr(0, 64), message.payload.substr(0, kLongestPayload), "no such control");
        return;
    }
    if (message.payload.size() > kLongestPayload) {
        remote_.Refuse(*name, message.payload.substr(0, kLongestPayload) + "...", "the payload is too long");
        return;
    }
    if (message.retained) {
        // A command left on the broker would run again at every connection.
        remote_.Refuse(*name, message.payload, "a retained command is not taken");
        return;
    }
    if (control->Readonly()) {
        remote_.Refuse(*name, message.payload, "the control takes no command");
        return;
    }
    const int index = control->channel < 0 ? 0 : control->channel;
    std::optional<std::string> value;
    std::optional<Button> button;
    if (control->takes_value) {
        button = control->on_one;
        value = message.payload;
    } else if (message.payload == "1") {
        button = control->on_one;
    } else if (message.payload == "0" && control->on_zero) {
        button = control->on_zero;
    }
    if (!button) {
        remote_.Refuse(*name, message.payload, control->on_zero ? "takes 1 or 0" : "takes 1");
        return;
    }
    remote_.Submit(RemoteCommand{CodeForButton(*button, index), *name, message.payload, value});
}

}  // namespace zmk7::mqtt
