// SPDX-License-Identifier: GPL-3.0-or-later
// The crate status byte: its five lamps and three flags, and what ShowCrateStatus writes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fakes/fake_toolkit.hpp"
#include "logic/monitor/crate_status.hpp"

namespace zmk7 {
namespace {

// The lamp colours as the crate's operators know them, 0xBBGGRR, written out here rather than taken
// from the code under test, so that a wrong constant there fails.
constexpr Colour kRed = 0x0000FF;
constexpr Colour kDarkRed = 0x000060;
constexpr Colour kYellow = 0x00FFFF;
constexpr Colour kOlive = 0x008080;
constexpr Colour kGreen = 0x00FF00;
constexpr Colour kDarkGreen = 0x004000;

struct StatusRow {
    const char* name;
    const char* payload;
    int byte;
    Colour remote, sdown, bypass, interlock, ready;
    StatusFlags flags;
    friend void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }
};

class StatusPayloads : public ::testing::TestWithParam<StatusRow> {};

TEST_P(StatusPayloads, LampsAndFlags) {
    const StatusRow& row = GetParam();
    const StatusDecoding decoding = DecodeCrateStatus(row.payload);
    EXPECT_EQ(decoding.status_byte, row.byte);
    const std::array<LampColour, 5> expected{{{Lamp::LEDremote, row.remote},
                                              {Lamp::LEDsdown, row.sdown},
                                              {Lamp::LEDBypass, row.bypass},
                                              {Lamp::LEDinterlock, row.interlock},
                                              {Lamp::LEDready, row.ready}}};
    EXPECT_EQ(decoding.lamps, expected);
    EXPECT_EQ(decoding.flags, row.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, StatusPayloads,
    ::testing::Values(
        StatusRow{"AllClear", "00", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {0, 0, 0}},
        StatusRow{"AllSet", "FF", 0xFF, kRed, kYellow, kYellow, kGreen, kGreen, {1, 1, 1}},
        StatusRow{"Bit3Ignored", "08", 0x08, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {0, 0, 0}},
        StatusRow{"Flag4", "04", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"Flag2", "02", 0x02, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {0, 1, 0}},
        StatusRow{"Flag1", "01", 0x01, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {0, 0, 1}},
        StatusRow{"ByteSeven", "07", 0x07, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {1, 1, 1}},
        StatusRow{"ByteThree", "03", 0x03, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {0, 1, 1}},
        StatusRow{"RemoteInterlock", "90", 0x90, kRed, kOlive, kOlive, kGreen, kDarkGreen, {0, 0, 0}},
        StatusRow{"RemoteShutdownFlag4", "C4", 0xC4, kRed, kYellow, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"BypassOnly", "20", 0x20, kDarkRed, kOlive, kYellow, kDarkGreen, kDarkGreen, {0, 0, 0}},
        StatusRow{"LowerCase", "c4", 0xC4, kRed, kYellow, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"OneCharacter", "4", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"MoreCharactersFollow", "04 crate ok", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"ThirdDigitIgnored", "C4F", 0xC4, kRed, kYellow, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"StopsAtNonDigit", "4Z", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {1, 0, 0}},
        StatusRow{"NonDigitFirst", "Z4", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {0, 0, 0}},
        StatusRow{"BlankFirst", " F", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {0, 0, 0}},
        StatusRow{"HighByte", "\xff\xff", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {0, 0, 0}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct HexRow {
    const char* text;
    int value;
};

class HexByte : public ::testing::TestWithParam<HexRow> {};

TEST_P(HexByte, StopsAtFirstNonDigit) { EXPECT_EQ(ReadHexByte(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Texts, HexByte,
                         ::testing::Values(HexRow{"", 0}, HexRow{"0", 0}, HexRow{"F", 15}, HexRow{"1F", 31},
                                           HexRow{"6b", 0x6B}, HexRow{"1G", 1}, HexRow{"G1", 0}, HexRow{"123", 0x12},
                                           HexRow{"-1", 0}, HexRow{"3", 3}));

TEST(ChannelReady, EachChannelHasItsFlag) {
    EXPECT_TRUE(ChannelReady({1, 0, 0}, 0));
    EXPECT_FALSE(ChannelReady({1, 0, 0}, 1));
    EXPECT_FALSE(ChannelReady({1, 0, 0}, 2));
    EXPECT_TRUE(ChannelReady({0, 1, 0}, 1));
    EXPECT_FALSE(ChannelReady({0, 1, 0}, 0));
    EXPECT_TRUE(ChannelReady({0, 0, 1}, 2));
    EXPECT_FALSE(ChannelReady({0, 0, 1}, 1));
}

TEST(ShowCrateStatus, EchoesWholePayloadAndWritesEveryLampEveryTime) {
    test::FakeToolkit toolkit;
    const StatusFlags first = ShowCrateStatus(toolkit, "C4 extra");
    EXPECT_EQ(first, (StatusFlags{1, 0, 0}));
    EXPECT_EQ(toolkit.Text(Box::Text3), "C4 extra");
    ShowCrateStatus(toolkit, "C4 extra");
    ASSERT_EQ(toolkit.lamp_writes.size(), 10u);
    const std::vector<std::pair<Lamp, Colour>> once{{Lamp::LEDremote, kRed},
                                                    {Lamp::LEDsdown, kYellow},
                                                    {Lamp::LEDBypass, kOlive},
                                                    {Lamp::LEDinterlock, kDarkGreen},
                                                    {Lamp::LEDready, kGreen}};
    EXPECT_EQ(std::vector(toolkit.lamp_writes.begin(), toolkit.lamp_writes.begin() + 5), once);
    EXPECT_EQ(std::vector(toolkit.lamp_writes.begin() + 5, toolkit.lamp_writes.end()), once);
}

// The window's dark red defaults of REMOTE and INTERLOCK never come back once a status has arrived.
TEST(ShowCrateStatus, DefaultColoursAreReplaced) {
    test::FakeToolkit toolkit;
    ShowCrateStatus(toolkit, "00");
    EXPECT_EQ(toolkit.lamps[Lamp::LEDremote], kDarkRed);
    EXPECT_EQ(toolkit.lamps[Lamp::LEDinterlock], kDarkGreen);
    EXPECT_EQ(toolkit.lamps[Lamp::LEDready], kDarkGreen);
}

}  // namespace
}  // namespace zmk7
