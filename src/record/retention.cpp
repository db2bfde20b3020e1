// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/retention.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "record/journal.hpp"
#include "record/readings_log.hpp"
#include "record/record_names.hpp"

namespace zmk7 {

namespace {

using namespace std::chrono_literals;

// How far into a new day its first pass waits: the last rows of the day before are in their file by then.
constexpr std::chrono::seconds kIntoTheDay{5};

struct RecordName {
    std::string name;
    std::string date;
    bool readings = false;
    bool compressed = false;
};

// A day's journal ("journal-2026-12-21.log", "-1.log") or readings log (".csv", ".csv.gz").
std::optional<RecordName> ParseName(const std::string& name) {
    const std::optional<RecordFileName> parts = SplitRecordFileName(name);
    if (!parts) return std::nullopt;
    const bool readings = parts->kind == "readings";
    const bool compressed = readings && parts->extension == ".csv.gz";
    if (readings ? !(compressed || parts->extension == ".csv") : parts->extension != ".log") return std::nullopt;
    return RecordName{name, std::string(parts->date), readings, compressed};
}

std::string Megabytes(off_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string Why(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Syncs the directory so that a rename or an unlink in it survives a power cut.
void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// From the last local midnight to `now`, and from `now` to the next.
std::chrono::nanoseconds SinceMidnight(WallClock::time_point now) {
    return std::max<std::chrono::nanoseconds>(now - LocalMidnight(now), std::chrono::nanoseconds(0));
}
std::chrono::nanoseconds UntilMidnight(WallClock::time_point now) {
    return std::max<std::chrono::nanoseconds>(LocalMidnight(now, 1) - now, std::chrono::nanoseconds(0));
}

}  // namespace

std::string CompressFile(const std::string& plain, const std::string& compressed, std::string_view header,
                         const std::atomic<bool>* stop) {
    // Never through a link, never blocking on a pipe: only a file of its own is compressed.
    Fd in{::open(plain.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (in.fd < 0) return Why("cannot read", plain);
    struct stat plain_stat {};
    if (::fstat(in.fd, &plain_stat) != 0) return Why("cannot read", plain);
    if (!S_ISREG(plain_stat.st_mode)) return plain + " is not a plain file: left as it is";
    const std::string part = compressed + ".part";
    Fd out{::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, plain_stat.st_mode & 0777)};
    if (out.fd < 0) return Why("cannot write", part);
    const auto fail = [&part](const std::string& why) {
        ::unlink(part.c_str());
        return why;
    };

    std::vector<char> buffer(1 << 16);
    // What is compressed already stays first; the rows of a late file follow as a further member.
    bool appending = false;
    if (Fd old{::open(compressed.c_str(), O_RDONLY | O_CLOEXEC)}; old.fd >= 0) {
        appending = true;
        for (ssize_t got; (got = ::read(old.fd, buffer.data(), buffer.size())) != 0;) {
            if (got < 0) return fail(Why("cannot read", compressed));
            if (::write(out.fd, buffer.data(), std::size_t(got)) != got) return fail(Why("cannot write", part));
        }
    }

    gzFile gz = ::gzdopen(::dup(out.fd), "wb9");
    if (gz == nullptr) return fail("cannot compress into " + part);
    bool first_line = appending;
    std::string error;
    for (;;) {
        if (stop != nullptr && stop->load()) {
            error = "stopped";
            break;
        }
        const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            error = Why("cannot read", plain);
            break;
        }
        if (got == 0) break;
        std::string_view chunk(buffer.data(), std::size_t(got));
        if (first_line) {
            first_line = false;
            if (chunk.starts_with(header) && chunk.size() > header.size() && chunk[header.size()] == '\n')
                chunk.remove_prefix(header.size() + 1);
        }
        if (!chunk.empty() && ::gzwrite(gz, chunk.data(), unsigned(chunk.size())) != int(chunk.size())) {
            error = "cannot compress into " + part;
            break;
        }
    }
    if (::gzclose(gz) != Z_OK && error.empty()) error = Why("cannot write", part);
    if (!error.empty()) return fail(error);
    if (::fdatasync(out.fd) != 0) return fail(Why("cannot write", part));
    // The plain file goes before the compressed one takes its name: a pass cut short in between leaves
    // the rows once, in the part, which the next pass finishes (FinishParts), never twice.
    if (::unlink(plain.c_str()) != 0) return fail(Why("cannot remove", plain));
    if (::rename(part.c_str(), compressed.c_str()) != 0) return Why("cannot rename", part);
    SyncDirectory(DirectoryOf(compressed));
    return {};
}

namespace {

// A compression cut short: a part whose plain file is still there is begun again; one whose plain file
// is gone holds the day's rows, and takes the compressed name.
void FinishParts(const std::string& directory, TidyResult& result) {
    std::vector<std::string> parts;
    if (DIR* dir = ::opendir(directory.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::optional<RecordFileName> name = SplitRecordFileName(entry->d_name);
            if (name && name->kind == "readings" && name->extension == ".csv.gz.part")
                parts.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : parts) {
        const std::string part = directory + "/" + name;
        const std::string plain = part.substr(0, part.size() - std::string_view(".gz.part").size());
        struct stat seen {};
        if (::lstat(plain.c_str(), &seen) == 0) {
            ::unlink(part.c_str());
        } else if (::rename(part.c_str(), (plain + ".gz").c_str()) == 0) {
            result.notes.push_back("finished compressing " + name.substr(0, name.size() - 5) + ", cut short before");
        } else {
            result.troubles.push_back(Why("cannot rename", part));
        }
    }
}

}  // namespace

TidyResult TidyRecord(const std::string& directory, std::string_view today, std::optional<int> keep_days,
                      const std::atomic<bool>* stop) {
    TidyResult result;
    FinishParts(directory, result);
    const std::optional<std::chrono::sys_days> today_day = ParseDate(today);
    if (!today_day) return result;
    std::vector<RecordName> names;
    if (DIR* dir = ::opendir(directory.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir))
            if (std::optional<RecordName> name = ParseName(entry->d_name)) names.push_back(*name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), [](const RecordName& a, const RecordName& b) { return a.name < b.name; });

    for (const RecordName& name : names) {
        if (stop != nullptr && stop->load()) break;
        const std::optional<std::chrono::sys_days> day = ParseDate(name.date);
        if (!day) continue;
        const std::string path = directory + "/" + name.name;
        if (keep_days && *day < *today_day - std::chrono::days(*keep_days)) {
            if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
                result.notes.push_back("deleted " + name.name + ": older than " + std::to_string(*keep_days) +
                                       (*keep_days == 1 ? " day" : " days"));
            } else {
                result.troubles.push_back(Why("cannot delete", path));
            }
            continue;
        }
        if (!name.readings || name.compressed || *day >= *today_day) continue;
        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0) continue;
        const std::string compressed = path + ".gz";
        const std::string error = CompressFile(path, compressed, kReadingsHeader, stop);
        if (error == "stopped") break;
        if (!error.empty()) {
            result.troubles.push_back(error);
            continue;
        }
        struct stat after {};
        ::stat(compressed.c_str(), &after);
        result.notes.push_back("compressed " + name.name + ": " + Megabytes(before.st_size) + " to " +
                               Megabytes(after.st_size));
    }
    if (!result.notes.empty()) SyncDirectory(directory);
    return result;
}

Retention::Retention(std::string directory, std::optional<int> keep_days, std::function<void(const std::string&)> note,
                     TroubleTeller trouble, std::function<void()> after_first_pass)
    : directory_(std::move(directory)),
      keep_days_(keep_days),
      note_(std::move(note)),
      trouble_(std::move(trouble)),
      after_first_pass_(std::move(after_first_pass)) {
    worker_ = std::thread([this] { Run(); });
}

Retention::~Retention() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void Retention::Run() {
    std::string done;  // the date of the last pass
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const WallClock::time_point now = WallClock::now();
        const std::string today = LocalDate(now);
        // A few seconds into the day, so that the last rows of the day before are in their file.
        const std::chrono::nanoseconds into_day = SinceMidnight(now);
        if (today != done && into_day < kIntoTheDay) {
            wake_.wait_for(lock, kIntoTheDay - into_day, [this] { return stop_.load(); });
            continue;
        }
        if (today != done) {
            lock.unlock();
            const TidyResult result = TidyRecord(directory_, today, keep_days_, &stop_);
            for (const std::string& line : result.notes)
                if (note_) note_(line);
            // Told once a pass, however many files: the first and how many more; the journal has each.
            for (const std::string& line : result.troubles)
                if (note_) note_("trouble: " + line);
            if (!result.troubles.empty() && trouble_) {
                std::string what = result.troubles.front();
                if (result.troubles.size() > 1)
                    what += " (and " + std::to_string(result.troubles.size() - 1) + " more, in the journal)";
                trouble_(Trouble::Notice, what);
            }
            if (done.empty() && after_first_pass_) after_first_pass_();
            done = today;
            lock.lock();
        }
        // Each minute at least, so that a clock set forward or back still finds the day.
        wake_.wait_for(lock, std::min<std::chrono::nanoseconds>(UntilMidnight(WallClock::now()) + kIntoTheDay, 60s),
                       [this] { return stop_.load(); });
    }
}

}  // namespace zmk7
