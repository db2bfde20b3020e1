// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/event_stream.hpp"

namespace zmk7 {

void EventStream::Report(EventBody body) const {
    if (listeners_.empty()) return;
    const Event event{clock_.Now(), clock_.WallNow(), std::move(body)};
    for (EventSink* listener : listeners_) listener->Report(event);
}

}  // namespace zmk7
