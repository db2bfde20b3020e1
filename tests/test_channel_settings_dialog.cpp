// SPDX-License-Identifier: GPL-3.0-or-later
// The channel settings dialog on a policy held by the test: what it shows of a channel, the policy it
// applies from what was typed and chosen, a value refused beside its field with nothing applied, a save
// that failed said, the latch after a trip and its Clear trip button, and never a modal window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy_support.hpp"
#include "qt/channel_settings_dialog.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

using Field = ChannelSettingsDialog::Field;

struct Applied {
    int crate;
    int channel;
    ramp::ChannelPolicy policy;
};

class ChannelSettingsDialogTest : public ::testing::Test {
protected:
    ChannelSettingsDialogTest() {
        names.SetCrate(5, "cathode");
        names.SetChannel(5, 1, "drift 2");
        held[{5, 1}] = SomePolicy(10, 100, 8000);
    }

    void Type(Field field, const QString& text) {
        QLineEdit* edit = dialog.Edit(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void Press(QDialogButtonBox::StandardButton which) {
        QTest::mouseClick(dialog.Buttons()->button(which), Qt::LeftButton);
    }
    std::vector<QString> Shown() const {
        return {dialog.Edit(Field::kRampUp)->text(), dialog.Edit(Field::kRampDown)->text(),
                dialog.Edit(Field::kMaxVoltage)->text()};
    }
    std::vector<bool> RefusalsShown() const {
        return {dialog.Refusal(Field::kRampUp)->isVisible(), dialog.Refusal(Field::kRampDown)->isVisible(),
                dialog.Refusal(Field::kMaxVoltage)->isVisible()};
    }

    WithApplication application;
    CrateNames names;
    std::map<std::pair<int, int>, ramp::ChannelPolicy> held;
    bool saves = true;
    std::vector<Applied> applied;
    std::vector<std::pair<int, int>> cleared;
    ChannelSettingsDialog dialog{names,
                                 [this](int crate, int channel) {
                                     const auto found = held.find({crate, channel});
                                     return found == held.end() ? ramp::ChannelPolicy{} : found->second;
                                 },
                                 [this](int crate, int channel, const ramp::ChannelPolicy& policy) {
                                     applied.push_back({crate, channel, policy});
                                     if (saves) held[{crate, channel}] = policy;
                                     return saves;
                                 },
                                 [this](int crate, int channel) { cleared.emplace_back(crate, channel); }};
};

TEST_F(ChannelSettingsDialogTest, OpensOnTheChosenChannelWithItsPolicyAndHoldsNothingUp) {
    dialog.Open(5, 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Channel settings - crate 5 (cathode) - ZMK7"));
    QComboBox* choice = dialog.ChannelChoice();
    ASSERT_EQ(choice->count(), 3);
    EXPECT_EQ(choice->itemText(0), QStringLiteral("Channel 1"));
    EXPECT_EQ(choice->itemText(1), QStringLiteral("Channel 2 (drift 2)"));
    EXPECT_EQ(choice->itemText(2), QStringLiteral("Channel 3"));
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_EQ(Shown(), (std::vector<QString>{"10", "100", "800.0"}));
    EXPECT_EQ(dialog.Trip(Fault::Fuse)->currentIndex(), int(ramp::TripAction::None));
    EXPECT_EQ(dialog.Trip(Fault::OverCurrent)->currentIndex(), int(ramp::TripAction::RampDown));
    EXPECT_EQ(dialog.Trip(Fault::OverVoltage)->currentIndex(), int(ramp::TripAction::None));
    EXPECT_EQ(dialog.Trip(Fault::PfcFail)->currentIndex(), int(ramp::TripAction::AllOff));

    // Another channel chosen: its own policy, what was typed for the first dropped.
    Type(Field::kRampUp, "3");
    choice->setCurrentIndex(0);
    EXPECT_EQ(dialog.Channel(), 0);
    EXPECT_EQ(Shown(), (std::vector<QString>{"0", "0", ""}));
    EXPECT_EQ(dialog.Trip(Fault::PfcFail)->currentIndex(), int(ramp::TripAction::None));
    choice->setCurrentIndex(1);
    EXPECT_EQ(Shown(), (std::vector<QString>{"10", "100", "800.0"}));
    EXPECT_TRUE(applied.empty());

    // Open again for another crate: its title and names, the policy as held now.
    held[{7, 2}] = SomePolicy(1.5, 2, 0);
    dialog.Open(7, 2);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Channel settings - crate 7 - ZMK7"));
    EXPECT_EQ(choice->itemText(1), QStringLiteral("Channel 2"));
    EXPECT_EQ(Shown(), (std::vector<QString>{"1.5", "2", "0.0"}));
}

TEST_F(ChannelSettingsDialogTest, ApplyHandsTheChannelThePolicyTypedAndChosenAndOkCloses) {
    dialog.Open(5, 1);
    Type(Field::kRampUp, "2.50");
    Type(Field::kRampDown, "0");
    Type(Field::kMaxVoltage, "");
    dialog.Trip(Fault::Fuse)->setCurrentIndex(int(ramp::TripAction::AllOff));
    dialog.Trip(Fault::OverCurrent)->setCurrentIndex(int(ramp::TripAction::None));
    dialog.Trip(Fault::OverVoltage)->setCurrentIndex(int(ramp::TripAction::Off));
    Press(QDialogButtonBox::Apply);

    ramp::ChannelPolicy expected;
    expected.ramp_up = 2.5;
    expected.trip[std::size_t(Fault::Fuse)] = ramp::TripAction::AllOff;
    expected.trip[std::size_t(Fault::OverVoltage)] = ramp::TripAction::Off;
    expected.trip[std::size_t(Fault::PfcFail)] = ramp::TripAction::AllOff;
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].crate, 5);
    EXPECT_EQ(applied[0].channel, 1);
    EXPECT_EQ(PolicyLine(applied[0].policy), PolicyLine(expected));
    EXPECT_TRUE(dialog.isVisible());
    // As the file will hold it.
    EXPECT_EQ(Shown(), (std::vector<QString>{"2.5", "0", ""}));

    Type(Field::kMaxVoltage, "999.99");
    Press(QDialogButtonBox::Ok);
    ASSERT_EQ(applied.size(), 2u);
    expected.max_voltage = 9999;
    EXPECT_EQ(PolicyLine(applied[1].policy), PolicyLine(expected));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.NotSaved()->isVisible());
}

