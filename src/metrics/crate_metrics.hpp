// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the panel knows of the crates it polls and of its own work, as Prometheus metrics, every crate's
// series with its `crate` label and its name in zmk7_crate_info. The listener keeps a small snapshot that
// the logic's thread updates under a lock in Report; the HTTP server's thread copies it and renders the
// text exposition format (version 0.0.4) from the copy, so that no request touches the logic or waits
// for the line. A crate's values are left out once it has given no good reply for its own stale_after
// (2 s for the crate the address box names, two of its refresh periods for a watched one) or is silent:
// what is served is never older than that, and zmk7_last_reply_age_seconds says why. The alarms are
// taken as the alarm changes tell them: each standing one a sample, and a count of those raised. A
// channel's latch after its trip and its ramp are the panel's own: served while the crate is polled,
// stale or not, and kept while it is not, as the line keeps them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crate/alarm.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct ChannelSnapshot {
    bool seen = false;    // read, or shown offline
    bool online = false;  // its READY bit was set
    std::optional<double> voltage;
    std::optional<double> sense;
    std::optional<double> current;
    std::optional<double> power;
    std::optional<int> status;
};

// One crate's series.
struct CrateSeries {
    std::optional<int> crate_status;  // its status byte
    std::array<ChannelSnapshot, kChannels> channels{};
    std::optional<Instant> last_reply;
    Duration stale_after = kStaleAfter;
    bool silent = false;  // a watched crate that failed its last visits
    std::string name;     // as the names had it when the snapshot was copied
    std::array<std::string, kChannels> channel_names{};
};

// An alarm whose condition stands, as its last change left it.
struct StandingAlarm {
    AlarmPriority priority = AlarmPriority::Low;
    bool acknowledged = false;
};

// A channel kept off after its trip, until the operator clears it.
struct LatchedChannel {
    Fault fault = Fault::Fuse;
    std::string action;  // "off", "ramp-down", "all-off"; "none" for a fault there at the first reading
};

// The procedure run last, running or ended.
struct ProcedureSeries {
    std::string name;
    int step = 0;  // from 1; 0 before its first
    bool running = false;
};

struct MetricsSnapshot {
    // Every crate polled, by address: the one the address box names and the watched ones, 256 at most.
    std::map<int, CrateSeries> crates;
    std::uint64_t frames_addressed = 0;
    std::uint64_t frames_broadcast = 0;
    std::array<std::uint64_t, 4> tries_failed{};  // by TryFailure
    std::uint64_t no_answer_dialogs = 0;
    std::array<std::uint64_t, kCommandSources> commands{};  // by CommandSource
    std::uint64_t remote_refused = 0;
    std::vector<std::pair<std::string, std::uint64_t>> records_dropped;  // by record
    // Each alarm whose condition stands, shelved or not; one that returns leaves.
    std::map<AlarmKey, StandingAlarm> alarms;
    std::map<std::pair<AlarmKind, AlarmPriority>, std::uint64_t> alarms_raised;  // every kind from the start
    // By crate and channel index, every crate's, polled or not.
    std::map<std::pair<int, int>, LatchedChannel> latched;
    std::map<std::pair<int, int>, int> ramp_targets;    // tenths of a volt, while the ramp runs
    std::map<std::string, std::uint64_t> trip_actions;  // by action, every one the line takes from the start
    std::optional<ProcedureSeries> procedure;
    std::map<std::string, std::uint64_t> procedure_runs;  // by end: succeeded, failed, aborted
};

// The exposition text of `snapshot` at monotonic time `now`.
std::string RenderExposition(const MetricsSnapshot& snapshot, Instant now);

class CrateMetrics final : public EventSink {
public:
    // A record whose dropped lines are counted: its name (the `record` label) and how many so far. Read
    // on the logic's thread after each event: add this listener after the records it counts.
    struct DropCount {
        std::string record;
        std::function<std::uint64_t()> dropped;
    };
    // `names` (thread-safe) gives the crates' and channels' names, none for none; `address` is the crate
    // the address box names at the start.
    explicit CrateMetrics(std::vector<DropCount> records = {}, const CrateNames* names = nullptr, int address = 0);

    void Report(const Event& event) override;

    // The crates the line watches besides the one the address box names: a crate that is neither has no
    // series. A crate whose watched snapshot comes counts as watched until the next call.
    void SetWatched(const std::vector<int>& crates);

    // Thread-safe: a copy of what was reported so far, with the names as they are now.
    MetricsSnapshot Snapshot() const;
    // Thread-safe: the exposition text at `now`, rendered outside the lock.
    std::string Exposition(Instant now) const { return RenderExposition(Snapshot(), now); }

private:
    void ForgetUnpolled();  // with mutex_ held

    std::vector<DropCount> records_;
    const CrateNames* names_;
    // The logic's thread's own.
    std::vector<std::uint64_t> dropped_;
    int main_;
    std::set<int> watched_;
    mutable std::mutex mutex_;
    MetricsSnapshot snapshot_;
};

}  // namespace zmk7
