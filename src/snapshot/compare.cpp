// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot/compare.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "crate/values.hpp"

namespace zmk7::snapshot {

namespace {

// Sets a stored snapshot against the live crates and renders the result as text. Compare walks the
// stored crates, adds the crate-wide rows and hands each channel to CompareChannel; both append
// through Rows to one vector, which OnlyDiffering filters and CompareTable lays out. Crates that
// are live but not stored give no rows. Voltages are held in tenths of a volt, while the threshold
// and Vout are in volts.
std::string VoltsText(std::optional<int> tenths) { return tenths ? TenthsText(*tenths) + " V" : kUnknownText; }
std::string WindowText(const std::optional<Window>& window) {
    return window ? TenthsText(window->low) + " .. " + TenthsText(window->high) + " V" : kUnknownText;
}
std::string Word(std::optional<bool> value, const char* yes, const char* no) {
    return value ? (*value ? yes : no) : kUnknownText;
}

// Strictly less: with a threshold of 0.5, 1500 and 1504 are near (0.4 V apart), while 1500 and
// 1505 are not (0.5 V).
bool Near(int a, int b, double threshold) { return std::abs(a - b) / 10.0 < threshold; }

// One edge out of tolerance is enough to make the windows differ.
bool WindowsDiffer(const std::optional<Window>& stored, const std::optional<Window>& live, double threshold) {
    if (!stored) return false;
    if (!live) return true;
    return !Near(stored->low, live->low, threshold) || !Near(stored->high, live->high, threshold);
}

template <class T>
bool FlagsDiffer(const std::optional<T>& stored, const std::optional<T>& live) {
    // Comparing the optionals themselves makes a known stored flag differ from an unset live one.
    return stored && stored != live;
}

// Fills in the crate and channel that a group of rows shares. It holds a reference to the caller's
// vector, so it must not outlive it.
class Rows {
public:
    Rows(std::vector<CompareRow>& rows, int crate, std::optional<int> channel)
        : rows_(rows), crate_(crate), channel_(channel) {}
    void Add(std::string quantity, std::string stored, std::string live, bool differs) {
        rows_.push_back({crate_, channel_, std::move(quantity), std::move(stored), std::move(live), differs});
    }

private:
    std::vector<CompareRow>& rows_;
    int crate_;
    std::optional<int> channel_;
};

void CompareChannel(std::vector<CompareRow>& rows, int crate, const StoredChannel& stored, const LiveChannel& live,
                    double threshold) {
    Rows add(rows, crate, stored.number);
    // An offline channel's old reading is dropped here, so its Vout and flags below count as
    // unknown.
    const std::optional<ChannelReading>& reading = live.offline ? std::nullopt : live.reading;
    const std::optional<double> vout = reading ? reading->voltage : std::nullopt;
    const std::optional<ChannelStatus> status = reading ? reading->status : std::nullopt;
    std::string vout_text = live.offline ? "offline" : vout ? PlainDecimal(*vout) + " V" : kUnknownText;
    // The stored set-point is held against the measured output. Stored 1500 is 150.0 V; a Vout of
    // 149.7 is 0.3 V off and passes a threshold of 0.5. The negated "less than" also makes a NaN
    // Vout count as a difference.
    add.Add("Vset / Vout", VoltsText(stored.vset), vout_text,
            stored.vset && (!vout || !(std::abs(*stored.vset / 10.0 - *vout) < threshold)));
    const std::optional<bool> on = status ? std::optional<bool>(status->on) : std::nullopt;
    const std::optional<bool> automatic = status ? std::optional<bool>(status->automatic) : std::nullopt;
    add.Add("on/off", Word(stored.on, "on", "off"), Word(on, "on", "off"), FlagsDiffer(stored.on, on));
    add.Add("man/aut", Word(stored.automatic, "aut", "man"), Word(automatic, "aut", "man"),
            FlagsDiffer(stored.automatic, automatic));
    add.Add("sense limits", WindowText(stored.limits), WindowText(live.limits),
            WindowsDiffer(stored.limits, live.limits, threshold));
    // For the policy rows an unset value means "none", not "unknown", so set against unset differs
    // in either direction. Rates are compared exactly, without the threshold.
    add.Add("ramp up", RateText(stored.policy.ramp_up), RateText(live.policy.ramp_up),
            stored.policy.ramp_up != live.policy.ramp_up);
    add.Add("ramp down", RateText(stored.policy.ramp_down), RateText(live.policy.ramp_down),
            stored.policy.ramp_down != live.policy.ramp_down);
    const std::optional<int>& stored_max = stored.policy.max_voltage;
    const std::optional<int>& live_max = live.policy.max_voltage;
    // The has_value test comes first: once it finds both alike, a set stored limit means the live
    // one is set too and can be dereferenced.
    add.Add("max voltage", LimitText(stored_max), LimitText(live_max),
            stored_max.has_value() != live_max.has_value() || (stored_max && !Near(*stored_max, *live_max, threshold)));
}

}  // namespace

std::string RateText(std::optional<double> rate) { return rate ? PlainDecimal(*rate) + " V/s" : "none"; }
std::string LimitText(std::optional<int> tenths) { return tenths ? TenthsText(*tenths) + " V" : "none"; }

std::vector<CompareRow> Compare(const Snapshot& stored, const Live& live, double threshold) {
    std::vector<CompareRow> rows;
    for (const StoredCrate& crate : stored.crates) {
        const auto found = live.crates.find(crate.address);
        // A stored crate with no live counterpart is compared with a default one, so it still gets
        // its rows.
        const LiveCrate none;
        const LiveCrate& now = found != live.crates.end() ? found->second : none;
        Rows add(rows, crate.address, std::nullopt);
        add.Add("tolerance", WindowText(crate.tolerance), WindowText(now.tolerance),
                WindowsDiffer(crate.tolerance, now.tolerance, threshold));
        // The lamp says what the crate is in; what was commanded only stands in before a STATE reply.
        const std::optional<bool> remote = now.remote_lamp ? now.remote_lamp : now.remote_commanded;
        add.Add("remote/local", Word(crate.remote, "remote", "local"), Word(remote, "remote", "local"),
                FlagsDiffer(crate.remote, remote));
        // Numbers outside 1..kChannels are skipped, since number - 1 indexes the live channel
        // array.
        for (const StoredChannel& channel : crate.channels)
            if (channel.number >= 1 && channel.number <= kChannels)
                CompareChannel(rows, crate.address, channel, now.channels[channel.number - 1], threshold);
    }
    return rows;
}

std::vector<CompareRow> OnlyDiffering(const std::vector<CompareRow>& rows) {
    std::vector<CompareRow> differing;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(differing),
                 [](const CompareRow& row) { return row.differs; });
    return differing;
}

std::string CompareTable(const std::vector<CompareRow>& rows) {
    // Cells are collected first, header included, because padding needs the widest cell of each
    // column.
    std::vector<std::array<std::string, 6>> lines;
    lines.push_back({"", "crate", "channel", "quantity", "stored", "live"});
    for (const CompareRow& row : rows)
        lines.push_back({row.differs ? "*" : "", std::to_string(row.crate),
                         row.channel ? std::to_string(*row.channel) : "-", row.quantity, row.stored, row.live});
    // Widths count bytes. When no row differs, the marker column has width 0 and each line starts
    // with just the two-space separator.
    std::array<std::size_t, 6> widths{};
    for (const auto& line : lines)
        for (std::size_t column = 0; column < line.size(); ++column)
            widths[column] = std::max(widths[column], line[column].size());
    std::string table;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t column = 0; column < line.size(); ++column) {
            if (column > 0) text += "  ";
            text += line[column];
            // The last column is not padded, so a long live value does not stretch the other
            // lines.
            if (column + 1 < line.size()) text.append(widths[column] - line[column].size(), ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        table += text + "\n";
    }
    return table;
}

}  // namespace zmk7::snapshot
