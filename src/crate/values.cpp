// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zmk7 {

namespace {

// Converts between text and the numbers of the panel: crate addresses and lists of them, typed
// voltages, tenths of a volt, and plain decimals. The parsers return nullopt for text they refuse,
// and the formatters write "." whatever the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Fixed notation stops here: wider numbers would not fit any display box.
constexpr int kLongestExponent = 20;

// The digits of a magnitude above 0: "0.07", "299.7", "1.5E+25".
std::string Magnitude(double magnitude) {
    // 15 significant digits: d.dddddddddddddde[+-]x, with "." in every locale.
    char buffer[40];
    // 299.7 gives "2.99700000000000e+02".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = scientific.find('e');
    // Drops the point at index 1, leaving bare digits whose first one has the weight 10^exponent.
    std::string digits = std::string(scientific.substr(0, 1)) + std::string(scientific.substr(2, e - 2));
    int exponent = 0;
    const char* exponent_start = scientific.data() + e + 1;
    // from_chars takes a minus sign but no plus.
    if (*exponent_start == '+') ++exponent_start;
    std::from_chars(exponent_start, scientific.data() + scientific.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exponent > kLongestExponent || exponent < -kLongestExponent) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa += "." + digits.substr(1);
        char tail[8];
        // A sign and at least two exponent digits, as in "E+25".
        std::snprintf(tail, sizeof tail, "E%+03d", exponent);
        return mantissa + tail;
    }
    // 0.07 has the digits "7" and exponent -2, so one zero goes between the point and the digits.
    if (exponent < 0) return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // 299.7 has exponent 2, so three digits stand before the point; 1500 has the digits "15" and
    // is padded with zeros to four.
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return digits + std::string(whole - digits.size(), '0');
    return digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace

std::optional<int> ParseCrateAddress(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty()) return std::nullopt;
    // Digits only, since from_chars would accept a minus sign.
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
    }
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for an int ends here with an error instead of wrapping.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > kMaxCrateAddress) return std::nullopt;
    return value;
}

std::optional<std::vector<int>> ParseCrateList(std::string_view text) {
    std::vector<int> crates;
    // Blank text is a valid, empty list; an empty item among others, as in "1,,2" or "1,", fails
    // the whole list.
    if (TrimBlanks(text).empty()) return crates;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::optional<int> address = ParseCrateAddress(text.substr(0, comma));
        if (!address) return std::nullopt;
        crates.push_back(*address);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // unique drops only neighbouring duplicates, so the sort must come first: "5, 0,5" becomes 0,
    // 5.
    std::sort(crates.begin(), crates.end());
    crates.erase(std::unique(crates.begin(), crates.end()), crates.end());
    return crates;
}

// The result parses back through ParseCrateList, empty list included.
std::string CrateListText(const std::vector<int>& crates) {
    std::string text;
    for (const int crate : crates) {
        if (!text.empty()) text += ',';
        text += std::to_string(crate);
    }
    return text;
}

std::optional<double> ParseEntry(std::string_view text) {
    text = TrimBlanks(text);
    std::string number;
    bool point_seen = false;
    bool digit_seen = false;
    for (char c : text) {
        if (IsDigit(c)) {
            digit_seen = true;
            number += c;
        } else if ((c == '.' || c == ',') && !point_seen) {
            // A decimal comma becomes the point that from_chars expects. A second separator, a
            // sign or an exponent is refused.
            point_seen = true;
            number += '.';
        } else {
            return std::nullopt;
        }
    }
    if (!digit_seen) return std::nullopt;
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    // Judged on the tenths that would be sent, so that nothing near 1000 wraps to "0000".
    const double tenths = std::floor(value * 10.0);
    // 999.95 counts as 9999 tenths and passes; 1000 gives 10000 and is refused.
    if (!(tenths >= 0.0 && tenths <= 9999.0)) return std::nullopt;
    // The value as typed, not cut to tenths; TenthsOf does that.
    return value;
}

// Cuts rather than rounds: 12.39 becomes 123. A negative, NaN or infinite voltage gives 0, and
// 1234.5 keeps only 2345.
int TenthsOf(double volts) {
    const double tenths = std::floor(volts * 10.0);
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(tenths >= 0.0) || std::isinf(tenths)) return 0;
    // fmod is exact: the last four decimal digits are all the crate's field holds.
    return static_cast<int>(std::fmod(tenths, 10000.0));
}

std::string TenthsText(int tenths) {
    // Negative tenths show as "0.0"; 123 shows as "12.3".
    tenths = std::max(tenths, 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string PlainDecimal(double value) {
    if (std::isnan(value)) return "NaN";
    const std::string sign = value < 0 ? "-" : "";
    if (std::isinf(value)) return sign + "Inf";
    // Also takes negative zero, which therefore shows without a sign, and keeps Magnitude to
    // values above 0.
    if (value == 0) return "0";
    return sign + Magnitude(std::fabs(value));
}

}  // namespace zmk7
