// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ticks of the trend's time axis: on round local times (every 10 s, minute, 5 minutes, hour ...), as
// many as the axis has room for, with the date where an axis longer than half a day needs it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record/trend_model.hpp"

namespace zmk7 {

struct TimeTick {
    WallMs time;
    std::string time_text;  // "08:20", or "08:20:10" when the step is below a minute
    std::string date_text;  // "2026-12-22" on the first tick and on the first of each date, on a long axis
};

// Local time less UTC at a moment, in milliseconds.
using UtcOffset = std::function<std::int64_t(WallMs)>;
// The system's time zone.
std::int64_t LocalUtcOffset(WallMs time);

// The step of the ticks: the shortest round one that puts no more than `most_steps` steps in the range
// from `from` to `to` (at least one step of 1 s, at most one of a day).
std::chrono::milliseconds TickStep(WallMs from, WallMs to, int most_steps);

// The ticks from `from` to `to`, both included, each on a whole multiple of the step in local time. A local
// time that does not exist (the hour skipped in spring) is not ticked; one that comes twice (in autumn) is
// ticked once.
std::vector<TimeTick> TimeTicks(WallMs from, WallMs to, int most_steps, const UtcOffset& offset = LocalUtcOffset);

}  // namespace zmk7
