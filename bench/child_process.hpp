// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program run beside the benchmark, with its standard input and output on pipes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zmk7::bench {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `arguments[0]` with the others; throws std::system_error when it cannot be started.
    void Start(const std::vector<std::string>& arguments);

    // The next line of its output, without the LF; nothing when the output ends or `timeout` passes.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    void Write(const std::string& text);
    void CloseInput();

    // Waits up to `timeout` for it to end, then stops it with SIGKILL. Its exit status, or -1.
    int Wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

}  // namespace zmk7::bench
