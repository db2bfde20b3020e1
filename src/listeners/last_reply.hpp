// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When the crate last gave a good reply: the trend, the bridges and the metrics call everything older
// than two seconds stale, whatever the cause (tries failing, a dialog up, the port lost, nothing polling).

#include <chrono>
#include <optional>
#include <variant>

#include "interfaces/event_sink.hpp"

namespace zmk7 {

inline constexpr std::chrono::seconds kStaleAfter{2};

class LastReply : public EventSink {
public:
    void Report(const Event& event) override {
        if (std::holds_alternative<event::ReplyTaken>(event.body)) last_ = event.monotonic;
    }

    std::optional<Instant> When() const { return last_; }
    // How long ago the last good reply came; none yet, none.
    std::optional<Duration> Age(Instant now) const {
        if (!last_) return std::nullopt;
        return now - *last_;
    }
    bool Stale(Instant now) const { return !last_ || now - *last_ > kStaleAfter; }

private:
    std::optional<Instant> last_;
};

}  // namespace zmk7
