// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a READ payload: the values it yields, their number texts, the status text, and what a
// channel's boxes show when the crate answers READ with it. The first eight bytes also serve as any
// double for the number text.

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fakes/fake_port.hpp"
#include "fakes/fake_toolkit.hpp"
#include "fuzz_check.hpp"
#include "line/exchange.hpp"
#include "protocol/channel_readout.hpp"
#include "protocol/command_text.hpp"
#include "protocol/frame.hpp"
#include "window/crate_display.hpp"

namespace {

using zmk7::fuzz::IsDecimalDigit;

// The magnitudes written out without an exponent.
constexpr double kSmallestFixed = 1e-20;
constexpr double kLargestFixed = 1e21;

// The text read back; the largest doubles, rounded up to 15 digits, read as beyond the doubles.
double ParseBack(std::string_view magnitude, double value) {
    double read_back = -1.0;
    const auto [end, error] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), read_back);
    ZMK7_FUZZ_CHECK(end == magnitude.data() + magnitude.size());
    if (error == std::errc::result_out_of_range && std::fabs(value) > 1.7976931348623e308) return HUGE_VAL;
    ZMK7_FUZZ_CHECK(error == std::errc{});
    return read_back;
}

// Digits with at most one point, no "0" before the point, no "0" at the end of a fraction.
void CheckFixed(std::string_view digits) {
    ZMK7_FUZZ_CHECK(!digits.empty());
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    for (char c : whole) ZMK7_FUZZ_CHECK(IsDecimalDigit(c));
    if (!whole.empty()) ZMK7_FUZZ_CHECK(whole.front() != '0');
    if (point != std::string_view::npos) {
        const std::string_view fraction = digits.substr(point + 1);
        ZMK7_FUZZ_CHECK(!fraction.empty() && fraction.back() != '0');
        for (char c : fraction) ZMK7_FUZZ_CHECK(IsDecimalDigit(c));
    } else {
        ZMK7_FUZZ_CHECK(!whole.empty());
    }
    // Leading and trailing zeros aside, at most 15 significant digits.
    std::string significant;
    for (char c : digits)
        if (c != '.') significant += c;
    significant.erase(0, significant.find_first_not_of('0'));
    while (!significant.empty() && significant.back() == '0') significant.pop_back();
    ZMK7_FUZZ_CHECK(!significant.empty() && significant.size() <= 15);
}

// "d", or "d.ddd" without a trailing zero, then "E", a sign and at least two digits.
void CheckScientific(std::string_view text) {
    const std::size_t e = text.find('E');
    const std::string_view mantissa = text.substr(0, e);
    const std::string_view exponent = text.substr(e + 1);
    ZMK7_FUZZ_CHECK(!mantissa.empty() && mantissa.front() >= '1' && mantissa.front() <= '9');
    if (mantissa.size() > 1) {
        ZMK7_FUZZ_CHECK(mantissa.size() >= 3 && mantissa[1] == '.' && mantissa.back() != '0');
        ZMK7_FUZZ_CHECK(mantissa.size() <= 16);
        for (char c : mantissa.substr(2)) ZMK7_FUZZ_CHECK(IsDecimalDigit(c));
    }
    ZMK7_FUZZ_CHECK(exponent.size() >= 3 && (exponent[0] == '+' || exponent[0] == '-'));
    for (char c : exponent.substr(1)) ZMK7_FUZZ_CHECK(IsDecimalDigit(c));
}

// A blank or a minus, then the magnitude to 15 significant digits; it reads back as the value.
void CheckNumberText(double value, bool exponent_allowed) {
    const std::string text = zmk7::NumberText(value);
    ZMK7_FUZZ_CHECK(text.size() >= 2);
    if (std::isnan(value)) {
        ZMK7_FUZZ_CHECK(text == " NaN");
        return;
    }
    ZMK7_FUZZ_CHECK(text[0] == (value < 0 ? '-' : ' '));
    const std::string_view magnitude = std::string_view(text).substr(1);
    if (std::isinf(value)) {
        ZMK7_FUZZ_CHECK(magnitude == "Inf");
        return;
    }
    if (value == 0) {
        ZMK7_FUZZ_CHECK(text == " 0");
        return;
    }
    const double read_back = ParseBack(magnitude, value);
    const bool scientific = magnitude.find('E') != std::string_view::npos;
    if (scientific) {
        ZMK7_FUZZ_CHECK(exponent_allowed);
        CheckScientific(magnitude);
        ZMK7_FUZZ_CHECK(read_back >= kLargestFixed || read_back < kSmallestFixed);
    } else {
        CheckFixed(magnitude);
        ZMK7_FUZZ_CHECK(read_back < kLargestFixed && read_back >= kSmallestFixed);
    }
    // Below the normal doubles precision runs out before 15 digits do.
    if (std::fabs(value) >= DBL_MIN && std::isfinite(read_back))
        ZMK7_FUZZ_CHECK(std::fabs(read_back - std::fabs(value)) <= std::fabs(value) * 1e-14);
}

