// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The channel settings of one crate: a channel's ramp rates, its highest set-point and what each fault
// makes the panel do, edited one channel at a time, and whether the channel is latched off after a trip,
// with the button that clears it. Never modal: ALL OFF on the main window stays in reach while it is up.

#include <QDialog>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "crate/crate_names.hpp"
#include "crate/crate_state.hpp"
#include "ramp/channel_policy.hpp"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zmk7 {

class ChannelSettingsDialog : public QDialog {
public:
    // The channel's policy as the panel holds it now; `channel` is the index 0..2.
    using PolicyOf = std::function<ramp::ChannelPolicy(int crate, int channel)>;
    // Saves and uses the policy; false when it is not saved.
    using Apply = std::function<bool(int crate, int channel, const ramp::ChannelPolicy& policy)>;
    // The operator asks that the channel's latch after a trip be cleared.
    using ClearTrip = std::function<void(int crate, int channel)>;

    // `names` outlives the dialog.
    ChannelSettingsDialog(const CrateNames& names, PolicyOf policy, Apply apply, ClearTrip clear_trip,
                          QWidget* parent = nullptr);

    // Shows crate `crate` with channel index `channel` chosen and its policy as PolicyOf gives it now,
    // raised and given the keyboard; what was typed and not applied is dropped.
    void Open(int crate, int channel);
    // Whether the channel is latched off after a trip: the line that says so ("Latched off after
    // OverCurrent (action off)"), or nothing once it is not. Kept for every crate, shown for the one open.
    void SetLatch(int crate, int channel, std::optional<std::string> text);

    int Crate() const { return crate_; }
    int Channel() const { return channel_; }

    // Reads the fields with the settings' own parsers and hands the policy to Apply: true when saved. A
    // value refused is shown beside its field, and nothing is applied.
    bool ApplyFields();
    // OK: applied, and closed only when saved.
    void accept() override;

    enum Field { kRampUp, kRampDown, kMaxVoltage, kFields };
    QComboBox* ChannelChoice() const { return channel_choice_; }
    QLineEdit* Edit(Field field) const { return edits_[field]; }
    // The reason a field's text is refused; hidden while none is.
    QLabel* Refusal(Field field) const { return refusals_[field]; }
    // The action chosen for each fault, its items in the order of TripAction.
    QComboBox* Trip(Fault fault) const { return trips_[static_cast<std::size_t>(fault)]; }
    QLabel* Latch() const { return latch_; }
    QPushButton* ClearTripButton() const { return clear_trip_button_; }
    QDialogButtonBox* Buttons() const { return buttons_; }
    // Said when Apply did not save; hidden otherwise.
    QLabel* NotSaved() const { return not_saved_; }

private:
    // The chosen channel's policy from PolicyOf into the fields.
    void Load();
    void Show(const ramp::ChannelPolicy& policy);
    void ShowLatch();
    void NameChannels();
    void Refuse(Field field, const std::string& reason);

    const CrateNames& names_;
    PolicyOf policy_;
    Apply apply_;
    ClearTrip clear_trip_;
    int crate_ = 0;
    int channel_ = 0;
    std::map<std::pair<int, int>, std::string> latched_;
    QComboBox* channel_choice_;
    std::array<QLineEdit*, kFields> edits_{};
    std::array<QLabel*, kFields> refusals_{};
    std::array<QComboBox*, kFaults> trips_{};
    QLabel* latch_;
    QPushButton* clear_trip_button_;
    QLabel* not_saved_;
    QDialogButtonBox* buttons_;
};

}  // namespace zmk7
