// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every frame and control of the main window ZMK7 as data: kind, container, place in twips, caption,
// alignment, font, lamp colour and the identifier the logic knows it by. The Qt window builds itself from
// this table alone and finds its controls by identifier.

#include <cstdint>
#include <span>
#include <variant>

#include "interfaces/view.hpp"
#include "interfaces/window_events.hpp"

namespace zmk7::layout {

// 1440 twips make an inch; at 96 dots per inch a logical pixel is 15 twips.
inline constexpr int kTwipsPerPixel = 15;

// The client area: 10965 x 5760 twips.
inline constexpr int kClientWidth = 10965;
inline constexpr int kClientHeight = 5760;

inline constexpr const char* kCaption = "HIGH POWER SUPPLY - DAXEL ZMK7";

enum class Kind {
    Frame,  // a plain border, or a captioned one for the channel frames
    Label,
    Lamp,        // a filled circle as high as its box, centred in it
    TextBox,     // an entry the operator types into
    DisplayBox,  // written by the panel, never read; grey-teal background
    MenuBox,     // a text box on the menu background colour
    Button,
    Toggle,    // a check box drawn as a push button that stays down
    ComboBox,  // editable text with a drop-down list
    Line,      // from (left, top) to (width, height): both ends, not a size
};

enum class Align { Left, Centre, Right };

enum class Face {
    Window,   // the window's font
    Channel,  // the channel frames' captions: 8.25 pt bold
    Display,  // the four number displays: 9.75 pt bold
};

// The identifier the logic reaches a control by; none for the controls it never reaches.
using Role = std::variant<std::monostate, Box, Entry, Lamp, Input, Button>;

struct Control {
    const char* name;  // a name ending in "(i)" stands for each channel index 0, 1, 2
    Kind kind;
    const char* container;  // "" is the window's client area; "(i)" as in name
    int left;               // twips, inside the container
    int top;
    int width;
    int height;
    const char* caption;  // caption or initial text
    Align align;
    Face face;
    std::uint32_t fill;  // lamps only: fill colour at start, 0xBBGGRR
    Role role;           // per-channel controls take the channel index beside it
};

// In creation order: a container comes before what it holds.
std::span<const Control> WindowLayout();

// A key that presses a button wherever the focus is in the window, as a click does.
struct Shortcut {
    Button button;
    const char* keys;  // as Qt's key sequences read them: "Ctrl+Shift+A"
};

std::span<const Shortcut> Shortcuts();

}  // namespace zmk7::layout
