// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The events a window hands to the logic: load, close, the poll timer's tick, button clicks, and ALL OFF
// under a modal box.

namespace zmk7 {

// Buttons whose clicks reach the logic. Control arrays (cmdOn ... cmdSense) come with the member's index.
enum class Button {
    Command1,  // "Exit"
    Command2,  // "ALL OFF"
    Command3,  // "RESTORE"
    Command4,  // "REMOTE"
    Command5,  // "LOCAL"
    Command6,  // "Tol. 200V"
    cmdOn,
    cmdOff,
    cmdMan,
    cmdAut,
    cmdVset,
    cmdSense,
};

// Where a command came from: a click, a key, a remote client; or the panel itself, for a step of a ramp
// the operator or a client began, and for the action a channel's trip calls for.
enum class CommandSource { Button, Shortcut, Remote, Ramp, Trip, Procedure };

class Events {
public:
    virtual ~Events() = default;
    virtual void Form_Load() = 0;
    virtual void Form_Unload() = 0;
    virtual void Timer1_Timer() = 0;
    // index is 0 for buttons that are not in an array.
    virtual void Click(Button button, int index, CommandSource source) = 0;
    void Click(Button button, int index) { Click(button, index, CommandSource::Button); }
    // ALL OFF pressed (a click or its shortcut) while a modal box of the panel is up, which keeps the press
    // from the window: the broadcast goes out at once, and the box stays up.
    virtual void AllOffNow(CommandSource source) = 0;
    // A modal box of the panel came up: an ALL OFF waiting goes out at once.
    virtual void ModalBoxShown() = 0;
};

}  // namespace zmk7
