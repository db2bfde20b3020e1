// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarms: what raised one, how urgent it is, where it stands in its life (raised, acknowledged,
// returned, shelved), and the desk the operator's windows acknowledge and shelve them at. The alarms
// themselves are kept by the alarm layer; everything else learns of them from event::AlarmChanged.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/crate_state.hpp"
#include "crate/texts.hpp"
#include "interfaces/event_loop.hpp"

namespace zmk7 {

enum class AlarmKind {
    Trip,            // a channel's fault bit: one alarm per channel and fault
    Interlock,       // the interlock bit in its alarm state
    Bypass,          // the BYPASS lamp lit
    NoAnswer,        // the crate gives no good reply
    ChannelLost,     // a ready channel went not ready while polled
    AddressInvalid,  // the address box holds no crate address while Start is down
    Record,          // the record cannot be written
    Broker,          // the MQTT broker is not connected
    Metrics,         // the metrics cannot be served
    Latched,         // a channel kept off after its trip's action, until the operator clears it
};
inline constexpr int kAlarmKinds = 10;

enum class AlarmPriority { Low, Medium, High };

// As ISA-18.2 names them.
enum class AlarmState {
    Normal,
    ActiveUnacknowledged,
    ActiveAcknowledged,
    ReturnedUnacknowledged,
    Shelved,
};

// What happened to an alarm.
enum class AlarmChange {
    Raised,        // its condition came
    Returned,      // its condition went
    Acknowledged,  // the operator saw it
    Shelved,       // the operator put it aside for a while
    Unshelved,     // its time was up, or the operator took it back
};

// Which alarm: a kind, of a crate and a channel where it has them.
struct AlarmKey {
    AlarmKind kind = AlarmKind::Trip;
    std::optional<int> crate;    // none for the panel's own: the address box, the record, the broker, the metrics
    int channel = -1;            // the index 0..2; -1 for the crate as a whole
    std::optional<Fault> fault;  // which fault bit, for a trip

    auto operator<=>(const AlarmKey&) const = default;
};

struct Alarm {
    AlarmKey key;
    AlarmPriority priority = AlarmPriority::Low;
    bool active = false;        // its condition stands now
    bool acknowledged = false;  // since it was last raised
    bool shelved = false;
    Instant raised_at{};             // when it was last raised
    WallClock::time_point raised{};  // the same on the wall clock
    std::string detail;              // what a fault of the record or the network said
    Instant shelved_until_at{};      // while shelved
    WallClock::time_point shelved_until{};
    std::string shelve_reason;

    AlarmState State() const;
    // In the alarm list: not normal.
    bool Listed() const { return State() != AlarmState::Normal; }
};

// The priority each kind has.
AlarmPriority PriorityOf(AlarmKind kind);
// High alarms latch: they leave the list only once acknowledged and returned; the others leave it as
// they return.
inline bool Latches(AlarmPriority priority) { return priority == AlarmPriority::High; }

// The names the record, the broker and the metrics use: "trip", "no_answer"; "high"; "active-unacknowledged".
const char* KindName(AlarmKind kind);
const char* PriorityName(AlarmPriority priority);
const char* StateName(AlarmState state);
const char* ChangeName(AlarmChange change);  // "raised", "returned", "acknowledged", "shelved", "unshelved"

// What the operator reads: the kind's text, the priority's and the state's, in both languages.
texts::Phrase KindPhrase(AlarmKind kind);
texts::Phrase PriorityPhrase(AlarmPriority priority);
texts::Phrase StatePhrase(AlarmState state);

// The longest an alarm may be shelved.
inline constexpr std::chrono::hours kLongestShelving{8};

// Where the operator's windows act on the alarms. Every call is made on the logic's thread.
class AlarmDesk {
public:
    virtual ~AlarmDesk() = default;
    // The alarms in the list (not normal), newest raised first.
    virtual std::vector<Alarm> Listed() const = 0;
    // False when there was nothing to acknowledge.
    virtual bool Acknowledge(const AlarmKey& key) = 0;
    virtual void AcknowledgeAll() = 0;
    // For `how_long`, at most kLongestShelving; refused (false) without a reason or an alarm in the list.
    virtual bool Shelve(const AlarmKey& key, Duration how_long, const std::string& reason) = 0;
    virtual bool Unshelve(const AlarmKey& key) = 0;
};

}  // namespace zmk7
