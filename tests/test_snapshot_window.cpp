// SPDX-License-Identifier: GPL-3.0-or-later
// The Snapshot window offscreen, its data from callbacks: save and open, the compare table's threshold and
// "Hide equal", the dry run's rows, and a restore that goes out only after its confirmations in the window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "qt/snapshot_window.hpp"
#include "sim/line_codec.hpp"
#include "test_window_support.hpp"

namespace zmk7 {
namespace {

using ::testing::HasSubstr;

// Drives a SnapshotWindow fed by callbacks in place of a running panel and checks what its widgets
// show. The fixture keeps one crate in live_ and a channel policy in policies_. The callbacks
// return the current contents of both, so a test changes these members and then refreshes or
// clicks. Restore plans land in restored_, which tells a test whether a click has sent anything.
// Tests that need a stored state different from the live one call SaveAndDrift first.
ChannelReading Reading(double vout, int status_byte) {
    ChannelReading reading;
    reading.voltage = vout;
    reading.current = 0.01;
    reading.status = ChannelStatusOf(status_byte);
    return reading;
}

class SnapshotWindowTest : public ::testing::Test {
protected:
    SnapshotWindowTest() {
        // Qt needs its application object before the first widget, so this runs ahead of the
        // window's construction.
        test::TestApplication();
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("zmk7-snapshot-window-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        snapshot::LiveCrate& crate = live_.crates[3];
        crate.remote_commanded = true;
        crate.remote_lamp = true;
        crate.channels[0].reading = Reading(500.0, 0x03);
        // Counted in tenths of a volt: 5000 is the 500.0 V of the compare table and the SET5000 of
        // the dry run's frame.
        crate.channels[0].vset = 5000;
        crate.channels[0].policy.ramp_up = 10.0;
        crate.channels[1].reading = Reading(0.0, 0x00);
        crate.channels[2].reading = Reading(0.0, 0x00);
        // The key is the crate address and the channel counted from 0, so {3, 0} is what the
        // window's texts call crate 3 channel 1.
        policies_[{3, 0}] = crate.channels[0].policy;
        window_ = std::make_unique<SnapshotWindow>(
            SnapshotSources{[this] { return live_; }, [] { return std::vector<int>{3}; }, [this] { return policies_; },
                            [this](const snapshot::RestorePlan& plan) {
                                restored_.push_back(plan);
                                return std::string();
                            },
                            "anna", "lab7"});
    }
    ~SnapshotWindowTest() override {
        // The window goes first, while the members its callbacks reach through this are still
        // alive and before its files are deleted.
        window_.reset();
        std::filesystem::remove_all(dir_);
    }
    QString File(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
    // Crate 3 saved as it is now, then changed: channel 1 ramped down to 480 V.
    void SaveAndDrift() {
        // The save must precede the change below, or the file would hold 480 V and nothing would
        // differ. A failed ASSERT returns from this helper only; the calling test is marked failed
        // but runs on.
        ASSERT_TRUE(window_->SaveTo(File("crate3.json")));
        live_.crates[3].channels[0].reading = Reading(480.0, 0x03);
        // The callback hands out a copy of live_, so the window has to ask again to see the new
        // reading.
        window_->Refresh();
    }
    // Counts differing rows by their look: the window sets the first cell of such a row in bold.
    int Differing() const {
        int differing = 0;
        for (int row = 0; row < window_->CompareView()->rowCount(); ++row)
            differing += window_->CompareView()->item(row, 0)->font().bold() ? 1 : 0;
        return differing;
    }

    std::filesystem::path dir_;
    snapshot::Live live_;
    snapshot::Policies policies_;
    std::vector<snapshot::RestorePlan> restored_;
    std::unique_ptr<SnapshotWindow> window_;
};

TEST_F(SnapshotWindowTest, SavedSnapshotComparedWithThresholdAndHideEqual) {
    SaveAndDrift();
    QTableWidget* table = window_->CompareView();
    const int all = table->rowCount();
    EXPECT_EQ(all, 2 + 3 * 7);  // two crate-wide rows, seven per channel
    EXPECT_EQ(Differing(), 1);  // 500.0 V stored, 480 V now
    // The drift is 500 - 480 = 20 V, inside a threshold of 25 V but well outside the 0.5 V set
    // next.
    window_->ThresholdBox()->setValue(25.0);
    EXPECT_EQ(Differing(), 0);
    window_->ThresholdBox()->setValue(0.5);
    window_->HideEqualBox()->setChecked(true);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 2)->text(), "Vset / Vout");
    EXPECT_EQ(table->item(0, 3)->text(), "500.0 V");
    // The live vset is still 5000, so the 480 V here comes from the measured voltage and not from
    // the set value.
    EXPECT_EQ(table->item(0, 4)->text(), "480 V");
}

TEST_F(SnapshotWindowTest, OpenedFileThatIsNoSnapshotIsToldInTheWindow) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before OpenFile reads it.
    std::ofstream(dir_ / "bad.json") << "{\"format\": \"zmk7-snapshot\", \"version\": 9, \"crates\": []}";
    EXPECT_FALSE(window_->OpenFile(File("bad.json")));
    EXPECT_THAT(window_->StatusLine()->text().toStdString(), HasSubstr("written by a newer panel (version 9)"));
    EXPECT_FALSE(window_->RestoreButton()->isEnabled());
    SaveAndDrift();
    // Only the live callback is filled in; opening and comparing a file must work without the
    // crate list, the policies or a way to restore.
    SnapshotWindow other(SnapshotSources{[this] { return live_; }, {}, {}, {}, "", ""});
    EXPECT_TRUE(other.OpenFile(File("crate3.json")));
    // The window that saved and the one that opened the file hold equal snapshots, so the round
    // trip through the file keeps everything the comparison covers.
    EXPECT_EQ(other.Stored(), window_->Stored());
    EXPECT_THAT(other.StatusLine()->text().toStdString(), HasSubstr("by anna on lab7"));
}

TEST_F(SnapshotWindowTest, DryRunListsEachCommandWithItsFrameAndTheTotal) {
    SaveAndDrift();
    QTest::mouseClick(window_->DryRunButton(), Qt::LeftButton);
    QTableWidget* plan = window_->PlanView();
    // REMOTE, SET and ON of channel 1 (on at 500 V), nothing of the channels stored off and off now.
    ASSERT_EQ(plan->rowCount(), 3);
    EXPECT_EQ(plan->item(1, 0)->text(), "crate 3 channel 1: SET 500.0 V");
    std::string frame = sim::CommandFrame("@030SET5000");
    // The table shows the frame's last character, a line feed, as a visible backslash and n, so
    // the expected text gets the same replacement.
    frame.replace(frame.size() - 1, 1, "\\n");
    EXPECT_EQ(plan->item(1, 1)->text().toStdString(), frame);
    // 480 V to 500 V at 10 V/s: 2 s of ramp beside the exchange.
    EXPECT_GT(plan->item(1, 2)->text().toDouble(), 2.25);
    EXPECT_THAT(window_->TotalLine()->text().toStdString(), HasSubstr("3 commands"));
    // A dry run builds the same three commands as a restore but does not call the restore
    // callback.
    EXPECT_TRUE(restored_.empty());
}

TEST_F(SnapshotWindowTest, RestoreGoesOutOnlyOnceConfirmedInTheWindow) {
    SaveAndDrift();
    QTest::mouseClick(window_->RestoreButton(), Qt::LeftButton);
    // isHidden is asked because the window itself is not shown here: isVisible would be false for
    // the bar even after the window had opened it.
    EXPECT_FALSE(window_->ConfirmBar()->isHidden());
    EXPECT_THAT(window_->ConfirmText()->text().toStdString(), HasSubstr("Send 3 commands to crates 3"));
    EXPECT_TRUE(restored_.empty());
    QTest::mouseClick(window_->CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(window_->ConfirmBar()->isHidden());
    EXPECT_TRUE(restored_.empty());
    // Cancelling leaves no half-given consent behind: the restore starts over with its first click
    // and needs its own confirmation.
    QTest::mouseClick(window_->RestoreButton(), Qt::LeftButton);
    QTest::mouseClick(window_->ConfirmButton(), Qt::LeftButton);
    // One confirmation is enough here because the stored policy loosens nothing against policies_.
    ASSERT_EQ(restored_.size(), 1u);
    EXPECT_EQ(restored_[0].entries.size(), 3u);
    EXPECT_EQ(restored_[0].file, File("crate3.json").toStdString());
    EXPECT_TRUE(window_->ConfirmBar()->isHidden());
}

TEST_F(SnapshotWindowTest, LooseningPolicyIsConfirmedApartBeforeTheRestore) {
    SaveAndDrift();
    // No Refresh follows, yet the confirmation below quotes 5 V/s, so the window fetches the
    // policies again after this point.
    policies_[{3, 0}].ramp_up = 5.0;  // the stored 10 V/s is faster than the rate now
    QTest::mouseClick(window_->RestoreButton(), Qt::LeftButton);
    QTest::mouseClick(window_->ConfirmButton(), Qt::LeftButton);
    // The first confirmation covers the commands only. The bar stays open with the loosened ramp,
    // and the plan goes out after the second click.
    EXPECT_TRUE(restored_.empty());
    EXPECT_FALSE(window_->ConfirmBar()->isHidden());
    EXPECT_THAT(window_->ConfirmText()->text().toStdString(),
                HasSubstr("crate 3 channel 1: ramp up 5 V/s -> 10 V/s (faster)"));
    QTest::mouseClick(window_->ConfirmButton(), Qt::LeftButton);
    ASSERT_EQ(restored_.size(), 1u);
    EXPECT_EQ(restored_[0].Loosening().size(), 1u);
}

TEST_F(SnapshotWindowTest, SavesOneChosenCrateOrAllWatched) {
    // Indexing alone creates crate 7, with default contents and nothing set on it.
    live_.crates[7];
    window_ = std::make_unique<SnapshotWindow>(SnapshotSources{[this] { return live_; },
                                                               [] {
                                                                   return std::vector<int>{3, 7};
                                                               },
                                                               {},
                                                               {},
                                                               "anna",
                                                               "lab7"});
    window_->show();
    // One entry for all watched crates, then crates 3 and 7, which puts crate 7 at index 2.
    ASSERT_EQ(window_->CrateChooser()->count(), 3);
    ASSERT_TRUE(window_->SaveTo(File("all.json")));
    // The chooser has not been touched yet, so its initial choice is the entry for all crates.
    EXPECT_EQ(window_->Stored()->crates.size(), 2u);
    window_->CrateChooser()->setCurrentIndex(2);
    ASSERT_TRUE(window_->SaveTo(File("seven.json")));
    ASSERT_EQ(window_->Stored()->crates.size(), 1u);
    EXPECT_EQ(window_->Stored()->crates[0].address, 7);
}

}  // namespace
}  // namespace zmk7
