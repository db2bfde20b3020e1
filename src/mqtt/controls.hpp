// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Each crate as an MQTT device in the Wiren Board conventions: one table of its controls, their types,
// titles and the commands a client may send them, and the topics they live in.
//
//   /devices/zmk7-05/meta                     {"driver":"zmk7","title":{"en":"ZMK7 crate 05 (cathode)"}}
//   /devices/zmk7-05/meta/error               "r" while the panel is gone (the connection's will) or the
//                                             crate is silent
//   /devices/zmk7-05/controls/ch1_vout        "199.8"
//   /devices/zmk7-05/controls/ch1_vout/meta   {"type":"voltage","units":"V","readonly":true,...}
//   /devices/zmk7-05/controls/ch1_vout/meta/error  "r" while the crate's values are stale
//   /devices/zmk7-05/controls/ch1_on/on       a command to crate 5: "1" switches the channel on, "0" off

#include <optional>
#include <span>
#include <string>

#include "crate/access.hpp"
#include "crate/alarm.hpp"
#include "crate/command.hpp"

namespace zmk7::mqtt {

// What a control shows.
enum class Shows {
    Vout,       // volts
    Vsense,     // volts
    Iout,       // amperes
    Pout,       // watts
    Status,     // the channel's status words, or OFFLINE
    On,         // channel status bit 0
    Auto,       // channel status bit 1
    Vset,       // the last set voltage sent, from any source
    Ready,      // crate lamps from the status byte
    Shutdown,   //
    Interlock,  //
    Bypass,     //
    Remote,     //
    Nothing,    // a pushbutton
    Refused,    // how many remote commands were refused
    Alarms,     // how many of the crate's alarms wait to be acknowledged
    AlarmText,  // the highest listed alarm of the crate, or of a channel
    Latched,    // "1" while the channel is kept off after its trip, until the operator clears it
    Ramp,       // the channel's ramp under way, "ramping to 800.0 V, 1 min 10 s left"; empty when none
    Procedure,  // the procedure running or run last: "bring-up: step 3/6 ramp ...", "bring-up: succeeded"
};

struct Control {
    std::string name;   // "ch1_vout", "all_off"
    const char* type;   // Wiren Board control type
    const char* units;  // empty for none
    std::string title;
    int order;
    int channel;  // channel index, -1 for the crate's
    Shows shows;
    // The commands it sends: for "1" (and pushbuttons), for "0"; a value control sends `on_one` with the
    // payload as its voltage.
    std::optional<CommandKind> on_one;
    std::optional<CommandKind> on_zero;
    bool takes_value = false;

    // It takes no command at all.
    bool Readonly() const { return !on_one; }
    // It takes no command the gate lets through: what a dashboard draws as a display, not a control.
    bool Readonly(const Access& access) const { return !on_one || !access.Allows(CommandSource::Remote, *on_one); }
    // Whether it shows what the crate said, and so can be stale.
    // The alarms are the panel's: a silent crate's "no answer" is what they must show then. So are a
    // channel's latch and ramp, which stand whether the crate answers or not.
    bool FromCrate() const {
        return shows != Shows::Vset && shows != Shows::Nothing && shows != Shows::Refused && shows != Shows::Alarms &&
               shows != Shows::AlarmText && shows != Shows::Latched && shows != Shows::Ramp &&
               shows != Shows::Procedure;
    }
    // The control's meta JSON, readonly as the gate has it.
    std::string Meta(const Access& access) const;
};

std::span<const Control> Controls();
const Control* FindControl(const std::string& name);

// What every device's name starts with, unless --mqtt-device gives another.
inline constexpr const char* kDevicePrefix = "zmk7";

// "zmk7-00" for address 0, "zmk7-0F" for 15; "bench_a-0F" with the prefix "bench_a".
std::string DeviceName(const std::string& prefix, int address);
std::string DeviceForAddress(int address);  // with kDevicePrefix
// The crate a device name of `prefix` stands for: "zmk7-0F" is 15; nothing for any other name.
std::optional<int> CrateOfDevice(const std::string& prefix, const std::string& device);

std::string DeviceTopic(const std::string& device);                               // /devices/zmk7-00
std::string ControlTopic(const std::string& device, const std::string& control);  // .../controls/ch1_vout
// "ZMK7 crate 05", "ZMK7 crate 05 (cathode)" with the crate's name; another prefix is said after ZMK7:
// "ZMK7 bench_a crate 05".
std::string DeviceTitle(const std::string& prefix, int address, const std::string& name);
// The device's meta JSON, with its title.
std::string DeviceMeta(const std::string& title);
inline constexpr const char* kDriver = "zmk7";

// What the alarm controls show of an alarm: "Trip: Fuse, channel 1", "No answer"; " (shelved)" after a
// shelved one.
std::string AlarmText(const Alarm& alarm);
// Whether `a` is shown before `b`: one not shelved before a shelved one, then the higher priority, then
// the newer.
bool Outranks(const Alarm& a, const Alarm& b);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// The control a command topic names ("/devices/D/controls/C/on"); nothing for any other topic.
std::optional<std::string> CommandControl(const std::string& device, const std::string& topic);

}  // namespace zmk7::mqtt
