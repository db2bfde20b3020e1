// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarms of every crate on the line and of the panel itself, raised and returned from the typed
// events (the decoded states, the address box, Start, the broker) and by the clock (a main crate that
// gives no good reply for 2 s), acknowledged and shelved at the desk. Each change is reported back into
// the stream as an event::AlarmChanged, which the journal, the windows and the bridges listen to.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "crate/alarm.hpp"
#include "crate/event_sink.hpp"
#include "crate/event_stream.hpp"
#include "interfaces/event_loop.hpp"

namespace zmk7 {

// The crate the address box names is "no answer" once it has given no good reply for this long while polled.
inline constexpr std::chrono::seconds kNoAnswerAfter{2};

struct AlarmSettings {
    // The crates wired so that their interlock bit set is the alarm; for the others it is the bit clear.
    std::set<int> interlock_when_set;
    // Who acknowledges and shelves at this panel's desk.
    std::string user;
    std::string host;
};

class Alarms final : public EventSink, public AlarmDesk {
public:
    Alarms(const EventLoop& clock, const EventStream& stream, AlarmSettings settings);

    void Report(const Event& event) override;
    // On a timer, a few times a second, also while a box is up: the main crate's silence, and the
    // shelvings whose time is up.
    void Tick();
    // The crates polled between the ticks; one no longer watched is no longer "no answer".
    void SetWatched(const std::vector<int>& crates);
    // A fault of the record or the metrics (the broker's come as events): failing, or working again.
    void TellFault(AlarmKind kind, bool failing, const std::string& what = {});

    std::vector<Alarm> Listed() const override;
    bool Acknowledge(const AlarmKey& key) override;
    void AcknowledgeAll() override;
    bool Shelve(const AlarmKey& key, Duration how_long, const std::string& reason) override;
    bool Unshelve(const AlarmKey& key) override;

    // Alarms in the list not yet acknowledged (shelved ones not counted).
    int Unacknowledged() const;

private:
    void Set(const AlarmKey& key, bool active, const std::string& detail = {}, std::string why = {});
    void CheckMainSilence();
    void Tell(const Alarm& alarm, AlarmChange what, AlarmState before, std::string reason = {},
              bool operator_did = false);
    void TakeState(const CrateState& state, CrateUpdate update, int channel, bool shown);
    // A crate no longer polled: what stood of it returns, since nothing will say when it goes.
    void Forget(int crate);

    const EventLoop& clock_;
    const EventStream& stream_;
    const AlarmSettings settings_;
    std::map<AlarmKey, Alarm> alarms_;
    std::uint64_t raised_count_ = 0;
    std::map<AlarmKey, std::uint64_t> order_;  // when each was last raised, for the newest first

    // What the line does: Start, the crate the box names, the watched ones.
    bool polling_ = false;
    std::optional<int> main_;
    Instant main_since_{};  // the main crate's last good reply, or the start of its polling
    // A frame asked the main crate since its last good reply: a box that holds the line up asks nothing.
    bool main_asked_ = false;
    Instant main_asked_at_{};  // the last frame that asked it
    std::set<int> watched_;
    // Each crate's channels as its last status reported them, for a ready channel that goes.
    std::map<int, std::array<bool, kChannels>> ready_;
};

}  // namespace zmk7
