// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/monitor/channel_readout.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "logic/commands/command_text.hpp"
#include "logic/monitor/crate_status.hpp"
#include "logic/texts.hpp"

namespace zmk7 {

namespace {

struct Field {
    std::size_t start;  // zero-based
    std::size_t length;
};

// The header counts payload positions from 1 and these starts count from 0, so voltage positions
// 3..6 become start 2, length 4. A change to one must be carried over to the other.
constexpr Field kVoltageField{2, 4};
constexpr Field kSenseField{7, 4};
constexpr Field kCurrentField{12, 4};
constexpr std::size_t kStatusStart = 17;

// All or nothing: the voltage field needs 2 + 4 = 6 characters, so a payload of 5 gives no value
// instead of a number cut short. The check also keeps substr from throwing on a start past the
// end. With divisor 10.0, "2997" becomes 299.7.
std::optional<double> CompleteField(std::string_view payload, Field field, double divisor) {
    if (payload.size() < field.start + field.length) return std::nullopt;
    return ReadDecimalField(payload.substr(field.start, field.length)) / divisor;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fixed notation stops here: wider numbers would not fit any display box.
constexpr int kLongestExponent = 20;

}  // namespace

double ReadDecimalField(std::string_view field) {
    bool negative = false;
    bool sign_allowed = true;
    bool point_seen = false;
    bool digit_seen = false;
    std::string number;
    for (char c : field) {
        // Blanks are skipped inside the number as well, and without clearing sign_allowed, so " -
        // 12.5" and "-1 2.5" both read as -12.5.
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
        // Reached after any accepted character, so a sign counts only as the first non-blank one;
        // in "1-2" the minus ends the reading and the result is 1.
        sign_allowed = false;
    }
    if (!digit_seen) return 0.0;
    // from_chars, unlike strtod, reads "." whatever locale the window set.
    double value = 0.0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return negative ? -value : value;
}

ReadDecoding DecodeRead(std::string_view payload) {
    ReadDecoding decoding;
    decoding.voltage = CompleteField(payload, kVoltageField, 10.0);
    decoding.sense = CompleteField(payload, kSenseField, 10.0);
    decoding.current = CompleteField(payload, kCurrentField, 100.0);
    if (decoding.voltage && decoding.current) decoding.power = *decoding.voltage * *decoding.current;
    // Unlike the numeric fields, the status may be cut short: with 18 characters substr returns
    // just one, and "5" is read as 5, not as 0x50.
    if (payload.size() > kStatusStart) decoding.status = ReadHexByte(payload.substr(kStatusStart, 2));
    return decoding;
}

std::string NumberText(double value) {
    const std::string sign = value < 0 ? "-" : " ";
    // NaN and infinity must leave before the formatting below, because to_chars writes them
    // without the 'e' that the parsing relies on.
    if (std::isnan(value)) return " NaN";
    if (std::isinf(value)) return sign + "Inf";
    // Negative zero, which ReadDecimalField returns for "-0", compares equal to 0 and so shows no
    // minus.
    if (value == 0) return " 0";

    // 15 significant digits: d.dddddddddddddde[+-]x, with "." in every locale.
    char buffer[40];
    // Precision 14 plus the digit before the point makes 15 significant digits, which rounds
    // binary noise away: 0.30000000000000004 ends up as " .3".
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = scientific.find('e');
    // Index 1 is the point and is left out. 299.7 is written as "2.99700000000000e+02", giving
    // digits "299700000000000" and exponent 2; trimming the zeros then leaves "2997".
    std::string digits = std::string(scientific.substr(0, 1)) + std::string(scientific.substr(2, e - 2));
    int exponent = 0;
    const char* exponent_start = scientific.data() + e + 1;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    if (*exponent_start == '+') ++exponent_start;
    std::from_chars(exponent_start, scientific.data() + scientific.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exponent > kLongestExponent || exponent < -kLongestExponent) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa += "." + digits.substr(1);
        char tail[8];
        // The sign is always written and the exponent has at least two digits, as in "E+25". A
        // double's exponent has at most three, so the text and its terminator fit in 8 bytes.
        std::snprintf(tail, sizeof tail, "E%+03d", exponent);
        return sign + mantissa + tail;
    }
    // For 0.07 the digits are "7" and the exponent is -2, so one zero goes between the point and
    // the digit: " .07".
    if (exponent < 0) return sign + "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // Number of digits before the point. 1500 has digits "15" and exponent 3, so whole is 4 and
    // two zeros are added; 299.7 has whole 3 and splits "2997" after "299".
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0');
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Bits 6 to 3 are the faults and together make up kChannelFaultBits, so the two must stay in step.
// For example 0x23 sets bits 5, 1 and 0: over-current, automatic, on.
std::string ChannelStatusText(int status_byte) {
    auto set = [status_byte](int bit) { return ((status_byte >> bit) & 1) != 0; };
    std::string text(set(0) ? texts::kStatusOn : texts::kStatusOff);
    text += set(1) ? texts::kStatusAutomatic : texts::kStatusManual;
    text += texts::kStatusFaults;
    if (set(6)) text += texts::kFuse;
    if (set(5)) text += texts::kOverCurrent;
    if (set(4)) text += texts::kOverVoltage;
    if (set(3)) text += texts::kPfcFail;
    return text;
}

std::string ReadData(Link& link, int address, int channel) { return link.SendFrame(ReadText(address, channel)); }

std::optional<ReadDecoding> ShowChannel(View& view, Link& link, int address, int channel) {
    const std::string payload = ReadData(link, address, channel);
    // Only an empty payload gives nothing. A short one still returns a result whose members may
    // all be empty, so callers must test each member they use.
    if (payload.empty()) return std::nullopt;
    const ReadDecoding values = DecodeRead(payload);
    const auto show = [&](Box box, double value, std::string_view unit) {
        view.SetText(box, channel, NumberText(value) += unit);
    };
    if (values.voltage) show(Box::DispVoltage, *values.voltage, texts::kVolts);
    if (values.sense) show(Box::DispSense, *values.sense, texts::kVolts);
    if (values.current) show(Box::DispCurrent, *values.current, texts::kAmperes);
    if (values.power) show(Box::DispPower, *values.power, texts::kWatts);
    if (values.status) view.SetText(Box::DispStatus, channel, ChannelStatusText(*values.status));
    return values;
}

// Writes to the view only; nothing is sent to the crate.
void ShowOffline(View& view, int channel) {
    for (Box box : {Box::DispVoltage, Box::DispSense, Box::DispCurrent, Box::DispPower}) {
        view.SetText(box, channel, texts::kNoValue);
    }
    view.SetText(Box::DispStatus, channel, texts::kOffline);
}

}  // namespace zmk7
