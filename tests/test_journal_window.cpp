// SPDX-License-Identifier: GPL-3.0-or-later
// The journal window and the main window's context menu that opens it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qt/journal_window.hpp"
#include "qt/main_window.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

// Feeds a JournalWindow a journal file written in the fixture's constructor, then lines one at a
// time, and compares the list it shows. Each test loads the file or appends on its own, so the two
// ways in are checked alone and mixed. The last test leaves the journal's own window aside: it
// sends a context menu event to the main window and triggers the entry found there.
class JournalWindowTest : public ::testing::Test {
protected:
    JournalWindowTest() {
        // A writable array, since mkdtemp replaces the X's in place; a string literal could not be
        // passed.
        char pattern[] = "/tmp/zmk7-journal-window-XXXXXX";
        directory = ::mkdtemp(pattern);
        file = directory + "/journal-2026-12-22.log";
        // The stream is local, so it is flushed and closed when the constructor ends, before a
        // test body loads the file.
        std::ofstream out(file);
        out << "10:00 start zmk7\n10:01 command ChannelOn channel 1\n10:02 trip channel 1: On / Aut. - Fuse (43)\n";
    }
    ~JournalWindowTest() override { std::system(("rm -rf " + directory).c_str()); }

    // A member, so it outlives the windows, which are locals of the test bodies.
    WithApplication application;
    std::string directory;
    std::string file;
};

TEST_F(JournalWindowTest, ShowsTodaysLinesAndFollowsNewOnesNewestAtTheBottom) {
    JournalWindow window;
    window.Load(file);
    window.Append("10:03 offline channel 2");
    EXPECT_EQ(window.Shown(), (QStringList{"10:00 start zmk7", "10:01 command ChannelOn channel 1",
                                           "10:02 trip channel 1: On / Aut. - Fuse (43)", "10:03 offline channel 2"}));
}

TEST_F(JournalWindowTest, TheFilterKeepsTheLinesThatHoldItWhateverTheirCase) {
    JournalWindow window;
    window.Load(file);
    window.SetFilter("CHANNEL 1");
    EXPECT_EQ(window.Shown(),
              (QStringList{"10:01 command ChannelOn channel 1", "10:02 trip channel 1: On / Aut. - Fuse (43)"}));
    window.Append("10:03 offline channel 2");
    window.Append("10:04 online channel 1");
    // Two lines matched at loading; of the two appended, only the one of channel 1 does: 2 + 1 =
    // 3.
    EXPECT_EQ(window.Shown().size(), 3);
    EXPECT_EQ(window.Shown().back(), "10:04 online channel 1");
    window.SetFilter("");
    // The 10:03 line, hidden on arrival, was kept: 3 loaded + 2 appended.
    EXPECT_EQ(window.Shown().size(), 5);
}

TEST_F(JournalWindowTest, AMissingFileIsAnEmptyJournal) {
    JournalWindow window;
    window.Load(directory + "/journal-1999-01-01.log");
    EXPECT_TRUE(window.Shown().isEmpty());
}

TEST_F(JournalWindowTest, KeepsABoundedNumberOfLines) {
    JournalWindow window;
    for (std::size_t i = 0; i < JournalWindow::kLinesKept + 10; ++i) window.Append("line " + std::to_string(i));
    const QStringList shown = window.Shown();
    ASSERT_EQ(shown.size(), qsizetype(JournalWindow::kLinesKept));
    EXPECT_EQ(shown.front(), "line 10");
}

// A right-click on an empty part of the main window opens its context menu; an entry runs its action.
TEST_F(JournalWindowTest, TheMainWindowsContextMenuOpensTheJournal) {
    ZMK7 main;
    int opened = 0;
    main.AddMenuEntry("&Journal...", [&opened] { ++opened; });
    main.show();
    // Below the lamps, inside the lamp panel's frame: nothing there takes the click.
    const QPoint empty(60, 250);
    QWidget* under = main.childAt(empty);
    // childAt gives null where no child lies; the window itself is then the target.
    QWidget* target = under != nullptr ? under : &main;
    QContextMenuEvent click(QContextMenuEvent::Mouse, target->mapFrom(&main, empty), main.mapToGlobal(empty));
    // sendEvent delivers before it returns, so the menu can be looked up at once.
    QApplication::sendEvent(target, &click);
    auto* menu = main.findChild<QMenu*>("ContextMenu");
    ASSERT_NE(menu, nullptr) << "no context menu";
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "&Journal...");
    menu->actions().front()->trigger();
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace zmk7::test
