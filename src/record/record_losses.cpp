// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_losses.hpp"

#include <regex>

#include "record/journal.hpp"
#include "record/trend_model.hpp"

namespace zmk7 {

namespace {

constexpr std::int64_t kSecondMs = 1000;
constexpr std::int64_t kDayMs = 24 * 3600 * kSecondMs;

// "10:14:03": the local time of day a journal stamp gives.
std::string TimeOfDay(WallClock::time_point when) { return LocalTimestamp(when).substr(11, 8); }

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
    static const std::regex kLoss(R"(^(\S{29}) record (.*) lost from (\d\d):(\d\d):(\d\d) to (\d\d):(\d\d):(\d\d)$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(journal_line.begin(), journal_line.end(), match, kLoss)) return std::nullopt;
    const std::string stamp = match[1].str();
    const std::optional<std::int64_t> written = ParseTimestamp(stamp);
    if (!written) return std::nullopt;
    const auto seconds = [&](int at) {
        return (std::stoi(match[at].str()) * 3600 + std::stoi(match[at + 1].str()) * 60 +
                std::stoi(match[at + 2].str())) *
               kSecondMs;
    };
    // The times are of the local day the line was written on, or, when later than the line, the one before.
    const std::int64_t stamp_of_day =
        (std::stoi(stamp.substr(11, 2)) * 3600 + std::stoi(stamp.substr(14, 2)) * 60 + std::stoi(stamp.substr(17, 2))) *
            kSecondMs +
        std::stoi(stamp.substr(20, 3));
    const std::int64_t midnight = *written - stamp_of_day;
    std::int64_t end = midnight + seconds(6);
    if (end > *written) end -= kDayMs;
    std::int64_t begin = midnight + seconds(3);
    if (begin > end) begin -= kDayMs;
    const std::string what = match[2].str();
    const bool readings = std::regex_search(what, std::regex(R"((^| )\d+ readings?( |$))"));
    // The last second named is whole: a line lost late in it is in the span.
    return LostSpan{begin, end + kSecondMs - 1, readings};
}

}  // namespace zmk7
