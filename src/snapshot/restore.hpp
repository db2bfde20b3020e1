// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A snapshot given back to the crates, planned before anything is sent: each command with the frame it
// goes on the line as and the time it takes, the policy changes it makes, and those of them that loosen a
// protection, which the operator confirms apart. The plan runs as a procedure.

#include <optional>
#include <string>
#include <vector>

#include "crate/command.hpp"
#include "procedure/procedure.hpp"
#include "snapshot/snapshot.hpp"

namespace zmk7::snapshot {

// The line's speed: 4800 baud, ten bits a character (start, eight data, stop).
inline constexpr double kCharactersPerSecond = 4800.0 / 10.0;
// A command's answer: "#", the address, "OK", the checksum and the terminator.
inline constexpr int kCommandReplyCharacters = 7;
// The line sends one command a poll tick.
inline constexpr double kSecondsPerTick = 0.25;

struct RestoreEntry {
    Command command;       // source Procedure
    std::string frame;     // as it goes on the line: text, checksum, LF
    std::string text;      // "crate 0 channel 2: SET 300.0 V"
    double seconds = 0.0;  // the exchange, the tick it waits for, and a SET's ramp
};

struct PolicyChange {
    int crate = 0;
    int channel = 0;  // index 0..2
    ramp::ChannelPolicy now;
    ramp::ChannelPolicy stored;          // what the restore puts in force
    std::vector<std::string> changes;    // every field that changes, one text each
    std::vector<std::string> loosening;  // those that loosen a protection
};

struct RestorePlan {
    std::string file;  // where the snapshot came from, for the journal; may be empty
    std::vector<int> crates;
    std::vector<RestoreEntry> entries;   // in the order they go out
    std::vector<PolicyChange> policies;  // put in force before the first command
    double total_seconds = 0.0;
    // Every loosening text of `policies`: what the operator confirms apart before the restore.
    std::vector<std::string> Loosening() const;
};

// The commands that give `stored` back: per crate the tolerance and REMOTE/LOCAL where known; per
// channel OFF (stored off, live not known off), the limits and Vset where known, ON last where stored on.
// `policies` are the ones in force now; a SET's ramp is timed at the stored policy, which the restore sets.
RestorePlan PlanRestore(const Snapshot& stored, const Live& live, const Policies& policies);

// The loosening texts of one channel's change of policy, empty when it only tightens or keeps it.
std::vector<std::string> Loosens(int crate, int channel, const ramp::ChannelPolicy& now,
                                 const ramp::ChannelPolicy& stored);

// The plan's commands as a procedure's steps: Set, On, Off for the channel commands and Command for the
// others, each channel's first failure skipping the rest of that channel, the run carrying on past it.
procedure::Procedure RestoreProcedure(const RestorePlan& plan);

// "crate 0 channel 2: SET 300.0 V".
std::string EntryText(const Command& command);

}  // namespace zmk7::snapshot