// A field of up to four characters reads as a finite number no wider than its digits allow.
void CheckField(std::string_view field, const std::optional<double>& value, double divisor) {
    if (field.size() < 4) {
        ZMK7_FUZZ_CHECK(!value.has_value());
        return;
    }
    ZMK7_FUZZ_CHECK(value.has_value());
    ZMK7_FUZZ_CHECK(std::isfinite(*value) && std::fabs(*value) <= 9999.0 / divisor);
    bool any_digit = false;
    bool all_digits = true;
    int whole = 0;
    for (char c : field) {
        any_digit = any_digit || IsDecimalDigit(c);
        all_digits = all_digits && IsDecimalDigit(c);
        whole = whole * 10 + (c - '0');
    }
    if (!any_digit) ZMK7_FUZZ_CHECK(*value == 0.0);
    if (all_digits) ZMK7_FUZZ_CHECK(*value == whole / divisor);
    CheckNumberText(*value, false);
}

std::string_view FieldAt(std::string_view payload, std::size_t start) {
    return start < payload.size() ? payload.substr(start, 4) : std::string_view();
}

void CheckShownOnTheWindow(std::string_view payload, const zmk7::ChannelReading& values) {
    zmk7::test::FakeToolkit window;
    zmk7::test::FakePort port(window);
    port.open = true;
    std::string reply = "#00" + std::string(payload);
    reply += zmk7::fuzz::SumDigit(reply);
    reply += '\r';
    port.on_frame = [&](const std::string&) { port.Deliver(reply, std::chrono::milliseconds(40)); };
    zmk7::Link link(port, window, window, window);

    constexpr int kChannel = 1;
    const std::string received = link.SendFrame(zmk7::ReadText(7, kChannel));
    ZMK7_FUZZ_CHECK(received == payload);
    if (!received.empty()) zmk7::ShowChannel(window, kChannel, zmk7::DecodeRead(received));
    ZMK7_FUZZ_CHECK(window.messages.empty());
    ZMK7_FUZZ_CHECK(port.frames.size() == 1);
    ZMK7_FUZZ_CHECK(port.frames[0] == std::string("@071READ") + zmk7::fuzz::SumDigit("@071READ") + '\n');

    using zmk7::Box;
    auto shown = [&](Box box) { return window.Text(box, kChannel); };
    auto expect = [&](Box box, const std::optional<double>& value, const char* unit) {
        ZMK7_FUZZ_CHECK(shown(box) == (value ? zmk7::NumberText(*value) + unit : std::string()));
    };
    if (payload.empty()) {
        ZMK7_FUZZ_CHECK(window.text_writes.size() == 1);  // the frame echoed in Text1, no box
        return;
    }
    expect(Box::DispVoltage, values.voltage, " V");
    expect(Box::DispSense, values.sense, " V");
    expect(Box::DispCurrent, values.current, " A");
    expect(Box::DispPower, values.power, " W");
    ZMK7_FUZZ_CHECK(shown(Box::DispStatus) == (values.status ? zmk7::ChannelStatusText(*values.status) : ""));
    for (const auto& write : window.text_writes) ZMK7_FUZZ_CHECK(write.box == Box::Text1 || write.channel == kChannel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view x = zmk7::fuzz::AsText(data, size);

    const zmk7::ChannelReading values = zmk7::DecodeRead(x);
    CheckField(FieldAt(x, 2), values.voltage, 10.0);
    CheckField(FieldAt(x, 7), values.sense, 10.0);
    CheckField(FieldAt(x, 12), values.current, 100.0);
    ZMK7_FUZZ_CHECK(values.power.has_value() == (values.voltage && values.current));
    if (values.power) {
        ZMK7_FUZZ_CHECK(*values.power == *values.voltage * *values.current);
        CheckNumberText(*values.power, false);
    }
    ZMK7_FUZZ_CHECK(values.status.has_value() == (x.size() >= 18));
    if (values.status) {
        const int byte = values.status->byte;
        ZMK7_FUZZ_CHECK(byte == zmk7::fuzz::HexPrefixValue(x.substr(17, 2)));
        const std::string status = zmk7::ChannelStatusText(*values.status);
        ZMK7_FUZZ_CHECK(zmk7::fuzz::IsPrintableAscii(status));
        ZMK7_FUZZ_CHECK(status.rfind((byte & 1) ? "On / " : "Off / ", 0) == 0);
        ZMK7_FUZZ_CHECK(status.find((byte & 2) ? "Aut. - " : "Man. - ") != std::string::npos);
        ZMK7_FUZZ_CHECK(values.status->Tripped() == ((byte & 0x78) != 0));
    }

    CheckShownOnTheWindow(x, values);

    if (size >= sizeof(double)) {
        double any = 0;
        std::memcpy(&any, data, sizeof any);
        CheckNumberText(any, true);
    }
    return 0;
}
