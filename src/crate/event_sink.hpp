// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What happened, as typed events: the logic reports each to a sink it holds by this interface, and the
// listeners behind it (journal, readings log, trend, bridges) are nothing the logic knows.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crate/alarm.hpp"
#include "crate/command.hpp"
#include "crate/crate_state.hpp"
#include "interfaces/event_loop.hpp"
#include "interfaces/prompts.hpp"
#include "interfaces/window_events.hpp"

namespace zmk7 {

// Why a try of an exchange failed.
enum class TryFailure {
    TimedOut,    // no character for 2 s, or no terminator in time
    Refused,     // a reply that fails its check: checksum, length, terminator
    Echo,        // the frame itself came back
    PortClosed,  // the port would not open
};

// What changed of a crate in a decoded reply.
enum class CrateUpdate {
    Status,   // a STATE reply
    Reading,  // a READ reply of `channel`
    Offline,  // `channel` shown offline: the status says it is not ready
    Reply,    // a good reply to a command: the crate is alive
    Silence,  // a watched crate fell silent, or answered again: the state's `silent` says which
};
namespace event {

struct PortOpened {
    std::string device;
};
// The open port lost its line (the device unplugged, an I/O error); reopening follows.
struct PortLost {
    std::string device;
};
struct PortFailed {
    std::string device;
    std::string reason;
};
// A frame went out: addressed (with checksum) or broadcast.
struct FrameSent {
    std::string frame;
    bool broadcast = false;
    std::optional<int> crate;  // the crate an addressed frame names
};
struct ReplyTaken {
    std::string reply;
    std::optional<int> crate;  // the crate the frame named
};
struct TryFailed {
    std::string frame;
    TryFailure why = TryFailure::TimedOut;
    std::optional<int> crate;  // the crate the frame named
};
// The no-answer dialog, and what the operator chose in it.
struct NoAnswer {
    std::string frame;
    MessageChoice choice = MessageChoice::Ignore;
    WallClock::time_point shown{};  // when the dialog came up; the event is reported once it is answered
    std::optional<int> crate;       // the crate the frame named
};
// A command went out on the line, as this frame.
struct CommandSent {
    Command command;
    std::string frame;
};
// A command not taken or given up: the gate refused it, its values were no values, it came too late,
// or the crate did not answer it. `message` is what the operator's box said, empty when no box came.
// What the operator is told without a box, which would halt polling: a notice of its own kind.
struct Notice {
    std::string_view title;  // a text of texts.hpp
    Message text;            // empty: no notice
    bool empty() const { return text.empty(); }
};
// `notice`: what the operator is told without a box (a soft limit, a latched channel), empty for none.
struct CommandRefused {
    Command command;
    std::string reason;
    Message message;
    Notice notice;
};
// A command that cannot go out yet and will by itself: ALL OFF while the port is not open.
struct CommandWaiting {
    Command command;
    std::string reason;
};
// What a bridge's client asked that never became a command: no such control, a malformed payload.
struct RemoteCommandRefused {
    std::string control;  // the bridge's name for what was asked
    std::string payload;
    std::string reason;
};
// A decoded reply: what changed, and the crate as it is now. `shown`: of the crate the address box names,
// polled by the tick and shown in the main window; otherwise of a watched crate, polled between ticks.
struct CrateSnapshot {
    CrateUpdate update = CrateUpdate::Status;
    int channel = -1;
    CrateState state;
    bool shown = true;
};
// The Start toggle seen down (polling on) or up at the start of a tick, and the crate the address box
// names then (none: it holds no crate address).
struct PollingSwitched {
    bool on = false;
    std::optional<int> address;
};
// The address box names another crate from this tick on (none: it holds no crate address).
struct AddressChanged {
    std::optional<int> address;
};
// A bridge lost its broker or cannot reach it: one report per outage.
struct BrokerLost {
    std::string broker;
    std::string reason;
};
// The broker of a BrokerLost is connected again.
struct BrokerBack {
    std::string broker;
};
// An alarm changed, as `what` says; `alarm` as it is now. The user and host of the operator who
// acknowledged, shelved or unshelved it, and the reason given for a shelving.
struct AlarmChanged {
    Alarm alarm;
    AlarmChange what = AlarmChange::Raised;
    AlarmState before = AlarmState::Normal;
    std::string user;
    std::string host;
    std::string reason;
};
// A high alarm that now calls for the operator: raised, or unshelved while it still stands.
inline bool NewHighAlarm(const AlarmChanged& changed) {
    const Alarm& alarm = changed.alarm;
    return alarm.priority == AlarmPriority::High && alarm.active && !alarm.shelved &&
           (changed.what == AlarmChange::Raised || changed.what == AlarmChange::Unshelved);
}
// A channel's set-point moving toward its target in steps of SET: begun (from the start value), given a
// new target, a step answered, the target reached, or cancelled with `why`. Values in tenths of a volt; `rate` in V/s.
enum class RampChange { Started, Retargeted, Stepped, Reached, Cancelled };
struct RampChanged {
    int crate = 0;
    int channel = 0;  // index 0..2
    RampChange what = RampChange::Started;
    int from_tenths = 0;  // where it started
    int at_tenths = 0;    // the last SET the crate answered
    int target_tenths = 0;
    double rate = 0.0;
    double seconds_left = 0.0;
    CommandSource source = CommandSource::Button;  // who asked for it
    std::string why;                               // Cancelled: "ALL OFF", "OFF of the channel", ...
};
// A channel kept off after its trip action (`action`: "off", "ramp-down", "all-off"), or latched with
// no action because the fault was there at the crate's first reading (`action` "none").
struct TripLatched {
    int crate = 0;
    int channel = 0;
    Fault fault = Fault::Fuse;
    std::string action;
};
// The operator cleared a channel's latch: ON and set-voltage commands are taken again.
struct TripCleared {
    int crate = 0;
    int channel = 0;
    std::string user;
    std::string host;
};
// A procedure's run: begun, a step begun, a condition's value seen, its log step's text, a step failed, paused,
// resumed, waiting for the operator's confirmation, and its end (succeeded, failed, aborted with `why`).
enum class ProcedureChange {
    Started,
    Step,
    Seen,
    Log,
    StepFailed,
    Paused,
    Resumed,
    Confirming,
    Succeeded,
    Failed,
    Aborted
};
struct ProcedureChanged {
    std::string name;
    ProcedureChange what = ProcedureChange::Started;
    int step = -1;          // index from 0 of the step concerned; -1 for none
    int steps = 0;          // how many the procedure has
    std::string step_text;  // "ramp crate 0 channel 1 to 300.0 V at 20 V/s"
    std::string text;       // Seen: the condition and its value; Log: the text; StepFailed, Failed, Aborted: why
};
// A snapshot's configuration given back to the crates: who restored it from which file, what failed.
struct SnapshotRestored {
    std::string file;
    std::string user;
    std::string host;
    std::vector<int> crates;
    std::vector<std::string> failures;  // each failed or refused command, one line each; empty: all went out
};
struct ProgramStarted {
    std::string version;
    std::string port;
    std::string record_directory;  // empty without a record
    std::string user;
    std::string host;
    std::string remote_commands = "off";  // what the gate takes from clients: off, off-only, all
};
// Why: "Exit", "Abort", "window closed", "signal", "display lost" (the X connection broke).
struct ProgramEnded {
    std::string reason;
};

}  // namespace event

using EventBody =
    std::variant<event::PortOpened, event::PortLost, event::PortFailed, event::FrameSent, event::ReplyTaken,
                 event::TryFailed, event::NoAnswer, event::CommandSent, event::CommandRefused, event::CommandWaiting,
                 event::RemoteCommandRefused, event::CrateSnapshot, event::PollingSwitched, event::AddressChanged,
                 event::BrokerLost, event::BrokerBack, event::AlarmChanged, event::RampChanged, event::TripLatched,
                 event::TripCleared, event::ProcedureChanged, event::SnapshotRestored, event::ProgramStarted,
                 event::ProgramEnded>;

struct Event {
    Instant monotonic;
    WallClock::time_point wall;
    EventBody body;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called on the logic's thread, in the middle of an exchange: cheap work only.
    virtual void Report(const Event& event) = 0;
};

}  // namespace zmk7
