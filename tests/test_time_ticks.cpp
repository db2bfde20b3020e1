// SPDX-License-Identifier: GPL-3.0-or-later
// The trend's time axis: ticks on round local times for each span, dates on the day's axis, and the
// hours a change of summer time skips or repeats.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "record/time_ticks.hpp"
#include "record/trend_model.hpp"

namespace zmk7 {
namespace {

constexpr std::int64_t kHour = 3600 * 1000;

WallMs At(const char* text) { return ParseTimestamp(text).value(); }

// Central European time: summer time from 2026-03-29 01:00 UTC to 2026-10-25 01:00 UTC.
std::int64_t Prague(WallMs time) {
    return time >= At("2026-03-29T01:00:00.000+00:00") && time < At("2026-10-25T01:00:00.000+00:00") ? 2 * kHour
                                                                                                     : kHour;
}
std::int64_t Utc(WallMs) { return 0; }
std::int64_t India(WallMs) { return 5 * kHour + 30 * 60 * 1000; }

struct TickCase {
    const char* name;
    const char* from;
    const char* to;
    int most_steps;
    std::int64_t (*offset)(WallMs);
    std::chrono::milliseconds step;
    std::vector<std::string> labels;  // "time" or "time date"
    const char* first_tick;           // the moment of the first, in UTC
};
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }
class Ticks : public ::testing::TestWithParam<TickCase> {};

TEST_P(Ticks, FallOnRoundLocalTimes) {
    const TickCase& c = GetParam();
    EXPECT_EQ(TickStep(At(c.from), At(c.to), c.most_steps), c.step);
    const std::vector<TimeTick> ticks = TimeTicks(At(c.from), At(c.to), c.most_steps, c.offset);
    std::vector<std::string> labels;
    for (const TimeTick& tick : ticks)
        labels.push_back(tick.time_text + (tick.date_text.empty() ? "" : " " + tick.date_text));
    EXPECT_EQ(labels, c.labels);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().time, At(c.first_tick));
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i - 1].time, ticks[i].time);
}

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(Spans, Ticks,
                         ::testing::Values(TickCase{"TenMinutesEachMinute",
                                                    "2026-12-22T08:19:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    10,
                                                    Utc,
                                                    1min,
                                                    {"08:20", "08:21", "08:22", "08:23", "08:24", "08:25", "08:26",
                                                     "08:27", "08:28", "08:29"},
                                                    "2026-12-22T08:20:00.000+00:00"},
                                           TickCase{"TenMinutesInFewerSteps",
                                                    "2026-12-22T08:19:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    5,
                                                    Utc,
                                                    2min,
                                                    {"08:20", "08:22", "08:24", "08:26", "08:28"},
                                                    "2026-12-22T08:20:00.000+00:00"},
                                           TickCase{
                                               "AMinuteEachTenSeconds",
                                               "2026-12-22T08:28:19.500+00:00",
                                               "2026-12-22T08:29:19.500+00:00",
                                               6,
                                               Utc,
                                               10s,
                                               {"08:28:20", "08:28:30", "08:28:40", "08:28:50", "08:29:00", "08:29:10"},
                                               "2026-12-22T08:28:20.000+00:00"},
                                           TickCase{"AnHourEachTenMinutes",
                                                    "2026-12-22T07:29:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    10,
                                                    Utc,
                                                    10min,
                                                    {"07:30", "07:40", "07:50", "08:00", "08:10", "08:20"},
                                                    "2026-12-22T07:30:00.000+00:00"},
                                           TickCase{"AnHourEachFiveMinutes",
                                                    "2026-12-22T07:29:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    12,
                                                    Utc,
                                                    5min,
                                                    {"07:30", "07:35", "07:40", "07:45", "07:50", "07:55", "08:00",
                                                     "08:05", "08:10", "08:15", "08:20", "08:25"},
                                                    "2026-12-22T07:30:00.000+00:00"},
                                           TickCase{"ADayWithItsDates",
                                                    "2026-12-21T08:29:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    8,
                                                    Utc,
                                                    3h,
                                                    {"09:00 2026-12-21", "12:00", "15:00", "18:00", "21:00",
                                                     "00:00 2026-12-22", "03:00", "06:00"},
                                                    "2026-12-21T09:00:00.000+00:00"},
                                           TickCase{"ADayInPragueByLocalMidnight",
                                                    "2026-12-21T08:29:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    4,
                                                    Prague,
                                                    6h,
                                                    {"12:00 2026-12-21", "18:00", "00:00 2026-12-22", "06:00"},
                                                    "2026-12-21T11:00:00.000+00:00"},
                                           TickCase{"AnHourInIndiaOnItsOwnHalfHour",
                                                    "2026-12-22T07:29:19.500+00:00",
                                                    "2026-12-22T08:29:19.500+00:00",
                                                    10,
                                                    India,
                                                    10min,
                                                    {"13:00", "13:10", "13:20", "13:30", "13:40", "13:50"},
                                                    "2026-12-22T07:30:00.000+00:00"},
                                           TickCase{"TheHourSpringSkips",
                                                    "2026-03-28T23:30:00.000+00:00",
                                                    "2026-03-29T03:30:00.000+00:00",
                                                    4,
                                                    Prague,
                                                    1h,
                                                    {"01:00", "03:00", "04:00", "05:00"},
                                                    "2026-03-29T00:00:00.000+00:00"},
                                           TickCase{"TheHourAutumnRepeats",
                                                    "2026-10-24T22:30:00.000+00:00",
                                                    "2026-10-25T02:30:00.000+00:00",
                                                    4,
                                                    Prague,
                                                    1h,
                                                    {"01:00", "02:00", "03:00"},
                                                    "2026-10-24T23:00:00.000+00:00"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The step never goes below a second nor above a day, whatever room the axis has.
TEST(TickStep, StaysBetweenASecondAndADay) {
    const WallMs noon = At("2026-12-22T12:00:00.000+00:00");
    EXPECT_EQ(TickStep(noon, noon + 3000, 1000), 1s);
    EXPECT_EQ(TickStep(noon, noon + 30 * 24 * kHour, 3), 24h);
    EXPECT_EQ(TickStep(noon, noon + 10 * 60 * 1000, 0), 10min) << "no room: the whole span one step";
    EXPECT_TRUE(TimeTicks(noon, noon - 1, 10, Utc).empty());
}

}  // namespace
}  // namespace zmk7
