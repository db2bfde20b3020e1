// SPDX-License-Identifier: GPL-3.0-or-later
// The crate status byte: what it means, its five lamps, which channels are ready, and what the window
// writes for it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fakes/fake_toolkit.hpp"
#include "protocol/crate_status.hpp"
#include "window/crate_display.hpp"

namespace zmk7 {
namespace {

// The lamp colours as the crate's operators know them, 0xBBGGRR, written out here rather than taken
// from the code under test, so that a wrong constant there fails.
namespace shown {
// Red is the lowest byte in this order, so 0x0000FF is pure red and 0x00FFFF, green and red
// together, is yellow.
constexpr Colour kRed = 0x0000FF;
constexpr Colour kDarkRed = 0x000060;
constexpr Colour kYellow = 0x00FFFF;
constexpr Colour kOlive = 0x008080;
constexpr Colour kGreen = 0x00FF00;
constexpr Colour kDarkGreen = 0x004000;
}  // namespace shown
using namespace shown;
using Ready = std::array<bool, kChannels>;

// One payload with the byte, lamp colours and channel flags it must decode to. The rows below fill
// the fields by position, so a new field has to be added at the same place in each of them.
struct StatusRow {
    const char* name;
    const char* payload;
    int byte;
    Colour remote, sdown, bypass, interlock, ready;
    Ready channels;
    // Makes a failing case print its name instead of the raw bytes of the row.
    friend void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }
};

class StatusPayloads : public ::testing::TestWithParam<StatusRow> {};

// Takes a payload through DecodeStatus and checks the result twice, once as window colours and
// once as lit or unlit lamps, so the two views can't drift apart.
TEST_P(StatusPayloads, LampsAndFlags) {
    const StatusRow& row = GetParam();
    const CrateStatus status = DecodeStatus(row.payload);
    EXPECT_EQ(status.byte, row.byte);
    // The text is kept as received, even where only its first one or two characters count for the
    // byte.
    EXPECT_EQ(status.payload, row.payload);
    // The comparison goes element by element, so the order of the lamps is part of what is
    // checked, not just their colours.
    const std::array<LampColour, 5> expected{{{Lamp::LEDremote, row.remote},
                                              {Lamp::LEDsdown, row.sdown},
                                              {Lamp::LEDBypass, row.bypass},
                                              {Lamp::LEDinterlock, row.interlock},
                                              {Lamp::LEDready, row.ready}}};
    EXPECT_EQ(LampColours(status), expected);
    EXPECT_EQ(status.channel_ready, row.channels);
    // The lamps the record and the bridges read say what the window's colours say.
    EXPECT_EQ(status.Lit(CrateLamp::Remote), row.remote == shown::kRed);
    // The lit colour depends on the lamp: red for remote, yellow for shutdown and bypass, green
    // for interlock and ready. A dark colour makes the right-hand side false, so the unlit state
    // is checked as well.
    EXPECT_EQ(status.Lit(CrateLamp::Shutdown), row.sdown == shown::kYellow);
    EXPECT_EQ(status.Lit(CrateLamp::Bypass), row.bypass == shown::kYellow);
    EXPECT_EQ(status.Lit(CrateLamp::Interlock), row.interlock == shown::kGreen);
    EXPECT_EQ(status.Lit(CrateLamp::Ready), row.ready == shown::kGreen);
}

// Bit 7 is remote, 6 shutdown, 5 bypass and 4 interlock; bit 3 changes nothing; bits 2 to 0 are
// the channels, and the ready lamp lights if at least one of them is set. So C4, binary 1100 0100,
// lights remote, shutdown and ready, with only channel index 0 ready. The later rows are about the
// text: at most two hex digits are read, and reading ends at the first character that is not one.
INSTANTIATE_TEST_SUITE_P(
    Payloads, StatusPayloads,
    ::testing::Values(
        StatusRow{"AllClear", "00", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {false, false, false}},
        StatusRow{"AllSet", "FF", 0xFF, kRed, kYellow, kYellow, kGreen, kGreen, {true, true, true}},
        StatusRow{"Bit3Ignored", "08", 0x08, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {false, false, false}},
        StatusRow{"Flag4", "04", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {true, false, false}},
        StatusRow{"Flag2", "02", 0x02, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {false, true, false}},
        StatusRow{"Flag1", "01", 0x01, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {false, false, true}},
        StatusRow{"ByteSeven", "07", 0x07, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {true, true, true}},
        StatusRow{"ByteThree", "03", 0x03, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {false, true, true}},
        StatusRow{"RemoteInterlock", "90", 0x90, kRed, kOlive, kOlive, kGreen, kDarkGreen, {false, false, false}},
        StatusRow{"RemoteShutdownFlag4", "C4", 0xC4, kRed, kYellow, kOlive, kDarkGreen, kGreen, {true, false, false}},
        StatusRow{"BypassOnly", "20", 0x20, kDarkRed, kOlive, kYellow, kDarkGreen, kDarkGreen, {false, false, false}},
        StatusRow{"LowerCase", "c4", 0xC4, kRed, kYellow, kOlive, kDarkGreen, kGreen, {true, false, false}},
        StatusRow{"OneCharacter", "4", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {true, false, false}},
        StatusRow{"MoreCharactersFollow",
                  "04 crate ok",
                  0x04,
                  kDarkRed,
                  kOlive,
                  kOlive,
                  kDarkGreen,
                  kGreen,
                  {true, false, false}},
        StatusRow{"ThirdDigitIgnored", "C4F", 0xC4, kRed, kYellow, kOlive, kDarkGreen, kGreen, {true, false, false}},
        StatusRow{"StopsAtNonDigit", "4Z", 0x04, kDarkRed, kOlive, kOlive, kDarkGreen, kGreen, {true, false, false}},
        StatusRow{"NonDigitFirst", "Z4", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {false, false, false}},
        StatusRow{"BlankFirst", " F", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {false, false, false}},
        StatusRow{
            "HighByte", "\xff\xff", 0x00, kDarkRed, kOlive, kOlive, kDarkGreen, kDarkGreen, {false, false, false}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct HexRow {
    const char* text;
    int value;
};

// Tests the digit reader by itself, so that a fault in reading text shows up apart from a fault in
// the meaning of the bits.
class HexByte : public ::testing::TestWithParam<HexRow> {};

TEST_P(HexByte, StopsAtFirstNonDigit) { EXPECT_EQ(ReadHexByte(GetParam().text), GetParam().value); }

// A lone digit counts as the low one: "1G" gives 1, not 0x10. A third digit is left unread, so
// "123" gives 0x12, and text that doesn't begin with a hex digit, the empty text included, gives
// 0.
INSTANTIATE_TEST_SUITE_P(Texts, HexByte,
                         ::testing::Values(HexRow{"", 0}, HexRow{"0", 0}, HexRow{"F", 15}, HexRow{"1F", 31},
                                           HexRow{"6b", 0x6B}, HexRow{"1G", 1}, HexRow{"G1", 0}, HexRow{"123", 0x12},
                                           HexRow{"-1", 0}, HexRow{"3", 3}));

TEST(ChannelReady, EachChannelHasItsBit) {
    // Bit 2 is channel index 0, bit 1 index 1, bit 0 index 2.
    EXPECT_EQ(CrateStatusOf(0x04).channel_ready, (Ready{true, false, false}));
    // The order runs backwards, highest bit to lowest index, so shifting by the channel index
    // alone would swap the first and last channels.
    EXPECT_EQ(CrateStatusOf(0x02).channel_ready, (Ready{false, true, false}));
    EXPECT_EQ(CrateStatusOf(0x01).channel_ready, (Ready{false, false, true}));
}

// The same status is shown twice on purpose: the second call must write the five lamps again
// although no colour has changed.
TEST(ShowCrateStatus, EchoesWholePayloadAndWritesEveryLampEveryTime) {
    test::FakeToolkit toolkit;
    ShowCrateStatus(toolkit, DecodeStatus("C4 extra"));
    EXPECT_EQ(toolkit.Text(Box::Text3), "C4 extra");
    ShowCrateStatus(toolkit, DecodeStatus("C4 extra"));
    // This has to stop the test on failure, because the iterators below step five entries into the
    // list.
    ASSERT_EQ(toolkit.lamp_writes.size(), 10u);
    // C4 has bits 7, 6 and 2 set, so remote, shutdown and ready are lit, while bypass and
    // interlock get their unlit colours.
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
    // No bit is set, so each lamp takes its own unlit colour. For REMOTE that is a dark red, but
    // INTERLOCK has to turn dark green, which a lamp left unwritten would not show.
    ShowCrateStatus(toolkit, DecodeStatus("00"));
    EXPECT_EQ(toolkit.lamps[Lamp::LEDremote], kDarkRed);
    EXPECT_EQ(toolkit.lamps[Lamp::LEDinterlock], kDarkGreen);
    EXPECT_EQ(toolkit.lamps[Lamp::LEDready], kDarkGreen);
}

}  // namespace
}  // namespace zmk7
