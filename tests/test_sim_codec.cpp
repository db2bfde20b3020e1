// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated crate's own reading of frames, its reply shapes and its control words.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/control.hpp"
#include "sim/line_codec.hpp"
#include "sim/reply_shape.hpp"

namespace zmk7::sim {
namespace {

using namespace std::chrono_literals;

struct ChecksumCase {
    const char* name;
    const char* text;
    char digit;
};

void PrintTo(const ChecksumCase& row, std::ostream* out) { *out << row.name; }

class SimChecksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(SimChecksum, IsTheLastHexDigitOfTheCodeSum) { EXPECT_EQ(ChecksumDigit(GetParam().text), GetParam().digit); }

INSTANTIATE_TEST_SUITE_P(Texts, SimChecksum,
                         ::testing::Values(ChecksumCase{"Empty", "", '0'},
                                           ChecksumCase{"StateAddressOne", "@01STATE", '2'},
                                           ChecksumCase{"ReplyWorkedExample", "ABC12", '9'},
                                           ChecksumCase{"OnWithBlanks", "@000ON  ", 'D'},
                                           ChecksumCase{"OffAddressFifteen", "@0F2OFF ", '3'},
                                           ChecksumCase{"HighBytesCountByValue", "\xFF\x01", '0'}),
                         [](const auto& row) { return std::string(row.param.name); });

struct LineCase {
    const char* name;
    std::string line;
    FrameKind kind;
    int address;
    const char* body;
};

void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }

class SimParseLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimParseLine, ReadsTheLineAsTheCrateDoes) {
    const LineCase& c = GetParam();
    const ReceivedLine parsed = ParseLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.kind != FrameKind::Invalid) {
        EXPECT_EQ(parsed.address, c.address);
        EXPECT_EQ(parsed.body, c.body);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimParseLine,
    ::testing::Values(LineCase{"State", "@00STATE1", FrameKind::Addressed, 0, "STATE"},
                      LineCase{"AddressFifteenChannelTwo", "@0F2OFF 3", FrameKind::Addressed, 15, "2OFF "},
                      LineCase{"WrongChecksum", "@00STATE2", FrameKind::Invalid, 0, ""},
                      LineCase{"LowerCaseChecksum", "@00LOCALb", FrameKind::Invalid, 0, ""},
                      LineCase{"NoChecksum", "@00STATE", FrameKind::Invalid, 0, ""},
                      LineCase{"NotHexAddress", "@0GSTATEI", FrameKind::Invalid, 0, ""},
                      LineCase{"NoStartMark", "000STATE", FrameKind::Invalid, 0, ""},
                      LineCase{"TooShort", "@0", FrameKind::Invalid, 0, ""},
                      LineCase{"AllOff", "*SDOWN*", FrameKind::Broadcast, -1, "*SDOWN*"},
                      LineCase{"Restore", "*START*", FrameKind::Broadcast, -1, "*START*"},
                      LineCase{"BroadcastWithChecksum", "*SDOWN*E", FrameKind::Invalid, 0, ""},
                      LineCase{"CarriageReturnBeforeLineFeed", "@00STATE1\r", FrameKind::Invalid, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct ShapeCase {
    const char* name;
    ReplyShape shape;
    std::string bytes;
};

void PrintTo(const ShapeCase& row, std::ostream* out) { *out << row.name; }

ReplyShape Shaped(ReplyFault fault, Terminator terminator = Terminator::CR, std::size_t short_length = 2) {
    ReplyShape shape;
    shape.fault = fault;
    shape.terminator = terminator;
    shape.short_length = short_length;
    shape.garbage = "xy";
    return shape;
}

class SimReplyShape : public ::testing::TestWithParam<ShapeCase> {};

// The reply "#00" "07" "A" is the fresh crate's STATE answer: 35+48+48+48+55 = 234, 234 mod 16 = 10.
TEST_P(SimReplyShape, SendsTheBytesOfItsFault) { EXPECT_EQ(ShapeReply(GetParam().shape, 0, "07"), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, SimReplyShape,
    ::testing::Values(ShapeCase{"Sound", Shaped(ReplyFault::None), "#0007A\r"},
                      ShapeCase{"LineFeed", Shaped(ReplyFault::None, Terminator::LF), "#0007A\n"},
                      ShapeCase{"CarriageReturnLineFeed", Shaped(ReplyFault::None, Terminator::CRLF), "#0007A\r\n"},
                      ShapeCase{"Silent", Shaped(ReplyFault::Silent), ""},
                      ShapeCase{"BadChecksum", Shaped(ReplyFault::BadChecksum), "#0007B\r"},
                      ShapeCase{"Garbage", Shaped(ReplyFault::Garbage), "xy#0007A\r"},
                      ShapeCase{"GarbageOnly", Shaped(ReplyFault::GarbageOnly), "xy"},
                      ShapeCase{"ShortNothing", Shaped(ReplyFault::Short, Terminator::CR, 0), ""},
                      ShapeCase{"ShortLoneTerminator", Shaped(ReplyFault::Short, Terminator::CR, 1), "\r"},
                      ShapeCase{"ShortFour", Shaped(ReplyFault::Short, Terminator::CR, 4), "#00\r"},
                      ShapeCase{"ShortFourLineFeed", Shaped(ReplyFault::Short, Terminator::CRLF, 4), "#00\r"},
                      ShapeCase{"EndlessBeginsWithoutTerminator", Shaped(ReplyFault::Endless), "#0007A"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SimReplyShape, BadChecksumWrapsFromF) {
    // "#00" and "0<" sum to 239, digit F: one more wraps to 0.
    const std::string body = ReplyBody(0, "0<");
    ASSERT_EQ(body.back(), 'F');
    EXPECT_EQ(ShapeReply(Shaped(ReplyFault::BadChecksum), 0, "0<"), body.substr(0, body.size() - 1) + "0\r");
}

TEST(SimVisible, ShowsControlCharactersAndReadsThemBack) {
    const std::string bytes = std::string("@00STATE1\n\r\t\\") + '\0' + "\xFF";
    EXPECT_EQ(Visible(bytes), "@00STATE1\\n\\r\\t\\\\\\x00\\xFF");
    EXPECT_EQ(Unescape(Visible(bytes)), bytes);
    EXPECT_EQ(Unescape("a\\sb"), "a b");
    EXPECT_EQ(Unescape("\\x4"), std::nullopt);
    EXPECT_EQ(Unescape("\\xZZ"), std::nullopt);
    EXPECT_EQ(Unescape("\\q"), std::nullopt);
    EXPECT_EQ(Unescape("end\\"), std::nullopt);
}

struct ControlCase {
    const char* name;
    const char* line;
    bool accepted;
};

void PrintTo(const ControlCase& row, std::ostream* out) { *out << row.name; }

class SimControlWords : public ::testing::TestWithParam<ControlCase> {};

TEST_P(SimControlWords, AcceptsOnlyWhatItUnderstands) {
    std::string error;
    const auto command = ParseControl(GetParam().line, error);
    EXPECT_EQ(command.has_value(), GetParam().accepted) << error;
    EXPECT_EQ(error.empty(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimControlWords,
    ::testing::Values(
        ControlCase{"FaultSilent", "fault silent", true},
        ControlCase{"FaultGarbageEscaped", "fault garbage=\\x00\\xFF", true},
        ControlCase{"FaultShortZero", "fault short=0", true}, ControlCase{"FaultShortFive", "fault short=5", false},
        ControlCase{"FaultShortWord", "fault short=two", false}, ControlCase{"FaultUnknown", "fault sometimes", false},
        ControlCase{"FaultArgumentWhereNone", "fault silent=1", false},
        ControlCase{"FaultGarbageEmpty", "fault garbage=", false}, ControlCase{"FaultMissing", "fault", false},
        ControlCase{"Pieces", "pieces 3:2500,7:100", true}, ControlCase{"PiecesNone", "pieces none", true},
        ControlCase{"PiecesWithoutGap", "pieces 3", false}, ControlCase{"PiecesTrailingComma", "pieces 3:10,", false},
        ControlCase{"PiecesAfterZero", "pieces 0:10", false}, ControlCase{"TerminatorCrLf", "terminator crlf", true},
        ControlCase{"TerminatorUpperCase", "terminator CR", false}, ControlCase{"Turnaround", "turnaround 20", true},
        ControlCase{"TurnaroundNegative", "turnaround -1", false}, ControlCase{"Drop", "drop", true},
        ControlCase{"DropFor", "drop 250", true}, ControlCase{"DropTwice", "drop 1 2", false},
        ControlCase{"Bypass", "bypass on", true}, ControlCase{"InterlockMaybe", "interlock maybe", false},
        ControlCase{"ChannelFuse", "channel 2 fuse", true}, ControlCase{"ChannelThree", "channel 3 fuse", true},
        ControlCase{"ChannelZero", "channel 0 fuse", false}, ControlCase{"ChannelFour", "channel 4 fuse", false},
        ControlCase{"Quit", "quit", true}, ControlCase{"Blank", "   ", true},
        ControlCase{"Comment", "# fault silent", true}, ControlCase{"CarriageReturnAtEnd", "fault none\r", true},
        ControlCase{"Unknown", "reboot", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SimControlWords, CarryTheirValues) {
    std::string error;
    const auto pieces = ParseControl("pieces 3:2500,7:100", error);
    ASSERT_TRUE(pieces);
    EXPECT_EQ(std::get<PiecesCommand>(*pieces).pieces, (std::vector<Piece>{{3, 2500ms}, {7, 100ms}}));
    const auto drop = ParseControl("drop", error);
    ASSERT_TRUE(drop);
    EXPECT_EQ(std::get<DropCommand>(*drop).down_for, 1000ms);
    // Channels are numbered as the window shows them: "channel 1" is channel index 0, read by @000READ.
    const auto channel = ParseControl("channel 1 absent", error);
    ASSERT_TRUE(channel);
    EXPECT_EQ(std::get<ChannelCommand>(*channel).channel, 0);
    EXPECT_EQ(std::get<ChannelCommand>(*channel).condition, ChannelCommand::Condition::Absent);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*ParseControl("", error)));

    ReplyShape shape;
    ASSERT_TRUE(ApplyFault("garbage=a\\sb", shape, error));
    EXPECT_EQ(shape.fault, ReplyFault::Garbage);
    EXPECT_EQ(shape.garbage, "a b");
    ASSERT_TRUE(ApplyFault("short=3", shape, error));
    EXPECT_EQ(shape.fault, ReplyFault::Short);
    EXPECT_EQ(shape.short_length, 3u);
}

struct CrateControlCase {
    const char* name;
    const char* line;
    std::optional<int> crate;  // nullopt for a line refused
};

void PrintTo(const CrateControlCase& row, std::ostream* out) { *out << row.name; }

class SimCrateControl : public ::testing::TestWithParam<CrateControlCase> {};

TEST_P(SimCrateControl, NamesTheCrateOrRefusesTheLine) {
    std::string error;
    const auto control = ParseControlLine(GetParam().line, error);
    ASSERT_EQ(control.has_value(), GetParam().crate.has_value()) << error;
    EXPECT_EQ(error.empty(), control.has_value()) << error;
    if (control) {
        EXPECT_EQ(control->crate, GetParam().crate);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SimCrateControl,
                         ::testing::Values(CrateControlCase{"Fault", "crate 5 fault silent", 5},
                                           CrateControlCase{"Channel", "crate 1 channel 2 fuse", 1},
                                           CrateControlCase{"Highest", "crate 255 turnaround 20", 255},
                                           CrateControlCase{"BlanksAround", " crate\t7  bypass on\r", 7},
                                           CrateControlCase{"TooHigh", "crate 256 fault silent", std::nullopt},
                                           CrateControlCase{"Hexadecimal", "crate 0x05 fault silent", std::nullopt},
                                           CrateControlCase{"Signed", "crate +5 fault silent", std::nullopt},
                                           CrateControlCase{"NoAddress", "crate fault silent", std::nullopt},
                                           CrateControlCase{"NoControl", "crate 5", std::nullopt},
                                           CrateControlCase{"CommentForControl", "crate 5 # fault silent",
                                                            std::nullopt},
                                           CrateControlCase{"BadControl", "crate 5 fault sometimes", std::nullopt},
                                           CrateControlCase{"DropIsTheLines", "crate 5 drop", std::nullopt},
                                           CrateControlCase{"QuitIsTheLines", "crate 5 quit", std::nullopt},
                                           CrateControlCase{"Twice", "crate 5 crate 1 fault silent", std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimCrateControl, WithoutACrateIsForEveryCrateAndCarriesTheSameCommand) {
    std::string error;
    const auto every = ParseControlLine("channel 3 pfc-fail", error);
    const auto one = ParseControlLine("crate 9 channel 3 pfc-fail", error);
    ASSERT_TRUE(every && one) << error;
    EXPECT_EQ(every->crate, std::nullopt);
    for (const auto* control : {&*every, &*one}) {
        const auto& channel = std::get<ChannelCommand>(control->command);
        EXPECT_EQ(channel.channel, 2);
        EXPECT_EQ(channel.condition, ChannelCommand::Condition::PfcFail);
    }
    ASSERT_TRUE(ParseControlLine("quit", error));
    EXPECT_TRUE(std::holds_alternative<QuitCommand>(ParseControlLine("quit", error)->command));
    EXPECT_TRUE(std::holds_alternative<DropCommand>(ParseControlLine("drop 5", error)->command));
}

struct AddressListCase {
    const char* name;
    const char* list;
    std::optional<std::vector<int>> addresses;
};

void PrintTo(const AddressListCase& row, std::ostream* out) { *out << row.name; }

class SimAddressList : public ::testing::TestWithParam<AddressListCase> {};

TEST_P(SimAddressList, ReadsAddressesInOrderEachOnce) {
    EXPECT_EQ(ParseAddresses(GetParam().list), GetParam().addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SimAddressList,
    ::testing::Values(
        AddressListCase{"One", "5", std::vector<int>{5}}, AddressListCase{"Three", "0,1,5", std::vector<int>{0, 1, 5}},
        AddressListCase{"InAddressOrderEachOnce", "5,0,5,1", std::vector<int>{0, 1, 5}},
        AddressListCase{"BlanksAround", " 1 ,\t2 ", std::vector<int>{1, 2}},
        AddressListCase{"Bounds", "0,255", std::vector<int>{0, 255}}, AddressListCase{"Empty", "", std::nullopt},
        AddressListCase{"Blank", " ", std::nullopt}, AddressListCase{"TooHigh", "0,256", std::nullopt},
        AddressListCase{"Negative", "-1", std::nullopt}, AddressListCase{"TrailingComma", "0,1,", std::nullopt},
        AddressListCase{"EmptyBetween", "0,,1", std::nullopt}, AddressListCase{"Hexadecimal", "0x0F", std::nullopt},
        AddressListCase{"BlankInside", "1 5", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zmk7::sim
