// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarm/alarm_tone.hpp"

#include <variant>

namespace zmk7 {

AlarmTone::AlarmTone(TonePlayer& player, bool on) : player_(player), on_(on) {}

void AlarmTone::Report(const Event& event) {
    const auto* changed = std::get_if<event::AlarmChanged>(&event.body);
    if (changed == nullptr) return;
    const Alarm& alarm = changed->alarm;
    const AlarmState state = alarm.State();
    if (alarm.priority == AlarmPriority::High &&
        (state == AlarmState::ActiveUnacknowledged || state == AlarmState::ReturnedUnacknowledged))
        calling_.insert(alarm.key);
    else
        calling_.erase(alarm.key);
    // An alarm coming after a silence is heard at the next tick, not up to kToneEvery later.
    if (calling_.empty()) last_played_.reset();
}

void AlarmTone::Tick(Instant now) {
    if (!Sounding()) return;
    if (last_played_ && now - *last_played_ < kToneEvery) return;
    last_played_ = now;
    player_.Play();
}

}  // namespace zmk7
