// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one stream of what happened: the logic reports each event here, stamped with the monotonic and the
// wall-clock time, and every listener added gets it in turn, on the logic's thread. A listener may report
// too (the alarms do): its event goes to every listener once the one in hand has reached them all, so
// that each sees the events in one order.

#include <deque>
#include <vector>

#include "crate/event_sink.hpp"
#include "interfaces/event_loop.hpp"

namespace zmk7 {

class EventStream {
public:
    explicit EventStream(const EventLoop& clock) : clock_(clock) {}

    // Listeners live at least as long as the stream; each does only cheap work in Report.
    void Add(EventSink& listener) { listeners_.push_back(&listener); }

    void Report(EventBody body) const;

private:
    const EventLoop& clock_;
    std::vector<EventSink*> listeners_;
    mutable std::deque<Event> reported_by_listeners_;
    mutable bool dispatching_ = false;
};

// Reports to `stream` when there is one: the logic runs without a record too.
inline void Report(const EventStream* stream, EventBody body) {
    if (stream != nullptr) stream->Report(std::move(body));
}

}  // namespace zmk7
