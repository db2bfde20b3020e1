// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the panel knows of its crate and of its own work, as Prometheus metrics. The listener keeps a
// small snapshot that the logic's thread updates under a lock in Report; the HTTP server's thread copies
// it and renders the text exposition format (version 0.0.4) from the copy, so that no request touches
// the logic or waits for the line. Values are left out once the crate has given no good reply for
// kStaleAfter: what is served is never older than that, and zmk7_last_reply_age_seconds says why.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crate/event_sink.hpp"
#include "interfaces/view.hpp"
#include "record/latest_state.hpp"

namespace zmk7 {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct ChannelSnapshot {
    bool seen = false;    // read, or shown offline, since the crate's address was last seen
    bool online = false;  // its READY bit was set
    std::optional<double> voltage;
    std::optional<double> sense;
    std::optional<double> current;
    std::optional<double> power;
    std::optional<int> status;
};

struct MetricsSnapshot {
    std::optional<int> address;       // the crate the values are of
    std::optional<int> crate_status;  // its status byte
    std::array<ChannelSnapshot, kChannels> channels{};
    std::optional<Instant> last_reply;
    std::uint64_t frames_addressed = 0;
    std::uint64_t frames_broadcast = 0;
    std::array<std::uint64_t, 4> tries_failed{};  // by TryFailure
    std::uint64_t no_answer_dialogs = 0;
    std::array<std::uint64_t, 3> commands{};  // by CommandSource
    std::uint64_t remote_refused = 0;
    std::vector<std::pair<std::string, std::uint64_t>> records_dropped;  // by record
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
    explicit CrateMetrics(std::vector<DropCount> records = {});

    void Report(const Event& event) override;

    // Thread-safe: a copy of what was reported so far.
    MetricsSnapshot Snapshot() const;
    // Thread-safe: the exposition text at `now`, rendered outside the lock.
    std::string Exposition(Instant now) const { return RenderExposition(Snapshot(), now); }

private:
    std::vector<DropCount> records_;
    // The logic's thread's own.
    std::vector<std::uint64_t> dropped_;
    LatestState last_reply_;
    mutable std::mutex mutex_;
    MetricsSnapshot snapshot_;
};

}  // namespace zmk7
