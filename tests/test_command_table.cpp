// SPDX-License-Identifier: GPL-3.0-or-later
// The command table: what each button writes, what each code puts on the line, and that the window's
// buttons and the table's rows agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <variant>

#include <string>

#include "crate_rig.hpp"
#include "line/command_table.hpp"
#include "window/panel.hpp"
#include "window/window_layout.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;

struct ButtonRow {
    const char* name;
    Button button;
    int index;
    int code;
    friend void PrintTo(const ButtonRow& row, std::ostream* os) { *os << row.name; }
};

class ButtonCodes : public ::testing::TestWithParam<ButtonRow> {};

TEST_P(ButtonCodes, CodeWritten) { EXPECT_EQ(CodeForButton(GetParam().button, GetParam().index), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonCodes,
    ::testing::Values(ButtonRow{"Tolerance", Button::Command6, 0, 4}, ButtonRow{"AllOff", Button::Command2, 0, 5},
                      ButtonRow{"Restore", Button::Command3, 0, 6}, ButtonRow{"Remote", Button::Command4, 0, 7},
                      ButtonRow{"Local", Button::Command5, 0, 8}, ButtonRow{"ExitWritesNone", Button::Command1, 0, 0},
                      ButtonRow{"On0", Button::cmdOn, 0, 100}, ButtonRow{"On1", Button::cmdOn, 1, 101},
                      ButtonRow{"On2", Button::cmdOn, 2, 102}, ButtonRow{"Off0", Button::cmdOff, 0, 110},
                      ButtonRow{"Off1", Button::cmdOff, 1, 111}, ButtonRow{"Off2", Button::cmdOff, 2, 112},
                      ButtonRow{"Man0", Button::cmdMan, 0, 120}, ButtonRow{"Man1", Button::cmdMan, 1, 121},
                      ButtonRow{"Man2", Button::cmdMan, 2, 122}, ButtonRow{"Aut0", Button::cmdAut, 0, 130},
                      ButtonRow{"Aut1", Button::cmdAut, 1, 131}, ButtonRow{"Aut2", Button::cmdAut, 2, 132},
                      ButtonRow{"Vset0", Button::cmdVset, 0, 140}, ButtonRow{"Vset1", Button::cmdVset, 1, 141},
                      ButtonRow{"Vset2", Button::cmdVset, 2, 142}, ButtonRow{"Sense0", Button::cmdSense, 0, 150},
                      ButtonRow{"Sense1", Button::cmdSense, 1, 151}, ButtonRow{"Sense2", Button::cmdSense, 2, 152},
                      ButtonRow{"ArrayIndexTooHigh", Button::cmdOn, 3, 0},
                      ButtonRow{"ArrayIndexNegative", Button::cmdVset, -1, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The code's command as the tick's dispatch sends it: its button pressed, then one tick with Start up,
// with the address box holding `address`.
void Dispatch(CrateRig& rig, const char* address, int code) {
    rig.toolkit.address = address;
    Panel panel(rig.toolkit, rig.toolkit, rig.toolkit, rig.port);
    if (const auto command = CommandForCode(code)) panel.Click(command->row->button, std::max(command->channel, 0));
    panel.Timer1_Timer();
}

struct CodeRow {
    int code;
    const char* line;  // what goes on the line before LF, with crate address 5 and the entries below
};

class DispatchedCodes : public ::testing::TestWithParam<CodeRow> {};

TEST_P(DispatchedCodes, OneCommandOnTheLine) {
    CrateRig rig;
    for (int channel = 0; channel < kChannels; ++channel) {
        rig.toolkit.SetEntry(Entry::txtVset, channel, std::to_string(10 * (channel + 1)));
        rig.toolkit.SetEntry(Entry::LowSense, channel, std::to_string(channel + 1));
        rig.toolkit.SetEntry(Entry::HighSense, channel, std::to_string(channel + 4));
    }
    Dispatch(rig, "5", GetParam().code);
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(rig.toolkit.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchedCodes,
    ::testing::Values(CodeRow{4, "@05SLIMIT195520052"}, CodeRow{5, "*SDOWN*"}, CodeRow{6, "*START*"},
                      CodeRow{7, "@05REMOTC"}, CodeRow{8, "@05LOCAL0"}, CodeRow{100, "@050ON  2"},
                      CodeRow{101, "@051ON  3"}, CodeRow{102, "@052ON  4"}, CodeRow{110, "@050OFF 0"},
                      CodeRow{111, "@051OFF 1"}, CodeRow{112, "@052OFF 2"}, CodeRow{120, "@050MAN 1"},
                      CodeRow{121, "@051MAN 2"}, CodeRow{122, "@052MAN 3"}, CodeRow{130, "@050AUT F"},
                      CodeRow{131, "@051AUT 0"}, CodeRow{132, "@052AUT 1"}, CodeRow{140, "@050SET01002"},
                      CodeRow{141, "@051SET02004"}, CodeRow{142, "@052SET03006"}, CodeRow{150, "@050SLIMIT00100040C"},
                      CodeRow{151, "@051SLIMIT00200050F"}, CodeRow{152, "@052SLIMIT003000602"}),
    [](const auto& row_info) { return "Code" + std::to_string(row_info.param.code); });

class CodesNamingNothing : public ::testing::TestWithParam<int> {};

TEST_P(CodesNamingNothing, NothingSentNothingShown) {
    CrateRig rig;
    Dispatch(rig, "0", GetParam());
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_TRUE(rig.toolkit.text_writes.empty());
    EXPECT_TRUE(rig.toolkit.messages.empty());
    EXPECT_FALSE(CommandForCode(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Codes, CodesNamingNothing,
                         ::testing::Values(0, 1, 2, 3, 9, 99, 103, 109, 113, 119, 123, 129, 133, 139, 143, 149, 153,
                                           160, 32767, -1, -100, -32768),
                         [](const auto& row_info) {
                             const int code = row_info.param;
                             return code < 0 ? "Minus" + std::to_string(-code) : "Code" + std::to_string(code);
                         });

// Without a crate address only the broadcasts still go; the others are dropped with one message each.
TEST(DispatchWithoutAddress, BroadcastsGoAddressedCommandsAreDropped) {
    CrateRig rig;
    for (int code : {4, 5, 6, 7, 8, 101, 141, 152, 0, 99}) Dispatch(rig, "x", code);
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"*SDOWN*", "*START*"}));
    EXPECT_EQ(rig.toolkit.messages.size(), 6u);
}

// A button on the window without a row would write nothing; a row without a button is never sent.
TEST(CommandTable, EveryButtonOfTheWindowButExitHasOneRowAndEveryRowAButton) {
    std::vector<Button> on_window;
    for (const layout::Control& control : layout::WindowLayout()) {
        if (const auto* button = std::get_if<Button>(&control.role)) on_window.push_back(*button);
    }
    for (Button button : on_window) {
        int rows = 0;
        for (const CommandRow& row : CommandTable()) rows += row.button == button ? 1 : 0;
        EXPECT_EQ(rows, button == Button::Command1 ? 0 : 1) << "button " << static_cast<int>(button);
    }
    for (const CommandRow& row : CommandTable()) {
        EXPECT_NE(std::find(on_window.begin(), on_window.end(), row.button), on_window.end()) << row.operation();
    }
}

// Two rows answering to one code would make a press run the wrong command.
TEST(CommandTable, EachCodeNamesOneRow) {
    std::vector<int> codes;
    for (const CommandRow& row : CommandTable()) {
        const int copies = row.scope == Scope::Channel ? kChannels : 1;
        for (int channel = 0; channel < copies; ++channel) codes.push_back(row.code + channel);
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

}  // namespace
}  // namespace zmk7
