// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator may type into the entry boxes and the address box, through the whole panel: each
// text is refused with a message, or accepted and sent as exactly one frame, and the line never carries
// anything but well-formed frames.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crate_rig.hpp"
#include "reliability_support.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;

enum class InputBox { Vset, Address };

struct BadInputRow {
    std::string name;
    InputBox box;
    std::string text;
    // What goes on the line, without LF; empty when the text is refused.
    std::vector<std::string> lines;
    // A part of the one message the operator gets; empty when the text is accepted.
    std::string message;
};

void PrintTo(const BadInputRow& row, std::ostream* os) { *os << row.name; }

class BadInput : public ::testing::TestWithParam<BadInputRow> {
protected:
    void SetUp() override {
        panel.Form_Load();
        rig.port.frames.clear();
        rig.port.written.clear();
    }

    // Press the button the box belongs to and run a tick.
    void PressAndTick() {
        const BadInputRow& row = GetParam();
        if (row.box == InputBox::Vset) {
            rig.toolkit.SetEntry(Entry::txtVset, 0, row.text);
            panel.Click(Button::cmdVset, 0);
        } else {
            rig.toolkit.address = row.text;
            rig.toolkit.start = 1;  // polling with the address as well as the command
            panel.Click(Button::cmdOn, 0);
        }
        ASSERT_NO_THROW(panel.Timer1_Timer());
    }

    CrateRig rig;
    Panel panel{rig.toolkit, rig.toolkit, rig.toolkit, rig.port};
};

TEST_P(BadInput, RefusedWithAMessageOrSentAsOneWellFormedFrame) {
    const BadInputRow& row = GetParam();
    PressAndTick();

    EXPECT_EQ(rig.Lines(), row.lines);
    for (const std::string& frame : rig.port.frames) EXPECT_TRUE(test::WellFormedFrame(frame)) << frame;
    if (row.message.empty()) {
        EXPECT_TRUE(rig.toolkit.messages.empty());
    } else {
        ASSERT_EQ(rig.toolkit.messages.size(), 1u);
        EXPECT_NE(rig.toolkit.messages[0].text.find(row.message), std::string::npos) << rig.toolkit.messages[0].text;
        EXPECT_NE(rig.toolkit.messages[0].text.find("Příkaz nebyl odeslán."), std::string::npos);
        EXPECT_EQ(rig.toolkit.messages[0].title, " chyba zadání ");
        EXPECT_EQ(rig.toolkit.messages[0].buttons, MessageButtons::Ok);
        EXPECT_FALSE(rig.toolkit.messages[0].timer_enabled);
    }
    if (row.box == InputBox::Address) {
        EXPECT_EQ(rig.toolkit.address_valid, !row.lines.empty());
    }
    EXPECT_TRUE(rig.toolkit.timer_enabled);
    EXPECT_EQ(panel.Sercomand(), 0);

    // The refused command is gone, not retried: the next tick adds no message and no command.
    const std::size_t frames = rig.port.frames.size();
    const std::size_t messages = rig.toolkit.messages.size();
    ASSERT_NO_THROW(panel.Timer1_Timer());
    EXPECT_EQ(rig.toolkit.messages.size(), messages);
    if (row.box == InputBox::Vset) {
        EXPECT_EQ(rig.port.frames.size(), frames);
    }
    for (std::size_t i = frames; i < rig.port.frames.size(); ++i) {
        EXPECT_EQ(rig.port.frames[i].find("STATE"), 3u) << "only polling on the second tick";
    }
    EXPECT_TRUE(rig.toolkit.timer_enabled);
}

const std::string kVsetRefused = "nastavené napětí kanálu 1";
const std::string kAddressRefused = "Adresa desky není platná";

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadInputRow{"EntryEmpty", InputBox::Vset, "", {}, kVsetRefused},
        BadInputRow{"EntryLetters", InputBox::Vset, "abc", {}, kVsetRefused},
        BadInputRow{"EntryWithUnit", InputBox::Vset, "200V", {}, kVsetRefused},
        BadInputRow{"EntryNegative", InputBox::Vset, "-5", {}, kVsetRefused},
        BadInputRow{"EntryThousand", InputBox::Vset, "1000", {}, kVsetRefused},
        BadInputRow{"EntryHundredthsCut", InputBox::Vset, "999.95", {"@000SET99990"}, ""},
        BadInputRow{"EntryExponent", InputBox::Vset, "1e3", {}, kVsetRefused},
        BadInputRow{"EntryDecimalComma", InputBox::Vset, "12,5", {"@000SET01254"}, ""},
        BadInputRow{"EntryTenThousandDigits", InputBox::Vset, std::string(10000, '9'), {}, kVsetRefused},
        BadInputRow{
            "EntryTenThousandWithLeadingZeros", InputBox::Vset, std::string(9997, '0') + "200", {"@000SET2000E"}, ""},
        BadInputRow{"EntryTenThousandLetters", InputBox::Vset, std::string(10000, 'x'), {}, kVsetRefused},
        BadInputRow{"EntryCzechLetters", InputBox::Vset, "příliš", {}, kVsetRefused},
        BadInputRow{"AddressEmpty", InputBox::Address, "", {}, kAddressRefused},
        BadInputRow{"AddressLetters", InputBox::Address, "abc", {}, kAddressRefused},
        BadInputRow{"AddressNegative", InputBox::Address, "-1", {}, kAddressRefused},
        BadInputRow{"AddressAboveByte", InputBox::Address, "256", {}, kAddressRefused},
        BadInputRow{"AddressBlanksAround", InputBox::Address, " 3 ", {"@03STATE4", "@030ON  0"}, ""},
        BadInputRow{"AddressHexPrefix", InputBox::Address, "0x0F", {}, kAddressRefused},
        BadInputRow{"AddressAboveList", InputBox::Address, "16", {"@10STATE2", "@100ON  E"}, ""},
        BadInputRow{"AddressCzechLetters", InputBox::Address, "příliš", {}, kAddressRefused}),
    [](const ::testing::TestParamInfo<BadInputRow>& row_info) { return row_info.param.name; });

}  // namespace
}  // namespace zmk7
