// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/trend_model.hpp"

#include <zlib.h>

#include <dirent.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <variant>

#include "crate/crate_state.hpp"
#include "record/day_arithmetic.hpp"
#include "record/journal.hpp"
#include "record/readings_log.hpp"
#include "record/record_losses.hpp"
#include "record/record_names.hpp"

namespace zmk7 {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// Offline ticks closer than this are one span.
constexpr std::int64_t kOfflineJoin = 5 * kSecond;

std::string FaultWords(int status) {
    // "On / Aut. - Fuse, OverCurrent" less its switch and mode: what tripped.
    ChannelStatus faults = ChannelStatusOf(status);
    faults.on = false;
    faults.automatic = false;
    const std::string text = ChannelStatusText(faults);
    const std::size_t dash = text.find(" - ");
    return dash == std::string::npos ? text : text.substr(dash + 3);
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// from_chars, unlike strtod, reads the log's "." whatever locale the program runs in.
std::optional<double> Number(const std::string& field) {
    if (field.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::optional<int> HexByte(const std::string& field) {
    if (field.empty() || field.size() > 2) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(field.c_str(), &end, 16);
    if (end != field.c_str() + field.size()) return std::nullopt;
    return static_cast<int>(value);
}

// Reads a plain or a gzip file line by line (zlib reads a plain file as it is).
template <typename EachLine>
bool ReadLines(const std::string& path, EachLine each) {
    gzFile gz = ::gzopen(path.c_str(), "rb");
    if (gz == nullptr) return false;
    ::gzbuffer(gz, 1 << 16);
    std::string line;
    char buffer[4096];
    while (::gzgets(gz, buffer, sizeof buffer) != nullptr) {
        line += buffer;
        if (line.back() != '\n') continue;  // longer than the buffer: read on
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        each(line);
        line.clear();
    }
    ::gzclose(gz);
    return true;
}

// Keeps `spans` in the order of their beginnings, the oldest dropped beyond `most`.
void InsertSpan(std::deque<TrendSpanOf>& spans, TrendSpanOf span, std::size_t most) {
    const auto at = std::upper_bound(spans.begin(), spans.end(), span.begin,
                                     [](WallMs time, const TrendSpanOf& s) { return time < s.begin; });
    spans.insert(at, span);
    if (spans.size() > most) spans.pop_front();
}

// The spans sorted, the overlapping ones joined (two that only touch have a reply between them): their
// ends rise as their beginnings do.
std::vector<TrendSpanOf> Joined(std::vector<TrendSpanOf> spans) {
    std::sort(spans.begin(), spans.end(), [](const TrendSpanOf& a, const TrendSpanOf& b) { return a.begin < b.begin; });
    std::vector<TrendSpanOf> joined;
    for (const TrendSpanOf& span : spans) {
        if (!joined.empty() && span.begin < joined.back().end)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    }
    return joined;
}

std::int64_t ToMs(Duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

}  // namespace

WallMs ToWallMs(WallClock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

CrateTrend::Bucket& CrateTrend::Tier::At(std::int64_t number) {
    Bucket& bucket = buckets[std::size_t(number % std::int64_t(buckets.size()))];
    if (bucket.number != number) {
        bucket = Bucket{};
        bucket.number = number;
    }
    return bucket;
}

const CrateTrend::Bucket* CrateTrend::Tier::Find(std::int64_t number) const {
    if (number < 0) return nullptr;
    const Bucket& bucket = buckets[std::size_t(number % std::int64_t(buckets.size()))];
    return bucket.number == number ? &bucket : nullptr;
}

CrateTrend::CrateTrend()
    : seconds_{kSecond, std::vector<Bucket>(3600)}, minutes_{kMinute, std::vector<Bucket>(24 * 60 + 1)} {}

std::chrono::milliseconds TrendModel::Length(TrendSpan span) {
    switch (span) {
    case TrendSpan::TenMinutes: return 10min;
    case TrendSpan::OneHour: return 1h;
    case TrendSpan::OneDay: return 24h;
    }
    return 24h;
}

std::chrono::milliseconds TrendModel::BucketWidth(TrendSpan span) {
    // Fewer buckets than a chart is wide: 300, 600 and 720.
    switch (span) {
    case TrendSpan::TenMinutes: return 2s;
    case TrendSpan::OneHour: return 6s;
    case TrendSpan::OneDay: return 2min;
    }
    return 2min;
}

void CrateTrend::Add(Tier& tier, WallMs time, int channel,
                     const std::array<std::optional<double>, kQuantities>& values) {
    const std::int64_t number = FloorDiv(time, tier.width_ms);
    // A bucket older than the tier holds would take the place of a newer one.
    if (number < 0 || (newest_ > 0 && number <= FloorDiv(newest_, tier.width_ms) - std::int64_t(tier.buckets.size())))
        return;
    Bucket& bucket = tier.At(number);
    for (int q = 0; q < kQuantities; ++q) {
        if (!values[q]) continue;
        const auto value = static_cast<float>(*values[q]);
        std::optional<Extent>& extent = bucket.values[channel][q];
        if (!extent) {
            extent = Extent{value, value};
        } else {
            extent->least = std::min(extent->least, value);
            extent->greatest = std::max(extent->greatest, value);
        }
    }
}

void CrateTrend::AddReadout(WallMs time, int channel, std::optional<double> vout, std::optional<double> vsense,
                            std::optional<double> iout, std::optional<int> status) {
    if (channel < 0 || channel >= kChannels) return;
    if (!vout && !vsense && !iout && !status) {
        AddOffline(time, channel);
        return;
    }
    newest_ = std::max(newest_, time);
    last_heard_ = std::max(last_heard_.value_or(time), time);
    const std::array<std::optional<double>, kQuantities> values{vout, vsense, iout};
    Add(seconds_, time, channel, values);
    Add(minutes_, time, channel, values);
    if (status) {
        if (ChannelStatusOf(*status).TrippedSince(ChannelStatusOf(status_[channel].value_or(0))))
            Mark(TrendMarker{time, TrendMarker::Kind::Trip, channel, FaultWords(*status)});
        status_[channel] = status;
    }
    Prune(newest_);
}

void CrateTrend::AddOffline(WallMs time, int channel) {
    if (channel < 0 || channel >= kChannels) return;
    newest_ = std::max(newest_, time);
    last_heard_ = std::max(last_heard_.value_or(time), time);
    std::deque<TrendSpanOf>& spans = offline_[channel];
    if (!spans.empty() && time >= spans.back().begin && time <= spans.back().end + kOfflineJoin) {
        spans.back().end = std::max(spans.back().end, time);
    } else {
        if (spans.size() >= kSpansKept) spans.pop_front();
        spans.push_back(TrendSpanOf{time, time});
    }
    status_[channel].reset();
    Prune(newest_);
}

void CrateTrend::AddLost(WallMs begin, WallMs end) {
    for (std::deque<TrendSpanOf>& spans : offline_) InsertSpan(spans, TrendSpanOf{begin, end}, kSpansKept);
    newest_ = std::max(newest_, end);
    Prune(newest_);
}

void CrateTrend::AddSilence(WallMs begin, WallMs end) {
    if (end < begin) return;
    InsertSpan(silences_, TrendSpanOf{begin, end}, kSpansKept);
    // Silences told twice (by the logs and by this run) are one.
    std::deque<TrendSpanOf> joined;
    for (const TrendSpanOf& span : silences_) {
        if (!joined.empty() && span.begin < joined.back().end)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    }
    silences_ = std::move(joined);
    newest_ = std::max(newest_, end);
    Prune(newest_);
}

void CrateTrend::Answered(WallMs wall, Instant monotonic, Duration stale_after) {
    if (last_answer_ && monotonic - last_answer_->monotonic > stale_after) AddSilence(last_answer_->wall, wall);
    // This run's first reply, after what the logs held: nothing came between.
    if (!last_answer_ && last_heard_ && wall - *last_heard_ > ToMs(stale_after)) AddSilence(*last_heard_, wall);
    last_answer_ = Answer{wall, monotonic};
    if (!first_answer_) first_answer_ = wall;
    stale_after_ = stale_after;
}

void CrateTrend::Follow(WallMs time) {
    if (newest_ > 0 && time < newest_ - 3600 * kSecond) {
        Clear();
        newest_ = time;
    }
}

void CrateTrend::Clear() {
    for (Tier* tier : {&seconds_, &minutes_}) std::fill(tier->buckets.begin(), tier->buckets.end(), Bucket{});
    markers_.clear();
    for (auto& spans : offline_) spans.clear();
    silences_.clear();
    status_ = {};
    last_answer_.reset();
    first_answer_.reset();
    last_heard_.reset();
}

void CrateTrend::AddDialog(WallMs time, std::string frame) {
    newest_ = std::max(newest_, time);
    Mark(TrendMarker{time, TrendMarker::Kind::Dialog, -1, std::move(frame)});
}

void CrateTrend::Mark(TrendMarker marker) {
    if (markers_.size() >= kMarkersKept) markers_.pop_front();
    markers_.push_back(std::move(marker));
}

void CrateTrend::Prune(WallMs now) {
    const WallMs oldest = now - kDay;
    while (!markers_.empty() && markers_.front().time < oldest) markers_.pop_front();
    for (auto& spans : offline_)
        while (!spans.empty() && spans.front().end < oldest) spans.pop_front();
    while (!silences_.empty() && silences_.front().end < oldest) silences_.pop_front();
}

const CrateTrend* TrendModel::Crate(int address) const {
    return address < 0 || address > kMaxCrateAddress ? nullptr : crates_[std::size_t(address)].get();
}

CrateTrend* TrendModel::CrateOrNew(int address) {
    if (address < 0 || address > kMaxCrateAddress) return nullptr;
    std::unique_ptr<CrateTrend>& trend = crates_[std::size_t(address)];
    if (!trend) trend = std::make_unique<CrateTrend>();
    return trend.get();
}

std::vector<int> TrendModel::Addresses() const {
    std::vector<int> addresses;
    for (int address = 0; address <= kMaxCrateAddress; ++address)
        if (crates_[std::size_t(address)]) addresses.push_back(address);
    return addresses;
}

void TrendModel::AddLost(WallMs begin, WallMs end) {
    for (const std::unique_ptr<CrateTrend>& trend : crates_)
        if (trend) trend->AddLost(begin, end);
}

std::size_t TrendModel::Footprint() const {
    std::size_t bytes = sizeof *this;
    for (const std::unique_ptr<CrateTrend>& trend : crates_)
        if (trend) bytes += trend->Footprint();
    return bytes;
}

void TrendModel::Report(const Event& event) {
    const WallMs time = ToWallMs(event.wall);
    if (const auto* changed = std::get_if<event::AddressChanged>(&event.body)) {
        if (changed->address) main_ = *changed->address;
    } else if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) {
        if (snapshot->update == CrateUpdate::Silence) return;  // no reply: the silence closes at the next
        const CrateState& crate = snapshot->state;
        CrateTrend* trend = CrateOrNew(crate.address);
        if (trend == nullptr) return;
        if (snapshot->shown) main_ = crate.address;
        trend->Follow(time);
        // Every other snapshot follows a good reply of its crate.
        trend->Answered(time, crate.last_reply.value_or(event.monotonic), crate.stale_after);
        const int channel = snapshot->channel;
        if (channel < 0 || channel >= kChannels) return;
        const ChannelState& state = crate.channels[channel];
        if (snapshot->update == CrateUpdate::Reading && state.reading && !state.reading->Empty()) {
            const ChannelReading& r = *state.reading;
            trend->AddReadout(time, channel, r.voltage, r.sense, r.current,
                              r.status ? std::optional<int>(r.status->byte) : std::nullopt);
        } else if (snapshot->update == CrateUpdate::Offline) {
            trend->AddOffline(time, channel);
        }
    } else if (const auto* dialog = std::get_if<event::NoAnswer>(&event.body)) {
        // The dialog is of the frame's crate, or of the main one when the frame named none.
        const std::optional<int> address = dialog->crate ? dialog->crate : main_;
        CrateTrend* trend = address ? CrateOrNew(*address) : nullptr;
        if (trend == nullptr) return;
        trend->Follow(time);
        std::string frame = dialog->frame;
        if (!frame.empty() && frame.back() == '\n') frame.pop_back();
        // Marked where the dialog came, not where the operator answered it.
        trend->AddDialog(dialog->shown == WallClock::time_point{} ? time : ToWallMs(dialog->shown), std::move(frame));
    }
}

void TrendModel::TakeOlder(const TrendModel& older) {
    for (int address = 0; address <= kMaxCrateAddress; ++address)
        if (const CrateTrend* theirs = older.Crate(address)) CrateOrNew(address)->TakeOlder(*theirs);
    if (!main_) main_ = older.main_;
}

void CrateTrend::TakeOlder(const CrateTrend& older) {
    for (auto [mine, theirs] : {std::pair{&seconds_, &older.seconds_}, std::pair{&minutes_, &older.minutes_}}) {
        for (const Bucket& from : theirs->buckets) {
            if (from.number < 0) continue;
            const std::int64_t newest = FloorDiv(std::max(newest_, older.newest_), mine->width_ms);
            if (from.number <= newest - std::int64_t(mine->buckets.size())) continue;
            Bucket& into = mine->buckets[std::size_t(from.number % std::int64_t(mine->buckets.size()))];
            if (into.number > from.number) continue;  // the slot holds a newer bucket
            if (into.number < from.number) into = Bucket{from.number, {}};
            for (int c = 0; c < kChannels; ++c) {
                for (int q = 0; q < kQuantities; ++q) {
                    const std::optional<Extent>& add = from.values[c][q];
                    std::optional<Extent>& extent = into.values[c][q];
                    if (!add) continue;
                    if (!extent) {
                        extent = add;
                    } else {
                        extent->least = std::min(extent->least, add->least);
                        extent->greatest = std::max(extent->greatest, add->greatest);
                    }
                }
            }
        }
    }
    // With nothing of its own yet, everything of the older one is older.
    constexpr WallMs kNothing = std::numeric_limits<WallMs>::max();
    const WallMs first = markers_.empty() ? kNothing : markers_.front().time;
    std::deque<TrendMarker> markers;
    for (const TrendMarker& marker : older.markers_)
        if (marker.time < first) markers.push_back(marker);
    markers.insert(markers.end(), markers_.begin(), markers_.end());
    while (markers.size() > kMarkersKept) markers.pop_front();
    markers_ = std::move(markers);
    for (int c = 0; c < kChannels; ++c) {
        std::deque<TrendSpanOf> spans;
        const WallMs begin = offline_[c].empty() ? kNothing : offline_[c].front().begin;
        for (const TrendSpanOf& span : older.offline_[c])
            if (span.begin < begin) spans.push_back(TrendSpanOf{span.begin, std::min(span.end, begin)});
        spans.insert(spans.end(), offline_[c].begin(), offline_[c].end());
        while (spans.size() > kSpansKept) spans.pop_front();
        offline_[c] = std::move(spans);
    }
    // Older silences end where this run heard the crate first.
    WallMs heard = first_answer_.value_or(kNothing);
    if (!silences_.empty()) heard = std::min(heard, silences_.front().begin);
    std::deque<TrendSpanOf> silences;
    for (const TrendSpanOf& span : older.silences_)
        if (span.begin < heard) silences.push_back(TrendSpanOf{span.begin, std::min(span.end, heard)});
    silences.insert(silences.end(), silences_.begin(), silences_.end());
    while (silences.size() > kSpansKept) silences.pop_front();
    silences_ = std::move(silences);
    if (!status_[0] && !status_[1] && !status_[2]) status_ = older.status_;
    if (older.last_heard_) last_heard_ = std::max(last_heard_.value_or(*older.last_heard_), *older.last_heard_);
    newest_ = std::max(newest_, older.newest_);
    Prune(newest_);
}

std::vector<TrendPoint> CrateTrend::Series(TrendSpan span, int channel, Quantity quantity, WallMs now) const {
    std::vector<TrendPoint> points;
    if (channel < 0 || channel >= kChannels) return points;
    const Tier& tier = span == TrendSpan::OneDay ? minutes_ : seconds_;
    const std::int64_t width = TrendModel::BucketWidth(span).count();
    const std::int64_t group = width / tier.width_ms;
    const std::int64_t last = FloorDiv(now, width);
    const std::int64_t first = FloorDiv(now - TrendModel::Length(span).count(), width) + 1;
    points.reserve(std::size_t(2 * (last - first + 1)));
    // Where the line may not run on: the crate silent, or the channel offline.
    std::vector<TrendSpanOf> breaks = Silences(first * width, now);
    for (const TrendSpanOf& offline : Offline(channel, first * width)) breaks.push_back(offline);
    const std::vector<TrendSpanOf> joined_breaks = Joined(std::move(breaks));
    auto next_break = joined_breaks.begin();
    std::optional<std::int64_t> previous;  // the last bucket drawn
    const int q = static_cast<int>(quantity);
    for (std::int64_t n = first; n <= last; ++n) {
        std::optional<Extent> joined;
        for (std::int64_t k = n * group; k < (n + 1) * group; ++k) {
            const Bucket* bucket = tier.Find(k);
            if (bucket == nullptr || !bucket->values[channel][q]) continue;
            const Extent& extent = *bucket->values[channel][q];
            if (!joined) {
                joined = extent;
            } else {
                joined->least = std::min(joined->least, extent.least);
                joined->greatest = std::max(joined->greatest, extent.greatest);
            }
        }
        if (!joined) continue;
        // Empty buckets between this one and the last drawn that a break reaches into.
        bool after_gap = false;
        if (previous && n > *previous + 1) {
            const WallMs gap_begin = (*previous + 1) * width;
            const WallMs gap_end = n * width;
            while (next_break != joined_breaks.end() && next_break->end < gap_begin) ++next_break;
            after_gap = next_break != joined_breaks.end() && next_break->begin < gap_end;
        }
        previous = n;
        const WallMs middle = n * width + width / 2;
        points.push_back(TrendPoint{middle, joined->least, after_gap});
        if (joined->greatest != joined->least) points.push_back(TrendPoint{middle, joined->greatest});
    }
    return points;
}

std::vector<TrendSpanOf> CrateTrend::Silences(WallMs from, WallMs now) const {
    std::vector<TrendSpanOf> spans;
    for (const TrendSpanOf& span : silences_)
        if (span.end >= from) spans.push_back(span);
    if (last_answer_ && now - last_answer_->wall > ToMs(stale_after_) && now >= from)
        spans.push_back(TrendSpanOf{last_answer_->wall, now});
    return Joined(std::move(spans));
}

std::vector<TrendMarker> CrateTrend::Markers(WallMs from) const {
    std::vector<TrendMarker> markers;
    for (const TrendMarker& marker : markers_)
        if (marker.time >= from) markers.push_back(marker);
    return markers;
}

std::vector<TrendSpanOf> CrateTrend::Offline(int channel, WallMs from) const {
    std::vector<TrendSpanOf> spans;
    if (channel < 0 || channel >= kChannels) return spans;
    for (const TrendSpanOf& span : offline_[channel])
        if (span.end >= from) spans.push_back(span);
    return spans;
}

std::size_t CrateTrend::Footprint() const {
    std::size_t bytes = sizeof *this;
    bytes += (seconds_.buckets.capacity() + minutes_.buckets.capacity()) * sizeof(Bucket);
    for (const TrendMarker& marker : markers_) bytes += sizeof marker + marker.text.capacity();
    for (const auto& spans : offline_) bytes += spans.size() * sizeof(TrendSpanOf);
    return bytes;
}

std::optional<WallMs> ParseTimestamp(std::string_view text) {
    // 2026-12-22T10:14:03.125+01:00
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return std::nullopt;
    int year, month, day, hour, minute, second, millis, offset_hours, offset_minutes;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second) ||
        !Digits(text, 20, 3, millis) || !Digits(text, 24, 2, offset_hours) || !Digits(text, 27, 2, offset_minutes))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t offset = (text[23] == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes) * kMinute;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * kDay + (hour * 3600 + minute * 60 + second) * kSecond + millis - offset;
}

std::vector<std::string> CsvFields(std::string_view line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::size_t LoadReadings(const std::string& directory, WallClock::time_point now, TrendModel& model,
                         std::chrono::seconds log_every) {
    const WallMs to = ToWallMs(now);
    const WallMs from = to - kDay;
    // Rows further apart than this are a silence of their crate: the log writes a row of each channel
    // polled at least every `log_every`.
    const WallMs quiet = std::max<WallMs>(kMinute, 2 * ToMs(log_every));
    std::array<std::optional<WallMs>, kMaxCrateAddress + 1> last_row{};
    // Every local date the last 24 hours touch, each once: three of them after a day of 23 hours, one
    // late on a day of 25.
    std::vector<std::string> dates;
    for (std::chrono::sys_days day = LocalDay(now - 24h); day <= LocalDay(now); day += std::chrono::days(1))
        dates.push_back(DateText(day));
    // A day's files: the log, the next ones a foreign header made ("-1", ...), each plain or compressed
    // (late rows beside a compressed day), in the order they were written.
    struct File {
        std::string date;
        int number;
        bool plain;
        std::string name;
    };
    std::vector<File> files;
    if (DIR* dir = ::opendir(directory.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::optional<RecordFileName> name = SplitRecordFileName(entry->d_name);
            if (!name || name->kind != "readings" || name->number.size() > 6) continue;
            const bool plain = name->extension == ".csv";
            if (!plain && name->extension != ".csv.gz") continue;
            const std::string date(name->date);
            if (std::find(dates.begin(), dates.end(), date) == dates.end()) continue;
            files.push_back(
                File{date, name->number.empty() ? 0 : std::stoi(std::string(name->number)), plain, entry->d_name});
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return std::tie(a.date, a.number, a.plain) < std::tie(b.date, b.number, b.plain);
    });

    // The journal tells the spans whose rows a failing disk did not take, and when the program started.
    std::vector<std::string> journals;
    if (DIR* dir = ::opendir(directory.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::optional<RecordFileName> name = SplitRecordFileName(entry->d_name);
            if (name && name->kind == "journal" && name->number.size() <= 6 &&
                (name->extension == ".log" || name->extension == ".log.gz") &&
                std::find(dates.begin(), dates.end(), std::string(name->date)) != dates.end())
                journals.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::vector<TrendSpanOf> lost;
    // The program's starts: nothing was polled from the last row before one to the first row after it.
    std::vector<WallMs> starts;
    for (const std::string& name : journals) {
        ReadLines(directory + "/" + name, [&](const std::string& line) {
            const std::optional<LostSpan> span = ParseLossLine(line);
            if (span && span->readings && span->end_ms >= from && span->begin_ms <= to)
                lost.push_back(TrendSpanOf{span->begin_ms, span->end_ms});
            if (line.size() > 36 && line.compare(29, 7, " start ") == 0)
                if (const std::optional<WallMs> start = ParseTimestamp(std::string_view(line).substr(0, 29)))
                    starts.push_back(*start);
        });
    }
    std::sort(starts.begin(), starts.end());
    const auto started_between = [&starts](WallMs begin, WallMs end) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), begin);
        return next != starts.end() && *next <= end;
    };
    // Rows missing there are the disk's fault, not the crate's silence.
    const auto written = [&lost](WallMs begin, WallMs end) {
        return std::none_of(lost.begin(), lost.end(),
                            [&](const TrendSpanOf& span) { return span.begin <= end && span.end >= begin; });
    };

    std::size_t taken = 0;
    for (const File& file : files) {
        bool first = true;
        int layout = 0;  // 0: not the log's own header; 1: the rows before the lamps; 2: before the names; 3: today's
        ReadLines(directory + "/" + file.name, [&](const std::string& line) {
            // A file that does not begin with the log's own header is not read as one.
            if (first) {
                first = false;
                layout = line == kReadingsHeader               ? 3
                         : line == kReadingsHeaderWithoutNames ? 2
                         : line == kReadingsHeaderBefore       ? 1
                                                               : 0;
                return;
            }
            if (layout == 0) return;
            const std::vector<std::string> fields = CsvFields(line);
            // The status byte was written "41" before the lamps joined the row, "0x41" since.
            if (fields.size() != (layout == 3 ? kReadingsColumns : layout == 2 ? kReadingsColumnsWithoutNames : 9))
                return;
            std::string status = fields[7];
            if (layout >= 2) {
                if (!status.empty() && !status.starts_with("0x")) return;
                if (!status.empty()) status.erase(0, 2);
            }
            const std::optional<WallMs> time = ParseTimestamp(fields[0]);
            const std::optional<double> channel = Number(fields[2]);
            const std::optional<double> address = Number(fields[1]);
            if (!time || *time < from || *time > to || !channel || *channel < 1 || *channel > kChannels || !address ||
                *address < 0 || *address > kMaxCrateAddress)
                return;
            const int crate = static_cast<int>(*address);
            CrateTrend& trend = *model.CrateOrNew(crate);
            std::optional<WallMs>& last = last_row[std::size_t(crate)];
            if (last && (*time - *last > quiet || started_between(*last, *time)) && written(*last, *time))
                trend.AddSilence(*last, *time);
            last = std::max(last.value_or(*time), *time);
            const int index = static_cast<int>(*channel) - 1;
            trend.AddReadout(*time, index, Number(fields[3]), Number(fields[4]), Number(fields[5]), HexByte(status));
            ++taken;
        });
    }
    for (int crate = 0; crate <= kMaxCrateAddress; ++crate) {
        const std::optional<WallMs>& last = last_row[std::size_t(crate)];
        if (last && (to - *last > quiet || started_between(*last, to)) && written(*last, to))
            model.CrateOrNew(crate)->AddSilence(*last, to);
    }
    for (const TrendSpanOf& span : lost) model.AddLost(span.begin, span.end);
    return taken;
}

}  // namespace zmk7
