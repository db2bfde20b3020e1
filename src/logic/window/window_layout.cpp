/*
 * Describes the window as one constant table, a row for each control, and hands it out as a
 * read-only span. A row holds the control's name, kind, container, place, caption, alignment, face
 * and fill, so moving or relabelling a control is an edit to its row. Containers are given by
 * name: left and top count from the container's corner, and an empty container name marks a
 * top-level frame. Rows whose names end in (i) are written once and stand for one control in each
 * of the channel frames Frame1(0), Frame1(1) and Frame1(2).
 */
#include "logic/window/window_layout.hpp"

#include <array>

namespace zmk7::layout {

namespace {

// One-letter names keep each row of the table on one line with its columns lined up; the unnamed
// namespace keeps them out of other files. Rows are filled by position, so a control with no
// caption, such as a lamp or a line, still needs an alignment here: leaving it out would put the
// face in the alignment's place.
constexpr Align L = Align::Left;
// Used for the captions of the buttons and of the Start toggle, and for one text box, Low200. Its
// neighbour High200 is left-aligned, so the two boxes of that pair are not set alike, and a change
// to one does not carry over to the other.
constexpr Align C = Align::Centre;
// Used for the voltage and sense displays alone, which keeps their last digits at the same edge as
// the number grows from 9.9 to 199.9. The current and power displays beside them are left-aligned.
constexpr Align R = Align::Right;
// The face of every row but the channel frames, which take Face::Channel, and the voltage, sense,
// current and power displays, which take Face::Display. The status display keeps this one, since
// it shows text and not a number. The fill after the face is set for the five lamps and is 0 in
// every other row.
constexpr Face W = Face::Window;

// clang-format off
constexpr std::array kControls{
//  name               kind              container    left   top  width height caption       align face           fill
    // Top-level frames.
    Control{"Frame7",         Kind::Frame,      "",            120,  240, 1815, 4695, "",           L, W,             0},
    Control{"Frame1(0)",      Kind::Frame,      "",           2040,  240, 6975, 1575, "Channel 1",  L, Face::Channel, 0},
    Control{"Frame1(1)",      Kind::Frame,      "",           2040, 1800, 6975, 1575, "Channel 2",  L, Face::Channel, 0},
    Control{"Frame1(2)",      Kind::Frame,      "",           2040, 3360, 6975, 1575, "Channel 3",  L, Face::Channel, 0},
    Control{"Frame5",         Kind::Frame,      "",           9120,  240, 1695, 4695, "",           L, W,             0},
    Control{"Frame6",         Kind::Frame,      "",            120, 4920, 10695, 735, "",           L, W,             0},

    // Lamp panel.
    Control{"LEDready",       Kind::Lamp,       "Frame7",      240,  360,  315,  195, "",           L, W,      0x004000},
    Control{"Label7",         Kind::Label,      "Frame7",      600,  360,  975,  195, "READY",      L, W,             0},
    Control{"LEDsdown",       Kind::Lamp,       "Frame7",      240,  720,  315,  195, "",           L, W,      0x008080},
    Control{"Label8",         Kind::Label,      "Frame7",      600,  720, 1035,  195, "SHUTDOWN",   L, W,             0},
    Control{"LEDremote",      Kind::Lamp,       "Frame7",      240, 1080,  315,  195, "",           L, W,      0x000080},
    Control{"Label1",         Kind::Label,      "Frame7",      600, 1080, 1035,  195, "REMOTE",     L, W,             0},
    Control{"LEDinterlock",   Kind::Lamp,       "Frame7",      240, 1440,  315,  195, "",           L, W,      0x000080},
    Control{"Label2",         Kind::Label,      "Frame7",      600, 1440, 1035,  195, "INTERLOCK",  L, W,             0},
    Control{"LEDBypass",      Kind::Lamp,       "Frame7",      240, 1800,  315,  195, "",           L, W,      0x008080},
    Control{"Label3",         Kind::Label,      "Frame7",      600, 1800, 1035,  195, "BYPASS",     L, W,             0},

    // Crate panel.
    Control{"chkStart",       Kind::Toggle,     "Frame5",      240,  360, 1215,  375, "Start",      C, W,             0},
    Control{"Command2",       Kind::Button,     "Frame5",      240, 1080, 1215,  375, "ALL OFF",    C, W,             0},
    Control{"Command3",       Kind::Button,     "Frame5",      240, 1560, 1215,  375, "RESTORE",    C, W,             0},
    Control{"Command4",       Kind::Button,     "Frame5",      240, 2040, 1215,  375, "REMOTE",     C, W,             0},
    Control{"Command5",       Kind::Button,     "Frame5",      240, 2520, 1215,  375, "LOCAL",      C, W,             0},
    Control{"Low200",         Kind::TextBox,    "Frame5",      240, 3120,  495,  285, "195.5",      C, W,             0},
    Control{"Line1",          Kind::Line,       "Frame5",      780, 3240,  900, 3240, "",           L, W,             0},
    Control{"High200",        Kind::TextBox,    "Frame5",      960, 3120,  495,  285, "200.5",      L, W,             0},
    Control{"Command6",       Kind::Button,     "Frame5",      240, 3480, 1215,  375, "Tol. 200V",  C, W,             0},
    Control{"Command1",       Kind::Button,     "Frame5",      240, 4080, 1215,  375, "Exit",       C, W,             0},

    // Address and echo line.
    Control{"Label6",         Kind::Label,      "Frame6",       60,  240,  975,  195, "Crate Adres :",  L, W,         0},
    Control{"AdrCrateCom",    Kind::ComboBox,   "Frame6",     1080,  240,  735,  315, "0",          L, W,             0},
    Control{"Label9",         Kind::Label,      "Frame6",     2040,  240,  615,  375, "Crate Status :", L, W,         0},
    Control{"Text3",          Kind::TextBox,    "Frame6",     2640,  240, 1875,  285, "",           L, W,             0},
    Control{"Text2",          Kind::MenuBox,    "Frame6",     4680,  240, 1095,  255, "Send DATA:", L, W,             0},
    Control{"Text1",          Kind::MenuBox,    "Frame6",     5880,  240, 4575,  255, "",           L, W,             0},

    // Channel panels, one set in each Frame1(i).
    Control{"Label5(i)",      Kind::Label,      "Frame1(i)",   360,  240,  975,  195, "Vout",       L, W,             0},
    Control{"Label13(i)",     Kind::Label,      "Frame1(i)",  1200,  240,  975,  195, "Vsense",     L, W,             0},
    Control{"Label14(i)",     Kind::Label,      "Frame1(i)",  2280,  240,  495,  195, "Iout",       L, W,             0},
    Control{"Label19(i)",     Kind::Label,      "Frame1(i)",  3240,  240,  615,  195, "Pout",       L, W,             0},
    Control{"Label4(i)",      Kind::Label,      "Frame1(i)",  4320,  240, 1695,  195, "Status",     L, W,             0},
    Control{"DispVoltage(i)", Kind::DisplayBox, "Frame1(i)",   240,  480,  915,  345, "",           R, Face::Display, 0},
    Control{"DispSense(i)",   Kind::DisplayBox, "Frame1(i)",  1200,  480,  915,  345, "",           R, Face::Display, 0},
    Control{"DispCurrent(i)", Kind::DisplayBox, "Frame1(i)",  2160,  480,  915,  360, "",           L, Face::Display, 0},
    Control{"DispPower(i)",   Kind::DisplayBox, "Frame1(i)",  3120,  480,  975,  345, "",           L, Face::Display, 0},
    Control{"DispStatus(i)",  Kind::DisplayBox, "Frame1(i)",  4200,  480, 2415,  345, "",           L, W,             0},
    Control{"Frame2(i)",      Kind::Frame,      "Frame1(i)",   240,  840, 2535,  615, "",           L, W,             0},
    Control{"cmdOn(i)",       Kind::Button,     "Frame2(i)",   120,  240,  495,  255, "ON",         C, W,             0},
    Control{"cmdOff(i)",      Kind::Button,     "Frame2(i)",   720,  240,  495,  255, "OFF",        C, W,             0},
    Control{"cmdMan(i)",      Kind::Button,     "Frame2(i)",  1320,  240,  495,  255, "Man",        C, W,             0},
    Control{"cmdAut(i)",      Kind::Button,     "Frame2(i)",  1920,  240,  495,  255, "Aut",        C, W,             0},
    Control{"Frame3(i)",      Kind::Frame,      "Frame1(i)",  2880,  840, 1335,  615, "",           L, W,             0},
    Control{"txtVset(i)",     Kind::TextBox,    "Frame3(i)",   120,  200,  495,  285, "200",        L, W,             0},
    Control{"cmdVset(i)",     Kind::Button,     "Frame3(i)",   720,  240,  495,  255, "Vset",       C, W,             0},
    Control{"Frame4(i)",      Kind::Frame,      "Frame1(i)",  4320,  840, 2295,  615, "",           L, W,             0},
    Control{"LowSense(i)",    Kind::TextBox,    "Frame4(i)",   120,  200,  495,  285, "195",        L, W,             0},
    Control{"Line2(i)",       Kind::Line,       "Frame4(i)",   840,  360,  720,  360, "",           L, W,             0},
    Control{"HighSense(i)",   Kind::TextBox,    "Frame4(i)",   960,  200,  495,  285, "245",        L, W,             0},
    Control{"cmdSense(i)",    Kind::Button,     "Frame4(i)",  1560,  240,  615,  255, "Limits ",    C, W,             0},
};
// clang-format on

}  // namespace

// The table has static storage, so the span stays valid for the whole run and nothing is copied;
// its length is deduced from the rows, so a row added needs no count changed. To place a control,
// add up its containers: cmdOn(i) of Channel 2 lies at left 2040 + 240 + 120 = 2400 and top 1800 +
// 840 + 240 = 2880. For a line the last two numbers are its other end, not a size: Line1 runs from
// 780 to 900 at height 3240, in the gap between Low200 and High200.
std::span<const Control> WindowLayout() { return kControls; }

}  // namespace zmk7::layout
