// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_losses.hpp"

#include <algorithm>

#include "record/day_arithmetic.hpp"
#include "record/journal.hpp"
#include "record/record_names.hpp"
#include "record/trend_model.hpp"

namespace zmk7 {

namespace {

constexpr std::int64_t kSecondMs = 1000;

// "10:14:03": the local time of day a journal stamp gives.
std::string TimeOfDay(WallClock::time_point when) { return LocalTimestamp(when).substr(11, 8); }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The milliseconds since midnight of "10:14:03", or nothing for anything but two digits, a colon, two, a
// colon, two.
std::optional<std::int64_t> TimeOfDayMs(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    for (const std::size_t at : {0, 1, 3, 4, 6, 7})
        if (!IsAsciiDigit(text[at])) return std::nullopt;
    const auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    return (two(0) * 3600 + two(3) * 60 + two(6)) * kSecondMs;
}

// Whether the text names lost readings: a count of them as a word of its own, "1 reading" or "412 readings".
bool NamesReadings(std::string_view what) {
    for (std::size_t at = 0; at < what.size(); ++at) {
        if (at > 0 && what[at - 1] != ' ') continue;
        std::size_t end = at;
        while (end < what.size() && IsAsciiDigit(what[end])) ++end;
        if (end == at || what.substr(end, 8) != " reading") continue;
        end += 8;
        if (end < what.size() && what[end] == 's') ++end;
        if (end == what.size() || what[end] == ' ') return true;
    }
    return false;
}

}  // namespace

LossTeller RecordLosses::Writer(std::string one, std::string many) {
    std::lock_guard lock(mutex_);
    const std::size_t writer = writers_.size();
    writers_.push_back(Lost{std::move(one), std::move(many)});
    return LossTeller{[this, writer](WallClock::time_point when) { Lose(writer, when); },
                      [this, writer](WallClock::time_point when) { WorksAgain(writer, when); }};
}

void RecordLosses::Lose(std::size_t writer, WallClock::time_point when) {
    std::lock_guard lock(mutex_);
    Lost& lost = writers_[writer];
    ++lost.lines;
    lost.failing = true;
    if (!first_ || when < *first_) first_ = when;
    if (!last_ || when > *last_) last_ = when;
}

void RecordLosses::WorksAgain(std::size_t writer, WallClock::time_point when) {
    std::unique_lock lock(mutex_);
    writers_[writer].failing = false;
    std::string text;
    for (auto lost = writers_.rbegin(); lost != writers_.rend(); ++lost) {
        // One writer that still fails: the line waits for it, so that it tells the whole span.
        if (lost->failing) return;
        if (lost->lines == 0) continue;
        if (!text.empty()) text += " and ";
        text += std::to_string(lost->lines) + " " + (lost->lines == 1 ? lost->one : lost->many);
    }
    if (text.empty() || !first_ || !last_) return;
    text += " lost from " + TimeOfDay(*first_) + " to " + TimeOfDay(*last_);
    for (Lost& lost : writers_) lost.lines = 0;
    first_.reset();
    last_.reset();
    lock.unlock();
    if (say_) say_(text, when);
}

std::optional<LostSpan> ParseLossLine(std::string_view journal_line) {
    // "<stamp of 29> record <what> lost from 10:14:03 to 10:15:45", the line whole.
    constexpr std::size_t kStamp = 29;
    constexpr std::string_view kRecord = " record ";
    constexpr std::string_view kFrom = " lost from ";
    constexpr std::string_view kTo = " to ";
    constexpr std::size_t kSpan = kFrom.size() + 8 + kTo.size() + 8;
    if (journal_line.size() < kStamp + kRecord.size() + kSpan) return std::nullopt;
    const std::string_view stamp_text = journal_line.substr(0, kStamp);
    const std::string_view what =
        journal_line.substr(kStamp + kRecord.size(), journal_line.size() - kStamp - kRecord.size() - kSpan);
    const std::string_view span = journal_line.substr(journal_line.size() - kSpan);
    const auto end_of_line = [](char c) { return c == '\n' || c == '\r'; };
    if (std::any_of(stamp_text.begin(), stamp_text.end(), IsSpace) ||
        journal_line.substr(kStamp, kRecord.size()) != kRecord || std::any_of(what.begin(), what.end(), end_of_line) ||
        span.substr(0, kFrom.size()) != kFrom || span.substr(kFrom.size() + 8, kTo.size()) != kTo)
        return std::nullopt;
    const std::optional<std::int64_t> from_ms = TimeOfDayMs(span.substr(kFrom.size(), 8));
    const std::optional<std::int64_t> to_ms = TimeOfDayMs(span.substr(kSpan - 8));
    if (!from_ms || !to_ms) return std::nullopt;
    const std::string stamp(stamp_text);
    const std::optional<std::int64_t> written = ParseTimestamp(stamp);
    if (!written) return std::nullopt;
    // The times are of the local day the line was written on, or, when later than the line, the one before.
    const std::int64_t stamp_of_day =
        (std::stoi(stamp.substr(11, 2)) * 3600 + std::stoi(stamp.substr(14, 2)) * 60 + std::stoi(stamp.substr(17, 2))) *
            kSecondMs +
        std::stoi(stamp.substr(20, 3));
    const std::int64_t midnight = *written - stamp_of_day;
    std::int64_t end = midnight + *to_ms;
    if (end > *written) end -= kDayMs;
    std::int64_t begin = midnight + *from_ms;
    if (begin > end) begin -= kDayMs;
    // The last second named is whole: a line lost late in it is in the span.
    return LostSpan{begin, end + kSecondMs - 1, NamesReadings(what)};
}

}  // namespace zmk7
