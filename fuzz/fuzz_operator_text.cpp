// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as what the operator types: the address box and two entry boxes (split at the first NUL).
// What the address rule and the tenths rule accept, and every command text built from it: printable
// ASCII in the command layout, a checksum that verifies, and a frame the crate reads back as sent.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "protocol/command_text.hpp"
#include "protocol/frame.hpp"
#include "sim/line_codec.hpp"

namespace {

using zmk7::fuzz::IsDecimalDigit;
using zmk7::fuzz::IsUpperHexDigit;

std::string_view Trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

void CheckAddress(std::string_view text) {
    const std::optional<int> address = zmk7::ParseCrateAddress(text);
    const std::string_view number = Trimmed(text);
    bool all_digits = !number.empty();
    for (char c : number) all_digits = all_digits && IsDecimalDigit(c);
    if (address) {
        ZMK7_FUZZ_CHECK(*address >= 0 && *address <= 255);
        ZMK7_FUZZ_CHECK(all_digits);
    }
    if (all_digits) {
        // Leading zeros aside, three digits at most and no more than 255: then it must be an address.
        const std::string_view significant = number.substr(std::min(number.find_first_not_of('0'), number.size()));
        int value = 0;
        if (significant.size() <= 3)
            for (char c : significant) value = value * 10 + (c - '0');
        const bool fits = significant.size() <= 3 && value <= 255;
        ZMK7_FUZZ_CHECK(address.has_value() == fits);
        if (fits) ZMK7_FUZZ_CHECK(*address == value);
    }
}

// The tenths the entry text means, its fraction cut after the first decimal; nothing if it is no
// plain decimal number or needs more than four tenths digits.
struct EntryShape {
    bool plain = false;          // digits with at most one "." or ","
    bool one_decimal = false;    // and at most one digit after it
    std::optional<long> tenths;  // when no wider than four digits
};

EntryShape ShapeOf(std::string_view text) {
    EntryShape shape;
    const std::string_view number = Trimmed(text);
    std::string whole;
    std::string fraction;
    bool point = false;
    for (char c : number) {
        if (IsDecimalDigit(c)) {
            (point ? fraction : whole) += c;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            return shape;
        }
    }
    if (whole.empty() && fraction.empty()) return shape;
    shape.plain = true;
    shape.one_decimal = fraction.size() <= 1;
    whole.erase(0, whole.find_first_not_of('0'));
    if (whole.size() > 3) return shape;
    long tenths = 0;
    for (char c : whole) tenths = tenths * 10 + (c - '0');
    tenths = tenths * 10 + (fraction.empty() ? 0 : fraction[0] - '0');
    shape.tenths = tenths;
    return shape;
}

std::optional<double> CheckEntry(std::string_view text) {
    const std::optional<double> value = zmk7::ParseEntry(text);
    const EntryShape shape = ShapeOf(text);
    if (value) {
        ZMK7_FUZZ_CHECK(shape.plain);
        ZMK7_FUZZ_CHECK(std::isfinite(*value) && *value >= 0.0);
        const double tenths = std::floor(*value * 10.0);
        ZMK7_FUZZ_CHECK(tenths >= 0.0 && tenths <= 9999.0);
        ZMK7_FUZZ_CHECK(zmk7::TenthsField(*value) ==
                        std::string(4 - std::to_string(static_cast<long>(tenths)).size(), '0') +
                            std::to_string(static_cast<long>(tenths)));
        // Cut after the first decimal, the text means these tenths; binary fractions may tip it by one.
        ZMK7_FUZZ_CHECK(shape.tenths.has_value());
        const long difference = static_cast<long>(tenths) - *shape.tenths;
        ZMK7_FUZZ_CHECK(difference >= -1 && difference <= 1);
        if (shape.one_decimal) ZMK7_FUZZ_CHECK(difference == 0);
    }
    // Every plain entry of 0.0 to 999.9 with one decimal at most is accepted.
    if (shape.plain && shape.one_decimal && shape.tenths) ZMK7_FUZZ_CHECK(value.has_value());
    return value;
}

bool IsFourDigits(std::string_view field) {
    if (field.size() != 4) return false;
    for (char c : field)
        if (!IsDecimalDigit(c)) return false;
    return true;
}

// "@", the address field, the channel digit when there is one, the word, the tenths fields;
// printable ASCII; framed, its checksum verifies, and the crate's own reading gives back what was sent.
void CheckCommand(const std::string& text, int address, int channel, std::string_view word, int tenths_fields) {
    ZMK7_FUZZ_CHECK(zmk7::fuzz::IsPrintableAscii(text));
    const std::size_t head = channel >= 0 ? 4 : 3;
    ZMK7_FUZZ_CHECK(text.size() == head + word.size() + 4 * static_cast<std::size_t>(tenths_fields));
    ZMK7_FUZZ_CHECK(text[0] == '@' && IsUpperHexDigit(text[1]) && IsUpperHexDigit(text[2]));
    ZMK7_FUZZ_CHECK(zmk7::fuzz::HexDigitValue(text[1]) * 16 + zmk7::fuzz::HexDigitValue(text[2]) == address);
    if (channel >= 0) ZMK7_FUZZ_CHECK(text[3] == static_cast<char>('0' + channel));
    ZMK7_FUZZ_CHECK(text.compare(head, word.size(), word) == 0);
    for (int i = 0; i < tenths_fields; ++i)
        ZMK7_FUZZ_CHECK(
            IsFourDigits(std::string_view(text).substr(head + word.size() + 4 * static_cast<std::size_t>(i), 4)));
    ZMK7_FUZZ_CHECK(!zmk7::CommandTooLong(text) && text.size() <= 18);

    const std::string frame = zmk7::AddressedFrame(text);
    ZMK7_FUZZ_CHECK(frame.back() == '\n' && frame[frame.size() - 2] == zmk7::fuzz::SumDigit(text));
    const zmk7::sim::ReceivedLine received = zmk7::sim::ParseLine(std::string_view(frame).substr(0, frame.size() - 1));
    ZMK7_FUZZ_CHECK(received.kind == zmk7::sim::FrameKind::Addressed);
    ZMK7_FUZZ_CHECK(received.address == address && received.body == text.substr(3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view x = zmk7::fuzz::AsText(data, size);
    const std::size_t nul = x.find('\0');
    const std::string_view first = x.substr(0, nul);
    const std::string_view second = nul == std::string_view::npos ? std::string_view() : x.substr(nul + 1);

    CheckAddress(first);
    const std::optional<double> low = CheckEntry(first);
    const std::optional<double> high = CheckEntry(second);

    // Commands go out only with an address and entries that were accepted, as the panel sends them.
    const int address = zmk7::ParseCrateAddress(first).value_or(size > 0 ? data[0] : 0);
    const int channel = static_cast<int>(size % 3);
    ZMK7_FUZZ_CHECK(zmk7::AddressField(address).size() == 2);
    CheckCommand(zmk7::LocalText(address), address, -1, "LOCAL", 0);
    CheckCommand(zmk7::RemoteText(address), address, -1, "REMOT", 0);
    CheckCommand(zmk7::StateText(address), address, -1, "STATE", 0);
    CheckCommand(zmk7::OnText(address, channel), address, channel, "ON  ", 0);
    CheckCommand(zmk7::OffText(address, channel), address, channel, "OFF ", 0);
    CheckCommand(zmk7::ManText(address, channel), address, channel, "MAN ", 0);
    CheckCommand(zmk7::AutText(address, channel), address, channel, "AUT ", 0);
    CheckCommand(zmk7::ReadText(address, channel), address, channel, "READ", 0);
    if (low) {
        const std::string vset = zmk7::VsetText(address, channel, *low);
        CheckCommand(vset, address, channel, "SET", 1);
        ZMK7_FUZZ_CHECK(vset.substr(7) == zmk7::TenthsField(*low));
    }
    if (low && high) {
        const std::string limits = zmk7::LimitsText(address, channel, *low, *high);
        CheckCommand(limits, address, channel, "SLIMIT", 2);
        ZMK7_FUZZ_CHECK(limits.substr(10) == zmk7::TenthsField(*low) + zmk7::TenthsField(*high));
        const std::string tolerance = zmk7::ToleranceText(address, *low, *high);
        CheckCommand(tolerance, address, -1, "SLIMIT", 2);
        ZMK7_FUZZ_CHECK(tolerance.substr(9) == limits.substr(10));
    }

    // The tenths rule itself keeps four digits for any double at all.
    if (size >= sizeof(double)) {
        double any = 0;
        std::memcpy(&any, data + size - sizeof any, sizeof any);
        ZMK7_FUZZ_CHECK(IsFourDigits(zmk7::TenthsField(any)));
    }
    return 0;
}
