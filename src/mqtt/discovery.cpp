// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/discovery.hpp"

#include <string_view>

namespace zmk7::mqtt {

namespace {

// A node or object id takes letters, digits, '_' and '-' only.
std::string IdOf(const std::string& text) {
    std::string id = text;
    for (char& c : id) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!kept) c = '_';
    }
    return id;
}

// A JSON object built a member at a time.
class Object {
public:
    Object& Text(std::string_view key, const std::string& value) { return Raw(key, JsonString(value)); }
    Object& Raw(std::string_view key, const std::string& json) {
        json_ += json_.empty() ? "{" : ",";
        json_ += JsonString(std::string(key)) + ":" + json;
        return *this;
    }
    std::string Json() const { return json_.empty() ? "{}" : json_ + "}"; }

private:
    std::string json_;
};

bool Measured(std::string_view type) { return type == "voltage" || type == "current" || type == "power"; }

// What a readonly switch of the table shows: the crate's lamps, a channel's on and mode.
bool OnOff(std::string_view type) { return type == "switch"; }

}  // namespace

std::string StatusTopic(const std::string& prefix) { return prefix + "/status"; }

std::optional<std::string> Component(const Control& control, const Access& access) {
    const std::string_view type = control.type;
    if (!control.Readonly(access)) {
        if (type == "pushbutton") return "button";
        if (control.takes_value) return "number";
        return "switch";
    }
    if (type == "pushbutton") return std::nullopt;
    if (OnOff(type)) return "binary_sensor";
    return "sensor";
}

std::string DiscoveryTopic(const std::string& component, const std::string& device, const Control& control) {
    return std::string(kDiscoveryPrefix) + "/" + component + "/" + IdOf(device) + "/" + IdOf(control.name) + "/config";
}

std::vector<std::string> DiscoveryTopics(const Control& control, const std::string& device) {
    std::vector<std::string> topics;
    for (const Access& access : {Access(RemoteAccess::None), Access(RemoteAccess::All)}) {
        const std::optional<std::string> component = Component(control, access);
        if (!component) continue;
        std::string topic = DiscoveryTopic(*component, device, control);
        if (topics.empty() || topics.front() != topic) topics.push_back(std::move(topic));
    }
    return topics;
}

std::optional<DiscoveryMessage> Discovery(const Control& control, const Access& access, const DiscoveryDevice& device) {
    const std::optional<std::string> component = Component(control, access);
    if (!component) return std::nullopt;
    const std::string state = ControlTopic(device.device, control.name);
    const std::string node = IdOf(device.device);
    const std::string_view type = control.type;

    Object entity;
    entity.Text("name", control.title).Text("unique_id", node + "_" + IdOf(control.name));
    if (*component == "button") {
        entity.Text("command_topic", state + "/on").Text("payload_press", "1");
    } else if (*component == "switch") {
        entity.Text("state_topic", state).Text("command_topic", state + "/on");
        entity.Text("payload_on", "1").Text("payload_off", "0");
    } else if (*component == "binary_sensor") {
        entity.Text("state_topic", state).Text("payload_on", "1").Text("payload_off", "0");
    } else {
        entity.Text("state_topic", state);
        if (*component == "number")
            entity.Text("command_topic", state + "/on").Raw("min", "0").Raw("max", "999.9").Raw("step", "0.1");
        if (*control.units != '\0') entity.Text("unit_of_measurement", control.units);
    }
    // A set voltage is a voltage; what the crate measures is a measurement, the refusals a count.
    if (Measured(type))
        entity.Text("device_class", std::string(type));
    else if (control.takes_value)
        entity.Text("device_class", "voltage");
    if (*component == "sensor" && Measured(type)) entity.Text("state_class", "measurement");
    if (control.shows == Shows::Refused)
        entity.Text("state_class", "total_increasing").Text("entity_category", "diagnostic");
    // A count that goes up and down; the alarm texts, which may be empty, are no number.
    if (control.shows == Shows::Alarms) entity.Text("state_class", "measurement");
    // On is the trouble: a channel kept off after its trip until the operator clears it.
    if (control.shows == Shows::Latched) entity.Text("device_class", "problem");
    if (*component == "number") entity.Text("mode", "box");

    Object availability;
    availability.Text("topic", device.status_topic)
        .Text("payload_available", kOnline)
        .Text("payload_not_available", kOffline);
    entity.Raw("availability", "[" + availability.Json() + "]");
    Object about;
    about.Raw("identifiers", "[" + JsonString(node) + "]").Text("name", device.title).Text("model", "ZMK7");
    entity.Raw("device", about.Json());
    return DiscoveryMessage{DiscoveryTopic(*component, device.device, control), entity.Json()};
}

}  // namespace zmk7::mqtt
