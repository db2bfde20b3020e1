// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial line on a real device, through Qt Serial Port.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/port.hpp"

class QSerialPort;

namespace zmk7 {

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct LineSettings {
    int baud = 4800;
    Parity parity = Parity::None;
    int data_bits = 8;
    StopBits stop_bits = StopBits::One;
};

// "4800,N,8,1": baud, parity letter (N E O M S), data bits 5 to 8, stop bits 1, 1.5 or 2.
std::optional<LineSettings> ParseSettings(std::string_view settings);

// The characters as a trace shows them: printable ones as they are, \r \n \t \\ and \xNN for the rest.
std::string VisibleCharacters(std::string_view characters);

// Writes every frame sent and every read received to stderr, with a monotonic time stamp, and every text
// the crate address box takes (category zmk7.window), on the same clock.
void EnableLineTrace();

// The trace's time stamp: seconds on the monotonic clock.
double TraceSeconds();

// The most received characters the port holds for a reader. A real reply is about 25 characters; a line
// that sends more while nobody reads (Start up, a dialog up) is read and the oldest dropped, so that
// memory stays bounded and the sender is never blocked.
inline constexpr std::size_t kHeldInput = 4096;

class QtSerialPort final : public Port {
public:
    // An empty `device` lets the port number choose: 1 is /dev/ttyS0, 2 is /dev/ttyS1, ...
    explicit QtSerialPort(std::string device = {});
    ~QtSerialPort() override;
    QtSerialPort(const QtSerialPort&) = delete;
    QtSerialPort& operator=(const QtSerialPort&) = delete;

    bool PortOpen() const override;
    void ClosePort() override;
    void SetCommPort(int number) override;
    void SetDevice(std::string_view device) override;
    void SetSettings(std::string_view settings) override;
    void SetInputLen(int length) override;
    OpenError OpenPort(std::string& reason) override;
    void SetInputMode(int mode) override;
    void Output(char character) override;
    int InBufferCount() override;
    std::string Input() override;
    void DiscardInput() override;
    void PauseInput() override;
    void ResumeInput() override;
    std::string DeviceName() const override { return device_; }
    std::string Holder() const override { return holder_; }
    int SystemError() const override { return system_error_; }

    // Characters dropped, the oldest first, because more than kHeldInput waited unread.
    std::uint64_t DroppedCharacters() const { return dropped_; }

private:
    void NoteError(int error);
    void CloseSerial();
    void DropLostLine();
    void TraceWrite(char character);
    // Moves what Qt has read into held_, dropping the oldest beyond kHeldInput.
    void TakeIn();

    std::unique_ptr<QSerialPort> serial_;
    std::string fixed_device_;
    std::string device_ = "/dev/ttyS0";
    std::string holder_;    // who holds the device's lock, after an opening that found it busy
    int system_error_ = 0;  // the errno of the last opening that failed, when Qt's error names one
    std::string settings_text_ = "4800,N,8,1";
    std::optional<LineSettings> settings_ = LineSettings{};
    int input_len_ = 0;  // 0: everything that waits
    bool line_lost_ = false;
    bool closing_ = false;
    bool paused_ = false;
    std::string written_;  // the frame being written, for the trace
    // Received and not yet read. Qt's own buffer is emptied at each notice: it would keep a 32 KiB block
    // for every read of a few characters while nobody reads.
    std::string held_;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_traced_ = 0;
};

// While it lives, an exit() that leaves without unwinding (Qt's own, when the X connection is lost)
// still closes the port, which removes its lock file.
class ClosePortAtExit {
public:
    explicit ClosePortAtExit(QtSerialPort& port);
    ~ClosePortAtExit();
    ClosePortAtExit(const ClosePortAtExit&) = delete;
    ClosePortAtExit& operator=(const ClosePortAtExit&) = delete;
};

}  // namespace zmk7
