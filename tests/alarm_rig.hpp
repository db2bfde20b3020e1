// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real alarms on the fake clock, fed decoded crate states as the line reports them, with the
// listeners under test added to the same stream: what they hear is what the book raises and returns.

#include <initializer_list>

#include "alarm/alarms.hpp"
#include "crate/event_stream.hpp"
#include "fakes/fake_toolkit.hpp"

namespace zmk7::test {

struct AlarmRig {
    AlarmRig() { events.Add(alarms); }

    void Listen(EventSink& listener) { events.Add(listener); }

    // A READ reply of `channel` (index 0..2) with exactly the faults given set.
    void Reading(int crate, int channel, std::initializer_list<Fault> faults) {
        CrateState state;
        state.address = crate;
        ChannelStatus status;
        for (const Fault fault : faults) status.faults[static_cast<int>(fault)] = true;
        state.channels[channel].reading = ChannelReading{1.0, 1.0, 0.001, 0.001, status};
        events.Report(event::CrateSnapshot{CrateUpdate::Reading, channel, state, true});
    }
    // A STATE reply, the interlock loop closed and every channel ready.
    void Status(int crate, bool bypass) {
        CrateState state;
        state.address = crate;
        CrateStatus status;
        status.interlock = true;
        status.bypass = bypass;
        status.channel_ready = {true, true, true};
        state.status = status;
        events.Report(event::CrateSnapshot{CrateUpdate::Status, -1, state, true});
    }

    static AlarmKey Trip(int crate, int channel, Fault fault) {
        return AlarmKey{AlarmKind::Trip, crate, channel, fault};
    }

    FakeToolkit clock;
    EventStream events{clock};
    Alarms alarms{clock, events, {{}, "operator", "desk"}};
};

}  // namespace zmk7::test
