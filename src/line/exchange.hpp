// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The addressed request/reply exchange and the unanswered broadcast, over a Port, waiting in the event loop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "crate/event_stream.hpp"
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
// After a try that timed out an answer to it may still be on its way, and it may be the one a later try
// of the same exchange takes. So after such a try, or an exchange answered after one, the next frame goes
// out only once the line has been quiet this long since the last frame or character, and that late answer
// is never taken for the next command's; a line that will not fall quiet is drained this long at most.
// A refused reply (a wrong checksum, too short, an echo) came whole with its terminator: nothing of it is
// still coming, so the next try waits only while characters keep arriving (a reply cut by noise), until
// the line has been quiet for a few character times (2.1 ms each at 4800 baud).
inline constexpr Duration kLineSettle = kReplyGap;
inline constexpr Duration kRefusedSettle = std::chrono::milliseconds(10);
inline constexpr Duration kRefusedSettleBound = std::chrono::milliseconds(40);
// Broadcasts get no answer; the crates need a second to act on one before the next frame. The 50 ms
// cover the frame's own time on the line (2.1 ms a character at 4800 baud).
inline constexpr Duration kBroadcastHold = std::chrono::milliseconds(1050);

// A watched crate's exchange, polled in the line's spare time, is the panel's own: one try, no dialog, and
// given up when the whole reply has not come this long after the frame (a crate answers in milliseconds).
// After one that failed, the line drains as long again before the next frame; an answer later still,
// within kLineSettle, is known by its lead ("#05") and taken for no other crate's.
inline constexpr Duration kWatchedReplyTimeout = std::chrono::milliseconds(300);
inline constexpr Duration kWatchedDrain = kWatchedReplyTimeout;

// How a watched exchange ended.
enum class WatchedOutcome {
    Answered,  // a good reply from the crate the frame named
    Failed,    // no reply in time, or one that is not that crate's good reply
    NotSent,   // the port is not open: the tick's exchanges see to that
};
struct WatchedReply {
    WatchedOutcome outcome = WatchedOutcome::NotSent;
    std::string payload;  // Answered only
};

// What the owner of the link is told, in the middle of an exchange.
class LinkHooks {
public:
    virtual ~LinkHooks() = default;
    // The no-answer dialog is about to come up for the crate the frame names (none for a frame with no
    // address field).
    virtual void BeforeNoAnswer(std::optional<int> crate) = 0;
    // The port would not open, and was open or never tried before.
    virtual void PortLost() = 0;
    // The port opened after it had failed.
    virtual void PortBack() = 0;
    // A good reply came from the crate the frame names.
    virtual void Answered(std::optional<int> crate) = 0;
};

// The crate address a command text names: its "@" and two hexadecimal digits; none for a broadcast.
std::optional<int> CrateOfText(std::string_view text);

class Link {
public:
    // `echo` is shown each frame before it goes out; what happened goes to `events`, when given.
    Link(Port& port, EventLoop& loop, Prompts& prompts, LineEcho& echo, const EventStream* events = nullptr)
        : port_(port), loop_(loop), prompts_(prompts), echo_(echo), events_(events) {}

    // Sends the command text `b` framed with its checksum and LF, and returns the reply payload.
    // Returns the empty text when the operator chose Ignore or `b` is too long; Abort ends the program.
    std::string SendFrame(std::string_view b);

    // Sends `b` and LF, then holds the line for a little over a second. Nothing is read. A port that
    // will not open is reported to the operator, and nothing is sent. Whether the frame went out.
    bool Broadcast(std::string_view b);

    // Sends `b` and LF at once, with no event handled and no hold: the crates' second to act on it is
    // kept by the next frame, which waits for it in the event loop. False when the port will not open.
    // `sent` is told the frame once it is out; the exchange's own OnNextSend is left alone.
    bool BroadcastNow(std::string_view b, const std::function<void(const std::string& frame)>& sent);

    // A watched crate's exchange: `b` sent once to `crate`, its reply taken only when it passes and its
    // lead names that crate ("#05"). Waits in the event loop; shows no box, and tells no hook. No whole
    // reply can come sooner than `shortest` after the frame: the port is not read until then.
    WatchedReply WatchedExchange(std::string_view b, int crate, Duration shortest = {});
    // How long from now the next frame has to wait for the line: a broadcast's hold, the settling after a
    // failed try, the drain after a failed watched exchange.
    Duration WaitBeforeNextFrame() const;

