// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot/snapshot.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "crate/values.hpp"
#include "snapshot/json_file.hpp"

namespace zmk7::snapshot {

using nlohmann::json;

bool StoredChannel::operator==(const StoredChannel& other) const {
    return number == other.number && vset == other.vset && limits == other.limits && on == other.on &&
           automatic == other.automatic && policy.ramp_up == other.policy.ramp_up &&
           policy.ramp_down == other.policy.ramp_down && policy.max_voltage == other.policy.max_voltage &&
           reading == other.reading;
}

void AddState(LiveCrate& crate, const CrateState& state) {
    if (state.status) crate.remote_lamp = state.status->remote;
    for (int channel = 0; channel < kChannels; ++channel) {
        crate.channels[channel].offline = state.channels[channel].offline;
        crate.channels[channel].reading = state.channels[channel].reading;
    }
}

Snapshot TakeSnapshot(const Live& live, const std::vector<int>& crates, WallClock::time_point when, std::string user,
                      std::string host) {
    Snapshot snapshot;
    snapshot.time = IsoLocalTime(when);
    snapshot.user = std::move(user);
    snapshot.host = std::move(host);
    for (int address : crates) {
        StoredCrate stored;
        stored.address = address;
        const auto found = live.crates.find(address);
        const LiveCrate none;
        const LiveCrate& crate = found != live.crates.end() ? found->second : none;
        stored.tolerance = crate.tolerance;
        stored.remote = crate.remote_commanded;
        for (int index = 0; index < kChannels; ++index) {
            const LiveChannel& channel = crate.channels[index];
            StoredChannel kept;
            kept.number = index + 1;
            kept.vset = channel.vset;
            kept.limits = channel.limits;
            kept.policy = channel.policy;
            kept.policy.trip = {};
            if (channel.reading && !channel.offline) {
                const ChannelReading& reading = *channel.reading;
                StoredReading values{reading.voltage, reading.sense, reading.current, reading.power, {}, {}};
                if (reading.status) {
                    kept.on = reading.status->on;
                    kept.automatic = reading.status->automatic;
                    values.status = reading.status->byte;
                    values.status_text = ChannelStatusWords(*reading.status);
                }
                kept.reading = values;
            }
            stored.channels.push_back(kept);
        }
        snapshot.crates.push_back(std::move(stored));
    }
    return snapshot;
}

std::string IsoLocalTime(WallClock::time_point when) {
    const std::time_t seconds = WallClock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char zone[24];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return std::string(text) + zone;
}

namespace {

// Days from 1970-01-01 of a date in the proleptic Gregorian calendar.
long long DaysFromCivil(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<WallClock::time_point> ParseIsoTime(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
        !Digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t at = 19;
    long long micros = 0;
    if (at < text.size() && text[at] == '.') {
        long long scale = 100000;
        ++at;
        const std::size_t first = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            if (scale > 0) micros += (text[at] - '0') * scale;
        if (at == first) return std::nullopt;
    }
    long long offset_seconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offset_hours = 0, offset_minutes = 0;
        if (!Digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !Digits(text, at + 4, 2, offset_minutes))
            return std::nullopt;
        offset_seconds = (offset_hours * 3600LL + offset_minutes * 60LL) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const long long epoch_seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL + hour * 3600LL +
        minute * 60LL + second - offset_seconds;
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::seconds(epoch_seconds) +
                                                                                 std::chrono::microseconds(micros)));
}

namespace {

json Volts(std::optional<int> tenths) { return tenths ? json(*tenths / 10.0) : json(nullptr); }
json Number(std::optional<double> value) { return value ? json(*value) : json(nullptr); }
json Flag(std::optional<bool> value) { return value ? json(*value) : json(nullptr); }
json VoltsWindowJson(const std::optional<Window>& window) {
    if (!window) return nullptr;
    return json{{"low", window->low / 10.0}, {"high", window->high / 10.0}};
}

json ChannelJson(const StoredChannel& channel) {
    json reading = nullptr;
    if (channel.reading) {
        const StoredReading& values = *channel.reading;
        reading = json{{"vout", Number(values.vout)},
                       {"vsense", Number(values.vsense)},
                       {"current", Number(values.current)},
                       {"power", Number(values.power)},
                       {"status", values.status ? json(*values.status) : json(nullptr)},
                       {"status_text", values.status ? json(values.status_text) : json(nullptr)}};
    }
    return json{{"channel", channel.number},
                {"vset", Volts(channel.vset)},
                {"sense_limits", VoltsWindowJson(channel.limits)},
                {"on", Flag(channel.on)},
                {"automatic", Flag(channel.automatic)},
                {"policy",
                 {{"ramp_up", Number(channel.policy.ramp_up)},
                  {"ramp_down", Number(channel.policy.ramp_down)},
                  {"max_voltage", Volts(channel.policy.max_voltage)}}},
                {"reading", reading}};
}

}  // namespace

std::string SnapshotToJson(const Snapshot& snapshot) {
    json crates = json::array();
    for (const StoredCrate& crate : snapshot.crates) {
        json channels = json::array();
        for (const StoredChannel& channel : crate.channels) channels.push_back(ChannelJson(channel));
        crates.push_back(json{{"address", crate.address},
                              {"tolerance", VoltsWindowJson(crate.tolerance)},
                              {"remote", Flag(crate.remote)},
                              {"channels", channels}});
    }
    const json whole{{"format", kSnapshotFormat}, {"version", snapshot.version}, {"time", snapshot.time},
                     {"user", snapshot.user},     {"host", snapshot.host},       {"crates", crates}};
    return whole.dump(2) + "\n";
}

namespace {

// A value that is not what its place takes: the reader stops at the first.
struct Refused {
    std::string text;
};

[[noreturn]] void Refuse(const std::string& pointer, const std::string& what) { throw Refused{pointer + ": " + what}; }

std::string Found(const json& value) { return std::string(", found ") + value.type_name(); }

const json& Required(const json& object, const std::string& pointer, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) Refuse(pointer + "/" + key, "missing");
    return *found;
}

// An absent key is taken as null: unknown.
const json& MemberOrNull(const json& object, const char* key) {
    static const json null_value = nullptr;
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

const json& Object(const json& value, const std::string& pointer) {
    if (!value.is_object()) Refuse(pointer, "an object expected" + Found(value));
    return value;
}

const json& Array(const json& value, const std::string& pointer) {
    if (!value.is_array()) Refuse(pointer, "an array expected" + Found(value));
    return value;
}

int Integer(const json& value, const std::string& pointer, int low, int high) {
    if (!value.is_number_integer()) Refuse(pointer, "a whole number expected" + Found(value));
    const auto number = value.get<long long>();
    if (number < low || number > high)
        Refuse(pointer,
               std::to_string(low) + " to " + std::to_string(high) + " expected, found " + std::to_string(number));
    return static_cast<int>(number);
}

std::string Text(const json& value, const std::string& pointer) {
    if (!value.is_string()) Refuse(pointer, "a string expected" + Found(value));
    return value.get<std::string>();
}

std::optional<double> NumberOrNull(const json& value, const std::string& pointer) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number()) Refuse(pointer, "a number or null expected" + Found(value));
    return value.get<double>();
}

