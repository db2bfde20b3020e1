// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's end of a simulated line, over plain POSIX calls on the device path.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/line_codec.hpp"

namespace zmk7::sim::testing {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline constexpr std::chrono::nanoseconds kCharacter{10'000'000'000LL / 4800};

// The line's oracle; its checksum is held to worked examples in the codec's tests.
inline char Checksum(std::string_view text) { return ChecksumDigit(text); }
inline std::string Frame(std::string_view text) { return CommandFrame(text); }
inline bool Verifies(std::string_view reply) { return ReplyVerifies(reply); }

inline std::string Payload(std::string_view reply) { return std::string(reply.substr(3, reply.size() - 5)); }

class PanelEnd {
public:
    explicit PanelEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~PanelEnd() {
        if (fd_ >= 0) ::close(fd_);
    }
    PanelEnd(const PanelEnd&) = delete;
    PanelEnd& operator=(const PanelEnd&) = delete;

    int Descriptor() const { return fd_; }

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("write failed");
            if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        sent_at_ = SteadyClock::now();
    }

    SteadyClock::time_point SentAt() const { return sent_at_; }

    struct Arrival {
        SteadyClock::time_point time;
        char byte;
    };

    // Reads until a CR or LF has come, or the timeout: generous, since it only ends a failing test and a
    // loaded machine may hold a reply back for seconds.
    std::string ReadReply(std::chrono::milliseconds timeout = 20s) {
        std::string reply;
        ReadWhile(timeout, timeout, [&](char c) {
            reply += c;
            return c != '\r' && c != '\n';
        });
        return reply;
    }

    // Reads until the line has been quiet for `quiet`, or `limit` has passed.
    std::string ReadUntilQuiet(std::chrono::milliseconds quiet = 400ms, std::chrono::milliseconds limit = 5s) {
        std::string bytes;
        ReadWhile(quiet, limit, [&](char c) {
            bytes += c;
            return true;
        });
        return bytes;
    }

    // Reads `count` bytes and the moment each was read, or fewer at the timeout.
    std::vector<Arrival> ReadTimed(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::vector<Arrival> arrivals;
        if (count == 0) return arrivals;
        ReadWhile(timeout, timeout, [&](char c) {
            arrivals.push_back({SteadyClock::now(), c});
            return arrivals.size() < count;
        });
        return arrivals;
    }

    std::string Exchange(std::string_view text) {
        Send(Frame(text));
        return ReadReply();
    }

private:
    // Hands each byte to `more` until it says stop, no byte comes for `quiet`, or `limit` has passed.
    template <typename More>
    void ReadWhile(std::chrono::milliseconds quiet, std::chrono::milliseconds limit, More more) {
        const auto end = SteadyClock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
            if (left <= 0ms) return;
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(std::min(left, quiet).count()) + 1) <= 0) return;
            if ((watched.revents & POLLIN) == 0) return;
            // One byte at a time, so that nothing after the end of a reply is taken from the line.
            char byte;
            if (::read(fd_, &byte, 1) != 1) return;
            if (!more(byte)) return;
        }
    }

    int fd_;
    SteadyClock::time_point sent_at_{};
};

}  // namespace zmk7::sim::testing
