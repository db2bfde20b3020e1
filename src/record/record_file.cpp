// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zmk7 {

namespace {

// Makes each missing directory of `path`, the last with mode 0700.
bool MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), slash == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos) return true;
    }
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
    return dropped_;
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

bool RecordFile::Open(const std::string& date) {
    Close();
    if (!MakeDirectories(options_.directory)) return false;
    for (int copy = 0; copy < 100; ++copy) {
        const std::string path = options_.directory + "/" + options_.prefix + date +
                                 (copy == 0 ? std::string() : "-" + std::to_string(copy)) + options_.suffix;
        // Read too: a partial last line is looked for and cut away, a header compared.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        const std::size_t cut = CutPartialLine(fd_);
        if (!options_.header.empty()) {
            const std::string wanted = options_.header + '\n';
            std::string first(wanted.size(), '\0');
            const ssize_t got = ::pread(fd_, first.data(), first.size(), 0);
            if (got == 0) {
                if (::write(fd_, wanted.data(), wanted.size()) != ssize_t(wanted.size())) return false;
            } else if (got != ssize_t(wanted.size()) || first != wanted) {
                if (options_.trouble)
                    options_.trouble(Trouble::Notice,
                                     path + " begins with another header: it is left as it is, and a new file taken");
                Close();
                continue;
            }
        }
        open_date_ = date;
        if (cut > 0 && options_.repaired) {
            RecordLine note = options_.repaired(path, cut);
            note.text += '\n';
            if (::write(fd_, note.text.data(), note.text.size()) != ssize_t(note.text.size())) return false;
        }
        return true;
    }
    return false;
}

void RecordFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_date_.clear();
}

bool RecordFile::Write(const RecordLine& line) {
    bool ok = (fd_ >= 0 && open_date_ == line.date) || Open(line.date);
    if (ok) {
        const std::string whole = line.text + '\n';
        // One write(2): the line goes to the file whole or not at all.
        ok = ::write(fd_, whole.data(), whole.size()) == ssize_t(whole.size());
        if (ok && line.sync) ok = ::fdatasync(fd_) == 0;
    }
    const int error = errno;
    if (!ok) Close();
    if (ok == failing_) {
        failing_ = !ok;
        if (options_.trouble) {
            if (ok)
                options_.trouble(Trouble::WorksAgain, "writing in " + options_.directory + " works again");
            else
                options_.trouble(Trouble::Failing,
                                 "cannot write in " + options_.directory + ": " + std::strerror(error));
        }
        if (ok && options_.recovered) {
            const std::string note = options_.recovered().text + '\n';
            if (::write(fd_, note.data(), note.size()) != ssize_t(note.size())) return ok;
        }
    }
    return ok;
}

}  // namespace zmk7
