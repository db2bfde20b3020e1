// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot/live_readings.hpp"

#include <charconv>
#include <ctime>
#include <map>
#include <vector>

#include "snapshot/json_file.hpp"

namespace zmk7::snapshot {

namespace {

using Row = std::vector<std::string>;

// RFC 4180: fields quoted where they hold a comma, a quote or a line end, quotes doubled.
std::vector<Row> CsvRows(const std::string& text) {
    std::vector<Row> rows;
    Row row;
    std::string field;
    // While set, commas and line ends belong to the field, so a quoted field can span lines.
    bool quoted = false;
    // Tells a row that has begun from a blank line. It also makes CRLF work: the CR ends the row
    // and resets this, so the LF that follows adds no empty row.
    bool any = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            // Must be tested before the lone quote, or the first half of a doubled quote would end
            // the field.
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (any || !field.empty()) {
                row.push_back(std::move(field));
                rows.push_back(std::move(row));
            }
            // row and field were moved from; clearing puts them back in a known empty state for
            // the next row.
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // A last row still being written may lack fields: the caller skips a short row.
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The whole text must be a number: "12.5" gives 12.5, but "12.5V" and an empty field give nothing.
// from_chars ignores the locale, so the decimal point is a dot everywhere.
std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Same rule as Number, for integers. A value too large for int gives nothing, and base 16 expects
// the digits without a "0x" prefix.
std::optional<int> Whole(const std::string& text, int base = 10) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The day is the local one, not UTC. The name takes 23 characters for a four-digit year, so it
// fits the buffer with its terminator.
std::string TodaysFile(const std::string& directory, WallClock::time_point now) {
    const std::time_t seconds = WallClock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[32];
    std::strftime(name, sizeof name, "readings-%Y-%m-%d.csv", &local);
    return directory + "/" + name;
}

// An empty row marks an entry just made by the map, whose time means nothing yet.
struct Newest {
    WallClock::time_point at;
    Row row;
};

}  // namespace

LiveReadings LiveFromReadings(const std::string& directory, WallClock::time_point now) {
    LiveReadings result;
    const std::string none = "no running panel's record in " + directory + ": ";
    std::string text;
    if (!ReadWholeFile(TodaysFile(directory, now), text).empty()) {
        result.error = none + "no readings";
        return result;
    }
    const std::vector<Row> rows = CsvRows(text);
    std::map<std::string, std::size_t> columns;
    std::size_t header_size = 0;
    std::map<std::pair<int, int>, Newest> newest;
    for (const Row& row : rows) {
        // A header may come again further down; the columns are then learnt anew and apply to the
        // rows after it.
        if (!row.empty() && row[0] == "time") {
            // Each day's file begins with its header; the panel's earlier versions named the crate "address".
            columns.clear();
            header_size = row.size();
            for (std::size_t index = 0; index < row.size(); ++index) columns[row[index]] = index;
            if (columns.count("address") != 0 && columns.count("crate") == 0) columns["crate"] = columns["address"];
            continue;
        }
        // Rows before the first header are dropped as well, since the column map is still empty.
        if (columns.count("crate") == 0 || columns.count("status_text") == 0 || row.size() < header_size) continue;
        const std::optional<WallClock::time_point> at = ParseIsoTime(row[0]);
        const std::optional<int> crate = Whole(row[columns["crate"]]);
        const std::optional<int> channel = Whole(row[columns["channel"]]);
        // The log numbers channels from 1, while the key below holds the index from 0, so channel
        // 3 is stored under 2.
        if (!at || !crate || !channel || *channel < 1 || *channel > kChannels) continue;
        Newest& kept = newest[{*crate, *channel - 1}];
        // On equal times the row further down the file wins.
        if (kept.row.empty() || *at >= kept.at) kept = {*at, row};
    }
    for (const auto& [key, kept] : newest)
        if (!result.newest || kept.at > *result.newest) result.newest = kept.at;
    if (!result.newest) {
        result.error = none + "no readings";
        return result;
    }
    // Age is judged once, by the newest row of the whole file, not per channel. A row exactly
    // kRunningPanelAge old still counts. On this return newest is filled in while live stays
    // empty.
    if (now - *result.newest > kRunningPanelAge) {
        result.error = none + "its last reading is from " + IsoLocalTime(*result.newest);
        return result;
    }
    Live live;
    // Looks up with find, so a column the log lacks yields an empty string, which Number and Whole
    // turn into "nothing", and the map gains no entry.
    const auto field = [&columns](const Row& row, const char* name) -> std::string {
        const auto found = columns.find(name);
        return found != columns.end() && found->second < row.size() ? row[found->second] : std::string();
    };
    for (const auto& [key, kept] : newest) {
        LiveCrate& crate = live.crates[key.first];
        LiveChannel& channel = crate.channels[key.second];
        const Row& row = kept.row;
        // Any whole number but 1 reads as lamp off; an empty field leaves the lamp as it was.
        if (const std::optional<int> lamp = Whole(field(row, "remote")); lamp) crate.remote_lamp = *lamp == 1;
        const std::string status = field(row, "status");
        // from_chars does not take the "0x" itself, so it is cut off first: "0x1F" is parsed as
        // "1F" and gives 31. Without the prefix the status stays unknown.
        const std::optional<int> byte = status.rfind("0x", 0) == 0 ? Whole(status.substr(2), 16) : std::nullopt;
        ChannelReading reading;
        reading.voltage = Number(field(row, "vout_V"));
        reading.sense = Number(field(row, "vsense_V"));
        reading.current = Number(field(row, "iout_A"));
        reading.power = Number(field(row, "pout_W"));
        if (byte) reading.status = ChannelStatusOf(*byte);
        // Both are needed: a row that carries any reading is not offline, whatever its status text
        // says.
        channel.offline = reading.Empty() && field(row, "status_text") == "OFFLINE";
        if (!reading.Empty()) channel.reading = reading;
    }
    // Set only here, so a filled live means that each check above passed.
    result.live = std::move(live);
    return result;
}

}  // namespace zmk7::snapshot
