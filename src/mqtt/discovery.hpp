// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Home Assistant's MQTT discovery: a retained config message per control of a device, under
// homeassistant/<component>/<node_id>/<object_id>/config, that makes the control an entity of the crate's
// device there. A control the gate takes commands of is a switch, a number or a button; one it refuses is a
// sensor (a binary_sensor for what is on or off), and a pushbutton it refuses, which has nothing to show,
// is none. Every entity's availability is the panel's status topic, "online" while the panel is connected
// and "offline" (its will) once it is gone.

#include <optional>
#include <string>
#include <vector>

#include "crate/access.hpp"
#include "mqtt/controls.hpp"

namespace zmk7::mqtt {

inline constexpr const char* kDiscoveryPrefix = "homeassistant";
inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

// "zmk7/status" for the prefix "zmk7".
std::string StatusTopic(const std::string& prefix);

// The device as discovery tells it: its name on the broker ("zmk7-05"), its title, the status topic.
struct DiscoveryDevice {
    std::string device;
    std::string title;
    std::string status_topic;
};

struct DiscoveryMessage {
    std::string topic;
    std::string payload;  // JSON
};

// "sensor", "binary_sensor", "switch", "number", "button"; nothing for a pushbutton the gate refuses.
std::optional<std::string> Component(const Control& control, const Access& access);

// Where the control's config goes, whichever component it is now: one topic per component, so that a
// config once sent can be cleared.
std::string DiscoveryTopic(const std::string& component, const std::string& device, const Control& control);

// Every topic the control's config goes to under one gate or another: what an earlier run with another
// gate left there is cleared.
std::vector<std::string> DiscoveryTopics(const Control& control, const std::string& device);

// The control's config message; nothing where it is no entity.
std::optional<DiscoveryMessage> Discovery(const Control& control, const Access& access, const DiscoveryDevice& device);

}  // namespace zmk7::mqtt
