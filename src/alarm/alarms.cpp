// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarm/alarms.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace zmk7 {

namespace {

// Longer than the line ever waits between two frames to the main crate while it polls it (a tick's gap,
// a watched crate's try): the line was held up.
constexpr std::chrono::milliseconds kLinePause{700};

bool Blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

AlarmKey CrateKey(AlarmKind kind, int crate, int channel = -1) { return AlarmKey{kind, crate, channel, std::nullopt}; }
// The panel's own: of no crate.
AlarmKey PanelKey(AlarmKind kind) { return AlarmKey{kind, std::nullopt, -1, std::nullopt}; }

}  // namespace

Alarms::Alarms(const EventLoop& clock, const EventStream& stream, AlarmSettings settings)
    : clock_(clock), stream_(stream), settings_(std::move(settings)) {}

void Alarms::Report(const Event& event) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::PollingSwitched>) {
                polling_ = e.on;
                main_ = e.address;
                if (polling_) {
                    main_since_ = event.monotonic;
                    main_asked_ = false;
                    if (!main_) Set(PanelKey(AlarmKind::AddressInvalid), true);
                } else {
                    // Nothing is polled: no crate can be said silent, and the box's text matters to no poll.
                    std::vector<AlarmKey> silent;
                    for (const auto& [key, alarm] : alarms_)
                        if (key.kind == AlarmKind::NoAnswer && alarm.active) silent.push_back(key);
                    for (const AlarmKey& key : silent) Set(key, false);
                    Set(PanelKey(AlarmKind::AddressInvalid), false);
                }
            } else if constexpr (std::is_same_v<T, event::AddressChanged>) {
                const std::optional<int> before = main_;
                main_ = e.address;
                main_since_ = event.monotonic;
                main_asked_ = false;
                Set(PanelKey(AlarmKind::AddressInvalid), polling_ && !main_);
                if (before && before != main_ && watched_.count(*before) == 0) Forget(*before);
            } else if constexpr (std::is_same_v<T, event::FrameSent>) {
                if (e.crate && e.crate == main_) {
                    // After a pause of the line (a box, a dialog) the crate's 2 s count from this frame.
                    if (event.monotonic - std::max(main_since_, main_asked_at_) > kLinePause)
                        main_since_ = event.monotonic;
                    main_asked_ = true;
                    main_asked_at_ = event.monotonic;
                }
            } else if constexpr (std::is_same_v<T, event::TryFailed>) {
                if (e.crate && e.crate == main_) {
                    main_asked_ = true;  // a port that will not open asks in vain too
                    CheckMainSilence();
                }
            } else if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                TakeState(e.state, e.update, e.channel, e.shown);
            } else if constexpr (std::is_same_v<T, event::BrokerLost>) {
                Set(PanelKey(AlarmKind::Broker), true, e.broker + ": " + e.reason);
            } else if constexpr (std::is_same_v<T, event::BrokerBack>) {
                Set(PanelKey(AlarmKind::Broker), false);
            } else if constexpr (std::is_same_v<T, event::TripLatched>) {
                Set(CrateKey(AlarmKind::Latched, e.crate, e.channel), true,
                    std::string(FaultName(e.fault)) +
                        (e.action == "none" ? ", set at the first reading" : ", action " + e.action));
            } else if constexpr (std::is_same_v<T, event::TripCleared>) {
                Set(CrateKey(AlarmKind::Latched, e.crate, e.channel), false, {}, "cleared by " + e.user + "@" + e.host);
            }
        },
        event.body);
}

void Alarms::TakeState(const CrateState& state, CrateUpdate update, int channel, bool shown) {
    const int crate = state.address;
    if (update == CrateUpdate::Silence) {
        Set(CrateKey(AlarmKind::NoAnswer, crate), state.silent);
        return;
    }
    // Every other snapshot follows a good reply of the crate.
    if (shown && main_ == crate) {
        main_since_ = clock_.Now();
        main_asked_ = false;
    }
    Set(CrateKey(AlarmKind::NoAnswer, crate), false);
    if (update == CrateUpdate::Status && state.status) {
        const CrateStatus& status = *state.status;
        const bool interlock_alarm = settings_.interlock_when_set.count(crate) ? status.interlock : !status.interlock;
        Set(CrateKey(AlarmKind::Interlock, crate), interlock_alarm);
        Set(CrateKey(AlarmKind::Bypass, crate), status.bypass);
        const auto known = ready_.find(crate);
        for (int c = 0; c < kChannels; ++c) {
            const bool was_ready = known != ready_.end() && known->second[c];
            if (status.channel_ready[c])
                Set(CrateKey(AlarmKind::ChannelLost, crate, c), false);
            else if (was_ready && polling_)
                Set(CrateKey(AlarmKind::ChannelLost, crate, c), true);
        }
        ready_[crate] = status.channel_ready;
    } else if (update == CrateUpdate::Reading && channel >= 0 && channel < kChannels) {
        const std::optional<ChannelReading>& reading = state.channels[channel].reading;
        if (!reading || !reading->status) return;
        for (int fault = 0; fault < kFaults; ++fault)
            Set(AlarmKey{AlarmKind::Trip, crate, channel, static_cast<Fault>(fault)}, reading->status->faults[fault]);
    }
}

// No good reply for 2 s while frames ask for one.
void Alarms::CheckMainSilence() {
    if (polling_ && main_ && main_asked_ && clock_.Now() - main_since_ > kNoAnswerAfter)
        Set(CrateKey(AlarmKind::NoAnswer, *main_), true);
}

