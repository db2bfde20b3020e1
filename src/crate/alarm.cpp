// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/alarm.hpp"

namespace zmk7 {

AlarmState Alarm::State() const {
    if (shelved) return AlarmState::Shelved;
    if (active) return acknowledged ? AlarmState::ActiveAcknowledged : AlarmState::ActiveUnacknowledged;
    if (!acknowledged && Latches(priority)) return AlarmState::ReturnedUnacknowledged;
    return AlarmState::Normal;
}

AlarmPriority PriorityOf(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::Trip:
    case AlarmKind::Interlock:
    case AlarmKind::NoAnswer:
    case AlarmKind::Latched: return AlarmPriority::High;
    case AlarmKind::Bypass:
    case AlarmKind::ChannelLost:
    case AlarmKind::AddressInvalid: return AlarmPriority::Medium;
    case AlarmKind::Record:
    case AlarmKind::Broker:
    case AlarmKind::Metrics: return AlarmPriority::Low;
    }
    return AlarmPriority::Low;
}

const char* KindName(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::Trip: return "trip";
    case AlarmKind::Interlock: return "interlock";
    case AlarmKind::Bypass: return "bypass";
    case AlarmKind::NoAnswer: return "no_answer";
    case AlarmKind::ChannelLost: return "channel_lost";
    case AlarmKind::AddressInvalid: return "address_invalid";
    case AlarmKind::Record: return "record";
    case AlarmKind::Broker: return "broker";
    case AlarmKind::Metrics: return "metrics";
    case AlarmKind::Latched: return "latched";
    }
    return "?";
}

const char* PriorityName(AlarmPriority priority) {
    switch (priority) {
    case AlarmPriority::Low: return "low";
    case AlarmPriority::Medium: return "medium";
    case AlarmPriority::High: return "high";
    }
    return "?";
}

const char* StateName(AlarmState state) {
    switch (state) {
    case AlarmState::Normal: return "normal";
    case AlarmState::ActiveUnacknowledged: return "active-unacknowledged";
    case AlarmState::ActiveAcknowledged: return "active-acknowledged";
    case AlarmState::ReturnedUnacknowledged: return "returned-unacknowledged";
    case AlarmState::Shelved: return "shelved";
    }
    return "?";
}

const char* ChangeName(AlarmChange change) {
    switch (change) {
    case AlarmChange::Raised: return "raised";
    case AlarmChange::Returned: return "returned";
    case AlarmChange::Acknowledged: return "acknowledged";
    case AlarmChange::Shelved: return "shelved";
    case AlarmChange::Unshelved: return "unshelved";
    }
    return "?";
}

texts::Phrase KindPhrase(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::Trip: return texts::kAlarmTrip;
    case AlarmKind::Interlock: return texts::kAlarmInterlock;
    case AlarmKind::Bypass: return texts::kAlarmBypass;
    case AlarmKind::NoAnswer: return texts::kAlarmNoAnswer;
    case AlarmKind::ChannelLost: return texts::kAlarmChannelLost;
    case AlarmKind::AddressInvalid: return texts::kAlarmAddressInvalid;
    case AlarmKind::Record: return texts::kAlarmRecord;
    case AlarmKind::Broker: return texts::kAlarmBroker;
    case AlarmKind::Metrics: return texts::kAlarmMetrics;
    case AlarmKind::Latched: return texts::kAlarmLatched;
    }
    return texts::kAlarmRecord;
}

texts::Phrase PriorityPhrase(AlarmPriority priority) {
    switch (priority) {
    case AlarmPriority::Low: return texts::kPriorityLow;
    case AlarmPriority::Medium: return texts::kPriorityMedium;
    case AlarmPriority::High: return texts::kPriorityHigh;
    }
    return texts::kPriorityLow;
}

texts::Phrase StatePhrase(AlarmState state) {
    switch (state) {
    case AlarmState::Normal: return texts::kStateNormal;
    case AlarmState::ActiveUnacknowledged: return texts::kStateActiveUnacknowledged;
    case AlarmState::ActiveAcknowledged: return texts::kStateActiveAcknowledged;
    case AlarmState::ReturnedUnacknowledged: return texts::kStateReturnedUnacknowledged;
    case AlarmState::Shelved: return texts::kStateShelved;
    }
    return texts::kStateNormal;
}

}  // namespace zmk7
