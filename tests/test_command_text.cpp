// SPDX-License-Identifier: GPL-3.0-or-later
// Command texts: the address field, channel digit and tenths rule, what each command puts on the line,
// and how the entry boxes and the address box are refused.

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crate/crate_names.hpp"
#include "crate/values.hpp"
#include "crate_rig.hpp"
#include "line/command_table.hpp"
#include "protocol/channel_readout.hpp"
#include "protocol/command_text.hpp"
#include "protocol/crate_status.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;

// What a command is sent with: the rig, the address box's text, the rig's own link for the polls.
struct CommandTarget {
    CrateRig& rig;
    std::string address;
    Link& link;
};

// A button's command as the tick's dispatch sends it: pressed, then one tick with Start up, so that
// nothing but the command goes on the line.
std::function<void(CommandTarget&)> Dispatched(Button button, int channel = -1) {
    return [button, channel](CommandTarget& target) {
        target.rig.toolkit.address = target.address;
        Panel panel(target.rig.toolkit, target.rig.toolkit, target.rig.toolkit, target.rig.port);
        panel.Click(button, channel < 0 ? 0 : channel);
        panel.Timer1_Timer();
    };
}

// --- every command with the window's default entries and crate address "0" ---

struct CommandRow {
    const char* name;
    std::function<std::string()> text;              // the pure builder
    std::function<void(CommandTarget&)> operation;  // the operation that sends it
    std::string expected_text;
    std::string expected_line;  // before LF
    friend void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }
};

class CommandOnTheLine : public ::testing::TestWithParam<CommandRow> {};

TEST_P(CommandOnTheLine, TextAndLine) {
    const CommandRow& row = GetParam();
    EXPECT_EQ(row.text(), row.expected_text);

    CrateRig rig;
    CommandTarget target{rig, "0", rig.link};
    row.operation(target);
    ASSERT_EQ(rig.Lines().size(), 1u);
    EXPECT_EQ(rig.Lines()[0], row.expected_line);
    EXPECT_EQ(rig.port.written, row.expected_line + "\n");
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    DefaultEntries, CommandOnTheLine,
    ::testing::Values(
        CommandRow{"SendLocal", [] { return LocalText(0); }, Dispatched(Button::Command5), "@00LOCAL", "@00LOCALB"},
        CommandRow{"SendRemote", [] { return RemoteText(0); }, Dispatched(Button::Command4), "@00REMOT", "@00REMOT7"},
        CommandRow{"ChannelOn0", [] { return OnText(0, 0); }, Dispatched(Button::cmdOn, 0), "@000ON  ", "@000ON  D"},
        CommandRow{"ChannelOff0", [] { return OffText(0, 0); }, Dispatched(Button::cmdOff, 0), "@000OFF ", "@000OFF B"},
        CommandRow{"ChannelMan0", [] { return ManText(0, 0); }, Dispatched(Button::cmdMan, 0), "@000MAN ", "@000MAN C"},
        CommandRow{"ChannelAut0", [] { return AutText(0, 0); }, Dispatched(Button::cmdAut, 0), "@000AUT ", "@000AUT A"},
        CommandRow{"ChannelVset0", [] { return VsetText(0, 0, 200); }, Dispatched(Button::cmdVset, 0), "@000SET2000",
                   "@000SET2000E"},
        CommandRow{"ChannelLimits0", [] { return LimitsText(0, 0, 195, 245); }, Dispatched(Button::cmdSense, 0),
                   "@000SLIMIT19502450", "@000SLIMIT19502450C"},
        CommandRow{"CrateTolerance", [] { return ToleranceText(0, 195.5, 200.5); }, Dispatched(Button::Command6),
                   "@00SLIMIT19552005", "@00SLIMIT19552005D"},
        CommandRow{"ReadData0", [] { return ReadText(0, 0); },
                   [](CommandTarget& target) { target.link.SendFrame(ReadText(0, 0)); }, "@000READ", "@000READC"},
        CommandRow{"StateCrate", [] { return StateText(0); },
                   [](CommandTarget& target) { target.link.SendFrame(StateText(0)); }, "@00STATE", "@00STATE1"},
        CommandRow{"AllOff", [] { return AllOffText(); }, Dispatched(Button::Command2), "*SDOWN*", "*SDOWN*"},
        CommandRow{"RestoreAll", [] { return RestoreText(); }, Dispatched(Button::Command3), "*START*", "*START*"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(CommandOnTheLine, AddressFifteenChannelThree) {
    CrateRig rig;
    CommandTarget target{rig, "15", rig.link};
    Dispatched(Button::cmdOff, 2)(target);
    ASSERT_EQ(rig.Lines().size(), 1u);
    EXPECT_EQ(rig.Lines()[0], "@0F2OFF 3");
}

TEST(CommandOnTheLine, VsetOfChannelTwoReadsItsOwnBoxWhenItRuns) {
    CrateRig rig;
    rig.toolkit.SetEntry(Entry::txtVset, 0, "111");
    rig.toolkit.SetEntry(Entry::txtVset, 1, "95.5");
    rig.toolkit.SetEntry(Entry::txtVset, 2, "333");
    CommandTarget target{rig, "0", rig.link};
    Dispatched(Button::cmdVset, 1)(target);
    rig.toolkit.SetEntry(Entry::txtVset, 1, "5");
    Dispatched(Button::cmdVset, 1)(target);
    rig.toolkit.SetEntry(Entry::txtVset, 1, "12,34");
    Dispatched(Button::cmdVset, 1)(target);
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"@001SET09550", "@001SET00502", "@001SET01233"}));
}

