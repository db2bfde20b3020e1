// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/event_stream.hpp"

namespace zmk7 {

// Stamps the body once and hands the event to the listeners in turn. A nested call from a listener
// only queues its event, stamped at that moment; the outer loop then delivers the queue, oldest
// first, until it is empty.
void EventStream::Report(EventBody body) const {
    if (listeners_.empty()) return;
    Event event{clock_.Now(), clock_.WallNow(), std::move(body)};
    if (dispatching_) {
        reported_by_listeners_.push_back(std::move(event));
        return;
    }
    dispatching_ = true;
    // Clears the flag on an exception too; left set, it would make later reports queue up
    // undelivered.
    struct Done {
        bool& dispatching;
        ~Done() { dispatching = false; }
    } done{dispatching_};
    for (;;) {
        for (EventSink* listener : listeners_) listener->Report(event);
        if (reported_by_listeners_.empty()) break;
        event = std::move(reported_by_listeners_.front());
        reported_by_listeners_.pop_front();
    }
}

}  // namespace zmk7
