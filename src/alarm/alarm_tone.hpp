// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audible alarm: a short tone, repeated every kToneEvery, while any high alarm stands unacknowledged
// and not shelved (raised, or returned but latched); silent once each is acknowledged or shelved.

#include <chrono>
#include <optional>
#include <set>

#include "crate/alarm.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/event_loop.hpp"
#include "interfaces/tone_player.hpp"

namespace zmk7 {

inline constexpr std::chrono::seconds kToneEvery{2};

class AlarmTone final : public EventSink {
public:
    // Off, it never plays.
    AlarmTone(TonePlayer& player, bool on);

    // Only notes which alarms call for the tone: the tone itself waits for the tick.
    void Report(const Event& event) override;
    // On a timer, a few times a second: the tone at once for an alarm new to the silence, then again
    // every kToneEvery while one calls for it.
    void Tick(Instant now);

    bool Sounding() const { return on_ && !calling_.empty(); }

private:
    TonePlayer& player_;
    const bool on_;
    std::set<AlarmKey> calling_;  // the high alarms unacknowledged and not shelved
    std::optional<Instant> last_played_;
};

}  // namespace zmk7
