// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zmk7 {

namespace {

// Makes each missing directory of `path`, the last with mode 0700; 0, or the errno of the mkdir that failed.
int MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), slash == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos) return 0;
    }
}

// Whether a file's first bytes (`whole`: all of it) begin with `header` and its newline, or are the start
// of one that a killed process left partial.
bool BeginsWithHeader(std::string_view begin, bool whole, const std::string& header) {
    const std::string wanted = header + '\n';
    if (begin.starts_with(wanted)) return true;
    return whole && std::string_view(wanted).starts_with(begin);
}

// Cuts a partial last line away (the program died while writing it); the bytes cut.
std::size_t CutPartialLine(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return 0;
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) != 1 || last == '\n') return 0;
    off_t keep = size - 1;
    char buffer[4096];
    while (keep > 0) {
        const off_t from = keep > off_t(sizeof buffer) ? keep - off_t(sizeof buffer) : 0;
        const ssize_t got = ::pread(fd, buffer, std::size_t(keep - from), from);
        if (got <= 0) return 0;
        const void* newline = ::memrchr(buffer, '\n', std::size_t(got));
        if (newline != nullptr) {
            keep = from + (static_cast<const char*>(newline) - buffer) + 1;
            break;
        }
        keep = from;
    }
    if (::ftruncate(fd, keep) != 0) return 0;
    return std::size_t(size - keep);
}

}  // namespace

RecordFile::RecordFile(Options options) : options_(std::move(options)) {
    worker_ = std::thread([this] { Run(); });
}

RecordFile::~RecordFile() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    Close();
}

void RecordFile::Add(RecordLine line) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= options_.capacity) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(line));
    }
    wake_.notify_one();
}

bool RecordFile::Flush(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return drained_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
}

std::uint64_t RecordFile::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_ + failed_;
}

std::string RecordFile::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void RecordFile::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            if (stop_) return;
            continue;
        }
        RecordLine line = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        const std::uint64_t newly_dropped = dropped_ - dropped_said_;
        dropped_said_ = dropped_;
        lock.unlock();
        if (newly_dropped > 0 && options_.dropped) {
            RecordLine note = options_.dropped(newly_dropped);
            note.date = line.date;
            Write(note);
        }
        Write(line);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) drained_.notify_all();
    }
}

int RecordFile::Open(const std::string& date) {
    Close();
    if (const int error = MakeDirectories(options_.directory); error != 0) return error;
    for (int copy = 0; copy < 100; ++copy) {
        const std::string path = options_.directory + "/" + options_.prefix + date +
                                 (copy == 0 ? std::string() : "-" + std::to_string(copy)) + options_.suffix;
        // Read too: the beginning is compared, a partial last line looked for and cut away.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0) return errno;
        // Whose the file is, before a byte of it is touched; a device or a pipe has nothing to compare.
        struct stat file {};
        if (::fstat(fd_, &file) != 0) return errno;
        if (S_ISREG(file.st_mode) && !Ours(fd_)) {
            if (options_.trouble)
                options_.trouble(Trouble::Notice,
                                 path +
                                     (options_.header.empty() ? " does not begin as this record's files do"
                                                              : " begins with another header") +
                                     ": it is left as it is, and a new file taken");
            Close();
            continue;
        }
        const std::size_t cut = CutPartialLine(fd_);
        if (!options_.header.empty() && ::lseek(fd_, 0, SEEK_END) == 0)
            if (const int error = WriteWhole(options_.header + '\n'); error != 0) return error;
        open_date_ = date;
        {
            std::lock_guard lock(mutex_);
            path_ = path;
        }
        if (cut > 0 && options_.repaired)
            if (const int error = WriteWhole(options_.repaired(path, cut).text + '\n'); error != 0) return error;
        return 0;
    }
    return EEXIST;
}

void RecordFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_date_.clear();
}

bool RecordFile::Ours(int fd) const {
    char buffer[256];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return got == 0;
    const std::string_view begin(buffer, std::size_t(got));
    const bool whole = ::lseek(fd, 0, SEEK_END) == off_t(got);
    if (!options_.header.empty()) return BeginsWithHeader(begin, whole, options_.header);
    return !options_.ours || options_.ours(begin);
}

int RecordFile::WriteWhole(const std::string& text) {
    // One write(2) as a rule. A full disk takes part of a line and then nothing: the part is taken back,
    // so that no partial line is left, and the reason is the failing call's own.
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = options_.write ? options_.write(fd_, text.data() + done, text.size() - done)
                                             : ::write(fd_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : EIO;
            if (done > 0 && before >= 0 && ::ftruncate(fd_, before) != 0) {
                // The part stays; the next open cuts it away.
            }
            return error;
        }
        done += std::size_t(wrote);
    }
    return 0;
}

bool RecordFile::Write(const RecordLine& line) {
    int error = fd_ >= 0 && open_date_ == line.date ? 0 : Open(line.date);
    if (error == 0) error = WriteWhole(line.text + '\n');
    if (error == 0 && line.sync && ::fdatasync(fd_) != 0) error = errno;
    const bool ok = error == 0;
    if (!ok) {
        Close();
        {
            std::lock_guard lock(mutex_);
            ++failed_;
        }
        if (options_.losses.lost) options_.losses.lost(line.when);
    }
    if (ok == failing_) {
        failing_ = !ok;
        if (options_.trouble) {
            if (ok)
                options_.trouble(Trouble::WorksAgain, "writing in " + options_.directory + " works again");
            else
                options_.trouble(Trouble::Failing,
                                 "cannot write in " + options_.directory + ": " + std::strerror(error));
        }
        if (ok && options_.losses.works_again) options_.losses.works_again(line.when);
    }
    return ok;
}

}  // namespace zmk7
