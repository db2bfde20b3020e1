#include "logic/link/exchange.hpp"

#include <algorithm>

#include "logic/link/frame.hpp"
#include "logic/link/port_failure.hpp"

namespace zmk7 {

namespace {
// "More than" a span: the first instant of the clock past it.
Instant Past(Instant from, Duration span) { return from + span + Duration(1); }
}  // namespace

std::string Link::SendFrame(std::string_view b) {
    if (CommandTooLong(b)) {
        toolkit_.MessageBox(kTooLongText, kTooLongTitle, MessageButtons::Ok);
        return {};
    }
    const std::string frame = AddressedFrame(b);
    toolkit_.SetText(Box::Text1, 0, frame);

    for (int tries = 1;; ++tries) {
        if (std::optional<std::string> payload = Try(frame)) {
            // The answer taken may be a late one to an earlier try; the later try's own may follow.
            if (tries > 1) unsettled_ = true;
            return *payload;
        }
        if (tries < kTries) continue;
        switch (toolkit_.MessageBox(kNoAnswerText, kNoAnswerTitle, MessageButtons::AbortRetryIgnore)) {
            case MessageChoice::Abort:
                toolkit_.EndProgram();
            case MessageChoice::Retry:
                continue;
            case MessageChoice::Ignore:
            case MessageChoice::Ok:
                return {};
        }
    }
}

std::optional<std::string> Link::Try(const std::string& frame) {
    if (std::string reason; EnsureOpen(reason) != OpenError::None) {
        // A port that will not open costs what a silent crate costs, with the window kept alive.
        const Instant deadline = Past(toolkit_.Now(), kReplyGap);
        while (toolkit_.Now() < deadline) toolkit_.WaitEvents(deadline);
        return std::nullopt;
    }

    if (unsettled_) Settle();
    // Whatever came after an earlier try gave up belongs to that try, not to this frame.
    port_.DiscardInput();
    for (char c : frame) port_.Output(c);
    last_activity_ = toolkit_.Now();
    std::optional<std::string> payload = Await();
    unsettled_ = !payload;
    return payload;
}

std::optional<std::string> Link::Await() {
    std::string reply;
    const Instant started = toolkit_.Now();
    Instant deadline = Past(started, kReplyGap);
    for (;;) {
        for (;;) {
            // Characters already waiting raise no new event, so only an empty buffer is slept on.
            if (port_.InBufferCount() >= 1)
                toolkit_.PumpEvents();
            else
                toolkit_.WaitEvents(deadline);
            if (toolkit_.Now() >= deadline) return std::nullopt;
            if (port_.InBufferCount() >= 1) break;
        }
        std::string piece = port_.Input();
        last_activity_ = toolkit_.Now();
        // A line end before any reply character is the LF of an earlier CR LF, come after its CR was read.
        if (reply.empty()) piece.erase(0, piece.find_first_not_of("\r\n"));
        if (piece.empty()) continue;
        reply += piece;
        if (EndsReply(piece)) break;
        if (reply.size() >= kLongestUnterminatedReply || toolkit_.Now() - started > kLongestTry)
            return std::nullopt;
        deadline = Past(toolkit_.Now(), kReplyGap);
    }

    return UnwrapReply(reply);
}

void Link::Settle() {
    const Instant bound = Past(toolkit_.Now(), kLineSettle);
    for (;;) {
        if (port_.InBufferCount() >= 1) {
            port_.Input();
            last_activity_ = toolkit_.Now();
        }
        const Instant wake = std::min(Past(last_activity_, kLineSettle), bound);
        if (toolkit_.Now() >= wake) break;
        toolkit_.WaitEvents(wake);
    }
    unsettled_ = false;
}

void Link::Broadcast(std::string_view b) {
    if (CommandTooLong(b)) {
        toolkit_.MessageBox(kTooLongText, kTooLongTitle, MessageButtons::Ok);
        return;
    }
    const std::string frame = BroadcastFrame(b);
    toolkit_.SetText(Box::Text1, 0, frame);
    toolkit_.PumpEvents();

    // Nobody answers a broadcast, and with Start up no poll follows it: a shutdown that never went out
    // must not pass for one that did.
    std::string reason;
    if (const OpenError failure = EnsureOpen(reason); failure != OpenError::None) {
        toolkit_.MessageBox(BroadcastNotSentText(b, port_.DeviceName(), failure, reason), kPortFailureTitle,
                            MessageButtons::Ok);
        return;
    }
    for (char c : frame) port_.Output(c);
    toolkit_.Hold(Past(toolkit_.Now(), kBroadcastHold));
}

OpenError Link::EnsureOpen(std::string& reason) {
    if (port_.PortOpen()) return OpenError::None;
    // The port keeps the settings it was opened with at start-up.
    const OpenError failure = port_.OpenPort(reason);
    if (failure == OpenError::None && !port_.PortOpen()) return OpenError::Other;
    return failure;
}

}  // namespace zmk7
