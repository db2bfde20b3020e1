// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt window ZMK7: its controls at their design values, the clicks it reports, and the toolkit
// operations the panel's logic uses.

#include <gtest/gtest.h>

#include "crate/message.hpp"
#include "crate/texts.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>

#include "qt/main_window.hpp"
#include "qt/message_boxes.hpp"
#include "qt/serial_port.hpp"
#include "test_window_support.hpp"
#include "window/panel.hpp"
#include "window/window_layout.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

QString Hex(const QColor& colour) { return colour.name(QColor::HexRgb).toUpper(); }

// What the operator sees of a control at a glance: its text or caption, a lamp's colour, a toggle's state.
std::string Shown(QWidget* widget) {
    if (auto* box = qobject_cast<QLineEdit*>(widget)) return box->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        std::string shown = button->text().toStdString();
        if (button->isCheckable()) shown += button->isChecked() ? " [down]" : " [up]";
        return shown;
    }
    if (auto* lamp = dynamic_cast<LampShape*>(widget)) return Hex(lamp->Fill()).toStdString();
    if (auto* frame = dynamic_cast<FrameShape*>(widget)) return frame->Caption().toStdString();
    return "?";
}

std::string TestName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class WindowTest : public ::testing::Test {
protected:
    template <typename Widget = QWidget>
    Widget* Find(const char* name) {
        auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no control " << name;
        return widget;
    }
    WithApplication application;
    ZMK7 window;
    MessageBoxes prompts{&window};
    QtEventLoop loop;
};

// --- defaults ---

struct Default {
    std::string control;
    std::string shown;
};

std::vector<Default> Defaults() {
    std::vector<Default> rows = {
        {"LEDready", "#004000"},   // dark green
        {"LEDsdown", "#808000"},   // olive
        {"LEDremote", "#800000"},  // dark red
        {"LEDinterlock", "#800000"},
        {"LEDBypass", "#808000"},
        {"chkStart", "Start [up]"},
        {"AdrCrateCom", "0"},
        {"Low200", "195.5"},
        {"High200", "200.5"},
        {"Text1", ""},
        {"Text2", "Send DATA:"},
        {"Text3", ""},
        {"Command1", "Exit"},
        {"Command2", "ALL OFF"},
        {"Command3", "RESTORE"},
        {"Command4", "REMOTE"},
        {"Command5", "LOCAL"},
        {"Command6", "Tol. 200V"},
        {"Label7", "READY"},
        {"Label8", "SHUTDOWN"},
        {"Label1", "REMOTE"},
        {"Label2", "INTERLOCK"},
        {"Label3", "BYPASS"},
        {"Label6", "Crate Adres :"},
        {"Label9", "Crate Status :"},
        {"Frame7", ""},
        {"Frame5", ""},
        {"Frame6", ""},
    };
    for (int i = 0; i < kChannels; ++i) {
        const std::string at = "(" + std::to_string(i) + ")";
        for (const char* display : {"DispVoltage", "DispSense", "DispCurrent", "DispPower", "DispStatus"})
            rows.push_back({display + at, ""});
        rows.push_back({"txtVset" + at, "200"});
        rows.push_back({"LowSense" + at, "195"});
        rows.push_back({"HighSense" + at, "245"});
        rows.push_back({"Frame1" + at, "Channel " + std::to_string(i + 1)});
        rows.push_back({"cmdOn" + at, "ON"});
        rows.push_back({"cmdOff" + at, "OFF"});
        rows.push_back({"cmdMan" + at, "Man"});
        rows.push_back({"cmdAut" + at, "Aut"});
        rows.push_back({"cmdVset" + at, "Vset"});
        rows.push_back({"cmdSense" + at, "Limits "});
        rows.push_back({"Label5" + at, "Vout"});
        rows.push_back({"Label13" + at, "Vsense"});
        rows.push_back({"Label14" + at, "Iout"});
        rows.push_back({"Label19" + at, "Pout"});
        rows.push_back({"Label4" + at, "Status"});
    }
    return rows;
}

class WindowDefault : public WindowTest, public ::testing::WithParamInterface<Default> {};

