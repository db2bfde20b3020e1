// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The addressed request/reply exchange and the unanswered broadcast, over a Port, waiting in the event loop.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/event_loop.hpp"
#include "interfaces/line_echo.hpp"
#include "interfaces/port.hpp"
#include "interfaces/prompts.hpp"

namespace zmk7 {

// Tries of one exchange before the operator is asked; each Retry adds one more.
inline constexpr int kTries = 3;
// A try fails when more than this passes with no character, after the frame or after the last read.
inline constexpr Duration kReplyGap = std::chrono::seconds(2);
// A line that keeps sending without a terminator fails the try after this many characters or this long;
// a real reply is about 25 characters and takes some 50 ms at 4800 baud.
inline constexpr std::size_t kLongestUnterminatedReply = 240;
inline constexpr Duration kLongestTry = std::chrono::seconds(10);
// After a failed try, or an exchange that needed more than one, an answer to an earlier frame may still be
// on its way. The next frame goes out only once the line has been quiet this long since the last frame or
// character, so that answer can never be taken for the next command's; a line that will not fall quiet is
// drained for this long at most.
inline constexpr Duration kLineSettle = kReplyGap;
// Broadcasts get no answer; the crates need a second to act on one before the next frame. The 50 ms
// cover the frame's own time on the line (2.1 ms a character at 4800 baud).
inline constexpr Duration kBroadcastHold = std::chrono::milliseconds(1050);

class Link {
public:
    // `echo` is shown each frame before it goes out.
    Link(Port& port, EventLoop& loop, Prompts& prompts, LineEcho& echo)
        : port_(port), loop_(loop), prompts_(prompts), echo_(echo) {}

    // Sends the command text `b` framed with its checksum and LF, and returns the reply payload.
    // Returns the empty text when the operator chose Ignore or `b` is too long; Abort ends the program.
    std::string SendFrame(std::string_view b);

    // Sends `b` and LF, then holds the line for a little over a second. Nothing is read. A port that
    // will not open is reported to the operator, and nothing is sent.
    void Broadcast(std::string_view b);

private:
    std::optional<std::string> Try(const std::string& frame);
    std::optional<std::string> Await();
    // Opens a closed port; fills `reason` when it will not open.
    OpenError EnsureOpen(std::string& reason);
    void Settle();

    Port& port_;
    EventLoop& loop_;
    Prompts& prompts_;
    LineEcho& echo_;
    bool unsettled_ = false;   // an answer to an earlier frame may still come
    Instant last_activity_{};  // the last frame sent or character read
};

}  // namespace zmk7
