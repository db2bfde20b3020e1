// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/controls.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "crate/texts.hpp"

namespace zmk7::mqtt {

namespace {

struct ChannelControl {
    const char* suffix;
    const char* type;
    const char* units;
    const char* title;
    Shows shows;
    std::optional<CommandKind> on_one;
    std::optional<CommandKind> on_zero;
    bool takes_value;
};

// clang-format off
// Per channel, as "ch1_<suffix>" to "ch3_<suffix>".
constexpr ChannelControl kChannelControls[] = {
//   suffix    type       units title                 shows          "1" / value      "0"
    {"vout",   "voltage", "V",  "output voltage",     Shows::Vout,   std::nullopt,    std::nullopt,    false},
    {"vsense", "voltage", "V",  "sensed voltage",     Shows::Vsense, std::nullopt,    std::nullopt,    false},
    {"iout",   "current", "A",  "output current",     Shows::Iout,   std::nullopt,    std::nullopt,    false},
    {"pout",   "power",   "W",  "output power",       Shows::Pout,   std::nullopt,    std::nullopt,    false},
    {"status", "text",    "",   "status",             Shows::Status, std::nullopt,    std::nullopt,    false},
    {"on",     "switch",  "",   "on",                 Shows::On,     CommandKind::ChannelOn, CommandKind::ChannelOff, false},
    {"auto",   "switch",  "",   "automatic mode",     Shows::Auto,   CommandKind::ChannelAut, CommandKind::ChannelMan, false},
    {"vset",   "value",   "V",  "set voltage",        Shows::Vset,   CommandKind::ChannelVset, std::nullopt,    true},
};

struct CrateControl {
    const char* name;
    const char* type;
    const char* title;
    Shows shows;
    std::optional<CommandKind> on_one;
    std::optional<CommandKind> on_zero;
};

// The crate's, after the channels'.
constexpr CrateControl kCrateControls[] = {
//   name               type          title                      shows             "1"               "0"
    {"ready",           "switch",     "READY",                   Shows::Ready,     std::nullopt,     std::nullopt},
    {"shutdown",        "switch",     "SHUTDOWN",                Shows::Shutdown,  std::nullopt,     std::nullopt},
    {"interlock",       "switch",     "INTERLOCK",               Shows::Interlock, std::nullopt,     std::nullopt},
    {"bypass",          "switch",     "BYPASS",                  Shows::Bypass,    std::nullopt,     std::nullopt},
    {"remote",          "switch",     "REMOTE (0: LOCAL)",       Shows::Remote,    CommandKind::SendRemote, CommandKind::SendLocal},
    {"all_off",         "pushbutton", "ALL OFF (every crate)",   Shows::Nothing,   CommandKind::AllOff, std::nullopt},
    {"restore",         "pushbutton", "RESTORE (every crate)",   Shows::Nothing,   CommandKind::RestoreAll, std::nullopt},
    {"commands_refused","value",      "remote commands refused", Shows::Refused,   std::nullopt,     std::nullopt},
    {"alarms",          "value",      "unacknowledged alarms",   Shows::Alarms,    std::nullopt,     std::nullopt},
    {"alarm_text",      "text",       "alarm",                   Shows::AlarmText, std::nullopt,     std::nullopt},
};

struct LaterChannelControl {
    const char* suffix;
    const char* type;
    const char* title;
    Shows shows;
};

// Per channel, after the crate's, each row for channels 1 to 3 in turn: added later, so that the orders
// of the controls before them stay as they were. None takes a command.
constexpr LaterChannelControl kLaterChannelControls[] = {
//   suffix     type      title                        shows
    {"alarm",   "text",   "alarm",                     Shows::AlarmText},
    {"latched", "switch", "latched off after a trip",  Shows::Latched},
    {"ramp",    "text",   "ramp",                      Shows::Ramp},
};
// clang-format on

std::vector<Control> MakeControls() {
    std::vector<Control> controls;
    int order = 1;
    for (int channel = 0; channel < 3; ++channel) {
        for (const ChannelControl& c : kChannelControls) {
            const std::string number = std::to_string(channel + 1);
            controls.push_back(Control{"ch" + number + "_" + c.suffix, c.type, c.units,
                                       "Channel " + number + " " + c.title, order++, channel, c.shows, c.on_one,
                                       c.on_zero, c.takes_value});
        }
    }
    for (const CrateControl& c : kCrateControls) {
        controls.push_back(Control{c.name, c.type, "", c.title, order++, -1, c.shows, c.on_one, c.on_zero, false});
    }
    for (const LaterChannelControl& c : kLaterChannelControls) {
        for (int channel = 0; channel < 3; ++channel) {
            const std::string number = std::to_string(channel + 1);
            controls.push_back(Control{"ch" + number + "_" + c.suffix, c.type, "", "Channel " + number + " " + c.title,
                                       order++, channel, c.shows, std::nullopt, std::nullopt, false});
        }
    }
    // The line's procedure, on every crate's device: added last, so that every order before it stays.
    controls.push_back(Control{"procedure", "text", "", "procedure", order++, -1, Shows::Procedure, std::nullopt,
                               std::nullopt, false});
    return controls;
}

}  // namespace

std::string Control::Meta(const Access& access) const {
    std::string meta = "{\"type\":" + JsonString(type);
    if (*units != '\0') meta += ",\"units\":" + JsonString(units);
    if (takes_value) meta += ",\"min\":0,\"max\":999.9,\"precision\":0.1";
    meta += ",\"readonly\":" + std::string(Readonly(access) ? "true" : "false");
    meta += ",\"order\":" + std::to_string(order);
    meta += ",\"title\":{\"en\":" + JsonString(title) + "}}";
    return meta;
}

std::span<const Control> Controls() {
    static const std::vector<Control> controls = MakeControls();
    return controls;
}

const Control* FindControl(const std::string& name) {
    for (const Control& control : Controls()) {
        if (control.name == name) return &control;
    }
    return nullptr;
}

std::string AlarmText(const Alarm& alarm) {
    std::string text(KindPhrase(alarm.key.kind).en);
    if (alarm.key.fault) text += std::string(": ") + FaultName(*alarm.key.fault);
    if (alarm.key.channel >= 0) text += ", channel " + std::to_string(alarm.key.channel + 1);
    if (alarm.shelved) text += " (shelved)";
    return text;
}

bool Outranks(const Alarm& a, const Alarm& b) {
    if (a.shelved != b.shelved) return !a.shelved;
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.raised_at > b.raised_at;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string DeviceName(const std::string& prefix, int address) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", address & 0xFF);
    return prefix + "-" + digits;
}

std::string DeviceForAddress(int address) { return DeviceName(kDevicePrefix, address); }

std::optional<int> CrateOfDevice(const std::string& prefix, const std::string& device) {
    if (device.size() != prefix.size() + 3 || !device.starts_with(prefix) || device[prefix.size()] != '-')
        return std::nullopt;
    int address = 0;
    for (const char c : device.substr(prefix.size() + 1)) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c >= 'A' && c <= 'F')) return std::nullopt;
        address = address * 16 + (digit ? c - '0' : c - 'A' + 10);
    }
    return address;
}

std::string DeviceTopic(const std::string& device) { return "/devices/" + device; }

std::string ControlTopic(const std::string& device, const std::string& control) {
    return DeviceTopic(device) + "/controls/" + control;
}

std::string DeviceTitle(const std::string& prefix, int address, const std::string& name) {
    std::string title = "ZMK7 ";
    if (prefix != kDevicePrefix) title += prefix + " ";
    title += "crate " + DeviceName(prefix, address).substr(prefix.size() + 1);
    if (!name.empty()) title += " (" + name + ")";
    return title;
}

std::string DeviceMeta(const std::string& title) {
    return "{\"driver\":" + JsonString(kDriver) + ",\"title\":{\"en\":" + JsonString(title) + "}}";
}

std::optional<std::string> CommandControl(const std::string& device, const std::string& topic) {
    const std::string start = ControlTopic(device, "");
    const std::string end = "/on";
    if (topic.size() <= start.size() + end.size() || !topic.starts_with(start) || !topic.ends_with(end))
        return std::nullopt;
    std::string control = topic.substr(start.size(), topic.size() - start.size() - end.size());
    if (control.find('/') != std::string::npos) return std::nullopt;
    return control;
}

}  // namespace zmk7::mqtt
