// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/time_ticks.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "record/day_arithmetic.hpp"

namespace zmk7 {

namespace {

using namespace std::chrono_literals;

// In ascending order, since TickStep takes the first that fits. Each divides 24 hours evenly, so
// ticks at multiples of a step fall on the same times every local day.
constexpr std::array<std::chrono::milliseconds, 18> kSteps{
    1s, 2s, 5s, 10s, 15s, 30s, 1min, 2min, 5min, 10min, 15min, 30min, 1h, 2h, 3h, 6h, 12h, 24h,
};

std::string TimeText(std::int64_t local, bool seconds) {
    // Floored, not truncated, so a local time before 1970 still gives a time of day from 0 up: -1
    // ms becomes 23:59:59.
    const std::int64_t of_day = local - FloorDiv(local, kDayMs) * kDayMs;
    const int total = int(of_day / 1000);
    char text[16];
    if (seconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", total / 3600, total / 60 % 60);
    return text;
}

std::string DateText(std::int64_t local) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(FloorDiv(local, kDayMs)))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
    return text;
}

}  // namespace

// In milliseconds, positive east of UTC, for the moment given, so summer time counts. A time that
// cannot be converted gets 0.
std::int64_t LocalUtcOffset(WallMs time) {
    const std::time_t seconds = std::time_t(FloorDiv(time, 1000));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return 0;
    return std::int64_t(local.tm_gmtoff) * 1000;
}

// The finest step that spans the range in at most `most_steps`: 50 minutes in 6 steps gives 10
// minutes, as 6 times 5 covers only 30. A range too long even for the 24 hour step still gets that
// step, and so more steps than asked.
std::chrono::milliseconds TickStep(WallMs from, WallMs to, int most_steps) {
    const std::int64_t range = std::max<std::int64_t>(to - from, 0);
    const std::int64_t most = std::max(most_steps, 1);
    for (const std::chrono::milliseconds step : kSteps)
        if (range <= step.count() * most) return step;
    return kSteps.back();
}

std::vector<TimeTick> TimeTicks(WallMs from, WallMs to, int most_steps, const UtcOffset& offset) {
    std::vector<TimeTick> ticks;
    if (to < from) return ticks;
    const std::int64_t step = TickStep(from, to, most_steps).count();
    // Within a day the offset takes one value, or two across a change of summer time.
    std::array<std::int64_t, 2> offsets{offset(from), offset(to)};
    // Rounded up to the first multiple at or after `from`. The smaller offset here and the larger
    // one for `last` make the range wide enough for both; moments outside the axis are dropped
    // below.
    const std::int64_t first = FloorDiv(from + std::min(offsets[0], offsets[1]) + step - 1, step);
    const std::int64_t last = FloorDiv(to + std::max(offsets[0], offsets[1]), step);
    std::vector<std::pair<WallMs, std::int64_t>> moments;  // the tick, and its local time
    for (std::int64_t n = first; n <= last; ++n) {
        const std::int64_t local = n * step;
        // A local time that spring skips matches neither guess and gets no tick; one that autumn
        // repeats matches both. With equal offsets the same moment is added twice, and the check
        // on `ticked` drops the second.
        for (const std::int64_t guess : offsets) {
            const WallMs time = local - guess;
            // The local time is this moment's only when the moment has the offset guessed.
            if (time >= from && time <= to && offset(time) == guess) moments.emplace_back(time, local);
        }
    }
    // By moment, so that the ticks come out in order and the earlier of two equal local times is
    // the one kept.
    std::sort(moments.begin(), moments.end());
    const bool long_axis = to - from > kDayMs / 2;
    std::vector<std::int64_t> ticked;  // the local times ticked
    std::string last_date;
    for (const auto& [time, local] : moments) {
        // The hour that autumn repeats: its times are ticked at their first coming.
        if (std::find(ticked.begin(), ticked.end(), local) != ticked.end()) continue;
        ticked.push_back(local);
        TimeTick tick{time, TimeText(local, step < 60'000), {}};
        const std::string date = DateText(local);
        // Over half a day, the first tick and the first of each new date carry the date.
        if (long_axis && date != last_date) tick.date_text = date;
        last_date = date;
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

}  // namespace zmk7