void Alarms::Tick() {
    const Instant now = clock_.Now();
    CheckMainSilence();
    std::vector<AlarmKey> due;
    for (const auto& [key, alarm] : alarms_)
        if (alarm.shelved && alarm.shelved_until_at <= now) due.push_back(key);
    for (const AlarmKey& key : due) {
        Alarm& alarm = alarms_.at(key);
        const AlarmState before = alarm.State();
        alarm.shelved = false;
        // A shelved alarm that still stands is told again; one that went keeps what it was: a high one
        // nobody acknowledged stays listed.
        if (alarm.active) alarm.acknowledged = false;
        Tell(alarm, AlarmChange::Unshelved, before, "its time is up");
    }
}

void Alarms::SetWatched(const std::vector<int>& crates) {
    const std::set<int> before = std::exchange(watched_, std::set<int>(crates.begin(), crates.end()));
    for (const int crate : before)
        if (watched_.count(crate) == 0 && main_ != crate) Forget(crate);
}

void Alarms::Forget(int crate) {
    std::vector<AlarmKey> standing;
    // A latch stands in the line whether the crate is polled or not: it goes only when cleared.
    for (const auto& [key, alarm] : alarms_)
        if (key.crate == crate && alarm.active && key.kind != AlarmKind::Latched) standing.push_back(key);
    for (const AlarmKey& key : standing) Set(key, false, {}, "no longer polled");
    ready_.erase(crate);
}

void Alarms::TellFault(AlarmKind kind, bool failing, const std::string& what) { Set(PanelKey(kind), failing, what); }

void Alarms::Set(const AlarmKey& key, bool active, const std::string& detail, std::string why) {
    auto found = alarms_.find(key);
    if (found == alarms_.end()) {
        if (!active) return;
        Alarm fresh;
        fresh.key = key;
        fresh.priority = PriorityOf(key.kind);
        found = alarms_.emplace(key, fresh).first;
    }
    Alarm& alarm = found->second;
    if (alarm.active == active) return;
    const AlarmState before = alarm.State();
    alarm.active = active;
    if (active) {
        alarm.acknowledged = false;
        alarm.raised_at = clock_.Now();
        alarm.raised = clock_.WallNow();
        alarm.detail = detail;
        order_[key] = ++raised_count_;
    }
    Tell(alarm, active ? AlarmChange::Raised : AlarmChange::Returned, before, std::move(why));
}

void Alarms::Tell(const Alarm& alarm, AlarmChange what, AlarmState before, std::string reason, bool operator_did) {
    event::AlarmChanged changed{alarm, what, before, {}, {}, std::move(reason)};
    if (operator_did) {
        changed.user = settings_.user;
        changed.host = settings_.host;
    }
    // A normal alarm whose condition is gone is not kept: the map holds what is listed or stands.
    if (!alarm.active && alarm.State() == AlarmState::Normal) {
        const AlarmKey key = alarm.key;
        order_.erase(key);
        alarms_.erase(key);
    }
    stream_.Report(std::move(changed));
}

std::vector<Alarm> Alarms::Listed() const {
    std::vector<Alarm> listed;
    for (const auto& [key, alarm] : alarms_)
        if (alarm.Listed()) listed.push_back(alarm);
    std::sort(listed.begin(), listed.end(),
              [this](const Alarm& a, const Alarm& b) { return order_.at(a.key) > order_.at(b.key); });
    return listed;
}

bool Alarms::Acknowledge(const AlarmKey& key) {
    const auto found = alarms_.find(key);
    if (found == alarms_.end()) return false;
    Alarm& alarm = found->second;
    if (alarm.shelved || alarm.acknowledged || !alarm.Listed()) return false;
    const AlarmState before = alarm.State();
    alarm.acknowledged = true;
    Tell(alarm, AlarmChange::Acknowledged, before, {}, true);
    return true;
}

void Alarms::AcknowledgeAll() {
    for (const Alarm& alarm : Listed()) Acknowledge(alarm.key);
}

bool Alarms::Shelve(const AlarmKey& key, Duration how_long, const std::string& reason) {
    const auto found = alarms_.find(key);
    if (found == alarms_.end() || Blank(reason) || how_long <= Duration::zero()) return false;
    Alarm& alarm = found->second;
    if (alarm.shelved || !alarm.Listed()) return false;
    const Duration shelving = std::min<Duration>(how_long, kLongestShelving);
    const AlarmState before = alarm.State();
    alarm.shelved = true;
    alarm.shelved_until_at = clock_.Now() + shelving;
    alarm.shelved_until = clock_.WallNow() + std::chrono::duration_cast<WallClock::duration>(shelving);
    alarm.shelve_reason = reason;
    Tell(alarm, AlarmChange::Shelved, before, reason, true);
    return true;
}

bool Alarms::Unshelve(const AlarmKey& key) {
    const auto found = alarms_.find(key);
    if (found == alarms_.end() || !found->second.shelved) return false;
    Alarm& alarm = found->second;
    const AlarmState before = alarm.State();
    alarm.shelved = false;
    if (alarm.active) alarm.acknowledged = false;
    Tell(alarm, AlarmChange::Unshelved, before, {}, true);
    return true;
}

int Alarms::Unacknowledged() const {
    return static_cast<int>(std::count_if(alarms_.begin(), alarms_.end(), [](const auto& entry) {
        const Alarm& alarm = entry.second;
        return alarm.Listed() && !alarm.acknowledged && !alarm.shelved;
    }));
}

}  // namespace zmk7
