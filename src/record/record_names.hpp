// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string_view>

namespace zmk7 {

// '0' to '9' alone, whatever the locale: the digits of the record's names, stamps and counts.
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A record file's name taken apart: "readings-2026-12-21-1.csv.gz" is kind "readings", date "2026-12-21",
// number "1" and extension ".csv.gz". Each view points into the name.
struct RecordFileName {
    std::string_view kind;       // "journal" or "readings"
    std::string_view date;       // four digits, a dash, two, a dash, two; not checked for a real day
    std::string_view number;     // the digits of a day's further file, empty for its first
    std::string_view extension;  // all that follows, from its dot on
};

// Nothing for a name that is not "journal-" or "readings-", a date, an optional dash and digits, then a
// dot and anything.
std::optional<RecordFileName> SplitRecordFileName(std::string_view name);

}  // namespace zmk7
