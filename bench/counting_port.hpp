// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real port with a count of what crossed the line, so that a cycle's line time follows from what was sent.

#include <cstdint>
#include <string>
#include <string_view>

#include "interfaces/port.hpp"
#include "protocol/frame.hpp"

namespace zmk7::bench {

struct LineCount {
    std::uint64_t sent = 0;      // characters written
    std::uint64_t received = 0;  // characters read
    std::uint64_t frames = 0;    // frames written, each ended by LF
};

class CountingPort final : public Port {
public:
    explicit CountingPort(Port& port) : port_(port) {}

    const LineCount& Count() const { return count_; }

    bool PortOpen() const override { return port_.PortOpen(); }
    void ClosePort() override { port_.ClosePort(); }
    void SetCommPort(int number) override { port_.SetCommPort(number); }
    void SetDevice(std::string_view device) override { port_.SetDevice(device); }
    void SetSettings(std::string_view settings) override { port_.SetSettings(settings); }
    void SetInputLen(int length) override { port_.SetInputLen(length); }
    OpenError OpenPort(std::string& reason) override { return port_.OpenPort(reason); }
    void SetInputMode(int mode) override { port_.SetInputMode(mode); }
    void Output(char character) override {
        ++count_.sent;
        if (character == kLineFeed) ++count_.frames;
        port_.Output(character);
    }
    int InBufferCount() override { return port_.InBufferCount(); }
    std::string Input() override {
        std::string read = port_.Input();
        count_.received += read.size();
        return read;
    }
    void DiscardInput() override { port_.DiscardInput(); }
    void PauseInput() override { port_.PauseInput(); }
    void ResumeInput() override { port_.ResumeInput(); }
    std::string DeviceName() const override { return port_.DeviceName(); }

private:
    Port& port_;
    LineCount count_;
};

}  // namespace zmk7::bench
