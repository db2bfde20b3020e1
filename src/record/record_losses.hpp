// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lines the record's writers could not write while their files failed (a full disk), told in one
// journal line once every writer works again:
//
//   412 readings and 9 journal lines lost from 10:14:03 to 10:15:46
//
// The trend reads such lines back as spans without readings.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "record/record_file.hpp"

namespace zmk7 {

class RecordLosses {
public:
    // `say` gets the line's text and the moment of the line that worked again last, on its writer's thread.
    explicit RecordLosses(std::function<void(const std::string& text, WallClock::time_point when)> say)
        : say_(std::move(say)) {}

    // A teller for one more writer, whose lines are named `one` and `many` ("reading", "readings"). The
    // writers are named in the line in the order opposite to this: the journal's own lines last.
    LossTeller Writer(std::string one, std::string many);

private:
    struct Lost {
        std::string one;
        std::string many;
        std::uint64_t lines = 0;
        bool failing = false;
    };
    void Lose(std::size_t writer, WallClock::time_point when);
    void WorksAgain(std::size_t writer, WallClock::time_point when);

    const std::function<void(const std::string&, WallClock::time_point)> say_;
    std::mutex mutex_;
    std::deque<Lost> writers_;
    std::optional<WallClock::time_point> first_;
    std::optional<WallClock::time_point> last_;
};

// The span a loss line names, in milliseconds since the epoch, and whether readings were lost in it.
struct LostSpan {
    std::int64_t begin_ms;
    std::int64_t end_ms;
    bool readings;
};
// The span of a journal line that tells of lost lines (the whole line, its stamp first); nothing for
// another line.
std::optional<LostSpan> ParseLossLine(std::string_view journal_line);

}  // namespace zmk7
