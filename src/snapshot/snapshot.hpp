// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A snapshot of the crates' configuration: per crate what was last commanded crate-wide, per channel its
// set-point, its sense limits, on/off and manual/automatic, its policy and the readings at that moment.
// Kept as a versioned JSON file (docs/snapshots.md); a value the panel does not know is "unknown" (null).

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crate/crate_state.hpp"
#include "interfaces/event_loop.hpp"
#include "ramp/channel_policy.hpp"

namespace zmk7::snapshot {

// The newest file version this panel writes and reads; version 1 is the oldest there is.
inline constexpr int kSnapshotVersion = 1;
inline constexpr std::string_view kSnapshotFormat = "zmk7-snapshot";

// A low/high pair in tenths of a volt, as a SLIMIT command carries it.
struct Window {
    int low = 0;
    int high = 0;
    bool operator==(const Window&) const = default;
};

// The readings of a channel at the moment of the snapshot.
struct StoredReading {
    std::optional<double> vout;     // V
    std::optional<double> vsense;   // V
    std::optional<double> current;  // A
    std::optional<double> power;    // W
    std::optional<int> status;      // the channel status byte
    std::string status_text;        // "On / Aut. -"
    bool operator==(const StoredReading&) const = default;
};

struct StoredChannel {
    int number = 1;                 // 1..3, as the window names them
    std::optional<int> vset;        // tenths: the set-point the panel last commanded
    std::optional<Window> limits;   // the sense limits last commanded
    std::optional<bool> on;         // from the last reading's status
    std::optional<bool> automatic;  // from the last reading's status
    ramp::ChannelPolicy policy;     // the ramp rates and highest set-point; trip actions not kept
    std::optional<StoredReading> reading;
    bool operator==(const StoredChannel& other) const;
};

struct StoredCrate {
    int address = 0;
    std::optional<Window> tolerance;  // the tolerance window last commanded
    std::optional<bool> remote;       // REMOTE (true) or LOCAL last commanded
    std::vector<StoredChannel> channels;
    bool operator==(const StoredCrate&) const = default;
};

struct Snapshot {
    int version = kSnapshotVersion;
    std::string time;  // ISO 8601 with the offset: "2026-12-25T14:03:10+01:00"
    std::string user;
    std::string host;
    std::vector<StoredCrate> crates;
    bool operator==(const Snapshot&) const = default;
};

// The policies by crate address and channel index, as the settings hold them.
using Policies = std::map<std::pair<int, int>, ramp::ChannelPolicy>;

// What the panel knows of a crate now: its last decoded state, what was last commanded and the policy.
struct LiveChannel {
    std::optional<ChannelReading> reading;  // the last one; none when offline or never read
    bool offline = false;
    std::optional<int> vset;       // tenths: the set-point last commanded (or answered) this run
    std::optional<Window> limits;  // last commanded
    ramp::ChannelPolicy policy;
};

struct LiveCrate {
    std::optional<Window> tolerance;       // last commanded
    std::optional<bool> remote_commanded;  // REMOTE or LOCAL last commanded
    std::optional<bool> remote_lamp;       // the REMOTE lamp of the last STATE reply
    std::array<LiveChannel, kChannels> channels{};
};

struct Live {
    std::map<int, LiveCrate> crates;
};

// The live crates given, as a snapshot taken at `when`; a crate not in `live` is stored all unknown.
Snapshot TakeSnapshot(const Live& live, const std::vector<int>& crates, WallClock::time_point when, std::string user,
                      std::string host);

// A crate's decoded state into its live values: the readings and the REMOTE lamp.
void AddState(LiveCrate& crate, const CrateState& state);

// "2026-12-25T14:03:10+01:00": local time with its offset.
std::string IsoLocalTime(WallClock::time_point when);
// Reads IsoLocalTime's text, with or without fractional seconds; "Z" for UTC taken too.
std::optional<WallClock::time_point> ParseIsoTime(std::string_view text);

std::string SnapshotToJson(const Snapshot& snapshot);

struct SnapshotRead {
    std::optional<Snapshot> snapshot;
    std::string error;  // one line; empty when the snapshot was read
};
// A file's text: refused with a clear reason when it is not JSON, not a snapshot, of a newer version or
// holds a value of the wrong type (named by its JSON pointer, "/crates/0/channels/2/vset").
SnapshotRead ReadSnapshot(std::string_view text);

// Written atomically (a temporary file renamed over it); the error as text, empty when it was written.
std::string SaveSnapshot(const Snapshot& snapshot, const std::string& path);
SnapshotRead LoadSnapshot(const std::string& path);

}  // namespace zmk7::snapshot