std::optional<bool> BoolOrNull(const json& value, const std::string& pointer) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) Refuse(pointer, "true, false or null expected" + Found(value));
    return value.get<bool>();
}

// Volts as a SET's field holds them: 0 to 999.9 V, kept in tenths.
std::optional<int> TenthsOrNull(const json& value, const std::string& pointer) {
    const std::optional<double> volts = NumberOrNull(value, pointer);
    if (!volts) return std::nullopt;
    if (!(*volts >= 0.0 && *volts <= 999.9)) Refuse(pointer, "0 to 999.9 V expected, found " + PlainDecimal(*volts));
    return static_cast<int>(std::lround(*volts * 10.0));
}

std::optional<double> RateOrNull(const json& value, const std::string& pointer) {
    const std::optional<double> rate = NumberOrNull(value, pointer);
    if (rate && !(*rate > 0.0)) Refuse(pointer, "a rate above 0 V/s or null expected, found " + PlainDecimal(*rate));
    return rate;
}

std::optional<Window> WindowOrNull(const json& value, const std::string& pointer) {
    if (value.is_null()) return std::nullopt;
    Object(value, pointer);
    const std::optional<int> low = TenthsOrNull(Required(value, pointer, "low"), pointer + "/low");
    const std::optional<int> high = TenthsOrNull(Required(value, pointer, "high"), pointer + "/high");
    if (!low || !high) Refuse(pointer, "low and high both numbers, or the whole window null");
    return Window{*low, *high};
}

StoredChannel ReadChannel(const json& value, const std::string& pointer) {
    Object(value, pointer);
    StoredChannel channel;
    channel.number = Integer(Required(value, pointer, "channel"), pointer + "/channel", 1, kChannels);
    channel.vset = TenthsOrNull(MemberOrNull(value, "vset"), pointer + "/vset");
    channel.limits = WindowOrNull(MemberOrNull(value, "sense_limits"), pointer + "/sense_limits");
    channel.on = BoolOrNull(MemberOrNull(value, "on"), pointer + "/on");
    channel.automatic = BoolOrNull(MemberOrNull(value, "automatic"), pointer + "/automatic");
    if (const json& policy = MemberOrNull(value, "policy"); !policy.is_null()) {
        const std::string at = pointer + "/policy";
        Object(policy, at);
        channel.policy.ramp_up = RateOrNull(MemberOrNull(policy, "ramp_up"), at + "/ramp_up");
        channel.policy.ramp_down = RateOrNull(MemberOrNull(policy, "ramp_down"), at + "/ramp_down");
        channel.policy.max_voltage = TenthsOrNull(MemberOrNull(policy, "max_voltage"), at + "/max_voltage");
    }
    if (const json& reading = MemberOrNull(value, "reading"); !reading.is_null()) {
        const std::string at = pointer + "/reading";
        Object(reading, at);
        StoredReading values;
        values.vout = NumberOrNull(MemberOrNull(reading, "vout"), at + "/vout");
        values.vsense = NumberOrNull(MemberOrNull(reading, "vsense"), at + "/vsense");
        values.current = NumberOrNull(MemberOrNull(reading, "current"), at + "/current");
        values.power = NumberOrNull(MemberOrNull(reading, "power"), at + "/power");
        if (const json& status = MemberOrNull(reading, "status"); !status.is_null())
            values.status = Integer(status, at + "/status", 0, 255);
        if (const json& text = MemberOrNull(reading, "status_text"); !text.is_null())
            values.status_text = Text(text, at + "/status_text");
        channel.reading = values;
    }
    return channel;
}

