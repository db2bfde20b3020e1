// SPDX-License-Identifier: GPL-3.0-or-later
// Channel readouts: reading the READ payload, the number and status texts, and the five boxes.

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "crate_rig.hpp"
#include "protocol/channel_readout.hpp"
#include "protocol/command_text.hpp"
#include "window/crate_display.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;

// Covers the way from a READ payload to the five boxes of a channel, first in pieces and then
// whole. Three tables pin the pure steps: a field's characters to a number, a number to its text,
// and a status byte to its words. The later tests send a READ through the rig's link, decode the
// payload and compare what the fake toolkit's boxes hold, so a box that must stay untouched is
// checked as well as one that is written. Each test builds its own rig, so no box text or canned
// reply carries over from one to the next.
struct DecimalRow {
    const char* name;
    const char* field;
    double value;
    // googletest finds this friend by argument-dependent lookup and prints a failing row by its
    // name instead of its raw bytes.
    friend void PrintTo(const DecimalRow& row, std::ostream* os) { *os << row.name; }
};

class DecimalFields : public ::testing::TestWithParam<DecimalRow> {};

TEST_P(DecimalFields, ReadFromTheStart) { EXPECT_DOUBLE_EQ(ReadDecimalField(GetParam().field), GetParam().value); }

// Reading stops at the first character that doesn't fit and keeps what came before: "12x4" gives
// 12 and "1E05" gives 1. Blanks are the exception, skipped even between digits, so " 1 2" gives
// 12. A sign counts only ahead of the digits, and a field with no digits gives 0, not an error.
INSTANTIATE_TEST_SUITE_P(
    Fields, DecimalFields,
    ::testing::Values(DecimalRow{"Digits", "0150", 150}, DecimalRow{"Point", "12.5", 12.5},
                      DecimalRow{"Letters", "ABCD", 0}, DecimalRow{"Minus", "-015", -15},
                      DecimalRow{"Plus", "+015", 15}, DecimalRow{"BlanksSkipped", " 1 2", 12},
                      DecimalRow{"StopsAtLetter", "12x4", 12}, DecimalRow{"SecondPointStops", "1.2.3", 1.2},
                      DecimalRow{"SecondSignStops", "--12", 0}, DecimalRow{"SignAfterDigit", "1-2", 1},
                      DecimalRow{"NoExponent", "1E05", 1}, DecimalRow{"NoRadixPrefix", "&H10", 0},
                      DecimalRow{"OnlyPoint", ".", 0}, DecimalRow{"OnlySign", "-", 0}, DecimalRow{"Empty", "", 0},
                      DecimalRow{"LeadingPoint", ".5", 0.5}, DecimalRow{"MinusPoint", "-.5", -0.5}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct NumberRow {
    const char* name;
    double value;
    const char* text;
    friend void PrintTo(const NumberRow& row, std::ostream* os) { *os << row.name; }
};

class NumberTexts : public ::testing::TestWithParam<NumberRow> {};

TEST_P(NumberTexts, BlankOrMinusThenFifteenDigits) { EXPECT_EQ(NumberText(GetParam().value), GetParam().text); }

// Rounding to fifteen significant digits comes before the layout is chosen, so 0.9999999999999999
// prints as " 1" without a fraction, and 299.70000000000005 loses its noise. The first character
// is a blank or a minus, and a zero before the point is dropped: 0.07 gives " .07". Plain digits
// reach from 1e-20 to 1e20 in these rows; 2.5e-21 and 1e21 take an exponent. Negative zero must
// print without its minus.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberTexts,
    ::testing::Values(
        NumberRow{"Fraction", 199.8, " 199.8"}, NumberRow{"Whole", 199, " 199"}, NumberRow{"BelowOne", 0.07, " .07"},
        NumberRow{"Zero", 0, " 0"}, NumberRow{"NegativeZero", -0.0, " 0"}, NumberRow{"Negative", -1.5, "-1.5"},
        NumberRow{"NegativeBelowOne", -0.25, "-.25"}, NumberRow{"ProductNoise", 299.70000000000005, " 299.7"},
        NumberRow{"SecondExamplePower", 123.4 * 0.07, " 8.638"}, NumberRow{"Third", 1.0 / 3, " .333333333333333"},
        NumberRow{"RoundsUpToOne", 0.9999999999999999, " 1"}, NumberRow{"RoundsCarry", 99.99999999999999, " 100"},
        NumberRow{"TrailingZerosOfWhole", 1200, " 1200"}, NumberRow{"Small", 1.5e-7, " .00000015"},
        NumberRow{"LargeFifteenDigits", 123456789012345678.0, " 123456789012346000"},
        NumberRow{"LargestWithoutExponent", 1e20, " 100000000000000000000"},
        NumberRow{"SmallestWithoutExponent", 1e-20, " .00000000000000000001"}, NumberRow{"TooLarge", 1e21, " 1E+21"},
        NumberRow{"TooSmall", 2.5e-21, " 2.5E-21"}, NumberRow{"HugeNegative", -2.5e300, "-2.5E+300"},
        NumberRow{"Denormal", 5e-324, " 4.94065645841247E-324"},
        NumberRow{"Infinity", std::numeric_limits<double>::infinity(), " Inf"},
        NumberRow{"NegativeInfinity", -std::numeric_limits<double>::infinity(), "-Inf"},
        NumberRow{"NotANumber", std::numeric_limits<double>::quiet_NaN(), " NaN"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct StatusTextRow {
    const char* name;
    int byte;
    const char* text;
    friend void PrintTo(const StatusTextRow& row, std::ostream* os) { *os << row.name; }
};

class StatusTexts : public ::testing::TestWithParam<StatusTextRow> {};

TEST_P(StatusTexts, SwitchModeFaults) { EXPECT_EQ(ChannelStatusText(GetParam().byte), GetParam().text); }

// Bit 0 chooses On or Off and bit 1 Aut. or Man.; bits 6, 5, 4 and 3 add Fuse, OverCurrent,
// OverVoltage and PFC-fail in that order. 0x6B is 0x40 + 0x20 + 0x08 + 0x02 + 0x01, hence On, Aut.
// and three faults. The comma belongs to each fault after Fuse, so without Fuse the list opens
// with one: 53 (0x35) gives "- , OverCurrent, OverVoltage". Bits 2 and 7 leave the text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Bytes, StatusTexts,
    ::testing::Values(StatusTextRow{"Clear", 0x00, "Off / Man. - "}, StatusTextRow{"Bit2Hidden", 0x04, "Off / Man. - "},
                      StatusTextRow{"Bit7Hidden", 0x80, "Off / Man. - "},
                      StatusTextRow{"Bits7And2", 0x84, "Off / Man. - "},
                      StatusTextRow{"All", 0xFF, "On / Aut. - Fuse, OverCurrent, OverVoltage, PFC-fail"},
                      StatusTextRow{"WorkedExample", 0x6B, "On / Aut. - Fuse, OverCurrent, PFC-fail"},
                      StatusTextRow{"NoFuse", 53, "On / Man. - , OverCurrent, OverVoltage"},
                      StatusTextRow{"OnAut", 0x03, "On / Aut. - "}, StatusTextRow{"OffAut", 0x02, "Off / Aut. - "},
                      StatusTextRow{"PfcOnly", 0x08, "Off / Man. - , PFC-fail"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// --- the boxes of one channel ---

// What each box shows after a readout; nullopt: left as it was.
// A READ exchange and what the window shows of its reply, as the poll does it: an empty payload (no
// answer) shows nothing.
void ReadAndShow(CrateRig& rig, int address, int channel) {
    const std::string payload = rig.link.SendFrame(ReadText(address, channel));
    if (!payload.empty()) ShowChannel(rig.toolkit, channel, DecodeRead(payload));
}

// The order of the members is the order of the brace lists in the table below; a row with {}
// expects all five boxes to be left alone.
struct Boxes {
    std::optional<std::string> voltage, sense, current, power, status;
};

struct ReadRow {
    const char* name;
    std::string payload;
    Boxes boxes;
    friend void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }
};

class ReadPayloads : public ::testing::TestWithParam<ReadRow> {};

// Must differ from every text a row expects, or an untouched box could pass for a written one.
constexpr const char* kOld = "old";

TEST_P(ReadPayloads, BoxesWritten) {
    const ReadRow& row = GetParam();
    CrateRig rig;
    const int channel = 1;
    for (Box box : {Box::DispVoltage, Box::DispSense, Box::DispCurrent, Box::DispPower, Box::DispStatus}) {
        // Filled before the exchange, so that a box the readout skips still holds the marker
        // afterwards.
        rig.toolkit.SetText(box, channel, kOld);
    }
    // The key is the frame without its closing character: address 05, channel 1, READ. The line
    // itself carries "@051READ2".
    rig.payloads["@051READ"] = row.payload;
    ReadAndShow(rig, 5, channel);

    EXPECT_EQ(rig.Lines(), std::vector<std::string>{"@051READ2"});
    auto expect = [&](Box box, const std::optional<std::string>& text) {
        EXPECT_EQ(rig.toolkit.Text(box, channel), text.value_or(kOld));
    };
    expect(Box::DispVoltage, row.boxes.voltage);
    expect(Box::DispSense, row.boxes.sense);
    expect(Box::DispCurrent, row.boxes.current);
    expect(Box::DispPower, row.boxes.power);
    expect(Box::DispStatus, row.boxes.status);
    // These neighbours were never filled, so an empty text shows that the readout kept to its own
    // channel.
    for (int other : {0, 2}) EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, other), "");
}

// Fields sit at fixed offsets: voltage at 2 to 5, sense at 7 to 10, current at 12 to 15, status
// from 17. Voltages are in tenths and current in hundredths: 1998, 2005 and 0150 give 199.8 V,
// 200.5 V and 1.5 A, and 199.8 * 1.5 is 299.7 W. A number is shown only when its four characters
// are complete, so 15 characters give neither current nor power, while a status of one character
// is still read. In "..0000.12.5.-015.00" the sense field holds its own point, and 12.5 tenths
// become 1.25 V.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ReadPayloads,
    ::testing::Values(
        ReadRow{"WorkedExample",
                "xx1998x2005x0150x6B",
                {" 199.8 V", " 200.5 V", " 1.5 A", " 299.7 W", "On / Aut. - Fuse, OverCurrent, PFC-fail"}},
        ReadRow{"SecondExample",
                "xx1234x1990x0007x35",
                {" 123.4 V", " 199 V", " .07 A", " 8.638 W", "On / Man. - , OverCurrent, OverVoltage"}},
        ReadRow{"LowerCaseStatus",
                "xx1998x2005x0150x6b",
                {" 199.8 V", " 200.5 V", " 1.5 A", " 299.7 W", "On / Aut. - Fuse, OverCurrent, PFC-fail"}},
        ReadRow{"ZeroAndPointFields", "..0000.12.5.-015.00", {" 0 V", " 1.25 V", "-.15 A", " 0 W", "Off / Man. - "}},
        ReadRow{"NegativeVoltage", "xx-015x0000x0100x01", {"-1.5 V", " 0 V", " 1 A", "-1.5 W", "On / Man. - "}},
        ReadRow{"NotNumbers", "xxABCDxEFGHxIJKLxZ1", {" 0 V", " 0 V", " 0 A", " 0 W", "Off / Man. - "}},
        ReadRow{"TrailingIgnored",
                "xx1998x2005x0150x6Bmore",
                {" 199.8 V", " 200.5 V", " 1.5 A", " 299.7 W", "On / Aut. - Fuse, OverCurrent, PFC-fail"}},
        ReadRow{"EighteenOneStatusCharacter",
                "xx1998x2005x0150x3",
                {" 199.8 V", " 200.5 V", " 1.5 A", " 299.7 W", "On / Aut. - "}},
        ReadRow{"SeventeenNoStatus", "xx1998x2005x0150x", {" 199.8 V", " 200.5 V", " 1.5 A", " 299.7 W", std::nullopt}},
        ReadRow{"SixteenAllNumbers", "xx1998x2005x0150", {" 199.8 V", " 200.5 V", " 1.5 A", " 299.7 W", std::nullopt}},
        ReadRow{"FifteenNoCurrentNoPower",
                "xx1998x2005x015",
                {" 199.8 V", " 200.5 V", std::nullopt, std::nullopt, std::nullopt}},
        ReadRow{"ElevenTwoVoltages", "xx1998x2005", {" 199.8 V", " 200.5 V", std::nullopt, std::nullopt, std::nullopt}},
        ReadRow{"TenOnlyVoltage", "xx1998x200", {" 199.8 V", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        ReadRow{"SixOnlyVoltage", "xx1998", {" 199.8 V", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        ReadRow{"FiveNothing", "xx199", {}}, ReadRow{"OneNothing", "x", {}}, ReadRow{"EmptyKeepsAll", "", {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(ShowChannel, SilentCrateIgnoredKeepsBoxes) {
    CrateRig rig;
    rig.payloads["@000READ"] = std::nullopt;
    // Queued before the exchange, because the dialog comes up inside it and needs its answer
    // ready.
    rig.toolkit.AnswerDialog(MessageChoice::Ignore);
    rig.toolkit.SetText(Box::DispVoltage, 0, kOld);
    // Counted after the marker is written, so the loop below sees only the writes of the exchange
    // itself.
    const std::size_t writes_before = rig.toolkit.text_writes.size();
    ReadAndShow(rig, 0, 0);
    EXPECT_EQ(rig.Lines().size(), 3u);
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 0), kOld);
    for (std::size_t i = writes_before; i < rig.toolkit.text_writes.size(); ++i) {
        EXPECT_EQ(rig.toolkit.text_writes[i].box, Box::Text1);  // only the echo of the frame
    }
}

TEST(ShowOffline, FourDashesThenOfflineAndTheNextReadoutReplacesAll) {
    CrateRig rig;
    ShowOffline(rig.toolkit, 2);
    ASSERT_EQ(rig.toolkit.text_writes.size(), 5u);
    const Box order[] = {Box::DispVoltage, Box::DispSense, Box::DispCurrent, Box::DispPower, Box::DispStatus};
    // The writes are compared in sequence as well as by content, so reordering them in ShowOffline
    // fails here.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.toolkit.text_writes[i].box, order[i]);
        EXPECT_EQ(rig.toolkit.text_writes[i].channel, 2);
        EXPECT_EQ(rig.toolkit.text_writes[i].text, i < 4 ? "----" : " OFFLINE");
    }
    // Showing a channel as offline touches only the window; no byte goes out on the port.
    EXPECT_TRUE(rig.port.written.empty());

    rig.payloads["@002READ"] = "xx1998x2005x0150x6B";
    ReadAndShow(rig, 0, 2);
    EXPECT_EQ(rig.toolkit.Text(Box::DispVoltage, 2), " 199.8 V");
    EXPECT_EQ(rig.toolkit.Text(Box::DispSense, 2), " 200.5 V");
    EXPECT_EQ(rig.toolkit.Text(Box::DispCurrent, 2), " 1.5 A");
    EXPECT_EQ(rig.toolkit.Text(Box::DispPower, 2), " 299.7 W");
    EXPECT_EQ(rig.toolkit.Text(Box::DispStatus, 2), "On / Aut. - Fuse, OverCurrent, PFC-fail");
}

// The power is voltage times current; the sensed voltage plays no part in it.
TEST(DecodeRead, PowerIgnoresSensedVoltage) {
    // Both payloads hold 100.0 V and 2.00 A, so 200 W; only the sensed voltage differs, 0.1 V
    // against 999.9 V.
    const ChannelReading a = DecodeRead("xx1000x0001x0200x00");
    const ChannelReading b = DecodeRead("xx1000x9999x0200x00");
    // Stops the test before the dereferences below, since reading an empty optional is undefined
    // behaviour.
    ASSERT_TRUE(a.power && b.power);
    EXPECT_DOUBLE_EQ(*a.power, 200.0);
    EXPECT_DOUBLE_EQ(*b.power, 200.0);
}

}  // namespace
}  // namespace zmk7
