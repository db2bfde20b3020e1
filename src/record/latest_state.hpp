// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Each crate as its last decoded reply left it: the trend, the bridges and the metrics ask it whether
// a crate's values are stale (no good reply for longer than the crate's own stale_after, whatever the
// cause: tries failing, a dialog up, the port lost, nothing polling), by the crate's own clock. The
// calls without an address are of the main crate: the one the address box names, as last seen.

#include <map>
#include <optional>
#include <variant>

#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"
#include "crate/values.hpp"

namespace zmk7 {

class LatestState : public EventSink {
public:
    void Report(const Event& event) override {
        const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body);
        if (snapshot == nullptr) return;
        const int address = snapshot->state.address;
        // One state per address the line can name: at most 256.
        if (address < 0 || address > kMaxCrateAddress) return;
        states_[address] = snapshot->state;
        if (snapshot->shown) main_ = address;
    }

    // The crate whose snapshots were shown last; none before the first.
    std::optional<int> MainCrate() const { return main_; }

    // A crate's last state; nullptr before its first snapshot.
    const CrateState* State(int address) const {
        const auto found = states_.find(address);
        return found == states_.end() ? nullptr : &found->second;
    }
    std::optional<Instant> LastReply(int address) const {
        const CrateState* state = State(address);
        return state != nullptr ? state->last_reply : std::nullopt;
    }
    // How long ago the crate's last good reply came; none yet, none.
    std::optional<Duration> Age(int address, Instant now) const {
        if (const std::optional<Instant> last = LastReply(address)) return now - *last;
        return std::nullopt;
    }
    bool Stale(int address, Instant now) const {
        const CrateState* state = State(address);
        return state == nullptr || state->Stale(now);
    }

    const CrateState* State() const { return main_ ? State(*main_) : nullptr; }
    std::optional<Instant> LastReply() const { return main_ ? LastReply(*main_) : std::nullopt; }
    std::optional<Duration> Age(Instant now) const { return main_ ? Age(*main_, now) : std::nullopt; }
    bool Stale(Instant now) const { return !main_ || Stale(*main_, now); }

    void Forget() {
        states_.clear();
        main_.reset();
    }

private:
    std::map<int, CrateState> states_;
    std::optional<int> main_;
};

}  // namespace zmk7