TEST_F(ChannelSettingsDialogTest, CancelAppliesNothing) {
    dialog.Open(5, 1);
    Type(Field::kRampUp, "20");
    Press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(applied.empty());
    dialog.Open(5, 1);
    EXPECT_EQ(Shown(), (std::vector<QString>{"10", "100", "800.0"}));
}

struct BadValue {
    Field field;
    const char* text;
};

// A value refused by the settings' own parser is said beside its field, and nothing at all is applied,
// the other fields' good values included; the dialog stays open until it is mended.
TEST_F(ChannelSettingsDialogTest, AValueRefusedIsSaidBesideItsFieldAndNothingIsApplied) {
    const BadValue cases[] = {
        {Field::kRampUp, "fast"},      {Field::kRampUp, "0.01"},      {Field::kRampUp, "-5"},
        {Field::kRampDown, "10 V/s"},  {Field::kRampDown, "1e3"},     {Field::kMaxVoltage, "1000"},
        {Field::kMaxVoltage, "800 V"}, {Field::kMaxVoltage, "800,5"},
    };
    for (const BadValue& row : cases) {
        SCOPED_TRACE(row.text);
        dialog.Open(5, 1);
        Type(Field::kRampDown, "50");
        Type(row.field, row.text);
        Press(QDialogButtonBox::Ok);
        EXPECT_TRUE(applied.empty());
        EXPECT_TRUE(dialog.isVisible());
        std::vector<bool> expected(3, false);
        expected[std::size_t(row.field)] = true;
        EXPECT_EQ(RefusalsShown(), expected);
        const std::string reason = row.field == Field::kMaxVoltage ? ramp::ParseMaxVoltage(row.text).refusal
                                                                   : ramp::ParseRate(row.text).refusal;
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(dialog.Refusal(row.field)->text().toStdString(), reason);
        // The keyboard goes to the field refused.
        EXPECT_EQ(dialog.focusWidget(), dialog.Edit(row.field));
        Press(QDialogButtonBox::Apply);
        EXPECT_TRUE(applied.empty());

        // Typing again takes the refusal away; a good value is then applied.
        Type(row.field, "20");
        EXPECT_EQ(RefusalsShown(), std::vector<bool>(3, false));
        Press(QDialogButtonBox::Apply);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].policy.ramp_down, row.field == Field::kRampDown ? 20.0 : 50.0);
        applied.clear();
        held[{5, 1}] = SomePolicy(10, 100, 8000);
    }
}

TEST_F(ChannelSettingsDialogTest, ASaveThatFailsIsSaidAndTheDialogStaysOpen) {
    saves = false;
    dialog.Open(5, 1);
    Type(Field::kRampUp, "12");
    Press(QDialogButtonBox::Ok);
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.NotSaved()->isVisible());
    EXPECT_EQ(dialog.NotSaved()->text(), QStringLiteral("Not saved: the settings file cannot be written."));
    EXPECT_EQ(dialog.Edit(Field::kRampUp)->text(), QStringLiteral("12"));

    saves = true;
    Press(QDialogButtonBox::Ok);
    EXPECT_EQ(applied.size(), 2u);
    EXPECT_FALSE(dialog.isVisible());
    dialog.Open(5, 1);
    EXPECT_FALSE(dialog.NotSaved()->isVisible());
}

// Clear trip is there only while the channel shown is latched off, and clears that channel.
TEST_F(ChannelSettingsDialogTest, ClearTripIsEnabledOnlyWhileTheChannelShownIsLatched) {
    QPushButton* clear = dialog.ClearTripButton();
    dialog.Open(5, 0);
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(dialog.Latch()->text(), QStringLiteral("Not latched off after a trip."));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(cleared.empty());

    dialog.SetLatch(5, 1, "Latched off after Fuse (action off)");
    dialog.SetLatch(6, 0, "Latched off after PFC-fail (action all-off)");
    EXPECT_FALSE(clear->isEnabled());
    dialog.SetLatch(5, 0, "Latched off after OverCurrent (action off)");
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_EQ(dialog.Latch()->text(), QStringLiteral("Latched off after OverCurrent (action off)"));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(cleared, (std::vector<std::pair<int, int>>{{5, 0}}));

    dialog.ChannelChoice()->setCurrentIndex(2);
    EXPECT_FALSE(clear->isEnabled());
    dialog.ChannelChoice()->setCurrentIndex(1);
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_EQ(dialog.Latch()->text(), QStringLiteral("Latched off after Fuse (action off)"));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(cleared, (std::vector<std::pair<int, int>>{{5, 0}, {5, 1}}));

    dialog.SetLatch(5, 1, std::nullopt);
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(dialog.Latch()->text(), QStringLiteral("Not latched off after a trip."));
    dialog.Open(6, 0);
    EXPECT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(cleared.back(), std::make_pair(6, 0));
}

}  // namespace
}  // namespace zmk7::test
