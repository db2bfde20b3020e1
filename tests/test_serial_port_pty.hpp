// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pseudo-terminal standing in for the crate's line: the panel opens the slave's path as its
// serial device; the test is the crate at the master side.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zmk7::test {

// The name of the lock file Qt Serial Port makes for a device: "LCK..pts_3" for /dev/pts/3.
inline std::string LockFileName(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

// Where Qt Serial Port looks for a device's lock file: the first of its lock directories that holds one
// or that this user may write.
inline std::string QtLockPath(const std::string& device) {
    for (const char* directory : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                                  "/var/lock/lockdev", "/run/lock"}) {
        const std::string path = std::string(directory) + "/" + LockFileName(device);
        struct stat seen {};
        if (::access(directory, R_OK) == 0 && (::stat(path.c_str(), &seen) == 0 || ::access(directory, W_OK) == 0))
            return path;
    }
    throw std::runtime_error("no lock directory");
}

// Another program holding a device the way the UUCP programs do: a process of its own (a sleep) whose
// PID is the lock file's text, "      1234\n".
class HeldLock {
public:
    explicit HeldLock(const std::string& device) : path_(QtLockPath(device)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("fork");
        // The child is sleep once /proc says so: its name is what the panel must tell.
        for (int i = 0; i < 500 && Name() != "sleep"; ++i) ::usleep(10000);
        std::FILE* lock = std::fopen(path_.c_str(), "w");
        if (lock == nullptr) {
            Die();
            throw std::runtime_error("cannot write " + path_);
        }
        std::fprintf(lock, "%10d\n", static_cast<int>(pid_));
        std::fclose(lock);
    }
    ~HeldLock() {
        ::unlink(path_.c_str());
        Die();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    pid_t Pid() const { return pid_; }
    // The holder ends without removing its lock, as a program killed would: the lock is stale.
    void Die() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string Name() const {
        char name[64] = {};
        std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid_) + "/comm").c_str(), "r");
        if (comm == nullptr) return {};
        const bool read = std::fgets(name, sizeof name, comm) != nullptr;
        std::fclose(comm);
        std::string text = read ? name : "";
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    std::string path_;
    pid_t pid_ = -1;
};

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ::ptsname(master_);
        // Raw both ways: no echo, no line editing, no LF to CR LF.
        termios mode{};
        ::tcgetattr(master_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(master_, TCSANOW, &mode);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& Slave() const { return slave_; }

    void Send(std::string_view characters) {
        if (::write(master_, characters.data(), characters.size()) != static_cast<ssize_t>(characters.size()))
            throw std::runtime_error("write to the pseudo-terminal failed");
    }

    // Writes what the line takes now, without waiting; the count written, 0 when the line is full.
    std::size_t SendSome(std::string_view characters) {
        const ssize_t written = ::write(master_, characters.data(), characters.size());
        return written > 0 ? static_cast<std::size_t>(written) : 0;
    }

    // What the panel has sent, up to and including `marker`, or all that came before the time-out.
    std::string ReceiveThrough(char marker, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string got;
        const auto give_up = std::chrono::steady_clock::now() + timeout;
        while (got.find(marker) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // The crate's end goes away: the line is gone, as when an adapter is pulled out.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace zmk7::test
