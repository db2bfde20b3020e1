// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live crates as a running panel's readings log shows them: the newest row of each crate and channel
// in today's readings-YYYY-MM-DD.csv of the record directory.

#include <chrono>
#include <optional>
#include <string>

#include "interfaces/event_loop.hpp"
#include "snapshot/snapshot.hpp"

namespace zmk7::snapshot {

// A panel whose newest row is older than this is not running: its rows say nothing of the crates now.
inline constexpr std::chrono::seconds kRunningPanelAge{10};

struct LiveReadings {
    std::optional<Live> live;  // only when a running panel wrote the newest row
    std::optional<WallClock::time_point> newest;
    std::string error;  // "no running panel's record in DIR: ..."
};

// The readings, status and REMOTE lamp of each crate and channel the newest rows name; the limits,
// tolerance and policy are not in the log.
LiveReadings LiveFromReadings(const std::string& directory, WallClock::time_point now);

}  // namespace zmk7::snapshot