TEST(CommandOnTheLine, LimitsTextsDifferOnlyByTheChannelDigit) {
    EXPECT_EQ(LimitsText(0, 1, 195, 245).size(), 18u);
    EXPECT_EQ(ToleranceText(0, 195, 245).size(), 17u);
    EXPECT_EQ(LimitsText(3, 1, 1, 2), "@031SLIMIT00100020");
    EXPECT_EQ(ToleranceText(3, 1, 2), "@03SLIMIT00100020");
}

// --- field rules ---

struct AddressRow {
    int address;
    const char* field;
};

class AddressFieldRule : public ::testing::TestWithParam<AddressRow> {};

TEST_P(AddressFieldRule, TwoUpperCaseHexDigits) { EXPECT_EQ(AddressField(GetParam().address), GetParam().field); }

INSTANTIATE_TEST_SUITE_P(Addresses, AddressFieldRule,
                         ::testing::Values(AddressRow{0, "00"}, AddressRow{9, "09"}, AddressRow{10, "0A"},
                                           AddressRow{15, "0F"}, AddressRow{16, "10"}, AddressRow{171, "AB"},
                                           AddressRow{255, "FF"}),
                         [](const auto& row_info) { return "Address" + std::to_string(row_info.param.address); });

TEST(ChannelDigitRule, IndexNotPanelNumber) {
    EXPECT_EQ(ChannelDigit(0), '0');
    EXPECT_EQ(ChannelDigit(1), '1');
    EXPECT_EQ(ChannelDigit(2), '2');
}

struct TenthsRow {
    const char* name;
    double volts;
    const char* field;
    friend void PrintTo(const TenthsRow& row, std::ostream* os) { *os << row.name; }
};

class TenthsRule : public ::testing::TestWithParam<TenthsRow> {};

TEST_P(TenthsRule, FourDigitsCutNotRounded) { EXPECT_EQ(TenthsField(GetParam().volts), GetParam().field); }

