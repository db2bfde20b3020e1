// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A procedure rehearsed on simulated crates in this process, on a clock of its own: the panel's own line,
// safeguards and procedure run, the crate's model answering each frame, and the line's time computed as the
// real one takes it (10 bits a character at 4800 baud each way, the crate's turnaround, the poll timer's
// 250 ms), so that a two-hour procedure rehearses in seconds. What went on the line is printed as a
// timeline; faults can be put on the crates at set times to see the failure's path.
//
//   0:00:00.250  step 1/6  set crate 0 channel 1 to 0.0 V
//   0:00:00.772  >> @000SET0000B\n

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/crate_names.hpp"
#include "procedure/procedure.hpp"
#include "ramp/channel_policy.hpp"
#include "ramp/safeguards.hpp"

namespace zmk7::rehearsal {

// A control put on the simulated crates at a time since the rehearsal began: "at 10m: channel 1 fuse",
// "at 90s: crate 1 fault silent", "at 1h30m: channel 2 healthy".
struct ScriptedFault {
    std::chrono::milliseconds at{0};
    std::optional<int> crate;  // every crate when none
    std::string control;       // the simulator's control words
    std::string text;          // as given
};
// nullopt and a reason in `error` for a line that is not one.
std::optional<ScriptedFault> ParseScriptedFault(std::string_view line, std::string& error);

struct Options {
    std::map<ramp::ChannelKey, ramp::ChannelPolicy> policies;
    std::vector<ScriptedFault> faults;
    double load_ohms = 200.0;
    std::chrono::milliseconds turnaround{5};
    // A rehearsal that runs longer in its own time than this fails: a procedure that would never end.
    std::chrono::hours longest{48};
    bool frames = true;  // every frame in the timeline; the steps and what they saw only when false
};

struct Result {
    bool succeeded = false;
    std::string why;                          // why it failed or was aborted
    std::chrono::milliseconds duration{0};    // from Run to its end, in the line's own time
    std::vector<std::string> command_frames;  // the frames of commands, in order, as they went on the line
    std::size_t frames = 0;                   // every frame, the polls' included
};

// Rehearses `procedure`, printing the timeline to `out` (none: nothing printed).
Result Rehearse(const procedure::Procedure& procedure, const Options& options, const CrateNames& names, std::FILE* out);

// "0:01:02.345".
std::string ClockText(std::chrono::milliseconds since_start);
// "2 h 0 min 12 s", "45.2 s".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace zmk7::rehearsal
