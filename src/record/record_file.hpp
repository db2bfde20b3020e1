// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A day's record file written on a worker thread: lines are queued without ever blocking the caller and
// written whole, each with one write(2) to a file opened for appending, so that a process killed at any
// moment loses at most the line being written and never damages an earlier one.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "interfaces/event_loop.hpp"

namespace zmk7 {

// What a writer tells of its trouble: its files fail, they work again, or a thing worth saying once.
enum class Trouble { Failing, WorksAgain, Notice };
using TroubleTeller = std::function<void(Trouble kind, const std::string& what)>;

struct RecordLine {
    std::string date;              // local date "YYYY-MM-DD": the file it belongs in
    std::string text;              // without its newline
    bool sync = false;             // on the disk at once (fdatasync), not only in the system's cache
    WallClock::time_point when{};  // the moment the line tells of: a lost line's span is told by it
};

// What a writer tells of the lines its files could not take: each one lost, and its files working again,
// each with the moment of the line.
struct LossTeller {
    std::function<void(WallClock::time_point when)> lost;
    std::function<void(WallClock::time_point when)> works_again;
};

// The write(2) the writer calls; a test puts a small disk in its place.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

class RecordFile {
public:
    struct Options {
        std::string directory;  // made (mode 0700) when first needed
        std::string prefix;     // files are directory/prefix + date + suffix
        std::string suffix;
        std::size_t capacity = 4096;  // lines queued at most
        // Told, on the worker, once when writing fails and once when it works again.
        TroubleTeller trouble;
        // The line written first into a file reopened with a partial last line, cut back by `cut` bytes.
        std::function<RecordLine(const std::string& file, std::size_t cut)> repaired;
        // The line written after lines were dropped, with how many.
        std::function<RecordLine(std::uint64_t dropped)> dropped;
        // The first line of every file. A file that begins otherwise (an older or foreign one) is never
        // changed, not a byte: the next free name with "-1", "-2", ... before the suffix is taken, and
        // `trouble` says so.
        std::string header;
        // For files without a header: whether a file's first bytes (up to 256, all of a shorter file) are
        // the writer's own; a file that is not is left as the header's rule says.
        std::function<bool(std::string_view begin)> ours;
        // Told of each line not written because the file failed, and of the file working again.
        LossTeller losses;
        WriteCall write;  // none: ::write
    };

    explicit RecordFile(Options options);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Queues a line; a full queue drops it and counts it. Never blocks on the disk.
    void Add(RecordLine line);

    // Waits until every line queued is written or given up, or until `deadline`. True when all are.
    bool Flush(std::chrono::steady_clock::time_point deadline);

    // Lines not written: dropped from a full queue or failed on the disk.
    std::uint64_t Dropped() const;
    // The file written last ("" before the first), which a foreign file may have moved to a "-N" name.
    std::string Path() const;

private:
    void Run();
    bool Write(const RecordLine& line);
    // 0, or the errno of the call that failed.
    int Open(const std::string& date);
    int WriteWhole(const std::string& text);
    // Whether the file's first bytes are this writer's, or it is empty.
    bool Ours(int fd) const;
    void Close();

    const Options options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<RecordLine> queue_;
    bool busy_ = false;  // the worker holds a line
    bool stop_ = false;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_said_ = 0;
    std::uint64_t failed_ = 0;  // lines the disk did not take
    std::string path_;

    // The worker's own.
    int fd_ = -1;
    std::string open_date_;
    bool failing_ = false;
    std::thread worker_;
};

}  // namespace zmk7
