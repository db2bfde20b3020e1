// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/channel_readout.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "crate/values.hpp"
#include "protocol/crate_status.hpp"

namespace zmk7 {

namespace {

// Cuts a READ reply's payload into a channel's readings by fixed positions, and turns numbers back
// into display text. DecodeRead takes each numeric field through CompleteField, which scales what
// ReadDecimalField parses. A field the payload does not reach stays empty, while one that is
// present but unreadable counts as 0.
struct Field {
    std::size_t start;  // zero-based
    std::size_t length;
};

constexpr Field kVoltageField{2, 4};
constexpr Field kSenseField{7, 4};
constexpr Field kCurrentField{12, 4};
constexpr std::size_t kStatusStart = 17;

// The length check comes first, so a cut-off field gives no value instead of a wrong one from its
// leading digits. "2997" with divisor 10 gives 299.7.
std::optional<double> CompleteField(std::string_view payload, Field field, double divisor) {
    if (payload.size() < field.start + field.length) return std::nullopt;
    return ReadDecimalField(payload.substr(field.start, field.length)) / divisor;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double ReadDecimalField(std::string_view field) {
    bool negative = false;
    bool sign_allowed = true;
    bool point_seen = false;
    bool digit_seen = false;
    std::string number;
    for (char c : field) {
        // A skipped blank leaves sign_allowed as it was, so "- 12" still reads as -12.
        if (IsBlank(c)) continue;
        if (sign_allowed && (c == '-' || c == '+')) {
            negative = c == '-';
        } else if (IsDigit(c)) {
            number += c;
            digit_seen = true;
        } else if (c == '.' && !point_seen) {
            number += c;
            point_seen = true;
        } else {
            break;
        }
        sign_allowed = false;
    }
    // Returning here keeps a lone "-" from coming out as negative zero.
    if (!digit_seen) return 0.0;
    // from_chars, unlike strtod, reads "." whatever locale the window set.
    double value = 0.0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return negative ? -value : value;
}

ChannelReading DecodeRead(std::string_view payload) {
    ChannelReading reading;
    reading.voltage = CompleteField(payload, kVoltageField, 10.0);
    reading.sense = CompleteField(payload, kSenseField, 10.0);
    reading.current = CompleteField(payload, kCurrentField, 100.0);
    if (reading.voltage && reading.current) reading.power = *reading.voltage * *reading.current;
    // substr stops at the payload's end, so an 18-character payload still gives a one-digit
    // status.
    if (payload.size() > kStatusStart) reading.status = ChannelStatusOf(ReadHexByte(payload.substr(kStatusStart, 2)));
    return reading;
}

std::string NumberText(double value) {
    if (std::isnan(value)) return " NaN";
    // Negative zero also compares equal to 0, so it is shown without a minus.
    if (value == 0) return " 0";
    const std::string plain = PlainDecimal(value);
    std::string_view magnitude(plain);
    const bool negative = magnitude.front() == '-';
    if (negative) magnitude.remove_prefix(1);
    // The window writes a blank for the plus sign and no "0" before the point.
    if (magnitude.starts_with("0.")) magnitude.remove_prefix(1);
    std::string text(negative ? "-" : " ");
    text += magnitude;
    return text;
}

std::string ChannelStatusText(int status_byte) { return ChannelStatusText(ChannelStatusOf(status_byte)); }

}  // namespace zmk7
