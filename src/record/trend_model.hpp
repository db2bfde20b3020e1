// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last 24 hours of each channel's output voltage, sensed voltage and current, held at a fixed cost
// whatever the rate of readouts: per time bucket the least and the greatest value (1 s buckets for the
// last hour, 1 min buckets for the day), with the moments a channel tripped or a dialog came, and the
// spans a channel was offline. The trend window draws from it; the readings logs fill it at start.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/event_sink.hpp"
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

class TrendModel final : public EventSink {
public:
    TrendModel();

    void Report(const Event& event) override;

    // The crate the readouts that follow come from: another crate than before starts the trend afresh,
    // as its channels are not the ones drawn.
    void SetAddress(int address);
    std::optional<int> Address() const { return address_; }

    // One readout as the logs hold it; no value: the channel was shown offline.
    void AddReadout(WallMs time, int channel, std::optional<double> vout, std::optional<double> vsense,
                    std::optional<double> iout, std::optional<int> status);
    void AddOffline(WallMs time, int channel);
    // A span whose readings a failing disk did not take: drawn as each channel's offline spans are.
    void AddLost(WallMs begin, WallMs end);
    void AddDialog(WallMs time, std::string frame);

    // What the model holds older than everything in `this`, taken from `older` (the logs read at start);
    // where both hold a bucket, the two are joined. Nothing is taken of another crate's.
    void TakeOlder(const TrendModel& older);

    // The series of one quantity of a channel over the span ending at `now`: per bucket its least and its
    // greatest value, in time order (one point where the two are equal). 300 buckets of 2 s for 10
    // minutes, 600 of 6 s for an hour, 720 of 2 min for a day.
    std::vector<TrendPoint> Series(TrendSpan span, int channel, Quantity quantity, WallMs now) const;
    std::vector<TrendMarker> Markers(WallMs from) const;
    std::vector<TrendSpanOf> Offline(int channel, WallMs from) const;

    static std::chrono::milliseconds Length(TrendSpan span);
    // The width of a span's buckets: a new one can appear that often.
    static std::chrono::milliseconds BucketWidth(TrendSpan span);
    // The bytes the model holds: fixed at construction, bounded for the markers and spans.
    std::size_t Footprint() const;

    static constexpr std::size_t kMarkersKept = 2048;
    static constexpr std::size_t kSpansKept = 2048;  // per channel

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

    void Add(Tier& tier, WallMs time, int channel, const std::array<std::optional<double>, kQuantities>& values);
    void Mark(TrendMarker marker);
    void Prune(WallMs now);
    void Clear();

    Tier seconds_;
    Tier minutes_;
    std::deque<TrendMarker> markers_;
    std::array<std::deque<TrendSpanOf>, kChannels> offline_;
    std::array<std::optional<int>, kChannels> status_{};
    WallMs newest_ = 0;
    std::optional<int> address_;
};

// Fills `model` with what the readings logs of `directory` hold of the 24 hours before `now`: today's
// and yesterday's, plain or compressed, and the spans whose readings the journal says were lost. Run on
// a worker thread; the rows it cannot read are skipped.
// The rows taken.
std::size_t LoadReadings(const std::string& directory, WallClock::time_point now, TrendModel& model);

// "2026-12-22T10:14:03.125+01:00" as milliseconds since the epoch; nothing when it is not such a time.
std::optional<WallMs> ParseTimestamp(std::string_view text);

// The fields of one CSV line (RFC 4180: quoted fields, doubled quotes).
std::vector<std::string> CsvFields(std::string_view line);

}  // namespace zmk7
