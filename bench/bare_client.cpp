// SPDX-License-Identifier: GPL-3.0-or-later
#include "bare_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "protocol/command_text.hpp"
#include "protocol/frame.hpp"

namespace zmk7::bench {

namespace {

constexpr auto kBetweenCycles = std::chrono::milliseconds(250);
constexpr int kReplyGapMs = 2000;

class Device {
public:
    explicit Device(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios line{};
        ::tcgetattr(fd_, &line);
        ::cfmakeraw(&line);
        ::cfsetspeed(&line, B4800);
        ::tcsetattr(fd_, TCSANOW, &line);
    }
    ~Device() { ::close(fd_); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The characters sent and received.
    std::size_t Exchange(std::string_view command_text) {
        const std::string frame = AddressedFrame(command_text);
        if (::write(fd_, frame.data(), frame.size()) != ssize_t(frame.size())) throw std::runtime_error("write failed");
        std::string reply;
        while (!EndsReply(reply)) {
            pollfd watched{fd_, POLLIN, 0};
            const int ready = ::poll(&watched, 1, kReplyGapMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) throw std::runtime_error("no reply");
            char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) throw std::runtime_error("read failed");
            reply.append(buffer, std::size_t(got));
        }
        if (!UnwrapReply(reply)) throw std::runtime_error("a reply failed its check");
        return frame.size() + reply.size();
    }

private:
    int fd_;
};

}  // namespace

BareFigures RunBareClient(const std::string& device, int address, int cycles) {
    Device line(device);
    const std::string texts[] = {StateText(address), ReadText(address, 0), ReadText(address, 1), ReadText(address, 2)};
    std::size_t characters = 0;
    BareFigures figures;
    figures.replies_read.reserve(std::size_t(cycles) * std::size(texts));
    const CpuMark from = MarkCpu();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (const std::string& text : texts) {
            characters += line.Exchange(text);
            figures.replies_read.push_back(Clock::now());
        }
        std::this_thread::sleep_for(kBetweenCycles);
    }
    const CpuMark to = MarkCpu();
    figures.cpu_share = CpuShare(from, to);
    figures.wakeups_per_cycle = double(to.sleeps - from.sleeps) / cycles;
    figures.period_s = std::chrono::duration<double>(to.wall - from.wall).count() / cycles;
    figures.characters_per_cycle = double(characters) / cycles;
    figures.exchanges_per_cycle = double(std::size(texts));
    return figures;
}

}  // namespace zmk7::bench
