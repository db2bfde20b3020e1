// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings log: readings-YYYY-MM-DD.csv beside the journal, one row per channel readout, RFC 4180,
// values as plain decimal numbers that a CSV reader takes back exactly:
//
//   time,address,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text
//   2026-12-22T10:14:03.125+01:00,0,1,123.4,123,0.07,8.638,02,Off / Aut. -

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "interfaces/event_sink.hpp"
#include "interfaces/view.hpp"
#include "listeners/record_file.hpp"

namespace zmk7 {

inline constexpr const char* kReadingsHeader = "time,address,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text";

// A value as the log writes it: 15 significant digits as the window shows it, but with no blank, a "0"
// before the point and nothing else: "0.07", "199.8", "-1.5", "0".
std::string PlainDecimal(double value);

// One CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

class ReadingsLog final : public EventSink {
public:
    // At most one row per channel each `every` (zero: every readout); a change of status or of being
    // offline is always written. `trouble` as the journal's.
    ReadingsLog(std::string directory, std::chrono::seconds every, TroubleTeller trouble = {});

    void Report(const Event& event) override;

    bool Flush(std::chrono::steady_clock::time_point deadline) { return file_.Flush(deadline); }

private:
    // Whether this readout is worth a row now.
    bool Due(int channel, Instant now, std::optional<int> status, bool offline);

    struct Last {
        std::optional<Instant> at;
        std::optional<int> status;
        bool offline = false;
    };

    TroubleTeller trouble_;  // before file_, whose writer may call it to the end
    RecordFile file_;
    std::chrono::seconds every_;
    std::array<Last, kChannels> last_{};
};

}  // namespace zmk7
