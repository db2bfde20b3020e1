// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/window_layout.hpp"

namespace zmk7::layout {

namespace {

constexpr Align L = Align::Left;
constexpr Align C = Align::Centre;
constexpr Align R = Align::Right;
constexpr Face W = Face::Window;
constexpr Face Ch = Face::Channel;
constexpr Face D = Face::Display;
constexpr Role kNone{};

// clang-format off
constexpr Control kControls[] = {
//   name              kind               container     left    top  width height  caption          align face   fill  role
    // Top-level frames.
    {"Frame7",          Kind::Frame,       "",             120,   240,   1815,  4695, "",                L,  W,           0, kNone},
    {"Frame1(0)",       Kind::Frame,       "",            2040,   240,   6975,  1575, "Channel 1",       L,  Ch,          0, kNone},
    {"Frame1(1)",       Kind::Frame,       "",            2040,  1800,   6975,  1575, "Channel 2",       L,  Ch,          0, kNone},
    {"Frame1(2)",       Kind::Frame,       "",            2040,  3360,   6975,  1575, "Channel 3",       L,  Ch,          0, kNone},
    {"Frame5",          Kind::Frame,       "",            9120,   240,   1695,  4695, "",                L,  W,           0, kNone},
    {"Frame6",          Kind::Frame,       "",             120,  4920,  10695,   735, "",                L,  W,           0, kNone},

    // Lamp panel.
    {"LEDready",        Kind::Lamp,        "Frame7",       240,   360,    315,   195, "",                L,  W,    0x004000, Lamp::LEDready},
    {"Label7",          Kind::Label,       "Frame7",       600,   360,    975,   195, "READY",           L,  W,           0, kNone},
    {"LEDsdown",        Kind::Lamp,        "Frame7",       240,   720,    315,   195, "",                L,  W,    0x008080, Lamp::LEDsdown},
    {"Label8",          Kind::Label,       "Frame7",       600,   720,   1035,   195, "SHUTDOWN",        L,  W,           0, kNone},
    {"LEDremote",       Kind::Lamp,        "Frame7",       240,  1080,    315,   195, "",                L,  W,    0x000080, Lamp::LEDremote},
    {"Label1",          Kind::Label,       "Frame7",       600,  1080,   1035,   195, "REMOTE",          L,  W,           0, kNone},
    {"LEDinterlock",    Kind::Lamp,        "Frame7",       240,  1440,    315,   195, "",                L,  W,    0x000080, Lamp::LEDinterlock},
    {"Label2",          Kind::Label,       "Frame7",       600,  1440,   1035,   195, "INTERLOCK",       L,  W,           0, kNone},
    {"LEDBypass",       Kind::Lamp,        "Frame7",       240,  1800,    315,   195, "",                L,  W,    0x008080, Lamp::LEDBypass},
    {"Label3",          Kind::Label,       "Frame7",       600,  1800,   1035,   195, "BYPASS",          L,  W,           0, kNone},

    // Crate panel.
    {"chkStart",        Kind::Toggle,      "Frame5",       240,   360,   1215,   375, "Start",           C,  W,           0, Input::chkStart},
    {"Command2",        Kind::Button,      "Frame5",       240,  1080,   1215,   375, "ALL OFF",         C,  W,           0, Button::Command2},
    {"Command3",        Kind::Button,      "Frame5",       240,  1560,   1215,   375, "RESTORE",         C,  W,           0, Button::Command3},
    {"Command4",        Kind::Button,      "Frame5",       240,  2040,   1215,   375, "REMOTE",          C,  W,           0, Button::Command4},
    {"Command5",        Kind::Button,      "Frame5",       240,  2520,   1215,   375, "LOCAL",           C,  W,           0, Button::Command5},
    {"Low200",          Kind::TextBox,     "Frame5",       240,  3120,    495,   285, "195.5",           C,  W,           0, Entry::Low200},
    {"Line1",           Kind::Line,        "Frame5",       780,  3240,    900,  3240, "",                L,  W,           0, kNone},
    {"High200",         Kind::TextBox,     "Frame5",       960,  3120,    495,   285, "200.5",           L,  W,           0, Entry::High200},
    {"Command6",        Kind::Button,      "Frame5",       240,  3480,   1215,   375, "Tol. 200V",       C,  W,           0, Button::Command6},
    {"Command1",        Kind::Button,      "Frame5",       240,  4080,   1215,   375, "Exit",            C,  W,           0, Button::Command1},

    // Address and echo line.
    {"Label6",          Kind::Label,       "Frame6",        60,   240,    975,   195, "Crate Adres :",   L,  W,           0, kNone},
    {"AdrCrateCom",     Kind::ComboBox,    "Frame6",      1080,   240,    735,   315, "0",               L,  W,           0, Input::AdrCrateCom},
    {"Label9",          Kind::Label,       "Frame6",      2040,   240,    615,   375, "Crate Status :",  L,  W,           0, kNone},
    {"Text3",           Kind::TextBox,     "Frame6",      2640,   240,   1875,   285, "",                L,  W,           0, Box::Text3},
    {"Text2",           Kind::MenuBox,     "Frame6",      4680,   240,   1095,   255, "Send DATA:",      L,  W,           0, kNone},
    {"Text1",           Kind::MenuBox,     "Frame6",      5880,   240,   4575,   255, "",                L,  W,           0, Box::Text1},

    // Channel panels, one set in each Frame1(i).
    {"Label5(i)",       Kind::Label,       "Frame1(i)",    360,   240,    975,   195, "Vout",            L,  W,           0, kNone},
    {"Label13(i)",      Kind::Label,       "Frame1(i)",   1200,   240,    975,   195, "Vsense",          L,  W,           0, kNone},
    {"Label14(i)",      Kind::Label,       "Frame1(i)",   2280,   240,    495,   195, "Iout",            L,  W,           0, kNone},
    {"Label19(i)",      Kind::Label,       "Frame1(i)",   3240,   240,    615,   195, "Pout",            L,  W,           0, kNone},
    {"Label4(i)",       Kind::Label,       "Frame1(i)",   4320,   240,   1695,   195, "Status",          L,  W,           0, kNone},
    {"DispVoltage(i)",  Kind::DisplayBox,  "Frame1(i)",    240,   480,    915,   345, "",                R,  D,           0, Box::DispVoltage},
    {"DispSense(i)",    Kind::DisplayBox,  "Frame1(i)",   1200,   480,    915,   345, "",                R,  D,           0, Box::DispSense},
    {"DispCurrent(i)",  Kind::DisplayBox,  "Frame1(i)",   2160,   480,    915,   360, "",                L,  D,           0, Box::DispCurrent},
    {"DispPower(i)",    Kind::DisplayBox,  "Frame1(i)",   3120,   480,    975,   345, "",                L,  D,           0, Box::DispPower},
    {"DispStatus(i)",   Kind::DisplayBox,  "Frame1(i)",   4200,   480,   2415,   345, "",                L,  W,           0, Box::DispStatus},
    {"Frame2(i)",       Kind::Frame,       "Frame1(i)",    240,   840,   2535,   615, "",                L,  W,           0, kNone},
    {"cmdOn(i)",        Kind::Button,      "Frame2(i)",    120,   240,    495,   255, "ON",              C,  W,           0, Button::cmdOn},
    {"cmdOff(i)",       Kind::Button,      "Frame2(i)",    720,   240,    495,   255, "OFF",             C,  W,           0, Button::cmdOff},
    {"cmdMan(i)",       Kind::Button,      "Frame2(i)",   1320,   240,    495,   255, "Man",             C,  W,           0, Button::cmdMan},
    {"cmdAut(i)",       Kind::Button,      "Frame2(i)",   1920,   240,    495,   255, "Aut",             C,  W,           0, Button::cmdAut},
    {"Frame3(i)",       Kind::Frame,       "Frame1(i)",   2880,   840,   1335,   615, "",                L,  W,           0, kNone},
    {"txtVset(i)",      Kind::TextBox,     "Frame3(i)",    120,   200,    495,   285, "200",             L,  W,           0, Entry::txtVset},
    {"cmdVset(i)",      Kind::Button,      "Frame3(i)",    720,   240,    495,   255, "Vset",            C,  W,           0, Button::cmdVset},
    {"Frame4(i)",       Kind::Frame,       "Frame1(i)",   4320,   840,   2295,   615, "",                L,  W,           0, kNone},
    {"LowSense(i)",     Kind::TextBox,     "Frame4(i)",    120,   200,    495,   285, "195",             L,  W,           0, Entry::LowSense},
    {"Line2(i)",        Kind::Line,        "Frame4(i)",    840,   360,    720,   360, "",                L,  W,           0, kNone},
    {"HighSense(i)",    Kind::TextBox,     "Frame4(i)",    960,   200,    495,   285, "245",             L,  W,           0, Entry::HighSense},
    {"cmdSense(i)",     Kind::Button,      "Frame4(i)",   1560,   240,    615,   255, "Limits ",         C,  W,           0, Button::cmdSense},
};
// clang-format on

// ALL OFF must be at hand whatever the operator was doing.
constexpr Shortcut kShortcuts[] = {
    {Button::Command2, "Ctrl+Shift+A"},
};

}  // namespace

std::span<const Control> WindowLayout() { return kControls; }

std::span<const Shortcut> Shortcuts() { return kShortcuts; }

}  // namespace zmk7::layout