    // Tells `hooks` from now on; it lives as long as the link.
    void SetHooks(LinkHooks* hooks) { hooks_ = hooks; }
    // Called once with the frame when the next exchange or broadcast puts it on the line, then forgotten.
    void OnNextSend(std::function<void(const std::string& frame)> sent) { on_send_ = std::move(sent); }
    bool PortUsable(std::string& reason) { return EnsureOpen(reason) == OpenError::None; }

    // A line just opened, or not, by start-up or a change of port: whether its opening failed (a failure
    // is reported once, and again only after the port has been open in between). Nothing the line before
    // it may still bring is waited for on it.
    // While set, an exchange the crate never answers, or a broadcast the port cannot send, is given up
    // without a box (a remote command must not put a dialog before an operator who did not ask for it);
    // GaveUp() then says so.
    void SetUnattended(bool unattended) {
        unattended_ = unattended;
        if (unattended) gave_up_ = false;
    }
    bool GaveUp() const { return gave_up_; }

    // While set, an exchange whose frame `wanted` says is wanted no more (the address box names another
    // crate than the frame's) is given up at once: it is asked before each try and after whatever the
    // event loop handles while a try waits or the line settles. Nothing more is sent, no box is shown,
    // the empty text is returned, and Abandoned() says so until the next exchange begins or this is set again.
    void SetWanted(std::function<bool()> wanted) {
        wanted_ = std::move(wanted);
        abandoned_ = false;
    }
    const std::function<bool()>& Wanted() const { return wanted_; }
    bool Abandoned() const { return abandoned_; }
    // While set, no frame goes out after `by`: the exchange is given up before its next try, as an
    // unwanted one is, but a try already out is awaited to its end.
    void SetSendBy(std::optional<Instant> by) { send_by_ = by; }

    void NoteNewLine(bool failed) {
        port_failed_ = failed;
        was_open_ = !failed;
        last_failure_ = Outcome::Answered;
    }

private:
    enum class Outcome { Answered, TimedOut, Refused, Abandoned };
    struct TryResult {
        Outcome outcome;
        std::string payload;  // Answered only
        TryFailure why = TryFailure::TimedOut;
        std::string reply;  // the reply as it came, Answered only
    };

    TryResult Try(const std::string& frame, std::optional<int> crate);
    TryResult Await(const std::string& frame);
    // Opens a closed port; fills `reason` when it will not open.
    OpenError EnsureOpen(std::string& reason);
    // Reads and drops until the line has been quiet for `quiet`, for `longest` at most.
    void Settle(Duration quiet, Duration longest);
    // Waits, handling events, until a broadcast sent at once has had its hold and the line has drained
    // after a failed watched exchange (what came meanwhile is dropped before the next frame).
    void AwaitQuiet();
    // Waits, handling events, until a broadcast sent at once has had its hold.
    void AwaitHold();
    void Sent(const std::string& frame);
    // Whether the exchange is given up: the frame wanted no more, now or earlier in this exchange.
    bool Unwanted();
    // Whether the exchange is given up: past its sending deadline, now or earlier in this exchange.
    bool TooLate();
    // A whole `reply` that leads with the address of a watched crate whose exchange failed lately (not the
    // frame's own crate `own`): that answer is taken out of it, and true returned.
    bool DropLateWatchedAnswer(std::string& reply, std::optional<int> own);

    Port& port_;
    EventLoop& loop_;
    Prompts& prompts_;
    LineEcho& echo_;
    const EventStream* events_;
    bool port_failed_ = false;
    bool was_open_ = false;  // the port was open when last looked at: closed now, its line was lost
    bool unattended_ = false;
    bool gave_up_ = false;  // the last attempt to open the port failed
    std::function<bool()> wanted_;
    bool abandoned_ = false;
    std::optional<Instant> send_by_;
    Outcome last_failure_ = Outcome::Answered;  // what the line may still bring: none, a late answer, noise
    Instant last_activity_{};                   // the last frame sent or character read
    std::optional<Instant> quiet_until_;        // the hold of a broadcast sent at once
    std::optional<Instant> drained_at_;         // the drain after a failed watched exchange
    std::map<int, Instant> late_watched_;       // by crate: until when its answer to a failed watched frame may come
    LinkHooks* hooks_ = nullptr;
    std::function<void(const std::string&)> on_send_;
};

}  // namespace zmk7
