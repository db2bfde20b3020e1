// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/readings_log.hpp"

#include <cstdio>

#include "crate/texts.hpp"
#include "record/journal.hpp"

namespace zmk7 {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

ReadingsLog::ReadingsLog(std::string directory, std::chrono::seconds every, TroubleTeller trouble, LossTeller losses,
                         const CrateNames* names)
    : trouble_(std::move(trouble)),
      file_([&] {
          RecordFile::Options options;
          options.directory = std::move(directory);
          options.prefix = "readings-";
          options.suffix = ".csv";
          options.header = kReadingsHeader;
          options.trouble = [this](Trouble kind, const std::string& what) {
              if (trouble_) trouble_(kind, what);
          };
          options.losses = std::move(losses);
          return options;
      }()),
      every_(every),
      names_(names) {}

bool ReadingsLog::Due(int crate, int channel, Instant now, std::optional<int> status, bool offline) {
    Last& last = last_[crate][channel];
    const bool changed = last.status != status || last.offline != offline;
    const bool due = !last.at || now - *last.at >= every_ || changed;
    if (due) last = {now, status, offline};
    return due;
}

void ReadingsLog::Report(const Event& event) {
    if (const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body)) Row(event, *snapshot);
}

void ReadingsLog::Row(const Event& event, const event::CrateSnapshot& snapshot) {
    const int channel = snapshot.channel;
    const int crate = snapshot.state.address;
    if (channel < 0 || channel >= kChannels || crate < 0 || crate > kMaxCrateAddress) return;
    const ChannelState& state = snapshot.state.channels[channel];
    std::string row = std::to_string(crate) + "," + std::to_string(channel + 1) + ",";
    if (snapshot.update == CrateUpdate::Reading && state.reading) {
        const ChannelReading& reading = *state.reading;
        if (reading.Empty()) return;
        const std::optional<int> status = reading.status ? std::optional<int>(reading.status->byte) : std::nullopt;
        if (!Due(crate, channel, event.monotonic, status, false)) return;
        const auto value = [](const std::optional<double>& v) { return v ? PlainDecimal(*v) : std::string(); };
        char byte[8] = "";
        if (status) std::snprintf(byte, sizeof byte, "0x%02X", *status & 0xFF);
        row += value(reading.voltage) + "," + value(reading.sense) + "," + value(reading.current) + "," +
               value(reading.power) + "," + byte + "," +
               CsvField(reading.status ? ChannelStatusText(*reading.status) : std::string());
    } else if (snapshot.update == CrateUpdate::Offline) {
        if (!Due(crate, channel, event.monotonic, std::nullopt, true)) return;
        // The window's " OFFLINE", without its blank.
        row += ",,,,," + std::string(texts::kOffline.substr(1));
    } else {
        return;
    }
    for (int lamp = 0; lamp < kCrateLamps; ++lamp) {
        const bool lit = snapshot.state.status && snapshot.state.status->Lit(static_cast<CrateLamp>(lamp));
        row += lit ? ",1" : ",0";
    }
    if (names_ != nullptr)
        row += "," + CsvField(names_->Crate(crate)) + "," + CsvField(names_->Channel(crate, channel));
    else
        row += ",,";
    file_.Add({LocalDate(event.wall), LocalTimestamp(event.wall) + "," + row, false, event.wall});
}

}  // namespace zmk7
