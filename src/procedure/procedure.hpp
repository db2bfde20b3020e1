// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A procedure as the panel runs it: a named list of steps on crates and channels, each a command, a wait
// on a reading, a hold, a check, a journal line or a question to the operator, and what is done when one
// fails. Read from a YAML file by ParseProcedure; built from a snapshot for a restore.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/command.hpp"
#include "crate/crate_names.hpp"
#include "crate/crate_state.hpp"
#include "interfaces/event_loop.hpp"

namespace zmk7::procedure {

// What a condition reads of a channel: the output voltage, the sensed voltage, the current, the power.
enum class Quantity { Voltage, Sensed, Current, Power };
enum class Comparison { Below, Above, Within };

// In volts, amperes or watts as the crate reports them. Within: `value` is the tolerance either side of `of`.
struct Condition {
    Quantity quantity = Quantity::Current;
    Comparison comparison = Comparison::Below;
    double value = 0.0;
    double of = 0.0;
};

// "current < 2 A", "voltage > 100 V", "voltage within 2 V of 800 V".
std::string ConditionText(const Condition& condition);
// The reading's value of the condition's quantity; none when the reading has no such field.
std::optional<double> ValueOf(const Condition& condition, const ChannelReading& reading);
// Whether the reading meets the condition; false when it has no such field.
bool Holds(const Condition& condition, const ChannelReading& reading);

// What is done when a step fails: set-points left as they are with no ramp running up; the procedure's
// own channels ramped down to 0 V; switched off; or ALL OFF of every crate on the line.
enum class OnFailure { Stop, RampDown, Off, AllOff };
const char* OnFailureWord(OnFailure on_failure);  // "stop", "ramp_down", "off", "all_off"

// Command: a typed command that no other kind says, such as a restore's limits, tolerance or remote/local.
enum class StepKind { Set, Ramp, On, Off, AllOff, WaitUntil, Hold, Check, Log, Confirm, Command };
const char* StepWord(StepKind kind);  // "set", "ramp", "on", ..., "wait_until", ...

struct Target {
    int crate = 0;
    int channel = 0;  // index 0..2; the file names channels 1..3
    friend bool operator==(const Target&, const Target&) = default;
    friend auto operator<=>(const Target&, const Target&) = default;
};

struct Step {
    StepKind kind = StepKind::Log;
    int line = 0;    // where the step begins in its file, from 1; 0 for a step not read from a file
    int column = 0;  // from 1
    // The channel of every kind but AllOff, Log and Confirm; Hold names one only with a condition.
    std::optional<Target> target;
    int tenths = 0;                         // Set, Ramp: the set-point in tenths of a volt
    std::optional<double> rate;             // Ramp: V/s; none: the channel's configured rate, or one SET
    std::optional<Condition> condition;     // WaitUntil, Check; Hold: watched through its duration
    std::chrono::milliseconds duration{0};  // Hold: how long; WaitUntil: its time-out
    std::string text;                       // Log: the journal's text; Confirm: the question
    std::optional<OnFailure> on_failure;    // this step's own, over the procedure's
    // A restore's: the first failed step of a channel skips that channel's later steps, and the run goes on.
    bool skip_channel_on_failure = false;
    std::optional<Command> command;  // Command: what goes to the line, as it is
};

struct Procedure {
    std::string name;
    int crate = 0;  // the crate a step that names none acts on
    OnFailure on_failure = OnFailure::Stop;
    std::vector<Step> steps;
    // Carry on after a failed step (a restore), listing the failures at the end, instead of ending there.
    bool carry_on = false;
};

// One line of a step, for the journal and the windows: "ramp crate 0 channel 1 to 300.0 V at 20 V/s".
std::string StepText(const Step& step);

// Where a file is not a procedure: the place yaml-cpp's mark gives, from 1, and what is wrong there.
struct ParseError {
    int line = 0;
    int column = 0;
    std::string message;
    std::string Text() const;  // "line 4, column 7: ..."
};

struct Parsed {
    std::optional<Procedure> procedure;  // only when the whole file parsed
    std::optional<ParseError> error;
};

// Reads a procedure file's text. Crates and channels may be named by address/number or by the names
// in `names`. Nothing comes of a file that does not parse whole.
Parsed ParseProcedure(std::string_view text, const CrateNames& names);

}  // namespace zmk7::procedure
