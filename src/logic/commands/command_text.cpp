// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/commands/command_text.hpp"

#include <charconv>
#include <cmath>

namespace zmk7 {

namespace {

// Upper case digits, shared by the address field and the channel digit.
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Narrows the view without copying, so the result is valid only as long as the caller's characters
// are.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string Addressed(int address) { return "@" + AddressField(address); }

// Joins address, channel and word with nothing between them: address 10, channel index 1 and "ON
// " give "@0A1ON  ".
std::string PerChannel(int address, int channel, std::string_view word) {
    std::string text = Addressed(address);
    text += ChannelDigit(channel);
    text += word;
    return text;
}

}  // namespace

// Reads the address as decimal, although AddressField later writes it as hex: " 31 " gives 31,
// which goes out as "1F".
std::optional<int> ParseCrateAddress(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Keeps out a minus sign, which from_chars would accept, so only the upper limit is left
        // to check below.
        if (!IsDigit(c)) return std::nullopt;
    }
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for an int ends here with an error instead of a wrapped value.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > kMaxCrateAddress) return std::nullopt;
    return value;
}

// Takes a point or a comma as the decimal mark, but only one: "12,5" gives 12.5, while "1.234,5",
// "-3" and "1e2" are refused.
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
            point_seen = true;
            number += '.';
        } else {
            return std::nullopt;
        }
    }
    // Refuses an empty entry and a lone "." alike.
    if (!digit_seen) return std::nullopt;
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    // Judged on the tenths that would be sent, so that nothing near 1000 wraps to "0000".
    const double tenths = std::floor(value * 10.0);
    // 999.95 makes 9999 tenths and passes, 1000 makes 10000 and is refused. The value goes back
    // uncut; TenthsField drops the further decimals when the text is built.
    if (!(tenths >= 0.0 && tenths <= 9999.0)) return std::nullopt;
    return value;
}

// Two hex digits from the low eight bits, high half first; higher bits are dropped, so 256 would
// give "00".
std::string AddressField(int address) {
    const unsigned byte = static_cast<unsigned>(address) & 0xFFu;
    return {kHexDigits[byte >> 4], kHexDigits[byte & 0xFu]};
}

char ChannelDigit(int channel) { return kHexDigits[static_cast<unsigned>(channel) & 0xFu]; }

// Cuts rather than rounds: 12.37 V is 123 whole tenths and gives "0123".
std::string TenthsField(double volts) {
    double tenths = std::floor(volts * 10.0);
    // The negated comparison also catches NaN, which fails any ordering test; NaN and infinity
    // must not reach the cast to int, where they would be undefined.
    if (!(tenths >= 0.0) || std::isinf(tenths)) tenths = 0.0;
    // fmod is exact, so this keeps the last four decimal digits of any magnitude.
    const int last_four = static_cast<int>(std::fmod(tenths, 10000.0));
    // Padding in front and then taking the last four characters gives a fixed width: 123 makes
    // "0000123", then "0123".
    std::string field = "0000" + std::to_string(last_four);
    return field.substr(field.size() - 4);
}

std::string LocalText(int address) { return Addressed(address) + "LOCAL"; }
std::string RemoteText(int address) { return Addressed(address) + "REMOT"; }
// The blanks are part of the word: they bring ON, OFF, MAN and AUT to the same four characters.
std::string OnText(int address, int channel) { return PerChannel(address, channel, "ON  "); }
std::string OffText(int address, int channel) { return PerChannel(address, channel, "OFF "); }
std::string ManText(int address, int channel) { return PerChannel(address, channel, "MAN "); }
std::string AutText(int address, int channel) { return PerChannel(address, channel, "AUT "); }

// Address 1, channel index 0 and 12.5 V give "@010SET0125".
std::string VsetText(int address, int channel, double volts) {
    return PerChannel(address, channel, "SET") + TenthsField(volts);
}

std::string LimitsText(int address, int channel, double low, double high) {
    return PerChannel(address, channel, "SLIMIT") + TenthsField(low) + TenthsField(high);
}

// Differs from LimitsText only in having no channel digit: address 1 with 190 and 210.5 gives
// "@01SLIMIT19002105".
std::string ToleranceText(int address, double low, double high) {
    return Addressed(address) + "SLIMIT" + TenthsField(low) + TenthsField(high);
}

std::string ReadText(int address, int channel) { return PerChannel(address, channel, "READ"); }
std::string StateText(int address) { return Addressed(address) + "STATE"; }

// Neither this text nor the next has an "@" or an address, which is why they can be sent as
// broadcasts.
std::string AllOffText() { return "*SDOWN*"; }
std::string RestoreText() { return "*START*"; }

}  // namespace zmk7
