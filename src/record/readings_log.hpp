// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings log: readings-YYYY-MM-DD.csv beside the journal, one row per channel readout of any crate,
// RFC 4180, values as plain decimal numbers that a CSV reader takes back exactly:
//
//   time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,remote,interlock,bypass,crate_name,channel_name
//   2026-12-22T10:14:03.125+01:00,5,1,123.4,123,0.07,8.638,0x02,Off / Aut. -,1,0,0,1,0,cathode,drift
//
// The status byte is written "0x02", so that a CSV reader takes it as text; the lamps are 1 lit, 0 dark,
// as the row's own crate's last status showed them; the names are empty where none is given.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"
#include "crate/values.hpp"
#include "interfaces/view.hpp"
#include "record/record_file.hpp"

namespace zmk7 {

inline constexpr const char* kReadingsHeader =
    "time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,remote,interlock,bypass,"
    "crate_name,channel_name";
inline constexpr std::size_t kReadingsColumns = 16;
// The rows of the panel's earlier versions, which the trend still reads: with the lamps but no names, and
// before the lamps.
inline constexpr const char* kReadingsHeaderWithoutNames =
    "time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,remote,interlock,bypass";
inline constexpr std::size_t kReadingsColumnsWithoutNames = 14;
inline constexpr const char* kReadingsHeaderBefore =
    "time,address,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text";

// One CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

class ReadingsLog final : public EventSink {
public:
    // At most one row per crate and channel each `every` (zero: every readout); a change of status or of
    // being offline is always written. `trouble` as the journal's; `losses` is told of the rows a failing
    // disk did not take (the journal's `Losses`); `names` (may be null) gives the names written.
    ReadingsLog(std::string directory, std::chrono::seconds every, TroubleTeller trouble = {}, LossTeller losses = {},
                const CrateNames* names = nullptr);

    void Report(const Event& event) override;

    bool Flush(std::chrono::steady_clock::time_point deadline) { return file_.Flush(deadline); }
    // Rows dropped so far because the writer did not keep up; thread-safe.
    std::uint64_t Dropped() const { return file_.Dropped(); }

private:
    // Whether this readout is worth a row now.
    bool Due(int crate, int channel, Instant now, std::optional<int> status, bool offline);
    void Row(const Event& event, const event::CrateSnapshot& snapshot);

    struct Last {
        std::optional<Instant> at;
        std::optional<int> status;
        bool offline = false;
    };

    TroubleTeller trouble_;  // before file_, whose writer may call it to the end
    RecordFile file_;
    std::chrono::seconds every_;
    const CrateNames* names_;
    std::map<int, std::array<Last, kChannels>> last_;  // by crate address 0..kMaxCrateAddress: 256 at most
};

}  // namespace zmk7
