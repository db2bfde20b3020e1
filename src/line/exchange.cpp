// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/exchange.hpp"

#include <algorithm>
#include <utility>

#include "crate/texts.hpp"
#include "line/port_failure.hpp"
#include "protocol/command_text.hpp"
#include "protocol/frame.hpp"

namespace zmk7 {

namespace {
// "More than" a span: the first instant of the clock past it.
Instant Past(Instant from, Duration span) { return from + span + Duration(1); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

namespace {
// The crate named by `lead` and two hexadecimal digits at the start of `text`.
std::optional<int> CrateAfter(char lead, std::string_view text) {
    if (text.size() < 3 || text[0] != lead) return std::nullopt;
    const int high = HexValue(text[1]);
    const int low = HexValue(text[2]);
    if (high < 0 || low < 0) return std::nullopt;
    return high * 16 + low;
}
}  // namespace

std::optional<int> CrateOfText(std::string_view text) { return CrateAfter('@', text); }

bool Link::DropLateWatchedAnswer(std::string& reply, std::optional<int> own) {
    const std::optional<int> lead = CrateAfter('#', reply);
    if (!lead || lead == own) return false;
    const auto late = late_watched_.find(*lead);
    if (late == late_watched_.end()) return false;
    if (loop_.Now() > late->second) {
        late_watched_.erase(late);
        return false;
    }
    const std::size_t end = reply.find_first_of("\r\n");
    reply.erase(0, end == std::string::npos ? reply.size() : end + 1);
    reply.erase(0, reply.find_first_not_of("\r\n"));
    return true;
}

void Link::Sent(const std::string& frame) {
    if (!on_send_) return;
    auto sent = std::exchange(on_send_, nullptr);
    sent(frame);
}

void Link::AwaitQuiet() {
    AwaitHold();
    while (drained_at_ && loop_.Now() < *drained_at_) loop_.WaitEvents(*drained_at_);
    drained_at_.reset();
}

void Link::AwaitHold() {
    while (quiet_until_ && loop_.Now() < *quiet_until_) loop_.WaitEvents(*quiet_until_);
    quiet_until_.reset();
}

Duration Link::WaitBeforeNextFrame() const {
    Instant free = loop_.Now();
    if (quiet_until_) free = std::max(free, *quiet_until_);
    if (drained_at_) free = std::max(free, *drained_at_);
    if (last_failure_ == Outcome::TimedOut) free = std::max(free, Past(last_activity_, kLineSettle));
    if (last_failure_ == Outcome::Refused) free = std::max(free, Past(last_activity_, kRefusedSettle));
    return free - loop_.Now();
}

WatchedReply Link::WatchedExchange(std::string_view b, int crate, Duration shortest) {
    // The tick's exchanges open a closed port and tell the operator when it will not open.
    if (CommandTooLong(b) || !port_.PortOpen()) return {};
    AwaitQuiet();
    if (last_failure_ == Outcome::TimedOut) Settle(kLineSettle, kLineSettle);
    if (last_failure_ == Outcome::Refused) Settle(kRefusedSettle, kRefusedSettleBound);
    if (!port_.PortOpen()) return {};
    const std::string frame = AddressedFrame(b);
    port_.DiscardInput();
    for (char c : frame) port_.Output(c);
    last_activity_ = loop_.Now();
    Report(events_, event::FrameSent{frame, false, crate});

    const Instant deadline = Past(loop_.Now(), kWatchedReplyTimeout);
    if (shortest > Duration::zero()) {
        struct Paused {
            Port& port;
            explicit Paused(Port& p) : port(p) { port.PauseInput(); }
            ~Paused() { port.ResumeInput(); }
        } paused(port_);
        const Instant whole_at = std::min(loop_.Now() + shortest, deadline);
        while (loop_.Now() < whole_at) loop_.WaitEvents(whole_at);
    }
    std::string reply;
    TryFailure why = TryFailure::TimedOut;
    for (;;) {
        if (port_.InBufferCount() >= 1)
            loop_.PumpEvents();
        else
            loop_.WaitEvents(deadline);
        if (port_.InBufferCount() >= 1) {
            std::string piece = port_.Input();
            last_activity_ = loop_.Now();
            if (reply.empty()) piece.erase(0, piece.find_first_not_of("\r\n"));
            reply += piece;
            if (!piece.empty() && EndsReply(piece)) {
                // Another watched crate's late answer is none to this frame: the wait goes on.
                if (!DropLateWatchedAnswer(reply, crate) || EndsReply(reply)) break;
            }
            if (reply.size() >= kLongestUnterminatedReply) break;
        }
        if (loop_.Now() >= deadline) break;
    }
    // A crate's reply leads with "#" and its own two address digits.
    const std::string lead = "#" + AddressField(crate);
    if (EndsReply(reply) && reply.starts_with(lead)) {
        if (std::optional<std::string> payload = UnwrapReply(reply)) {
            Report(events_, event::ReplyTaken{reply, crate});
            late_watched_.erase(crate);
            return {WatchedOutcome::Answered, std::move(*payload)};
        }
    }
    if (reply == frame)
        why = TryFailure::Echo;
    else if (EndsReply(reply))
        why = TryFailure::Refused;
    Report(events_, event::TryFailed{frame, why, crate});
    // The rest of a late or foreign answer is drained before the next frame goes out; one later still is
    // known by its lead.
    drained_at_ = Past(loop_.Now(), kWatchedDrain);
    late_watched_[crate] = Past(loop_.Now(), kLineSettle);
    return {WatchedOutcome::Failed, {}};
}

bool Link::BroadcastNow(std::string_view b, const std::function<void(const std::string& frame)>& sent) {
    const std::string frame = BroadcastFrame(b);
    std::string reason;
    if (EnsureOpen(reason) != OpenError::None) return false;
    echo_.ShowFrame(frame);
    for (char c : frame) port_.Output(c);
    last_activity_ = loop_.Now();
    Report(events_, event::FrameSent{frame, true});
    if (sent) sent(frame);
    quiet_until_ = Past(loop_.Now(), kBroadcastHold);
    return true;
}

std::string Link::SendFrame(std::string_view b) {
    if (CommandTooLong(b)) {
        prompts_.MessageBox(Text(texts::kTooLong), texts::kTooLongTitle, MessageButtons::Ok);
        return {};
    }
    gave_up_ = false;
    abandoned_ = false;
    if (Unwanted()) return {};
    const std::string frame = AddressedFrame(b);
    echo_.ShowFrame(frame);

    bool timed_out = false;
    for (int tries = 1;; ++tries) {
        TryResult result = Try(frame, CrateOfText(b));
        if (result.outcome == Outcome::Abandoned) return {};
        if (result.outcome == Outcome::Answered) {
            Report(events_, event::ReplyTaken{std::move(result.reply), CrateOfText(b)});
            if (hooks_ != nullptr) hooks_->Answered(CrateOfText(b));
            // The answer taken may be a late one to a try that timed out; that later try's own may follow.
            if (timed_out) last_failure_ = Outcome::TimedOut;
            return std::move(result.payload);
        }
        Report(events_, event::TryFailed{frame, result.why, CrateOfText(b)});
        timed_out = timed_out || result.outcome == Outcome::TimedOut;
        if (tries < kTries) continue;
        if (unattended_) {
            gave_up_ = true;
            return {};
        }
        if (hooks_ != nullptr) hooks_->BeforeNoAnswer(CrateOfText(b));
        const WallClock::time_point shown = loop_.WallNow();
        const MessageChoice choice =
            prompts_.MessageBox(Text(texts::kNoAnswer), texts::kNoAnswerTitle, MessageButtons::AbortRetryIgnore);
        Report(events_, event::NoAnswer{frame, choice, shown, CrateOfText(b)});
        switch (choice) {
        case MessageChoice::Abort: Report(events_, event::ProgramEnded{"Abort"}); loop_.EndProgram();
        case MessageChoice::Retry: continue;
        case MessageChoice::Ignore:
        case MessageChoice::Ok: return {};
        }
    }
}

Link::TryResult Link::Try(const std::string& frame, std::optional<int> crate) {
    if (std::string reason; EnsureOpen(reason) != OpenError::None) {
        // A port that will not open costs what a silent crate costs, with the window kept alive.
        const Instant deadline = Past(loop_.Now(), kReplyGap);
        while (loop_.Now() < deadline) {
            loop_.WaitEvents(deadline);
            if (Unwanted()) return {Outcome::Abandoned, {}, TryFailure::PortClosed, {}};
        }
        return {Outcome::TimedOut, {}, TryFailure::PortClosed, {}};
    }

    AwaitQuiet();
    if (last_failure_ == Outcome::TimedOut) Settle(kLineSettle, kLineSettle);
    if (last_failure_ == Outcome::Refused) Settle(kRefusedSettle, kRefusedSettleBound);
    if (Unwanted() || TooLate()) return {Outcome::Abandoned, {}, TryFailure::TimedOut, {}};
    // Whatever came after an earlier try gave up belongs to that try, not to this frame.
    port_.DiscardInput();
    for (char c : frame) port_.Output(c);
    last_activity_ = loop_.Now();
    Report(events_, event::FrameSent{frame, false, crate});
    Sent(frame);
    TryResult result = Await(frame);
    // The crate may still answer a frame given up on, as it may one that timed out.
    last_failure_ = result.outcome == Outcome::Abandoned ? Outcome::TimedOut : result.outcome;
    return result;
}

Link::TryResult Link::Await(const std::string& frame) {
    std::string reply;
    const Instant started = loop_.Now();
    Instant deadline = Past(started, kReplyGap);
    for (;;) {
        for (;;) {
            // Characters already waiting raise no new event, so only an empty buffer is slept on.
            if (port_.InBufferCount() >= 1)
                loop_.PumpEvents();
            else
                loop_.WaitEvents(deadline);
            if (Unwanted()) return {Outcome::Abandoned, {}, TryFailure::TimedOut, {}};
            if (loop_.Now() >= deadline) return {Outcome::TimedOut, {}, TryFailure::TimedOut, {}};
            if (port_.InBufferCount() >= 1) break;
        }
        std::string piece = port_.Input();
        last_activity_ = loop_.Now();
        // A line end before any reply character is the LF of an earlier CR LF, come after its CR was read.
        if (reply.empty()) piece.erase(0, piece.find_first_not_of("\r\n"));
        if (piece.empty()) continue;
        reply += piece;
        if (EndsReply(piece)) {
            // A watched crate's answer to a frame given up on is no answer to this one: the wait goes on.
            if (!DropLateWatchedAnswer(reply, CrateOfText(frame)) || EndsReply(reply)) break;
            deadline = Past(loop_.Now(), kReplyGap);
            continue;
        }
        if (reply.size() >= kLongestUnterminatedReply || loop_.Now() - started > kLongestTry)
            return {Outcome::TimedOut, {}, TryFailure::TimedOut, {}};
        deadline = Past(loop_.Now(), kReplyGap);
    }

    // A line that echoes (a loopback plug, a modem with echo on) sends the frame back: no crate answered.
    if (reply == frame) return {Outcome::Refused, {}, TryFailure::Echo, {}};
    std::optional<std::string> payload = UnwrapReply(reply);
    if (!payload) return {Outcome::Refused, {}, TryFailure::Refused, {}};
    return {Outcome::Answered, std::move(*payload), TryFailure::TimedOut, std::move(reply)};
}

void Link::Settle(Duration quiet, Duration longest) {
    const Instant bound = Past(loop_.Now(), longest);
    for (;;) {
        if (port_.InBufferCount() >= 1) {
            port_.Input();
            last_activity_ = loop_.Now();
        }
        const Instant wake = std::min(Past(last_activity_, quiet), bound);
        if (loop_.Now() >= wake) break;
        loop_.WaitEvents(wake);
        // Given up settled nothing: the next exchange settles the line again.
        if (Unwanted()) return;
    }
    last_failure_ = Outcome::Answered;
}

bool Link::TooLate() {
    if (send_by_ && loop_.Now() > *send_by_) abandoned_ = true;
    return abandoned_;
}

bool Link::Unwanted() {
    if (!abandoned_ && wanted_ && !wanted_()) abandoned_ = true;
    return abandoned_;
}

bool Link::Broadcast(std::string_view b) {
    if (CommandTooLong(b)) {
        prompts_.MessageBox(Text(texts::kTooLong), texts::kTooLongTitle, MessageButtons::Ok);
        return false;
    }
    gave_up_ = false;
    abandoned_ = false;
    const std::string frame = BroadcastFrame(b);
    echo_.ShowFrame(frame);
    loop_.PumpEvents();

    // Nobody answers a broadcast, and with Start up no poll follows it: a shutdown that never went out
    // must not pass for one that did.
    std::string reason;
    if (const OpenError failure = EnsureOpen(reason); failure != OpenError::None) {
        if (unattended_) {
            gave_up_ = true;
            return false;
        }
        prompts_.MessageBox(
            BroadcastNotSentText(b, port_.DeviceName(), {failure, reason, port_.SystemError(), port_.Holder()}),
            texts::kPortFailureTitle, MessageButtons::Ok);
        return false;
    }
    // A broadcast gets no reply to keep apart from a late one: it waits for the crates' second after the
    // last broadcast, not for the drain, which the next addressed frame still waits for.
    AwaitHold();
    if (TooLate()) return false;
    for (char c : frame) port_.Output(c);
    Report(events_, event::FrameSent{frame, true});
    Sent(frame);
    loop_.Hold(Past(loop_.Now(), kBroadcastHold));
    return true;
}

OpenError Link::EnsureOpen(std::string& reason) {
    if (port_.PortOpen()) {
        was_open_ = true;
        return OpenError::None;
    }
    if (std::exchange(was_open_, false)) {
        Report(events_, event::PortLost{port_.DeviceName()});
        if (hooks_ != nullptr) hooks_->PortLost();
    }
    // The port keeps the settings it was opened with at start-up.
    OpenError failure = port_.OpenPort(reason);
    if (failure == OpenError::None && !port_.PortOpen()) failure = OpenError::Other;
    // Said when it changes: a missing device is tried before every exchange.
    const bool failed = failure != OpenError::None;
    const bool was_failed = port_failed_;
    if (failed && !port_failed_) Report(events_, event::PortFailed{port_.DeviceName(), reason});
    if (!failed) Report(events_, event::PortOpened{port_.DeviceName()});
    was_open_ = !failed;
    port_failed_ = failed;
    if (hooks_ != nullptr && failed && !was_failed) hooks_->PortLost();
    if (hooks_ != nullptr && !failed) hooks_->PortBack();
    return failure;
}

}  // namespace zmk7
