// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ALL OFF within reach under the panel's modal boxes. A modal box blocks the main window: Qt drops the
// mouse presses on it before any QEvent is made of them, and the window's shortcut does not match while
// the box is the active window. So, only while QApplication::activeModalWidget() is not null, this lets
// exactly ALL OFF through, and no other control:
//  - a press and release of the left button over an ALL OFF button (the main window's, or another window's
//    given to Also), seen as the X server's raw button events on its window (XInput 2, which Qt uses for
//    the mouse, or the core protocol's), which are then kept from Qt; the button shows itself down between
//    the two, as a click on it would;
//  - the ALL OFF shortcut (Ctrl+Shift+A) pressed while a modal box has the keyboard, seen as the key press
//    Qt delivers to the box, and kept from it.
// It also says when a modal box comes up, so that an ALL OFF pending in the slot goes out at once.

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <vector>

#include "interfaces/window_events.hpp"

class QKeyEvent;
class QPushButton;

namespace zmk7 {

class AllOffReach final : public QObject, public QAbstractNativeEventFilter {
public:
    using Press = std::function<void(CommandSource)>;
    using Shown = std::function<void()>;

    // Watches the whole application while it lives. `all_off` is the main window's ALL OFF button.
    AllOffReach(QPushButton& all_off, Press press, Shown box_shown);
    // Another window's ALL OFF button, reached under a box as the main window's is.
    void Also(QPushButton& all_off);
    ~AllOffReach() override;
    AllOffReach(const AllOffReach&) = delete;
    AllOffReach& operator=(const AllOffReach&) = delete;

    // The decision on a left-button press or release that the X server sent to the X window `window`, at
    // `global` (logical pixels on the screen): whether it was ALL OFF's, and so is kept from Qt. The
    // release of a press taken over the button presses ALL OFF if it is over the button too.
    bool Pointer(bool press, std::uintptr_t window, QPointF global);
    // The decision on a key press Qt delivers: whether it is ALL OFF's shortcut under a modal box, pressed.
    bool Key(const QKeyEvent& key);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The ALL OFF button at `global` of the X window `window`; none when it is no ALL OFF's.
    QPushButton* ButtonAt(std::uintptr_t window, QPointF global) const;
    // ALL OFF pressed: `button` shown down a moment, and `press_` called.
    void Pressed(CommandSource source, QPushButton* button);

    QPointer<QPushButton> all_off_;
    std::vector<QPointer<QPushButton>> others_;  // the other windows' ALL OFF buttons
    Press press_;
    Shown box_shown_;
    QKeySequence keys_;
    std::uint8_t xinput_opcode_ = 0;      // the XInput extension's major opcode; 0 without it
    bool armed_ = false;                  // a press taken over an ALL OFF button, its release not yet come
    QPointer<QPushButton> armed_button_;  // that button
    std::uint32_t taken_time_ = 0;        // the X server's time of the last XInput 2 event taken, and its kind
    bool taken_press_ = false;
};

}  // namespace zmk7
