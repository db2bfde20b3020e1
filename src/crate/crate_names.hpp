// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names an operator gives the crates and their channels ("cathode", "drift 2"), shown beside the
// addresses: in the overview, the trend's title, the journal's lines, the broker's meta and the metrics'
// labels. Read on every thread that tells what happened; written by the window's thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zmk7 {

// The longest name, in characters.
inline constexpr std::size_t kLongestName = 16;

// Why `name` cannot be a name: longer than kLongestName characters, not UTF-8, or holding a control
// character; nothing when it can. The empty name clears one.
std::optional<std::string> NameRefusal(std::string_view name);

class CrateNames {
public:
    // The name given, empty when none is. `channel` is the index 0..2.
    std::string Crate(int address) const;
    std::string Channel(int address, int channel) const;
    // A name that NameRefusal refuses is not taken; the empty name clears it.
    bool SetCrate(int address, std::string_view name);
    bool SetChannel(int address, int channel, std::string_view name);

    // "crate 5", or "crate 5 (cathode)" with a name.
    std::string Label(int address) const;

    // Every name given, in address order: the crates' and the channels'.
    std::map<int, std::string> Crates() const;
    std::map<std::pair<int, int>, std::string> Channels() const;

private:
    mutable std::mutex mutex_;
    std::map<int, std::string> crates_;
    std::map<std::pair<int, int>, std::string> channels_;
};

}  // namespace zmk7
