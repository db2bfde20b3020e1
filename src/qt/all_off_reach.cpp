// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/all_off_reach.hpp"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "window/window_layout.hpp"

namespace zmk7 {

namespace {

// XInput 2's button event as libxcb hands it over: the wire's 32 bytes, libxcb's full_sequence, then the
// rest of the wire event (xcb-xinput's xcb_input_button_press_event_t, of which only the fields read here
// are named).
struct XiButtonEvent {
    std::uint8_t response_type;
    std::uint8_t extension;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t event_type;
    std::uint16_t deviceid;
    std::uint32_t time;
    std::uint32_t detail;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::uint32_t full_sequence;
    std::int32_t root_x;  // 16.16 fixed point, as the three that follow
    std::int32_t root_y;
    std::int32_t event_x;
    std::int32_t event_y;
};
static_assert(offsetof(XiButtonEvent, event) == 24 && offsetof(XiButtonEvent, event_x) == 44);
constexpr std::uint16_t kXiButtonPress = 4;
constexpr std::uint16_t kXiButtonRelease = 5;
constexpr std::uint32_t kLeftButton = 1;
constexpr int kShownDown = 150;  // ms

double Fixed1616(std::int32_t value) { return value / 65536.0; }

std::uint8_t XInputOpcode() {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return 0;
    xcb_connection_t* connection = x11->connection();
    static constexpr char kName[] = "XInputExtension";
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, std::strlen(kName), kName), nullptr);
    const std::uint8_t opcode = reply != nullptr && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}

QKeySequence ShortcutOf(Button button) {
    for (const layout::Shortcut& shortcut : layout::Shortcuts())
        if (shortcut.button == button) return QKeySequence(QString::fromLatin1(shortcut.keys));
    return {};
}

}  // namespace

AllOffReach::AllOffReach(QPushButton& all_off, Press press, Shown box_shown)
    : all_off_(&all_off),
      press_(std::move(press)),
      box_shown_(std::move(box_shown)),
      keys_(ShortcutOf(Button::Command2)),
      xinput_opcode_(XInputOpcode()) {
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
}

AllOffReach::~AllOffReach() {
    qApp->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
}

void AllOffReach::Also(QPushButton& all_off) { others_.emplace_back(&all_off); }

QPushButton* AllOffReach::ButtonAt(std::uintptr_t window, QPointF at) const {
    // The X window the server sent it to: the button's window's own, or a native child of it.
    const QWidget* under = QWidget::find(WId(window));
    if (under == nullptr) return nullptr;
    const auto over = [&](const QPointer<QPushButton>& button) {
        return button && button->isVisible() && button->isEnabled() && under->window() == button->window() &&
               QRectF(button->rect()).contains(button->mapFrom(under, at));
    };
    if (over(all_off_)) return all_off_;
    for (const QPointer<QPushButton>& other : others_)
        if (over(other)) return other;
    return nullptr;
}

void AllOffReach::Pressed(CommandSource source, QPushButton* button) {
    if (button != nullptr) {
        // Shown down a moment, as a click shows it, whichever way it came: the press was taken.
        button->setDown(true);
        QTimer::singleShot(kShownDown, button, [shown = QPointer<QPushButton>(button)] {
            if (shown) shown->setDown(false);
        });
    }
    if (press_) press_(source);
}

bool AllOffReach::Pointer(bool press, std::uintptr_t window, QPointF at) {
    if (press) {
        QPushButton* const button = QApplication::activeModalWidget() == nullptr ? nullptr : ButtonAt(window, at);
        if (button == nullptr) return false;
        armed_ = true;
        armed_button_ = button;
        button->setDown(true);
        return true;
    }
    // The release of a press taken is kept from Qt, which never saw that press.
    if (!std::exchange(armed_, false)) return false;
    QPushButton* const armed = armed_button_;
    if (armed != nullptr && ButtonAt(window, at) == armed)
        Pressed(CommandSource::Button, armed);
    else if (armed != nullptr)
        armed->setDown(false);
    return true;
}

bool AllOffReach::Key(const QKeyEvent& key) {
    if (QApplication::activeModalWidget() == nullptr || keys_.isEmpty()) return false;
    const Qt::KeyboardModifiers modifiers =
        key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (QKeyCombination(modifiers, Qt::Key(key.key())) != keys_[0]) return false;
    // Held down, it presses once.
    if (!key.isAutoRepeat()) Pressed(CommandSource::Shortcut, all_off_);
    return true;
}

bool AllOffReach::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: return Key(*static_cast<QKeyEvent*>(event));
    case QEvent::Show:
        if (watched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal() && box_shown_) box_shown_();
        }
        break;
    default: break;
    }
    return false;
}

bool AllOffReach::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7F;
    // The X server counts device pixels; Qt places widgets in device-independent ones.
    const auto logical = [this](double x, double y) {
        return QPointF(x, y) / (all_off_ ? all_off_->devicePixelRatioF() : 1.0);
    };
    if (kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE) {
        const auto* button = static_cast<const xcb_button_press_event_t*>(message);
        if (button->detail != kLeftButton) return false;
        return Pointer(kind == XCB_BUTTON_PRESS, button->event, logical(button->event_x, button->event_y));
    }
    if (kind != XCB_GE_GENERIC || xinput_opcode_ == 0) return false;
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    if (generic->extension != xinput_opcode_ ||
        (generic->event_type != kXiButtonPress && generic->event_type != kXiButtonRelease))
        return false;
    const auto* button = static_cast<const XiButtonEvent*>(message);
    if (button->detail != kLeftButton) return false;
    // XInput 2 reports each press and release twice, for the device (XTEST's, a mouse) and for the master
    // pointer, with the same time: the second of a pair taken is kept from Qt too.
    const bool press = generic->event_type == kXiButtonPress;
    if (taken_time_ == button->time && taken_press_ == press) return true;
    if (!Pointer(press, button->event, logical(Fixed1616(button->event_x), Fixed1616(button->event_y)))) return false;
    taken_time_ = button->time;
    taken_press_ = press;
    return true;
}

}  // namespace zmk7
