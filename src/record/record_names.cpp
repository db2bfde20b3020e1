// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_names.hpp"

namespace zmk7 {

namespace {

// The digits at the front of `text`, as many as there are.
std::string_view LeadingDigits(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && IsAsciiDigit(text[count])) ++count;
    return text.substr(0, count);
}

// Checks the shape alone, so "2026-99-99" passes and a caller that needs a real day still has to
// parse it.
bool IsDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsAsciiDigit(text[at])) return false;
    return true;
}

}  // namespace

std::optional<RecordFileName> SplitRecordFileName(std::string_view name) {
    RecordFileName parts;
    // The name must be longer than the kind before the character after it is read, so a bare
    // "journal" is refused without reading past its end.
    for (const std::string_view kind : {std::string_view("journal"), std::string_view("readings")})
        if (name.size() > kind.size() && name.substr(0, kind.size()) == kind && name[kind.size()] == '-')
            parts.kind = kind;
    if (parts.kind.empty()) return std::nullopt;
    std::string_view rest = name.substr(parts.kind.size() + 1);
    if (rest.size() < 10 || !IsDate(rest.substr(0, 10))) return std::nullopt;
    parts.date = rest.substr(0, 10);
    rest.remove_prefix(10);
    // For "readings-2026-12-21-1.csv.gz" the rest is "-1.csv.gz" here: the number becomes "1" and
    // ".csv.gz" is left. A dash with no digit after it refuses the name.
    if (!rest.empty() && rest.front() == '-') {
        parts.number = LeadingDigits(rest.substr(1));
        if (parts.number.empty()) return std::nullopt;
        rest.remove_prefix(1 + parts.number.size());
    }
    if (rest.empty() || rest.front() != '.') return std::nullopt;
    // Kept whole and unchecked: callers tell ".csv", ".csv.gz" and ".csv.gz.part" apart by it.
    parts.extension = rest;
    return parts;
}

}  // namespace zmk7
