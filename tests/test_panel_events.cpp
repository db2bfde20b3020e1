// SPDX-License-Identifier: GPL-3.0-or-later
// The window's events as the panel handles them: load, clicks, Exit and closing.

#include <gtest/gtest.h>

#include "crate_rig.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using test::CrateRig;

TEST(PanelEvents, LoadOpensThePortAndSendsNothing) {
    CrateRig rig;
    // Closed beforehand, so the open port seen after Form_Load can only be the handler's own
    // doing.
    rig.port.open = false;
    Panel panel(rig.toolkit, rig.toolkit, rig.toolkit, rig.port);
    panel.Form_Load();
    EXPECT_TRUE(rig.port.open);
    EXPECT_EQ(rig.toolkit.address_list.size(), 16u);
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_EQ(panel.Sercomand(), 0);
}

TEST(PanelEvents, AClickOnlyLeavesItsCodeAndTheSameCommandTwiceGoesOnce) {
    CrateRig rig;
    Panel panel(rig.toolkit, rig.toolkit, rig.toolkit, rig.port);
    panel.Click(Button::cmdSense, 2);
    // The code carries the channel index in its last digit: index 2 gives 152 for cmdSense and 112
    // for cmdOff.
    EXPECT_EQ(panel.Sercomand(), 152);
    panel.Click(Button::cmdOff, 2);
    panel.Click(Button::cmdOff, 2);
    EXPECT_EQ(panel.Sercomand(), 112);
    panel.Click(Button::cmdOn, 3);  // no such panel: the pending code stays
    EXPECT_EQ(panel.Sercomand(), 112);
    EXPECT_TRUE(rig.port.written.empty());
    EXPECT_TRUE(rig.toolkit.text_writes.empty());
    EXPECT_TRUE(rig.toolkit.timer_switches.empty());

    // The first tick sends the pending 112 and empties the slot, so the second has nothing to
    // send. Two equal presses thus make one frame.
    panel.Timer1_Timer();
    panel.Timer1_Timer();
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{"@002OFF D"});
}

TEST(PanelEvents, ExitAndClosingEndTheProgramWithACommandPending) {
    for (bool close_window : {false, true}) {
        CrateRig rig;
        Panel panel(rig.toolkit, rig.toolkit, rig.toolkit, rig.port);
        // A pending command must not slip out on the way to the end, so one is left waiting before
        // either exit.
        panel.Click(Button::Command2, 0);
        if (close_window) {
            EXPECT_THROW(panel.Form_Unload(), test::ProgramEnded);
        } else {
            EXPECT_THROW(panel.Click(Button::Command1, 0), test::ProgramEnded);
        }
        EXPECT_TRUE(rig.toolkit.ended);
        EXPECT_TRUE(rig.port.written.empty());
        // Neither way out switches the timer. Had a tick run first, the log would hold its
        // switches.
        EXPECT_TRUE(rig.toolkit.timer_switches.empty());
    }
}

}  // namespace
}  // namespace zmk7
