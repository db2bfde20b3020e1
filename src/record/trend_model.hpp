// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last 24 hours of each crate's channels' output voltage, sensed voltage and current, held at a fixed
// cost whatever the rate of readouts: per time bucket the least and the greatest value (1 s buckets for
// the last hour, 1 min buckets for the day), with the moments a channel tripped or a dialog came, the
// spans a channel was offline and the spans the crate gave no reply. The trend window draws from it; the
// readings logs fill it at start.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"
#include "crate/values.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

enum class Quantity { Vout, Vsense, Iout };
inline constexpr int kQuantities = 3;

enum class TrendSpan { TenMinutes, OneHour, OneDay };

// Milliseconds since the epoch, wall clock: the time axis, and the time the logs write.
using WallMs = std::int64_t;
WallMs ToWallMs(WallClock::time_point when);

struct TrendPoint {
    WallMs time;
    double value;
    bool after_gap = false;  // the crate gave no reply or the channel was offline since the point before
};

struct TrendMarker {
    enum class Kind { Trip, Dialog };
    WallMs time;
    Kind kind;
    int channel;       // -1: the crate (a dialog)
    std::string text;  // "Fuse", the frame that got no answer
};

struct TrendSpanOf {
    WallMs begin;
    WallMs end;
};

// One crate's last day.
class CrateTrend {
public:
    CrateTrend();

    // One readout as the logs hold it; no value: the channel was shown offline.
    void AddReadout(WallMs time, int channel, std::optional<double> vout, std::optional<double> vsense,
                    std::optional<double> iout, std::optional<int> status);
    void AddOffline(WallMs time, int channel);
    // A span whose readings a failing disk did not take: drawn as each channel's offline spans are.
    void AddLost(WallMs begin, WallMs end);
    void AddDialog(WallMs time, std::string frame);
    // A span in which the crate gave no good reply: the lines break across it, and it is shaded.
    void AddSilence(WallMs begin, WallMs end);
    // A good reply at `wall` (`monotonic` on the crate's clock): one that comes more than `stale_after`
    // after the one before, or (the first of this run) after the last readout held, closes a silence
    // between the two.
    void Answered(WallMs wall, Instant monotonic, Duration stale_after);
    // The wall clock set back by more than the last hour holds (or corrected after it ran ahead): what is
    // held can no longer be placed beside what comes, and the trend starts again from `time`.
    void Follow(WallMs time);

    // What the crate's trend holds older than everything in `this`, taken from `older` (the logs read at
    // start); where both hold a bucket, the two are joined.
    void TakeOlder(const CrateTrend& older);

    // The series of one quantity of a channel over the span ending at `now`: per bucket its least and its
    // greatest value, in time order (one point where the two are equal). 300 buckets of 2 s for 10
    // minutes, 600 of 6 s for an hour, 720 of 2 min for a day. A point after empty buckets that a silence
    // or an offline span of the channel reaches into has `after_gap` set: the line breaks before it.
    std::vector<TrendPoint> Series(TrendSpan span, int channel, Quantity quantity, WallMs now) const;
    std::vector<TrendMarker> Markers(WallMs from) const;
    std::vector<TrendSpanOf> Offline(int channel, WallMs from) const;
    // The silences reaching past `from`, and the one still open at `now` (since the last good reply,
    // once that is older than the crate's stale_after).
    std::vector<TrendSpanOf> Silences(WallMs from, WallMs now) const;

    // The bytes the trend holds: fixed at construction, bounded for the markers and spans.
    std::size_t Footprint() const;

    static constexpr std::size_t kMarkersKept = 2048;
    static constexpr std::size_t kSpansKept = 2048;  // per channel, and of silences

private:
    struct Extent {
        float least;
        float greatest;
    };
    struct Bucket {
        std::int64_t number = -1;  // time / width; -1: empty
        std::array<std::array<std::optional<Extent>, kQuantities>, kChannels> values{};
    };
    struct Tier {
        std::int64_t width_ms;
        std::vector<Bucket> buckets;
        Bucket& At(std::int64_t number);
        const Bucket* Find(std::int64_t number) const;
    };
    struct Answer {
        WallMs wall;
        Instant monotonic;
    };

    void Add(Tier& tier, WallMs time, int channel, const std::array<std::optional<double>, kQuantities>& values);
    void Mark(TrendMarker marker);
    void Prune(WallMs now);
    void Clear();

    Tier seconds_;
    Tier minutes_;
    std::deque<TrendMarker> markers_;
    std::array<std::deque<TrendSpanOf>, kChannels> offline_;
    std::deque<TrendSpanOf> silences_;
    std::array<std::optional<int>, kChannels> status_{};
    WallMs newest_ = 0;
    std::optional<Answer> last_answer_;
    std::optional<WallMs> first_answer_;  // of this run: older silences end there
    std::optional<WallMs> last_heard_;    // the last readout or offline tick held
    Duration stale_after_ = kStaleAfter;
};

// The trends of every crate on the line, each kept apart: the main crate's and the watched ones',
// whose snapshots interleave on the stream. At most one per address (256), each at the bound of one.
class TrendModel final : public EventSink {
public:
    void Report(const Event& event) override;

    // A crate's trend; nullptr while nothing of it is held.
    const CrateTrend* Crate(int address) const;
    // A crate's trend, made empty on first use; nullptr for an address no crate can have.
    CrateTrend* CrateOrNew(int address);
    // The crates held, in address order.
    std::vector<int> Addresses() const;
    // The crate the address box names, or whose snapshots were shown last; none before either.
    std::optional<int> MainCrate() const { return main_; }

    // Each crate's older history, taken from `older` (the logs read at start).
    void TakeOlder(const TrendModel& older);
    // A span whose readings a failing disk did not take, in every crate held.
    void AddLost(WallMs begin, WallMs end);

    std::size_t Footprint() const;

    static std::chrono::milliseconds Length(TrendSpan span);
    // The width of a span's buckets: a new one can appear that often.
    static std::chrono::milliseconds BucketWidth(TrendSpan span);

private:
    std::array<std::unique_ptr<CrateTrend>, kMaxCrateAddress + 1> crates_;
    std::optional<int> main_;
};

// Fills `model` with what the readings logs of `directory` hold of the 24 hours before `now`, each crate's
// rows in its own trend: today's and yesterday's, plain or compressed, and the spans whose readings the
// journal says were lost. Rows of a crate further apart than a minute, or than two of `log_every`, or
// with a start of the program between them, are a silence between them; so, by the same rule, is the
// time from a crate's last row to `now`. Run on a worker thread; the rows it cannot read are skipped.
// The rows taken.
std::size_t LoadReadings(const std::string& directory, WallClock::time_point now, TrendModel& model,
                         std::chrono::seconds log_every = std::chrono::seconds(0));

// "2026-12-22T10:14:03.125+01:00" as milliseconds since the epoch; nothing when it is not such a time.
std::optional<WallMs> ParseTimestamp(std::string_view text);

// The fields of one CSV line (RFC 4180: quoted fields, doubled quotes).
std::vector<std::string> CsvFields(std::string_view line);

}  // namespace zmk7
