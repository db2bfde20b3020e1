// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The crate as its last decoded reply left it: the trend, the bridges and the metrics ask it whether
// the values are stale (no good reply for more than 2 s, whatever the cause: tries failing, a dialog up,
// the port lost, nothing polling), by the crate's own clock.

#include <optional>
#include <variant>

#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"

namespace zmk7 {

class LatestState : public EventSink {
public:
    void Report(const Event& event) override {
        if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) state_ = snapshot->state;
    }

    const std::optional<CrateState>& State() const { return state_; }
    std::optional<Instant> LastReply() const { return state_ ? state_->last_reply : std::nullopt; }
    // How long ago the last good reply came; none yet, none.
    std::optional<Duration> Age(Instant now) const {
        if (const std::optional<Instant> last = LastReply()) return now - *last;
        return std::nullopt;
    }
    bool Stale(Instant now) const { return !state_ || state_->Stale(now); }
    void Forget() { state_.reset(); }

private:
    std::optional<CrateState> state_;
};

}  // namespace zmk7
