// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stored snapshot beside the live crates: one row per quantity of each crate and channel, the stored
// and the live value as text, and whether they differ.

#include <optional>
#include <string>
#include <vector>

#include "snapshot/snapshot.hpp"

namespace zmk7::snapshot {

struct CompareRow {
    int crate = 0;
    std::optional<int> channel;  // 1..3; none for a crate-wide quantity
    std::string quantity;        // "Vset / Vout", "on/off", "sense limits", ...
    std::string stored;
    std::string live;
    bool differs = false;
};

// A stored value that is unknown differs from nothing; a known one differs from an unknown live one.
// Voltages closer than `threshold` volts are not a difference.
std::vector<CompareRow> Compare(const Snapshot& stored, const Live& live, double threshold);

std::vector<CompareRow> OnlyDiffering(const std::vector<CompareRow>& rows);

// The rows as aligned columns under a header line, a "*" before each row that differs.
std::string CompareTable(const std::vector<CompareRow>& rows);

inline constexpr const char* kUnknownText = "unknown";

// A ramp rate as "2.5 V/s" and a highest set-point as "1500.0 V", either "none" when not set.
std::string RateText(std::optional<double> rate);
std::string LimitText(std::optional<int> tenths);

}  // namespace zmk7::snapshot
