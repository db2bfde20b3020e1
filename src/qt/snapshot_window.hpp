// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Snapshot window, non-modal: saves a snapshot of one crate or of every watched crate, opens one,
// compares it with the live crates (a threshold, "Hide equal"), shows the restore's dry run (each
// command, its frame and time, the total) and restores after a confirmation in the window itself, a second
// one listing the protections the stored policies loosen. No box: polling goes on throughout. It reaches
// the panel only through the callbacks it is given.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line/line.hpp"
#include "snapshot/commanded_memory.hpp"
#include "snapshot/restore.hpp"
#include "snapshot/snapshot.hpp"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace zmk7 {

struct SnapshotSources {
    // The crates now: their last states, what was last commanded, the policies in force.
    std::function<snapshot::Live()> live;
    // The crates "all watched crates" saves, the crate the address box names among them.
    std::function<std::vector<int>()> crates;
    std::function<snapshot::Policies()> policies;
    // Given the plan the operator confirmed; the panel puts its policies in force and runs it. Why it did not,
    // empty when it did.
    std::function<std::string(const snapshot::RestorePlan&)> restore;
    std::string user;
    std::string host;
};

// The crates as the line knows them now, for the window's `live`: each crate's last decoded state, the
// set-point last commanded (else answered) of each channel, its policy, and what `commanded` kept.
snapshot::Live LiveOfLine(const Line& line, const std::vector<int>& crates, const snapshot::CommandedMemory& commanded);

class SnapshotWindow final : public QWidget {
    Q_OBJECT

public:
    explicit SnapshotWindow(SnapshotSources sources, QWidget* parent = nullptr);

    // The crate chosen, or every one of `crates`, saved to `path`; false with the reason shown in the window.
    bool SaveTo(const QString& path);
    bool OpenFile(const QString& path);
    // The compare redone on the live crates now; the window does it each second while shown.
    void Refresh();
    // The dry run's plan, made from the live crates now.
    void DryRun();
    // The first confirmation, in the window.
    void AskRestore();
    // A restore's progress and end, as the program follows its run.
    void ShowRestore(const std::string& text, bool trouble) { Tell(QString::fromStdString(text), trouble); }

    const std::optional<snapshot::Snapshot>& Stored() const { return stored_; }

    // For the tests.
    QTableWidget* CompareView() const { return compare_; }
    QTableWidget* PlanView() const { return plan_view_; }
    QDoubleSpinBox* ThresholdBox() const { return threshold_; }
    QCheckBox* HideEqualBox() const { return hide_equal_; }
    QComboBox* CrateChooser() const { return crate_; }
    QPushButton* DryRunButton() const { return dry_run_; }
    QPushButton* RestoreButton() const { return restore_; }
    QFrame* ConfirmBar() const { return confirm_bar_; }
    QLabel* ConfirmText() const { return confirm_text_; }
    QPushButton* ConfirmButton() const { return confirm_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* StatusLine() const { return status_; }
    QLabel* TotalLine() const { return total_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FillCrates();
    void ChooseFile(bool saving);
    void ShowPlan(const snapshot::RestorePlan& plan);
    void Confirmed();
    void CloseConfirm();
    void Tell(const QString& text, bool trouble);

    SnapshotSources sources_;
    std::optional<snapshot::Snapshot> stored_;
    QString stored_path_;
    std::optional<snapshot::RestorePlan> pending_;  // the plan the operator is asked about
    bool loosening_asked_ = false;

    QComboBox* crate_ = nullptr;
    QLabel* status_ = nullptr;
    QDoubleSpinBox* threshold_ = nullptr;
    QCheckBox* hide_equal_ = nullptr;
    QTableWidget* compare_ = nullptr;
    QTableWidget* plan_view_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* dry_run_ = nullptr;
    QPushButton* restore_ = nullptr;
    QFrame* confirm_bar_ = nullptr;
    QLabel* confirm_text_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* refresh_ = nullptr;
};

}  // namespace zmk7
