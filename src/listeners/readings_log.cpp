// SPDX-License-Identifier: GPL-3.0-or-later
#include "listeners/readings_log.hpp"

#include <cstdio>

#include "listeners/journal.hpp"
#include "logic/monitor/channel_readout.hpp"
#include "logic/texts.hpp"

namespace zmk7 {

// Works on the text from NumberText in two steps, and the order matters: the blank has to go first
// so that a sign or a point stands at index 0 or 1. " .07" becomes ".07" and then "0.07"; "-1.5"
// passes through unchanged.
std::string PlainDecimal(double value) {
    std::string text = NumberText(value);
    // The window's " .07" and "-1.5": the sign's blank goes, a point gets its "0".
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    // Index just behind a minus sign, if there is one: "-.5" gives 1, so the "0" goes in after the
    // sign and makes "-0.5".
    const std::size_t digits = text.front() == '-' ? 1 : 0;
    if (text.size() > digits && text[digits] == '.') text.insert(digits, "0");
    return text;
}

std::string CsvField(const std::string& text) {
    // Text with none of these four characters goes out as it is, so "Off / Aut. -" stays unquoted,
    // while a"b comes out as "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

ReadingsLog::ReadingsLog(std::string directory, std::chrono::seconds every, TroubleTeller trouble)
    : trouble_(std::move(trouble)),
      file_([&] {
          RecordFile::Options options;
          options.directory = std::move(directory);
          options.prefix = "readings-";
          options.suffix = ".csv";
          options.header = kReadingsHeader;
          // The lambda reads trouble_ through this when it is called, which is why trouble_ has to
          // be built before file_ and outlive it. The test covers the default, empty teller.
          options.trouble = [this](Trouble kind, const std::string& what) {
              if (trouble_) trouble_(kind, what);
          };
          return options;
      }()),
      every_(every) {}

// Answering yes also records the row as written, so call this once per readout and only when a yes
// is followed by a row.
bool ReadingsLog::Due(int channel, Instant now, std::optional<int> status, bool offline) {
    Last& last = last_[channel];
    const bool changed = last.status != status || last.offline != offline;
    // The interval runs from the last row written, not from the last readout. With 10 s and a row
    // at 0 s, readouts at 4 s and 8 s are skipped, one at 12 s is written, and the next is due at
    // 22 s unless something changes.
    const bool due = !last.at || now - *last.at >= every_ || changed;
    if (due) last = {now, status, offline};
    return due;
}

void ReadingsLog::Report(const Event& event) {
    std::string row;
    if (const auto* readout = std::get_if<event::ReadoutDecoded>(&event.body)) {
        // The channel indexes last_ inside Due, so the range check has to come first.
        if (readout->channel < 0 || readout->channel >= kChannels) return;
        // An answer that held no field of a readout (the crate's "ER") is no reading.
        if (!readout->voltage && !readout->sense && !readout->current && !readout->status) return;
        if (!Due(readout->channel, event.monotonic, readout->status, false)) return;
        const auto value = [](const std::optional<double>& v) { return v ? PlainDecimal(*v) : std::string(); };
        char status[8] = "";
        // The mask keeps the number to two hex digits, so 2 gives "02"; without a status the
        // buffer stays "" and the column is empty.
        if (readout->status) std::snprintf(status, sizeof status, "%02X", *readout->status & 0xFF);
        row = std::to_string(readout->address) + "," + std::to_string(readout->channel + 1) + "," +
              value(readout->voltage) + "," + value(readout->sense) + "," + value(readout->current) + "," +
              value(readout->power) + "," + status + "," + CsvField(readout->status_text);
    } else if (const auto* offline = std::get_if<event::ChannelOffline>(&event.body)) {
        if (offline->channel < 0 || offline->channel >= kChannels) return;
        // Going offline differs from the last reading, and the first reading afterwards differs
        // from this, so both get a row whatever the interval.
        if (!Due(offline->channel, event.monotonic, std::nullopt, true)) return;
        // The window's " OFFLINE", without its blank.
        row = std::to_string(offline->address) + "," + std::to_string(offline->channel + 1) + ",,,,,," +
              std::string(texts::kOffline.substr(1));
    } else {
        return;
    }
    // Rows are dated by the wall clock but spaced by the monotonic one in Due, so setting the
    // system clock does not upset the spacing.
    file_.Add({LocalDate(event.wall), LocalTimestamp(event.wall) + "," + row, false});
}

}  // namespace zmk7