TEST_P(WindowDefault, ShowsItsDesignValue) {
    QWidget* control = Find(GetParam().control.c_str());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(Shown(control), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(AtStart, WindowDefault, ::testing::ValuesIn(Defaults()),
                         [](const auto& row) { return TestName(row.param.control); });

TEST_F(WindowTest, IsTheFixedSizeWindowWithItsCaptionAndOnlyAClosebutton) {
    EXPECT_EQ(window.objectName(), "ZMK7");
    EXPECT_EQ(window.windowTitle(), "HIGH POWER SUPPLY - DAXEL ZMK7");
    EXPECT_EQ(window.minimumSize(), QSize(731, 384));
    EXPECT_EQ(window.maximumSize(), QSize(731, 384));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(WindowTest, PlacesControlsInTheirContainersAtTwipsOverFifteen) {
    struct Place {
        const char* control;
        const char* container;
        QRect geometry;
    };
    for (const Place& place : {
             Place{"Frame1(2)", "ZMK7", QRect(136, 224, 465, 105)},
             Place{"cmdOn(2)", "Frame2(2)", QRect(8, 16, 33, 17)},
             Place{"txtVset(1)", "Frame3(1)", QRect(8, 13, 33, 19)},
             Place{"DispCurrent(0)", "Frame1(0)", QRect(144, 32, 61, 24)},
             Place{"AdrCrateCom", "Frame6", QRect(72, 16, 49, 21)},
             Place{"LEDBypass", "Frame7", QRect(16, 120, 21, 13)},
         }) {
        QWidget* control = Find(place.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), place.container) << place.control;
        EXPECT_EQ(control->geometry(), place.geometry) << place.control;
    }
    auto* dash = Find<LineShape>("Line2(0)");
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->From(), QPoint(56, 24));
    EXPECT_EQ(dash->To(), QPoint(48, 24));
    EXPECT_EQ(dash->geometry(), QRect(48, 24, 9, 1));
}

TEST_F(WindowTest, EveryControlLiesWithinItsContainer) {
    for (const layout::Control& row : layout::WindowLayout()) {
        const bool each = std::string(row.name).ends_with("(i)");
        for (int i = 0; i < (each ? kChannels : 1); ++i) {
            std::string name = row.name;
            if (each) name.replace(name.size() - 2, 1, std::to_string(i));
            QWidget* control = Find(name.c_str());
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(control->parentWidget()->rect().contains(control->geometry()))
                << name << " sticks out of " << control->parentWidget()->objectName().toStdString();
        }
    }
}

TEST_F(WindowTest, DisplayBoxesAreGreyTealAndUseTheBoldDisplayFont) {
    for (int i = 0; i < kChannels; ++i) {
        for (QLineEdit* box :
             {window.Find(Box::DispVoltage, i), window.Find(Box::DispSense, i), window.Find(Box::DispCurrent, i),
              window.Find(Box::DispPower, i), window.Find(Box::DispStatus, i)}) {
            EXPECT_EQ(box->palette().color(QPalette::Base), QColor(113, 165, 168)) << box->objectName().toStdString();
        }
        for (QLineEdit* box : {window.Find(Box::DispVoltage, i), window.Find(Box::DispSense, i),
                               window.Find(Box::DispCurrent, i), window.Find(Box::DispPower, i)}) {
            EXPECT_TRUE(box->font().bold()) << box->objectName().toStdString();
            EXPECT_DOUBLE_EQ(box->font().pointSizeF(), 9.75);
        }
        EXPECT_FALSE(window.Find(Box::DispStatus, i)->font().bold());
    }
}

TEST_F(WindowTest, OnlyTheChannelCaptionsAreBold) {
    auto* frame = Find("Frame1(1)");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->font().bold());
    EXPECT_DOUBLE_EQ(frame->font().pointSizeF(), 8.25);
    // What a channel frame holds keeps the window's font.
    for (const char* inside : {"Label5(1)", "cmdOn(1)", "txtVset(1)", "Frame2(1)"}) {
        QWidget* control = Find(inside);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->font().bold()) << inside;
    }
}

