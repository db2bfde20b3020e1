// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeping the record directory tidy: a readings log whose day is over is compressed with gzip
// (readings-YYYY-MM-DD.csv.gz, which CSV readers take as it is), and with a limit of N days the record
// files dated more than N days before today are deleted. A pass runs at start and after each midnight,
// on a thread of its own, so that compressing a day of readings never holds up the line.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "interfaces/event_loop.hpp"
#include "record/record_file.hpp"

namespace zmk7 {

// What a pass did, or could not do.
struct TidyResult {
    std::vector<std::string> notes;     // one line each for the journal: a file compressed or deleted
    std::vector<std::string> troubles;  // a file that could not be compressed or deleted, and why
};

// One pass over `directory` as of the local date `today` ("YYYY-MM-DD"). Only the record's own names are
// touched: journal-DATE[-N].log, readings-DATE[-N].csv and readings-DATE[-N].csv.gz. `keep_days` empty:
// nothing is deleted. A set `stop` abandons a compression half way, leaving the plain file as it was.
TidyResult TidyRecord(const std::string& directory, std::string_view today, std::optional<int> keep_days,
                      const std::atomic<bool>* stop = nullptr);

// Compresses `plain` into `compressed` (gzip), written under a temporary name, synced, then renamed; a
// `compressed` that exists already gets the rows as a further gzip member, less a first line equal to
// `header`. The plain file is removed only once its rows are safe. An error's text, or empty.
std::string CompressFile(const std::string& plain, const std::string& compressed, std::string_view header,
                         const std::atomic<bool>* stop = nullptr);

class Retention {
public:
    // `note`, `trouble` and `after_first_pass` are called on the worker thread; `after_first_pass` once,
    // when the pass at start is done (the logs are then where they stay: a reader finds each day once).
    Retention(std::string directory, std::optional<int> keep_days, std::function<void(const std::string&)> note,
              TroubleTeller trouble, std::function<void()> after_first_pass = {});
    ~Retention();
    Retention(const Retention&) = delete;
    Retention& operator=(const Retention&) = delete;

private:
    void Run();

    const std::string directory_;
    const std::optional<int> keep_days_;
    const std::function<void(const std::string&)> note_;
    const TroubleTeller trouble_;
    const std::function<void()> after_first_pass_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace zmk7
