// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes/fake_port.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sim/line_codec.hpp"

namespace zmk7::test {

// Models both directions of a serial line in memory. Written characters gather in a partial frame
// until LF, which sends the frame to the transcript, to `frames` and to `on_frame`. Scripted
// replies wait as line events in the toolkit and join `received` when virtual time reaches them.
// Counting, reading and discarding input first let the toolkit run what is already due. The
// toolkit must outlive the port, since an unfinished frame is still stamped with its clock on
// destruction.
FakePort::~FakePort() {
    if (!partial_frame_.empty()) Note(">>", partial_frame_);
    if (::testing::Test::HasFailure() && !transcript_.empty())
        std::printf("the line's transcript, in seconds since the fake started:\n%s", transcript_.c_str());
}

std::string FakePort::Transcript() const { return transcript_; }

void FakePort::Note(const char* direction, std::string_view characters) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", std::chrono::duration<double>(toolkit_.Elapsed()).count());
    transcript_ += time;
    transcript_ += ' ';
    transcript_ += direction;
    transcript_ += ' ';
    transcript_ += sim::Visible(characters);
    transcript_ += '\n';
}

void FakePort::Deliver(std::string characters, Duration delay) {
    // Even with a zero delay the characters wait for the next AdvanceTo. The event keeps `this`,
    // so it must not run after the port is gone.
    toolkit_.AfterLine(delay, [this, characters = std::move(characters)] { received += characters; });
}

bool FakePort::PortOpen() const {
    // The query is const in the interface but still has to be recorded in `ops`.
    const_cast<FakePort*>(this)->ops.emplace_back("PortOpen?");
    return open;
}

void FakePort::ClosePort() {
    ops.emplace_back("ClosePort");
    open = false;
}

void FakePort::SetCommPort(int number) { ops.push_back("CommPort=" + std::to_string(number)); }

void FakePort::SetDevice(std::string_view name) {
    ops.push_back("Device=" + std::string(name));
    if (open) ADD_FAILURE() << "the device was changed on an open port";
    device = std::string(name);
}

void FakePort::SetSettings(std::string_view settings) { ops.push_back("Settings=" + std::string(settings)); }

void FakePort::SetInputLen(int length) {
    ops.push_back("InputLen=" + std::to_string(length));
    input_len = length;
}

OpenError FakePort::OpenPort(std::string& reason) {
    ops.emplace_back("OpenPort");
    // The error is not cleared here, so later calls fail too until the test resets it.
    if (open_error != OpenError::None) {
        reason = open_failure_reason;
        return open_error;
    }
    open = true;
    return OpenError::None;
}

void FakePort::SetInputMode(int mode) { ops.push_back("InputMode=" + std::to_string(mode)); }

void FakePort::Output(char character) {
    if (!open) {
        ++writes_while_closed;
        return;
    }
    written += character;
    writes.push_back({character, toolkit_.Elapsed()});
    partial_frame_ += character;
    if (character == '\n') {
        std::string frame;
        // Emptied before `on_frame` runs, so a handler that calls Output starts a new frame.
        frame.swap(partial_frame_);
        Note(">>", frame);
        frames.push_back(frame);
        if (on_frame) on_frame(frame);
    }
}

int FakePort::InBufferCount() {
    // Does not move the clock, but runs line events already due, such as a reply delivered with no
    // delay.
    toolkit_.AdvanceTo(toolkit_.Now());
    return static_cast<int>(received.size());
}

std::string FakePort::Input() {
    toolkit_.AdvanceTo(toolkit_.Now());
    std::size_t n = received.size();
    // With 7 characters received and a length of 4, this read takes 4 and leaves 3 for the next.
    if (input_len > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(input_len));
    std::string out = received.substr(0, n);
    received.erase(0, n);
    if (!out.empty()) Note("<<", out);
    return out;
}

void FakePort::DiscardInput() {
    ++discards;
    toolkit_.AdvanceTo(toolkit_.Now());
    if (!received.empty()) Note("xx", received);
    received.clear();
}

}  // namespace zmk7::test