// --- readings fit their boxes ---

struct FitCase {
    const char* name;
    std::function<QLineEdit*(const ZMK7&)> box;
    const char* text;  // the widest the box shows or the operator usually types
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class ReadingFits : public WindowTest, public ::testing::WithParamInterface<FitCase> {};

// The text, drawn, keeps at least 2 pixels inside the box's frame on both sides.
TEST_P(ReadingFits, WithTwoPixelsToSpareOnEachSide) {
    QLineEdit* box = GetParam().box(window);
    box->setText(QString::fromLatin1(GetParam().text));
    box->setCursorPosition(0);
    window.show();
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    const QImage drawn = box->grab().toImage();
    const QColor base = box->palette().color(QPalette::Base);
    int first = -1, last = -1;
    for (int x = frame; x < drawn.width() - frame; ++x) {
        for (int y = frame; y < drawn.height() - frame; ++y) {
            const QColor pixel = drawn.pixelColor(x, y);
            if (std::abs(pixel.lightness() - base.lightness()) > 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    ASSERT_GE(first, 0) << "no text drawn";
    EXPECT_GE(first, frame + 2) << box->font().family().toStdString();
    EXPECT_LE(last, drawn.width() - 1 - frame - 2) << box->font().family().toStdString();
    // A text the box must scroll is cut, whatever its pixels show.
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), box->contentsRect().width() - 4)
        << box->font().family().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Window, ReadingFits,
    ::testing::Values(FitCase{"OutputVoltage", [](const ZMK7& w) { return w.Find(Box::DispVoltage, 0); }, " 999.9 V"},
                      FitCase{"SensedVoltage", [](const ZMK7& w) { return w.Find(Box::DispSense, 1); }, " 999.9 V"},
                      FitCase{"Current", [](const ZMK7& w) { return w.Find(Box::DispCurrent, 2); }, " 99.99 A"},
                      FitCase{"Power", [](const ZMK7& w) { return w.Find(Box::DispPower, 0); }, " 722.76 W"},
                      FitCase{"PowerNearTenKilowatts", [](const ZMK7& w) { return w.Find(Box::DispPower, 1); },
                              " 9999.9 W"},
                      FitCase{"VoltageToSet", [](const ZMK7& w) { return w.Find(Entry::txtVset, 0); }, "999.9"},
                      FitCase{"LowerSenseLimit", [](const ZMK7& w) { return w.Find(Entry::LowSense, 1); }, "999.9"},
                      FitCase{"UpperSenseLimit", [](const ZMK7& w) { return w.Find(Entry::HighSense, 2); }, "999.9"},
                      FitCase{"LowerTolerance", [](const ZMK7& w) { return w.Find(Entry::Low200); }, "999.9"},
                      FitCase{"UpperTolerance", [](const ZMK7& w) { return w.Find(Entry::High200); }, "999.9"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- keyboard ---

TEST_F(WindowTest, TabMovesInReadingOrder) {
    std::vector<std::string> expected;
    for (int i = 0; i < kChannels; ++i) {
        for (const char* name :
             {"cmdOn", "cmdOff", "cmdMan", "cmdAut", "txtVset", "cmdVset", "LowSense", "HighSense", "cmdSense"})
            expected.push_back(std::string(name) + "(" + std::to_string(i) + ")");
    }
    for (const char* name : {"chkStart", "Command2", "Command3", "Command4", "Command5", "Low200", "High200",
                             "Command6", "Command1", "AdrCrateCom"})
        expected.emplace_back(name);
    expected.emplace_back("cmdOn(0)");  // and round again

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.Find(Button::cmdOn, 0)->setFocus(Qt::TabFocusReason);
    std::vector<std::string> seen = {"cmdOn(0)"};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // The address box's own line edit stands for it.
        while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentWidget();
        seen.push_back(focus != nullptr ? focus->objectName().toStdString() : "(none)");
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowTest, AllOffHasAShortcutThatWorksWhereverTheFocusIs) {
    RecordingEvents events;
    window.SetEvents(&events);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QWidget* focus : std::initializer_list<QWidget*>{window.Find(Entry::txtVset, 1), window.AddressBox(),
                                                          window.Find(Button::cmdSense, 2), window.StartToggle()}) {
        focus->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(events.clicks, (std::vector<std::pair<Button, int>>(4, {Button::Command2, 0})));
    EXPECT_NE(window.Find(Button::Command2)->toolTip().indexOf(QStringLiteral("Ctrl+Shift+A")), -1)
        << window.Find(Button::Command2)->toolTip().toStdString();
}

TEST_F(WindowTest, FontsCoverTheCzechMessages) {
    const QString czech = QString::fromUtf8("Deska neodpovídá ! Sériový port nelze otevřít, přihlaste ůŮěščžýáíé");
    for (QWidget* control :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.Find(Box::DispVoltage, 0)), Find("Frame1(0)")}) {
        const QFontMetrics metrics(control->font());
        for (const QChar c : czech) EXPECT_TRUE(metrics.inFont(c)) << control->objectName().toStdString();
    }
}

TEST_F(WindowTest, EchoBoxesStandOnTheMenuBackground) {
    const QColor menu = QApplication::palette("QMenu").color(QPalette::Window);
    EXPECT_EQ(window.Find(Box::Text1)->palette().color(QPalette::Base), menu);
    EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("Text2"))->palette().color(QPalette::Base), menu);
}

TEST_F(WindowTest, TextAlignmentFollowsTheDesign) {
    const auto horizontal = [](QLineEdit* box) { return box->alignment() & Qt::AlignHorizontal_Mask; };
    EXPECT_EQ(horizontal(window.Find(Box::DispVoltage, 0)), Qt::AlignRight);
    EXPECT_EQ(horizontal(window.Find(Box::DispSense, 1)), Qt::AlignRight);
    EXPECT_EQ(horizontal(window.Find(Box::DispCurrent, 2)), Qt::AlignLeft);
    EXPECT_EQ(horizontal(window.Find(Box::DispPower, 0)), Qt::AlignLeft);
    EXPECT_EQ(horizontal(window.Find(Box::DispStatus, 0)), Qt::AlignLeft);
    EXPECT_EQ(horizontal(window.Find(Entry::Low200)), Qt::AlignHCenter);
    EXPECT_EQ(horizontal(window.Find(Entry::High200)), Qt::AlignLeft);
}

// --- clicks ---

struct ClickCase {
    std::string control;
    Button button;
    int index;
};

std::vector<ClickCase> Clicks() {
    std::vector<ClickCase> rows = {
        {"Command1", Button::Command1, 0}, {"Command2", Button::Command2, 0}, {"Command3", Button::Command3, 0},
        {"Command4", Button::Command4, 0}, {"Command5", Button::Command5, 0}, {"Command6", Button::Command6, 0},
    };
    const std::pair<const char*, Button> arrays[] = {
        {"cmdOn", Button::cmdOn},   {"cmdOff", Button::cmdOff},   {"cmdMan", Button::cmdMan},
        {"cmdAut", Button::cmdAut}, {"cmdVset", Button::cmdVset}, {"cmdSense", Button::cmdSense},
    };
    for (const auto& [name, button] : arrays)
        for (int i = 0; i < kChannels; ++i)
            rows.push_back({std::string(name) + "(" + std::to_string(i) + ")", button, i});
    return rows;
}

class WindowClick : public WindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(WindowClick, ReportsTheButtonAndItsChannelIndex) {
    RecordingEvents events;
    window.SetEvents(&events);
    auto* button = Find<QPushButton>(GetParam().control.c_str());
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(events.clicks.size(), 1u);
    EXPECT_EQ(events.clicks[0].first, GetParam().button);
    EXPECT_EQ(events.clicks[0].second, GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Buttons, WindowClick, ::testing::ValuesIn(Clicks()),
                         [](const auto& row) { return TestName(row.param.control); });

// --- the context menu ---

struct RightClick {
    const char* name;
    const char* control;  // the control clicked at its middle; "" for the window's own margin
    bool opens;
};

std::ostream& operator<<(std::ostream& out, const RightClick& row) { return out << row.name; }

class ContextMenu : public WindowTest, public ::testing::WithParamInterface<RightClick> {
protected:
    ~ContextMenu() override {
        // A box's own edit menu may have come up.
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    // A right-click where the operator would make it: the deepest control under the point gets it first.
    QMenu* RightClickAt(QPoint point) {
        QWidget* under = window.childAt(point);
        QWidget* target = under != nullptr ? under : &window;
        QContextMenuEvent click(QContextMenuEvent::Mouse, target->mapFrom(&window, point), window.mapToGlobal(point));
        QApplication::sendEvent(target, &click);
        return window.findChild<QMenu*>("ContextMenu");
    }
};

TEST_P(ContextMenu, OpensOnTheEmptyAreasOnly) {
    int chosen = 0;
    window.SetMenu(
        {{"Port...", [&chosen] { chosen = 1; }}, {"Journal...", nullptr}, {"Trend...", [&chosen] { chosen = 3; }}});
    window.show();
    QPoint point(2, 2);
    if (*GetParam().control != '\0') {
        QWidget* control = Find(GetParam().control);
        ASSERT_NE(control, nullptr);
        point = control->mapTo(&window, control->rect().center());
    }
    QMenu* menu = RightClickAt(point);
    if (!GetParam().opens) {
        EXPECT_EQ(menu, nullptr) << "a right-click on " << GetParam().name << " opened the context menu";
        return;
    }
    ASSERT_NE(menu, nullptr) << "a right-click on " << GetParam().name << " opened no context menu";
    const QList<QAction*> rows = menu->actions();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->text(), "Port...");
    EXPECT_EQ(rows[1]->text(), "Journal...");
    EXPECT_EQ(rows[2]->text(), "Trend...");
    // A row without an action is there, greyed.
    EXPECT_TRUE(rows[0]->isEnabled());
    EXPECT_FALSE(rows[1]->isEnabled());
    rows[2]->trigger();
    EXPECT_EQ(chosen, 3);
    rows[0]->trigger();
    EXPECT_EQ(chosen, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Where, ContextMenu,
    ::testing::Values(RightClick{"Margin", "", true}, RightClick{"LampFrame", "Frame7", true},
                      RightClick{"Lamp", "LEDready", true}, RightClick{"Label", "Label6", true},
                      RightClick{"ChannelLabel", "Label5(1)", true}, RightClick{"Button", "Command2", false},
                      RightClick{"ChannelButton", "cmdOn(0)", false}, RightClick{"StartToggle", "chkStart", false},
                      RightClick{"DisplayBox", "DispVoltage(2)", false}, RightClick{"EntryBox", "txtVset(0)", false},
                      RightClick{"AddressBox", "AdrCrateCom", false}, RightClick{"EchoBox", "Text1", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowTest, WithoutRowsNoContextMenuOpens) {
    window.show();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), window.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&window, &click);
    EXPECT_EQ(window.findChild<QMenu*>("ContextMenu"), nullptr);
}

TEST_F(WindowTest, StartToggleOnlyChangesItsState) {
    RecordingEvents events;
    window.SetEvents(&events);
    QTest::mouseClick(window.StartToggle(), Qt::LeftButton);
    EXPECT_EQ(window.StartState(), 1);
    QTest::mouseClick(window.StartToggle(), Qt::LeftButton);
    EXPECT_EQ(window.StartState(), 0);
    EXPECT_TRUE(events.clicks.empty());
}

// --- toolkit operations ---

TEST_F(WindowTest, SetTextWritesOnlyTheBoxNamedAndKeepsEightBitCharacters) {
    window.SetText(Box::DispPower, 2,
                   "12\xB5"
                   "A");
    EXPECT_EQ(window.Find(Box::DispPower, 2)->text(), QString::fromUtf8("12µA"));
    for (int i = 0; i < kChannels; ++i) {
        for (QLineEdit* box :
             {window.Find(Box::DispVoltage, i), window.Find(Box::DispSense, i), window.Find(Box::DispCurrent, i),
              window.Find(Box::DispPower, i), window.Find(Box::DispStatus, i)}) {
            if (box == window.Find(Box::DispPower, 2)) continue;
            EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
        }
    }
    window.SetText(Box::Text1, 2, "@00STATE1");
    window.SetText(Box::Text3, 0, "FF");
    EXPECT_EQ(window.Find(Box::Text1)->text(), "@00STATE1");
    EXPECT_EQ(window.Find(Box::Text3)->text(), "FF");
}

// A reading wider than its box shows from its first character, not its last.
TEST_F(WindowTest, ReadingWiderThanItsBoxShowsItsBeginning) {
    window.show();
    const std::string wide = " 105.923076923077 W";
    window.SetText(Box::DispPower, 0, wide);
    QLineEdit* box = window.Find(Box::DispPower, 0);
    ASSERT_GT(box->fontMetrics().horizontalAdvance(box->text()), box->width());
    EXPECT_EQ(box->cursorPosition(), 0);
    EXPECT_EQ(box->text().toStdString(), wide);
}

TEST_F(WindowTest, EntryTextReadsTheBoxOfItsChannel) {
    for (int i = 0; i < kChannels; ++i) {
        window.Find(Entry::txtVset, i)->setText(QString("v%1").arg(i));
        window.Find(Entry::LowSense, i)->setText(QString("l%1").arg(i));
        window.Find(Entry::HighSense, i)->setText(QString("h%1").arg(i));
    }
    window.Find(Entry::Low200)->setText("190");
    window.Find(Entry::High200)->setText(QString::fromLatin1("210\xE9"));
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_EQ(window.EntryText(Entry::txtVset, i), "v" + std::to_string(i));
        EXPECT_EQ(window.EntryText(Entry::LowSense, i), "l" + std::to_string(i));
        EXPECT_EQ(window.EntryText(Entry::HighSense, i), "h" + std::to_string(i));
    }
    EXPECT_EQ(window.EntryText(Entry::Low200, 0), "190");
    EXPECT_EQ(window.EntryText(Entry::High200, 0), "210\xE9");
}

TEST_F(WindowTest, AddressListFillsWithoutChoosingAnEntry) {
    for (int n = 0; n < 16; ++n) window.AppendAddress(std::to_string(n));
    EXPECT_EQ(window.AddressBox()->count(), 16);
    EXPECT_EQ(window.AddressBox()->itemText(0), "0");
    EXPECT_EQ(window.AddressBox()->itemText(15), "15");
    EXPECT_EQ(window.AddressBox()->currentIndex(), -1);
    EXPECT_EQ(window.AddressText(), "0");
}

TEST_F(WindowTest, TypedAddressIsReadAsTypedAndJoinsNoList) {
    for (int n = 0; n < 16; ++n) window.AppendAddress(std::to_string(n));
    window.show();
    QLineEdit* edit = window.AddressBox()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, "1");
    EXPECT_EQ(window.AddressText(), "1");  // not completed to "10"
    QTest::keyClicks(edit, "9");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(window.AddressText(), "19");
    EXPECT_EQ(window.AddressBox()->count(), 16);
}

// What the box holds it shows whole: "0000001", crate 1, would show "00000" once scrolled to its start.
TEST_F(WindowTest, AddressBoxTakesNoMoreThanAnAddressNeeds) {
    window.show();
    QLineEdit* edit = window.AddressBox()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, "0000001");
    EXPECT_EQ(window.AddressText(), "000");
    edit->selectAll();
    QTest::keyClicks(edit, "255");
    EXPECT_EQ(window.AddressText(), "255");
    // QLineEdit keeps two pixels clear on each side of its text.
    EXPECT_LT(edit->fontMetrics().horizontalAdvance(QStringLiteral("888")), edit->width() - 4) << edit->width();
}

