// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial line as the panel uses it: configure, open, queue characters, count and read what came.
// The Qt adapter (qt_serial_port.hpp) implements it on a real device; tests use an in-memory fake.

#include <string>
#include <string_view>

namespace zmk7 {

enum class OpenError { None, NotFound, PermissionDenied, Busy, Other };

class Port {
public:
    virtual ~Port() = default;

    virtual bool PortOpen() const = 0;
    virtual void ClosePort() = 0;
    virtual void SetCommPort(int number) = 0;  // 1 is the first serial port
    // The device to open from now on, whatever the port number says ("/dev/ttyUSB0"). Set on a closed port.
    virtual void SetDevice(std::string_view device) = 0;
    virtual void SetSettings(std::string_view settings) = 0;  // "4800,N,8,1"
    virtual void SetInputLen(int length) = 0;                 // most characters one Input() returns
    // Opens the port with the settings given. On failure fills `reason` with the system's explanation.
    virtual OpenError OpenPort(std::string& reason) = 0;
    virtual void SetInputMode(int mode) = 0;  // 0: text, one character per byte

    // Queues one character for sending; returns without waiting for the line.
    virtual void Output(char character) = 0;
    virtual int InBufferCount() = 0;
    // The waiting characters, at most InputLen of them, in the order received.
    virtual std::string Input() = 0;
    // Drops whatever waits in the receive buffer.
    virtual void DiscardInput() = 0;

    // From PauseInput to ResumeInput the characters arriving may stay with the system, unread and unnoticed:
    // a caller that knows no whole reply can be there yet is spared a wake-up for each one. Nothing is lost.
    virtual void PauseInput() {}
    virtual void ResumeInput() {}

    // The device the port stands for, for the operator's messages ("/dev/ttyS0").
    virtual std::string DeviceName() const = 0;
    // After an OpenPort that found the port busy: who holds it ("PID 1234, minicom"), when that is known.
    virtual std::string Holder() const { return {}; }
    // After an OpenPort that failed: the system's errno for it, 0 when it has none.
    virtual int SystemError() const { return 0; }
};

}  // namespace zmk7
