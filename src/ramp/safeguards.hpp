// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the line keeps per channel to protect it: the lab's policy, the set-points commanded and answered,
// the ramps under way, the faults last seen and the latches after a trip. Nothing here sends: the line
// asks and acts.

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crate/command.hpp"
#include "crate/crate_state.hpp"
#include "crate/message.hpp"
#include "interfaces/event_loop.hpp"
#include "ramp/channel_policy.hpp"
#include "ramp/ramp_step.hpp"

namespace zmk7::ramp {

struct ChannelKey {
    int crate = 0;
    int channel = 0;  // index 0..2
    auto operator<=>(const ChannelKey&) const = default;
};

struct Ramp {
    int from = 0;    // tenths where it started
    int at = 0;      // the last SET the crate answered, or the start
    int target = 0;  // tenths
    RampRates rates;
    Instant last_step{};   // when `at` was answered
    bool stepped = false;  // a step was answered: before it, the first step moves what one tick allows
    CommandSource source = CommandSource::Button;
    bool then_off = false;  // a trip's ramp-down: the channel's OFF once at 0
};

struct Latch {
    Fault fault = Fault::Fuse;
    TripAction action = TripAction::None;
};

// The faults a reading shows that the one before did not; `first`: the channel's first reading.
struct FaultNews {
    std::vector<Fault> appeared;
    bool first = false;
};

class Safeguards {
public:
    void SetPolicy(ChannelKey key, const ChannelPolicy& policy);
    // The channel's policy; the empty one (no ramp, no limit, no action) when none was set.
    const ChannelPolicy& Policy(ChannelKey key) const;

    void NoteAnswered(ChannelKey key, int tenths) { answered_[key] = tenths; }
    std::optional<int> LastAnswered(ChannelKey key) const;
    void NoteCommanded(ChannelKey key, int tenths) { commanded_[key] = tenths; }
    std::optional<int> LastCommanded(ChannelKey key) const;

    // The limit a set-point breaks: the channel's maximum, when `tenths` is above it.
    std::optional<int> LimitBroken(ChannelKey key, int tenths) const;

    std::map<ChannelKey, Ramp>& Ramps() { return ramps_; }
    const std::map<ChannelKey, Ramp>& Ramps() const { return ramps_; }
    const Ramp* RampOf(ChannelKey key) const;

    const std::map<ChannelKey, Latch>& Latches() const { return latches_; }
    const Latch* LatchOf(ChannelKey key) const;
    void SetLatch(ChannelKey key, Latch latch) { latches_[key] = latch; }
    // False when the channel was not latched.
    bool ClearLatch(ChannelKey key) { return latches_.erase(key) > 0; }

    // A channel's status as read now, against the one read before it.
    FaultNews NoteStatus(ChannelKey key, const ChannelStatus& status);

private:
    std::map<ChannelKey, ChannelPolicy> policies_;
    std::map<ChannelKey, int> answered_;
    std::map<ChannelKey, int> commanded_;
    std::map<ChannelKey, Ramp> ramps_;
    std::map<ChannelKey, Latch> latches_;
    std::map<ChannelKey, ChannelStatus> seen_;
};

// "ramping to 800.0 V, 1 min 10 s left": what a channel's ramp under way says.
std::string RampingText(const Ramp& ramp);

using zmk7::Fill;

}  // namespace zmk7::ramp
