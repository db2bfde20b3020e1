// SPDX-License-Identifier: GPL-3.0-or-later
// ALL OFF under a modal box: what the filter takes for ALL OFF and what it leaves to Qt, on the offscreen
// platform (the X server's own events are the X test's, tests/x11/all_off_modal.sh).

#include "qt/all_off_reach.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <initializer_list>
#include <vector>

#include "qt/main_window.hpp"
#include "qt/message_boxes.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

class AllOffReachTest : public ::testing::Test {
protected:
    AllOffReachTest() {
        window.SetEvents(&events);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A point of a control, in the main window's own coordinates, as the X server gives them.
    QPointF At(QWidget* control) const { return control->mapTo(&window, QPointF(control->rect().center())); }
    std::uintptr_t Window() const { return window.winId(); }
    // Runs `under` while a modal message box of the panel is up, then closes it.
    void UnderABox(const std::function<void(QMessageBox&)>& under) {
        MessageBoxAnswers answers([&](QMessageBox& box) {
            ASSERT_EQ(QApplication::activeModalWidget(), &box);
            under(box);
            box.button(QMessageBox::Ok)->click();
        });
        prompts.MessageBox(Text("chyba"), " chyba zadání ", MessageButtons::Ok);
        ASSERT_EQ(answers.texts.size(), 1u);
    }

    WithApplication application;
    ZMK7 window;
    MessageBoxes prompts{&window};
    RecordingEvents events;
    QPushButton* all_off = window.Find(Button::Command2);
    std::vector<CommandSource> presses;
    int boxes_shown = 0;
    AllOffReach reach{*all_off, [this](CommandSource source) { presses.push_back(source); }, [this] { ++boxes_shown; }};
};

TEST_F(AllOffReachTest, UnderABoxAClickOnAllOffPressesItOnceAndShowsItDown) {
    bool down_while_pressed = false;
    UnderABox([&](QMessageBox& box) {
        EXPECT_TRUE(reach.Pointer(true, Window(), At(all_off)));
        down_while_pressed = all_off->isDown();
        EXPECT_TRUE(presses.empty()) << "pressed before the release";
        EXPECT_TRUE(reach.Pointer(false, Window(), At(all_off)));
        EXPECT_EQ(presses, std::vector<CommandSource>{CommandSource::Button});
        EXPECT_TRUE(box.isVisible());
        EXPECT_TRUE(all_off->isDown());  // a moment more, as a click shows it
        QTest::qWait(300);
        EXPECT_FALSE(all_off->isDown());
    });
    EXPECT_TRUE(down_while_pressed);
    EXPECT_TRUE(events.clicks.empty()) << "the window's own route was taken too";
}

TEST_F(AllOffReachTest, UnderABoxOtherControlsAndOtherWindowsGetNothing) {
    UnderABox([&](QMessageBox& box) {
        for (QWidget* other : std::initializer_list<QWidget*>{window.Find(Button::Command3),
                                                              window.Find(Button::cmdOn, 0), window.StartToggle()}) {
            EXPECT_FALSE(reach.Pointer(true, Window(), At(other)));
            EXPECT_FALSE(reach.Pointer(false, Window(), At(other)));
        }
        // ALL OFF's place, but in the box's window: the box lies over the main window there.
        EXPECT_FALSE(reach.Pointer(true, box.winId(), At(all_off)));
        // A press taken on ALL OFF and let go elsewhere is no press; its release is kept from Qt all the same.
        EXPECT_TRUE(reach.Pointer(true, Window(), At(all_off)));
        EXPECT_TRUE(reach.Pointer(false, Window(), At(window.Find(Button::Command3))));
        EXPECT_FALSE(all_off->isDown());
        // Other buttons than the left one are not read; other keys go to the box.
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_A, Qt::ShiftModifier | Qt::AltModifier);
        EXPECT_TRUE(box.isVisible());
    });
    EXPECT_TRUE(presses.empty());
    EXPECT_TRUE(events.clicks.empty());
}

TEST_F(AllOffReachTest, UnderABoxAnotherWindowsAllOffGivenToItIsPressedAndNoOtherOfItsControls) {
    QWidget other;
    auto* other_all_off = new QPushButton(QStringLiteral("ALL OFF"), &other);
    auto* apply = new QPushButton(QStringLiteral("Apply"), &other);
    other_all_off->setGeometry(10, 10, 120, 30);
    apply->setGeometry(10, 60, 120, 30);
    other.resize(200, 120);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    const auto at = [&](QWidget* control) { return control->mapTo(&other, QPointF(control->rect().center())); };
    UnderABox([&](QMessageBox&) {
        EXPECT_FALSE(reach.Pointer(true, other.winId(), at(other_all_off))) << "not given to the filter yet";
        reach.Also(*other_all_off);
        EXPECT_FALSE(reach.Pointer(true, other.winId(), at(apply)));
        EXPECT_TRUE(reach.Pointer(true, other.winId(), at(other_all_off)));
        EXPECT_TRUE(other_all_off->isDown());
        EXPECT_FALSE(all_off->isDown()) << "the main window's is not the one pressed";
        EXPECT_TRUE(reach.Pointer(false, other.winId(), at(other_all_off)));
        EXPECT_EQ(presses, std::vector<CommandSource>{CommandSource::Button});
        // A press taken on it and let go over the main window's ALL OFF is no press.
        EXPECT_TRUE(reach.Pointer(true, other.winId(), at(other_all_off)));
        EXPECT_TRUE(reach.Pointer(false, Window(), At(all_off)));
        EXPECT_EQ(presses.size(), 1u);
        EXPECT_FALSE(all_off->isDown());
    });
}

TEST_F(AllOffReachTest, UnderABoxTheShortcutPressesAllOffOnceAndTheBoxStaysUp) {
    UnderABox([&](QMessageBox& box) {
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(presses, std::vector<CommandSource>{CommandSource::Shortcut});
        EXPECT_TRUE(box.isVisible());
        // Held down: the key's repeats press nothing more.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QString(), true);
        QApplication::sendEvent(box.focusWidget() != nullptr ? box.focusWidget() : &box, &repeat);
        EXPECT_EQ(presses.size(), 1u);
    });
    EXPECT_TRUE(events.clicks.empty());
}

TEST_F(AllOffReachTest, WithoutABoxAllOffTakesItsOwnRoute) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(reach.Pointer(true, Window(), At(all_off)));
    EXPECT_FALSE(reach.Pointer(false, Window(), At(all_off)));
    QTest::mouseClick(all_off, Qt::LeftButton);
    QTest::keyClick(window.StartToggle(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(presses.empty());
    EXPECT_EQ(events.clicks, (std::vector<std::pair<Button, int>>(2, {Button::Command2, 0})));
    EXPECT_EQ(events.sources, (std::vector<CommandSource>{CommandSource::Button, CommandSource::Shortcut}));
}

TEST_F(AllOffReachTest, EachModalBoxShownIsReportedAndNoOtherWindow) {
    UnderABox([](QMessageBox&) {});
    UnderABox([](QMessageBox&) {});
    EXPECT_EQ(boxes_shown, 2);
    QMessageBox notice(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("a notice"));
    notice.setWindowModality(Qt::NonModal);
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    EXPECT_EQ(boxes_shown, 2);
    EXPECT_FALSE(reach.Pointer(true, Window(), At(all_off)));
}

}  // namespace
}  // namespace zmk7::test