INSTANTIATE_TEST_SUITE_P(
    Values, TenthsRule,
    ::testing::Values(TenthsRow{"Default200", 200, "2000"}, TenthsRow{"Half", 195.5, "1955"},
                      TenthsRow{"LeadingZero", 95.5, "0955"}, TenthsRow{"Five", 5, "0050"},
                      TenthsRow{"Zero", 0, "0000"}, TenthsRow{"TwoDecimalsCut", 195.57, "1955"},
                      TenthsRow{"TwelvePointThreeFour", 12.34, "0123"}, TenthsRow{"Top", 999.9, "9999"},
                      TenthsRow{"ThousandKeepsLastFour", 1000.0, "0000"},
                      TenthsRow{"HugeKeepsLastFour", 123456.7, "4567"}, TenthsRow{"NegativeIsZero", -5, "0000"},
                      TenthsRow{"NotANumberIsZero", std::numeric_limits<double>::quiet_NaN(), "0000"},
                      TenthsRow{"InfinityIsZero", std::numeric_limits<double>::infinity(), "0000"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Every entry from 0.0 to 999.9 with one decimal is sent as exactly its tenths.
TEST(TenthsRule, EveryOneDecimalEntryIsExact) {
    for (int tenths = 0; tenths <= 9999; ++tenths) {
        std::string text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        auto value = ParseEntry(text);
        ASSERT_TRUE(value) << text;
        std::string expected = "000" + std::to_string(tenths);
        ASSERT_EQ(TenthsField(*value), expected.substr(expected.size() - 4)) << text;
    }
}

// --- entry boxes ---

struct EntryRow {
    const char* name;
    const char* text;
    std::optional<double> value;
    friend void PrintTo(const EntryRow& row, std::ostream* os) { *os << row.name; }
};

class EntryParsing : public ::testing::TestWithParam<EntryRow> {};

TEST_P(EntryParsing, AcceptsOnlyVoltagesThatFitFourTenths) {
    const auto parsed = ParseEntry(GetParam().text);
    ASSERT_EQ(parsed.has_value(), GetParam().value.has_value()) << '"' << GetParam().text << '"';
    if (parsed) {
        EXPECT_DOUBLE_EQ(*parsed, *GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EntryParsing,
    ::testing::Values(EntryRow{"Whole", "200", 200.0}, EntryRow{"Point", "195.5", 195.5},
                      EntryRow{"BlanksAround", "  195.5\t", 195.5}, EntryRow{"DecimalComma", "95,5", 95.5},
                      EntryRow{"Zero", "0", 0.0}, EntryRow{"ZeroPointZero", "0.0", 0.0},
                      EntryRow{"Top", "999.9", 999.9}, EntryRow{"TopWithHundredths", "999.95", 999.95},
                      EntryRow{"NoWholePart", ".5", 0.5}, EntryRow{"NoFraction", "5.", 5.0},
                      EntryRow{"LeadingZeros", "0095.5", 95.5}, EntryRow{"Empty", "", std::nullopt},
                      EntryRow{"OnlyBlanks", "   ", std::nullopt}, EntryRow{"Letters", "abc", std::nullopt},
                      EntryRow{"WithUnit", "200V", std::nullopt}, EntryRow{"UnitAfterBlank", "200 V", std::nullopt},
                      EntryRow{"InnerBlank", "19 5", std::nullopt}, EntryRow{"Negative", "-5", std::nullopt},
                      EntryRow{"NegativeZero", "-0", std::nullopt}, EntryRow{"PlusSign", "+5", std::nullopt},
                      EntryRow{"Thousand", "1000", std::nullopt}, EntryRow{"ThousandPointZero", "1000.0", std::nullopt},
                      EntryRow{"RoundsToThousand", "999.99999999999999", std::nullopt},
                      EntryRow{"Exponent", "1e2", std::nullopt}, EntryRow{"Hex", "0x10", std::nullopt},
                      EntryRow{"TwoPoints", "1.2.3", std::nullopt}, EntryRow{"PointAndComma", "1.2,3", std::nullopt},
                      EntryRow{"OnlyPoint", ".", std::nullopt}, EntryRow{"NotANumber", "nan", std::nullopt},
                      EntryRow{"Infinity", "inf", std::nullopt}, EntryRow{"LineFeed", "200\n@00REMOT", std::nullopt},
                      EntryRow{"ManyDigits", "99999999999999999999999999999999", std::nullopt},
                      EntryRow{"Latin2Byte",
                               "2\xe8"
                               "0",
                               std::nullopt}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Near the top of the range an accepted entry must never wrap to "0000".
TEST(EntryParsing, NothingAcceptedNearOneThousandWraps) {
    for (const char* text : {"999.9", "999.99", "999.999999", "999,99999999999"}) {
        const std::optional<double> value = ParseEntry(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(TenthsField(*value), "9999") << text;
    }
    // So close to 1000 that the tenths may round up in binary: refused then, never sent as "0000".
    for (const char* text : {"999.9999999999999", "999.99999999999994", "999.999999999999943"}) {
        if (const std::optional<double> value = ParseEntry(text)) {
            EXPECT_EQ(TenthsField(*value), "9999") << text;
        }
    }
}

// --- the address box ---

struct CrateAddressRow {
    const char* name;
    const char* text;
    std::optional<int> address;
    friend void PrintTo(const CrateAddressRow& row, std::ostream* os) { *os << row.name; }
};

class CrateAddressParsing : public ::testing::TestWithParam<CrateAddressRow> {};

TEST_P(CrateAddressParsing, WholeNumberUpTo255) {
    EXPECT_EQ(ParseCrateAddress(GetParam().text), GetParam().address) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CrateAddressParsing,
    ::testing::Values(CrateAddressRow{"Zero", "0", 0}, CrateAddressRow{"ListTop", "15", 15},
                      CrateAddressRow{"AboveList", "16", 16}, CrateAddressRow{"ByteTop", "255", 255},
                      CrateAddressRow{"BlanksAround", " 3 ", 3}, CrateAddressRow{"LeadingZeros", "007", 7},
                      CrateAddressRow{"Empty", "", std::nullopt}, CrateAddressRow{"Blank", " ", std::nullopt},
                      CrateAddressRow{"AboveByte", "256", std::nullopt},
                      CrateAddressRow{"Negative", "-1", std::nullopt}, CrateAddressRow{"Plus", "+1", std::nullopt},
                      CrateAddressRow{"HexPrefix", "0x0F", std::nullopt},
                      CrateAddressRow{"HexDigits", "0F", std::nullopt}, CrateAddressRow{"Decimal", "3.0", std::nullopt},
                      CrateAddressRow{"Letters", "abc", std::nullopt},
                      CrateAddressRow{"InnerBlank", "1 5", std::nullopt},
                      CrateAddressRow{"Overflow", "99999999999999999999", std::nullopt}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct CrateListRow {
    const char* name;
    const char* text;
    std::optional<std::vector<int>> crates;
};
std::ostream& operator<<(std::ostream& out, const CrateListRow& row) { return out << row.name; }

class CrateListParsing : public ::testing::TestWithParam<CrateListRow> {};

TEST_P(CrateListParsing, AddressesInOrderEachOnceOrNothing) {
    EXPECT_EQ(ParseCrateList(GetParam().text), GetParam().crates) << '"' << GetParam().text << '"';
    if (GetParam().crates) EXPECT_EQ(ParseCrateList(CrateListText(*GetParam().crates)), GetParam().crates);
}

INSTANTIATE_TEST_SUITE_P(Texts, CrateListParsing,
                         ::testing::Values(CrateListRow{"Empty", "", std::vector<int>{}},
                                           CrateListRow{"Blank", "  ", std::vector<int>{}},
                                           CrateListRow{"One", "5", std::vector<int>{5}},
                                           CrateListRow{"Sorted", "5,1,0", std::vector<int>{0, 1, 5}},
                                           CrateListRow{"Repeats", "1,1, 1", std::vector<int>{1}},
                                           CrateListRow{"BlanksAround", " 0 , 255 ", std::vector<int>{0, 255}},
                                           CrateListRow{"EmptyItem", "1,,2", std::nullopt},
                                           CrateListRow{"TrailingComma", "1,", std::nullopt},
                                           CrateListRow{"AboveByte", "1,256", std::nullopt},
                                           CrateListRow{"Range", "1-3", std::nullopt},
                                           CrateListRow{"Semicolons", "1;2", std::nullopt}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct NameRow {
    const char* name;
    std::string text;
    bool taken;
};
std::ostream& operator<<(std::ostream& out, const NameRow& row) { return out << row.name; }

class CrateNaming : public ::testing::TestWithParam<NameRow> {};

TEST_P(CrateNaming, PrintableUtf8OfSixteenCharactersAtMost) {
    CrateNames names;
    names.SetCrate(5, "before");
    EXPECT_EQ(names.SetCrate(5, GetParam().text), GetParam().taken);
    EXPECT_EQ(NameRefusal(GetParam().text).has_value(), !GetParam().taken);
    EXPECT_EQ(names.Crate(5), GetParam().taken ? GetParam().text : "before") << "a refused name leaves the old";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CrateNaming,
    ::testing::Values(NameRow{"Plain", "cathode", true}, NameRow{"Sixteen", "abcdefghijklmnop", true},
                      NameRow{"Seventeen", "abcdefghijklmnopq", false},
                      NameRow{"SixteenCzech", "žluťoučký kůň 16", true},
                      NameRow{"FourByteCharacters", "\xF0\x9F\x94\x8B drift", true}, NameRow{"Empty", "", true},
                      NameRow{"LineFeed", "a\nb", false}, NameRow{"Tab", "a\tb", false},
                      NameRow{"Delete", "a\x7F", false}, NameRow{"C1Control", "a\xC2\x85", false},
                      NameRow{"BrokenUtf8", "a\xC3", false}, NameRow{"Overlong", "\xC0\xAF", false},
                      NameRow{"Surrogate", "\xED\xA0\x80", false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(CrateNamesTest, LabelsNameTheAddressAndTheNameWhereGiven) {
    CrateNames names;
    EXPECT_EQ(names.Label(5), "crate 5");
    names.SetCrate(5, "cathode");
    names.SetChannel(5, 0, "drift 1");
    EXPECT_EQ(names.Label(5), "crate 5 (cathode)");
    EXPECT_EQ(names.Channel(5, 0), "drift 1");
    EXPECT_EQ(names.Channel(5, 1), "");
    names.SetCrate(5, "");
    EXPECT_EQ(names.Label(5), "crate 5");
}

// --- refusing what cannot be sent ---

struct RefusedRow {
    const char* name;
    std::function<void(test::FakeToolkit&)> edit;
    std::function<void(CommandTarget&)> operation;
    std::vector<std::string> named;      // the refused values the message names
    std::vector<std::string> not_named;  // values that were fine
    friend void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }
};

class RefusedEntries : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedEntries, OneMessageNothingSent) {
    const RefusedRow& row = GetParam();
    CrateRig rig;
    row.edit(rig.toolkit);
    CommandTarget target{rig, "0", rig.link};
    row.operation(target);
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_EQ(rig.toolkit.Text(Box::Text1), "");
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    const auto& message = rig.toolkit.messages[0];
    EXPECT_EQ(message.title, " chyba zadání ");
    EXPECT_EQ(message.buttons, MessageButtons::Ok);
    EXPECT_NE(message.text.find("0,0 do 999,9"), std::string::npos) << message.text;
    for (const auto& name : row.named) EXPECT_NE(message.text.find(name), std::string::npos) << message.text;
    for (const auto& name : row.not_named) EXPECT_EQ(message.text.find(name), std::string::npos) << message.text;
}

INSTANTIATE_TEST_SUITE_P(Entries, RefusedEntries,
                         ::testing::Values(RefusedRow{"VsetWithUnit",
                                                      [](auto& window) { window.SetEntry(Entry::txtVset, 0, "200V"); },
                                                      Dispatched(Button::cmdVset, 0),
                                                      {"nastavené napětí kanálu 1"},
                                                      {}},
                                           RefusedRow{"VsetEmpty",
                                                      [](auto& window) { window.SetEntry(Entry::txtVset, 2, ""); },
                                                      Dispatched(Button::cmdVset, 2),
                                                      {"nastavené napětí kanálu 3"},
                                                      {}},
                                           RefusedRow{"LowLimitNegative",
                                                      [](auto& window) { window.SetEntry(Entry::LowSense, 1, "-5"); },
                                                      Dispatched(Button::cmdSense, 1),
                                                      {"dolní mez kanálu 2"},
                                                      {"horní mez"}},
                                           RefusedRow{"BothLimits",
                                                      [](auto& window) {
                                                          window.SetEntry(Entry::LowSense, 0, "abc");
                                                          window.SetEntry(Entry::HighSense, 0, "1000");
                                                      },
                                                      Dispatched(Button::cmdSense, 0),
                                                      {"dolní mez kanálu 1", "horní mez kanálu 1"},
                                                      {}},
                                           RefusedRow{"ToleranceHigh",
                                                      [](auto& window) { window.SetEntry(Entry::High200, 0, "1000"); },
                                                      Dispatched(Button::Command6),
                                                      {"horní mez tolerance 200 V"},
                                                      {"dolní mez"}}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(RefusedAddress, AddressedCommandDroppedWithOneMessage) {
    CrateRig rig;
    CommandTarget target{rig, "x", rig.link};
    rig.toolkit.SetEntry(Entry::txtVset, 0, "abc");  // the address is named, not the entry as well
    Dispatched(Button::cmdVset, 0)(target);
    EXPECT_TRUE(rig.port.written.empty());
    ASSERT_EQ(rig.toolkit.messages.size(), 1u);
    EXPECT_EQ(rig.toolkit.messages[0].title, " chyba zadání ");
    EXPECT_NE(rig.toolkit.messages[0].text.find("Adresa desky"), std::string::npos);
    EXPECT_NE(rig.toolkit.messages[0].text.find("0 do 255"), std::string::npos);
}

TEST(RefusedAddress, BroadcastsNeedNoAddress) {
    CrateRig rig;
    CommandTarget target{rig, "x", rig.link};
    Dispatched(Button::Command2, -1)(target);
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{"*SDOWN*"});
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

// Whatever the operator types, the line carries a SET with four digits or nothing at all.
TEST(OperatorInput, OnlyTheRuleDigitsReachTheLine) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"200\n", nullptr},       {"200\r@00REMOT", nullptr}, {"1;2", nullptr},          {"  ", nullptr},
        {"\x7f", nullptr},        {"99999", nullptr},         {"-0.1", nullptr},         {"1e3", nullptr},
        {"12,5", "@000SET01254"}, {"0,05", "@000SET0000C"},   {"999,9 ", "@000SET99990"}};
    for (const auto& [typed, frame] : cases) {
        CrateRig rig;
        rig.toolkit.SetEntry(Entry::txtVset, 0, typed);
        CommandTarget target{rig, "0", rig.link};
        Dispatched(Button::cmdVset, 0)(target);
        if (frame == nullptr) {
            EXPECT_TRUE(rig.Lines().empty()) << typed;
            EXPECT_EQ(rig.toolkit.messages.size(), 1u) << typed;
        } else {
            EXPECT_EQ(rig.Lines(), std::vector<std::string>{frame}) << typed;
            EXPECT_TRUE(rig.toolkit.messages.empty()) << typed;
        }
    }
}

}  // namespace
}  // namespace zmk7
