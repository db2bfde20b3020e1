// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What happened, as typed events: the logic reports each to a sink it holds by this interface, and the
// listeners behind it (journal, readings log, trend, bridges) are nothing the logic knows.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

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

namespace event {

struct PortOpened {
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
};
struct ReplyTaken {
    std::string reply;
};
struct TryFailed {
    std::string frame;
    TryFailure why = TryFailure::TimedOut;
};
// The no-answer dialog, and what the operator chose in it.
struct NoAnswer {
    std::string frame;
    MessageChoice choice = MessageChoice::Ignore;
    WallClock::time_point shown{};  // when the dialog came up; the event is reported once it is answered
};
// A pending command taken from the slot by the tick's dispatch.
struct CommandTaken {
    int code = 0;
    const char* operation = "";
    int channel = -1;  // channel index, -1 for crate-wide commands
    CommandSource source = CommandSource::Button;
};
// A command dropped before it went out, with the message the operator was shown.
struct CommandRefused {
    const char* operation = "";
    int channel = -1;
    std::string message;
};
// A command from outside the window (a bridge) not taken: not allowed, malformed or out of range.
struct RemoteCommandRefused {
    std::string control;  // the bridge's name for what was asked
    std::string payload;
    std::string reason;
};
struct StatusDecoded {
    int status_byte = 0;
    std::string payload;
    int address = 0;  // the crate's
};
struct ReadoutDecoded {
    int address = 0;  // the crate's
    int channel = 0;
    std::optional<double> voltage;  // volts
    std::optional<double> sense;    // volts
    std::optional<double> current;  // amperes
    std::optional<double> power;    // watts
    std::optional<int> status;      // the channel status byte
    std::string status_text;        // as the window shows it
};
struct ChannelOffline {
    int address = 0;
    int channel = 0;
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
struct ProgramStarted {
    std::string version;
    std::string port;
    std::string record_directory;  // empty without a record
    std::string user;
    std::string host;
    bool remote_commands = false;
};
// Why: "Exit", "Abort", "window closed", "signal".
struct ProgramEnded {
    std::string reason;
};

}  // namespace event

using EventBody =
    std::variant<event::PortOpened, event::PortFailed, event::FrameSent, event::ReplyTaken, event::TryFailed,
                 event::NoAnswer, event::CommandTaken, event::CommandRefused, event::RemoteCommandRefused,
                 event::StatusDecoded, event::ReadoutDecoded, event::ChannelOffline, event::AddressChanged,
                 event::BrokerLost, event::ProgramStarted, event::ProgramEnded>;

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