TEST_F(WindowTest, AddressBoxShowsWhenItHoldsNoAddress) {
    const QColor normal = window.AddressBox()->lineEdit()->palette().color(QPalette::Base);
    window.ShowAddressValid(false);
    EXPECT_NE(window.AddressBox()->lineEdit()->palette().color(QPalette::Base), normal);
    window.ShowAddressValid(true);
    EXPECT_EQ(window.AddressBox()->lineEdit()->palette().color(QPalette::Base), normal);
}

TEST_F(WindowTest, LampColoursAreBlueGreenRed) {
    window.SetLampColour(Lamp::LEDremote, 0x0000FF);
    window.SetLampColour(Lamp::LEDready, 0x00FF00);
    window.SetLampColour(Lamp::LEDBypass, 0x8040C0);
    EXPECT_EQ(window.Find(Lamp::LEDremote)->Fill(), QColor(255, 0, 0));
    EXPECT_EQ(window.Find(Lamp::LEDready)->Fill(), QColor(0, 255, 0));
    EXPECT_EQ(window.Find(Lamp::LEDBypass)->Fill(), QColor(0xC0, 0x40, 0x80));
    EXPECT_EQ(window.Find(Lamp::LEDsdown)->Fill(), QColor(128, 128, 0));
}

TEST_F(WindowTest, PollTimerRunsFromTheStartEveryQuarterSecondUntilSwitchedOff) {
    EXPECT_TRUE(window.PollTimer()->isActive());
    EXPECT_EQ(window.PollTimer()->interval(), 250);
    EXPECT_EQ(window.PollTimer()->timerType(), Qt::PreciseTimer);
    window.SetTimerEnabled(false);
    EXPECT_FALSE(window.PollTimer()->isActive());
    window.SetTimerEnabled(true);
    EXPECT_TRUE(window.PollTimer()->isActive());
}

