// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/trend_model.hpp"

#include <zlib.h>

#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <tuple>
#include <variant>

#include "crate/crate_state.hpp"
#include "record/journal.hpp"
#include "record/readings_log.hpp"
#include "record/record_losses.hpp"

namespace zmk7 {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// Offline ticks closer than this are one span.
constexpr std::int64_t kOfflineJoin = 5 * kSecond;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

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

std::optional<double> Number(const std::string& field) {
    if (field.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size()) return std::nullopt;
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

}  // namespace

WallMs ToWallMs(WallClock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

TrendModel::Bucket& TrendModel::Tier::At(std::int64_t number) {
    Bucket& bucket = buckets[std::size_t(number % std::int64_t(buckets.size()))];
    if (bucket.number != number) {
        bucket = Bucket{};
        bucket.number = number;
    }
    return bucket;
}

const TrendModel::Bucket* TrendModel::Tier::Find(std::int64_t number) const {
    if (number < 0) return nullptr;
    const Bucket& bucket = buckets[std::size_t(number % std::int64_t(buckets.size()))];
    return bucket.number == number ? &bucket : nullptr;
}

TrendModel::TrendModel()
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

void TrendModel::Add(Tier& tier, WallMs time, int channel,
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

void TrendModel::AddReadout(WallMs time, int channel, std::optional<double> vout, std::optional<double> vsense,
                            std::optional<double> iout, std::optional<int> status) {
    if (channel < 0 || channel >= kChannels) return;
    if (!vout && !vsense && !iout && !status) {
        AddOffline(time, channel);
        return;
    }
    newest_ = std::max(newest_, time);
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

void TrendModel::AddOffline(WallMs time, int channel) {
    if (channel < 0 || channel >= kChannels) return;
    newest_ = std::max(newest_, time);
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

void TrendModel::AddLost(WallMs begin, WallMs end) {
    for (std::deque<TrendSpanOf>& spans : offline_) {
        const auto at = std::upper_bound(spans.begin(), spans.end(), begin,
                                         [](WallMs time, const TrendSpanOf& span) { return time < span.begin; });
        spans.insert(at, TrendSpanOf{begin, end});
        if (spans.size() > kSpansKept) spans.pop_front();
    }
    newest_ = std::max(newest_, end);
    Prune(newest_);
}

void TrendModel::SetAddress(int address) {
    if (address_ && *address_ != address) Clear();
    address_ = address;
}

void TrendModel::Clear() {
    for (Tier* tier : {&seconds_, &minutes_}) std::fill(tier->buckets.begin(), tier->buckets.end(), Bucket{});
    markers_.clear();
    for (auto& spans : offline_) spans.clear();
    status_ = {};
}

void TrendModel::AddDialog(WallMs time, std::string frame) {
    newest_ = std::max(newest_, time);
    Mark(TrendMarker{time, TrendMarker::Kind::Dialog, -1, std::move(frame)});
}

void TrendModel::Mark(TrendMarker marker) {
    if (markers_.size() >= kMarkersKept) markers_.pop_front();
    markers_.push_back(std::move(marker));
}

void TrendModel::Prune(WallMs now) {
    const WallMs oldest = now - kDay;
    while (!markers_.empty() && markers_.front().time < oldest) markers_.pop_front();
    for (auto& spans : offline_)
        while (!spans.empty() && spans.front().end < oldest) spans.pop_front();
}

void TrendModel::Report(const Event& event) {
    const WallMs time = ToWallMs(event.wall);
    // The wall clock set back by more than the last hour holds (or corrected after it ran ahead): what is
    // held can no longer be placed beside what comes, and the trend starts again from now.
    if (newest_ > 0 && time < newest_ - 3600 * kSecond) {
        Clear();
        newest_ = time;
    }
    if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) {
        const int channel = snapshot->channel;
        if (channel < 0 || channel >= kChannels) return;
        const ChannelState& state = snapshot->state.channels[channel];
        if (snapshot->update == CrateUpdate::Reading && state.reading && !state.reading->Empty()) {
            const ChannelReading& r = *state.reading;
            SetAddress(snapshot->state.address);
            AddReadout(time, channel, r.voltage, r.sense, r.current,
                       r.status ? std::optional<int>(r.status->byte) : std::nullopt);
        } else if (snapshot->update == CrateUpdate::Offline) {
            SetAddress(snapshot->state.address);
            AddOffline(time, channel);
        }
    } else if (const auto* dialog = std::get_if<event::NoAnswer>(&event.body)) {
        std::string frame = dialog->frame;
        if (!frame.empty() && frame.back() == '\n') frame.pop_back();
        // Marked where the dialog came, not where the operator answered it.
        AddDialog(dialog->shown == WallClock::time_point{} ? time : ToWallMs(dialog->shown), std::move(frame));
    }
}

void TrendModel::TakeOlder(const TrendModel& older) {
    if (address_ && older.address_ && *address_ != *older.address_) return;
    if (!address_) address_ = older.address_;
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
    if (!status_[0] && !status_[1] && !status_[2]) status_ = older.status_;
    newest_ = std::max(newest_, older.newest_);
    Prune(newest_);
}

std::vector<TrendPoint> TrendModel::Series(TrendSpan span, int channel, Quantity quantity, WallMs now) const {
    std::vector<TrendPoint> points;
    if (channel < 0 || channel >= kChannels) return points;
    const Tier& tier = span == TrendSpan::OneDay ? minutes_ : seconds_;
    const std::int64_t width = BucketWidth(span).count();
    const std::int64_t group = width / tier.width_ms;
    const std::int64_t last = FloorDiv(now, width);
    const std::int64_t first = FloorDiv(now - Length(span).count(), width) + 1;
    points.reserve(std::size_t(2 * (last - first + 1)));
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
        const WallMs middle = n * width + width / 2;
        points.push_back(TrendPoint{middle, joined->least});
        if (joined->greatest != joined->least) points.push_back(TrendPoint{middle, joined->greatest});
    }
    return points;
}

std::vector<TrendMarker> TrendModel::Markers(WallMs from) const {
    std::vector<TrendMarker> markers;
    for (const TrendMarker& marker : markers_)
        if (marker.time >= from) markers.push_back(marker);
    return markers;
}

std::vector<TrendSpanOf> TrendModel::Offline(int channel, WallMs from) const {
    std::vector<TrendSpanOf> spans;
    if (channel < 0 || channel >= kChannels) return spans;
    for (const TrendSpanOf& span : offline_[channel])
        if (span.end >= from) spans.push_back(span);
    return spans;
}

std::size_t TrendModel::Footprint() const {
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

std::size_t LoadReadings(const std::string& directory, WallClock::time_point now, TrendModel& model) {
    const WallMs to = ToWallMs(now);
    const WallMs from = to - kDay;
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
    static const std::regex kName(R"(^readings-(\d{4}-\d\d-\d\d)(?:-(\d{1,6}))?\.csv(\.gz)?$)");
    if (DIR* dir = ::opendir(directory.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            std::cmatch match;
            if (!std::regex_match(entry->d_name, match, kName)) continue;
            if (std::find(dates.begin(), dates.end(), match[1].str()) == dates.end()) continue;
            files.push_back(File{match[1].str(), match[2].matched ? std::stoi(match[2].str()) : 0, !match[3].matched,
                                 entry->d_name});
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return std::tie(a.date, a.number, a.plain) < std::tie(b.date, b.number, b.plain);
    });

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
                *address < 0 || *address > 255)
                return;
            // A change of crate within the files starts afresh: the crate watched last is drawn.
            model.SetAddress(static_cast<int>(*address));
            const int index = static_cast<int>(*channel) - 1;
            model.AddReadout(*time, index, Number(fields[3]), Number(fields[4]), Number(fields[5]), HexByte(status));
            ++taken;
        });
    }
    // The journal tells the spans whose rows a failing disk did not take.
    static const std::regex kJournal(R"(^journal-(\d{4}-\d\d-\d\d)(?:-\d{1,6})?\.log(\.gz)?$)");
    std::vector<std::string> journals;
    if (DIR* dir = ::opendir(directory.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            std::cmatch match;
            if (std::regex_match(entry->d_name, match, kJournal) &&
                std::find(dates.begin(), dates.end(), match[1].str()) != dates.end())
                journals.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : journals) {
        ReadLines(directory + "/" + name, [&](const std::string& line) {
            const std::optional<LostSpan> lost = ParseLossLine(line);
            if (lost && lost->readings && lost->end_ms >= from && lost->begin_ms <= to)
                model.AddLost(lost->begin_ms, lost->end_ms);
        });
    }
    return taken;
}

}  // namespace zmk7
