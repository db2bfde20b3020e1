// SPDX-License-Identifier: GPL-3.0-or-later
// The notices of faults: one of each kind on screen, a repeat updating it with its count and last time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <string>

#include "crate/texts.hpp"
#include "qt/notices.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

// Drives the notices with a clock the tests move by hand and checks the message boxes that are
// really on screen. A notice is identified by its title: telling the same title again changes the
// existing box, while another title opens its own. Shown gives the box the notices still hold, and
// OnScreen counts visible boxes among the application's top-level widgets, so a stray duplicate is
// noticed. Closed boxes are deleted later by the event loop, and Settle carries out those
// deletions when a test needs them done.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The notices titled `title` that are on screen, whoever made them.
int OnScreen(const QString& title) {
    // A closed box can linger in this list until its deferred deletion, so visibility is tested as
    // well as the title and the widget's type.
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title && qobject_cast<QMessageBox*>(widget)) ++shown;
    return shown;
}

class NoticesTest : public ::testing::Test {
protected:
    // Windows closed with WA_DeleteOnClose go at the next turn of the loop.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Widgets need a running QApplication, so this member comes first: it is constructed before
    // the notices and destroyed after them.
    WithApplication application;
    QDateTime now{QDate(2026, 12, 22), QTime(10, 14, 3)};
    // The clock function reads the member now at each call, so moving now between two Tell calls
    // moves the time a notice shows.
    Notices notices{nullptr, [this] { return now; }};
    const QString broker = Text(texts::kBrokerTroubleTitle);
    const QString record = Text(texts::kRecordTroubleTitle);
};

TEST_F(NoticesTest, ARepeatUpdatesTheOneNoticeOfItsKindWithTheCountAndTheLastTime) {
    notices.Tell(broker, "connection lost: The connection was lost.");
    ASSERT_NE(notices.Shown(broker), nullptr);
    QMessageBox* first = notices.Shown(broker);
    EXPECT_EQ(first->text(), "connection lost: The connection was lost.");
    EXPECT_FALSE(first->isModal());
    now = now.addSecs(20);
    notices.Tell(broker, "cannot connect");
    now = now.addSecs(83);
    notices.Tell(broker, "connection lost: Timed out.");
    EXPECT_EQ(notices.Shown(broker), first);
    EXPECT_EQ(OnScreen(broker), 1);
    // The count includes the first telling, which gives 3. The clock starts at 10:14:03 and moves
    // by 20 and then 83 seconds, 103 in all, which gives 10:15:46. The text shown is that of the
    // latest trouble.
    EXPECT_EQ(first->text(), "connection lost: Timed out." + Text(texts::kNoticeRepeated).arg(3).arg("10:15:46"));
    EXPECT_TRUE(first->text().contains(QString::fromUtf8("Hlášeno 3×, naposledy v 10:15:46.")));
}

// The two kinds are told in turn, so a count or text shared between them would show up as 10 or as
// the other's message.
TEST_F(NoticesTest, EachKindHasItsOwnNotice) {
    for (int i = 0; i < 5; ++i) {
        notices.Tell(broker, "cannot connect");
        notices.Tell(record, "No space left on device");
    }
    EXPECT_EQ(OnScreen(broker), 1);
    EXPECT_EQ(OnScreen(record), 1);
    EXPECT_NE(notices.Shown(broker), notices.Shown(record));
    EXPECT_TRUE(notices.Shown(record)->text().startsWith("No space left on device"));
    EXPECT_TRUE(notices.Shown(record)->text().contains(QString::fromUtf8("Hlášeno 5×")));
}

// After the operator's close or the fault's end, the next fault is a new notice counted from one.
TEST_F(NoticesTest, ANoticeClosedOrWithdrawnIsOpenedAnewAndCountedFromOne) {
    struct Case {
        const char* how;
        // The way in which the notice ends, so that both ways run through the same checks.
        std::function<void(Notices&, const QString&)> end;
    };
    const Case cases[] = {
        {"closed by the operator", [](Notices& n, const QString& title) { n.Shown(title)->close(); }},
        {"withdrawn", [](Notices& n, const QString& title) { n.Withdraw(title); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        notices.Tell(broker, "cannot connect");
        notices.Tell(broker, "cannot connect");
        c.end(notices, broker);
        EXPECT_EQ(OnScreen(broker), 0);
        // Told again before the closed notice is deleted, and after.
        notices.Tell(broker, "refused: not authorised");
        // The old box may still be awaiting deletion at this point. The notices must not reuse it,
        // and its later deletion must not take the new one away.
        ASSERT_NE(notices.Shown(broker), nullptr);
        EXPECT_EQ(notices.Shown(broker)->text(), "refused: not authorised");
        notices.Withdraw(broker);
        Settle();
        EXPECT_EQ(notices.Shown(broker), nullptr);
        EXPECT_EQ(OnScreen(broker), 0);
        notices.Tell(broker, "refused: not authorised");
        ASSERT_NE(notices.Shown(broker), nullptr);
        EXPECT_EQ(notices.Shown(broker)->text(), "refused: not authorised");
        EXPECT_EQ(OnScreen(broker), 1);
        notices.Withdraw(broker);
        Settle();
    }
}

TEST_F(NoticesTest, WithdrawingAKindLeavesTheOthersUp) {
    notices.Tell(broker, "cannot connect");
    notices.Tell(record, "No space left on device");
    notices.Withdraw(broker);
    Settle();
    EXPECT_EQ(OnScreen(broker), 0);
    EXPECT_EQ(OnScreen(record), 1);
}

}  // namespace
}  // namespace zmk7::test