TEST_F(WindowTest, TimerTicksReachTheEvents) {
    RecordingEvents events;
    window.SetEvents(&events);
    const Instant give_up = loop.Now() + 30s;
    while (events.ticks < 2 && loop.Now() < give_up) loop.WaitEvents(give_up);
    EXPECT_GE(events.ticks, 2);
}

TEST_F(WindowTest, AbortRetryIgnoreBoxIsCriticalWithAbortAsDefaultAndNeedsAChoice) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QAbstractButton* default_button = nullptr;
    bool still_open_after_escape = false;
    MessageBoxAnswers answers([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        icon = box.icon();
        default_button = box.defaultButton();
        EXPECT_EQ(default_button, box.button(QMessageBox::Abort));
        QTest::keyClick(&box, Qt::Key_Escape);
        box.close();
        still_open_after_escape = box.isVisible();
        box.button(QMessageBox::Retry)->click();
    });
    const MessageChoice choice =
        prompts.MessageBox(Text(texts::kNoAnswer), texts::kNoAnswerTitle, MessageButtons::AbortRetryIgnore);
    EXPECT_EQ(choice, MessageChoice::Retry);
    EXPECT_EQ(title, " Chyba komunikace ");
    EXPECT_EQ(text, QString::fromUtf8("Deska neodpovídá !"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(still_open_after_escape);
}

TEST_F(WindowTest, AbortRetryIgnoreBoxReportsEachChoice) {
    for (const auto& [button, choice] :
         {std::pair{QMessageBox::Abort, MessageChoice::Abort}, std::pair{QMessageBox::Ignore, MessageChoice::Ignore}}) {
        MessageBoxAnswers answers([button = button](QMessageBox& box) { box.button(button)->click(); });
        EXPECT_EQ(prompts.MessageBox(Text("x"), "y", MessageButtons::AbortRetryIgnore), choice);
    }
}

TEST_F(WindowTest, OkBoxHasOneButton) {
    int buttons = 0;
    MessageBoxAnswers answers([&](QMessageBox& box) {
        buttons = static_cast<int>(box.buttons().size());
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        box.button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(prompts.MessageBox(Text("Chyba"), "t", MessageButtons::Ok), MessageChoice::Ok);
    EXPECT_EQ(buttons, 1);
}

// --- waiting ---

TEST_F(WindowTest, WaitSleepsUntilTheDeadline) {
    window.SetTimerEnabled(false);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const Instant deadline = loop.Now() + 200ms;
    int passes = 0;
    while (loop.Now() < deadline) {
        loop.WaitEvents(deadline);
        ++passes;
    }
    // A wait that spun would come back thousands of times in 200 ms.
    EXPECT_LT(passes, 50);
}

TEST_F(WindowTest, WaitWithADeadlineGoneStillHandlesWaitingEvents) {
    RecordingEvents events;
    window.SetEvents(&events);
    QTimer::singleShot(0, window.Find(Button::Command2), [this] { window.Find(Button::Command2)->click(); });
    loop.WaitEvents(loop.Now() - 1s);
    EXPECT_EQ(events.clicks.size(), 1u);
}

TEST_F(WindowTest, WaitWakesForAClick) {
    RecordingEvents events;
    window.SetEvents(&events);
    window.SetTimerEnabled(false);
    QTimer::singleShot(20, window.Find(Button::cmdMan, 1), [this] { window.Find(Button::cmdMan, 1)->click(); });
    const Instant deadline = loop.Now() + 60s;
    while (events.clicks.empty() && loop.Now() < deadline) loop.WaitEvents(deadline);
    ASSERT_EQ(events.clicks.size(), 1u);
    EXPECT_EQ(events.clicks[0], std::make_pair(Button::cmdMan, 1));
    EXPECT_LT(loop.Now(), deadline);
}

TEST_F(WindowTest, HoldHandlesNoEvents) {
    RecordingEvents events;
    window.SetEvents(&events);
    QTimer::singleShot(0, window.Find(Button::Command3), [this] { window.Find(Button::Command3)->click(); });
    const Instant deadline = loop.Now() + 30ms;
    loop.Hold(deadline);
    EXPECT_GE(loop.Now(), deadline);
    EXPECT_TRUE(events.clicks.empty());
    loop.PumpEvents();
    EXPECT_EQ(events.clicks.size(), 1u);
}

// --- start and end ---

TEST_F(WindowTest, LoadShowsTheWindowCentredAndThenRaisesLoadBeforeAnyTick) {
    RecordingEvents events;
    bool visible_at_load = false;
    // A tick can only come from the event loop: an event queued before Load must not have run either.
    bool queued_ran = false;
    bool queued_ran_at_load = true;
    QTimer::singleShot(0, &window, [&] { queued_ran = true; });
    events.on_load = [&] {
        visible_at_load = window.isVisible();
        queued_ran_at_load = queued_ran;
    };
    window.SetEvents(&events);
    window.Load();
    EXPECT_EQ(events.loads, 1);
    EXPECT_TRUE(visible_at_load);
    EXPECT_FALSE(queued_ran_at_load) << "the event loop ran before Load was raised";
    EXPECT_EQ(events.ticks, 0);
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE((window.geometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(WindowTest, ClosingTheWindowRaisesUnload) {
    RecordingEvents events;
    window.SetEvents(&events);
    window.show();
    window.windowHandle()->close();
    EXPECT_EQ(events.unloads, 1);
}

TEST_F(WindowTest, EndProgramRunsTheEnderGiven) {
    QtEventLoop observed([] { throw EndOfProgram{}; });
    EXPECT_THROW(observed.EndProgram(), EndOfProgram);
}

// The real end: the process leaves with status 0 on the spot; the statement after it never runs.
class WindowEndDeathTest : public WindowTest {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    QtSerialPort port{"/dev/zmk7-test-no-such-line"};
    Panel panel{window, prompts, loop, port};
};

TEST_F(WindowEndDeathTest, EndProgramLeavesAtOnce) {
    EXPECT_EXIT(
        {
            loop.EndProgram();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowEndDeathTest, AFailingCleanUpStillEnds) {
    QtEventLoop failing([] { throw std::runtime_error("the simulated crate would not stop"); });
    EXPECT_EXIT(
        {
            failing.EndProgram();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowEndDeathTest, ExitButtonEndsTheProgram) {
    window.SetEvents(&panel);
    window.show();
    EXPECT_EXIT(
        {
            QTest::mouseClick(window.Find(Button::Command1), Qt::LeftButton);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowEndDeathTest, ClosingTheWindowEndsTheProgram) {
    window.SetEvents(&panel);
    window.show();
    EXPECT_EXIT(
        {
            window.windowHandle()->close();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zmk7::test
