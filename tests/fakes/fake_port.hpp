// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory serial line on the fake clock. It records every operation and every character written,
// with the virtual time, and lets a test script the crate: replies that arrive after a delay, in pieces,
// or never. A test that fails prints the line's transcript:
//
//   0.000 >> @00STATE1\n
//   0.040 << #0007?\r
//   2.100 xx #0007?\r          (dropped unread)

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_toolkit.hpp"
#include "interfaces/port.hpp"

namespace zmk7::test {

class FakePort : public Port {
public:
    explicit FakePort(FakeToolkit& toolkit) : toolkit_(toolkit) {}
    ~FakePort() override;
    FakePort(const FakePort&) = delete;
    FakePort& operator=(const FakePort&) = delete;

    // What went each way, in order: each frame as it was written, each read as it was taken, and each
    // discard, with the virtual time since the fake started.
    std::string Transcript() const;

    // --- the crate's side ---
    // Characters that arrive after `delay` from now (they wake a waiting exchange).
    void Deliver(std::string characters, Duration delay = Duration::zero());
    // Called with each complete frame (ending in LF) as soon as its last character is written.
    std::function<void(const std::string& frame)> on_frame;

    // --- what the panel did ---
    std::string written;  // every character written, in order
    struct Write {
        char character;
        Duration at;
    };
    std::vector<Write> writes;
    std::vector<std::string> frames;  // `written` cut at each LF
    std::vector<std::string>
        ops;  // "PortOpen?", "ClosePort", "CommPort=1", "Device=/dev/x", ..., "OpenPort", "InputMode=0"
    int discards = 0;

    // --- line state ---
    bool open = false;
    OpenError open_error = OpenError::None;  // what the next OpenPort reports
    std::string open_failure_reason = "No such file or directory";
    std::string holder;  // who holds the port, as a busy port's lock tells it
    int writes_while_closed = 0;
    std::string device = "/dev/fake0";
    std::string received;  // arrived, not yet read
    int input_len = 0;     // 0: unlimited until InputLen is set

    // --- Port ---
    bool PortOpen() const override;
    void ClosePort() override;
    void SetCommPort(int number) override;
    void SetDevice(std::string_view name) override;
    void SetSettings(std::string_view settings) override;
    void SetInputLen(int length) override;
    OpenError OpenPort(std::string& reason) override;
    void SetInputMode(int mode) override;
    void Output(char character) override;
    int InBufferCount() override;
    std::string Input() override;
    void DiscardInput() override;
    std::string DeviceName() const override { return device; }
    std::string Holder() const override { return holder; }

private:
    void Note(const char* direction, std::string_view characters);

    FakeToolkit& toolkit_;
    std::string partial_frame_;
    std::string transcript_;
};

}  // namespace zmk7::test