StoredCrate ReadCrate(const json& value, const std::string& pointer) {
    Object(value, pointer);
    StoredCrate crate;
    crate.address = Integer(Required(value, pointer, "address"), pointer + "/address", 0, kMaxCrateAddress);
    crate.tolerance = WindowOrNull(MemberOrNull(value, "tolerance"), pointer + "/tolerance");
    crate.remote = BoolOrNull(MemberOrNull(value, "remote"), pointer + "/remote");
    const json& channels = Array(Required(value, pointer, "channels"), pointer + "/channels");
    for (std::size_t index = 0; index < channels.size(); ++index) {
        const std::string at = pointer + "/channels/" + std::to_string(index);
        StoredChannel channel = ReadChannel(channels[index], at);
        for (const StoredChannel& earlier : crate.channels)
            if (earlier.number == channel.number)
                Refuse(at + "/channel", "channel " + std::to_string(channel.number) + " given twice");
        crate.channels.push_back(channel);
    }
    return crate;
}

// The first version's layout. A later version reads its own and falls back here for what it kept.
Snapshot ReadVersion1(const json& whole) {
    Snapshot snapshot;
    snapshot.version = 1;
    snapshot.time = Text(Required(whole, "", "time"), "/time");
    if (const json& user = MemberOrNull(whole, "user"); !user.is_null()) snapshot.user = Text(user, "/user");
    if (const json& host = MemberOrNull(whole, "host"); !host.is_null()) snapshot.host = Text(host, "/host");
    const json& crates = Array(Required(whole, "", "crates"), "/crates");
    for (std::size_t index = 0; index < crates.size(); ++index) {
        const std::string at = "/crates/" + std::to_string(index);
        StoredCrate crate = ReadCrate(crates[index], at);
        for (const StoredCrate& earlier : snapshot.crates)
            if (earlier.address == crate.address)
                Refuse(at + "/address", "crate " + std::to_string(crate.address) + " given twice");
        snapshot.crates.push_back(std::move(crate));
    }
    return snapshot;
}

}  // namespace

SnapshotRead ReadSnapshot(std::string_view text) {
    json whole;
    try {
        whole = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& error) {
        std::string what = error.what();
        // nlohmann's own prefix, "[json.exception.parse_error.101] ", says nothing to the operator.
        if (const auto end = what.find("] "); what.rfind("[json.", 0) == 0 && end != std::string::npos)
            what.erase(0, end + 2);
        return {std::nullopt, "not a JSON file: malformed at byte " + std::to_string(error.byte) + " (" + what + ")"};
    }
    try {
        if (!whole.is_object()) Refuse("", "a JSON object expected" + Found(whole));
        const json& format = Required(whole, "", "format");
        if (!format.is_string() || format.get<std::string>() != kSnapshotFormat)
            return {std::nullopt, "not a panel snapshot: /format is " + format.dump() + ", not \"" +
                                      std::string(kSnapshotFormat) + "\""};
        const int version = Integer(Required(whole, "", "version"), "/version", 1, 1 << 30);
        if (version > kSnapshotVersion)
            return {std::nullopt, "written by a newer panel (version " + std::to_string(version) +
                                      "); this one reads up to " + std::to_string(kSnapshotVersion)};
        switch (version) {
        case 1: return {ReadVersion1(whole), {}};
        }
        return {std::nullopt, "version " + std::to_string(version) + " is no version a panel wrote"};
    } catch (const Refused& refused) {
        return {std::nullopt, refused.text};
    }
}

std::string SaveSnapshot(const Snapshot& snapshot, const std::string& path) {
    return WriteFileAtomically(path, SnapshotToJson(snapshot));
}

SnapshotRead LoadSnapshot(const std::string& path) {
    std::string text;
    if (std::string error = ReadWholeFile(path, text); !error.empty()) return {std::nullopt, error};
    SnapshotRead read = ReadSnapshot(text);
    if (!read.error.empty()) read.error = path + ": " + read.error;
    return read;
}

}  // namespace zmk7::snapshot
