// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarm window: the alarms in the list, newest first, the unacknowledged ones standing out, and the
// operator's acknowledgements and shelvings, made at the desk. A new high alarm not shelved brings the
// window up beside the main window, without the keyboard: an operator typing into a box keeps typing there.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

#include "crate/alarm.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/event_loop.hpp"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zmk7 {

// Where a window of `size` (its frame) goes so as not to cover `main` (the main window's frame): right of
// it if the screen has room there, else left of it, else below it, else above it, the first of these that
// covers none of `others` (the panel's other windows, whose ALL OFF must stay in view) if one does;
// clamped to `screen` either way.
QPoint PlaceBeside(const QRect& main, QSize size, const QRect& screen, const std::vector<QRect>& others = {});
// `size`, or where no side of `main` on `screen` has room for it, the most of it the roomiest side takes:
// a window placed beside the main window never covers it, ALL OFF with it.
QSize SizeBeside(const QRect& main, QSize size, const QRect& screen);
// `window` moved beside `main`, clear of the other windows shown, and shrunk where no side has room.
void PlaceClearOf(QWidget& window, const QWidget& main);
// `window` shown, and the first time (while hidden, with `while_hidden`) placed clear of `main`; later the
// operator's place is kept.
void ShowClearOf(QWidget& window, const QWidget* main, bool& placed, bool while_hidden);

// The texts of one alarm's row, as the list shows them.
struct AlarmRowTexts {
    QString time;      // local, when raised: "14:02:31", with the date before it when not today
    QString crate;     // "crate 5 (cathode)", empty for the panel's own
    QString channel;   // "channel 1 (drift tube 1)", empty for the crate as a whole
    QString alarm;     // "Trip: Fuse", "Record fault: <what failed>"
    QString priority;  // "high"
    QString state;     // "active, unacknowledged", "shelved until 14:30, <reason>"
};
AlarmRowTexts RowTexts(const Alarm& alarm, const CrateNames& names, WallClock::time_point now);

// How a row stands out: bold while unacknowledged, on a strong background by priority while it also stands.
struct AlarmRowLook {
    bool bold = false;
    bool filled = false;
    QColor background;  // when filled
};
AlarmRowLook RowLook(const Alarm& alarm);

class AlarmWindow;

// The shelving of the alarms chosen: a reason, never empty, and how long, 5 min to 8 h (1 h unless chosen).
class ShelveDialog : public QDialog {
public:
    explicit ShelveDialog(AlarmWindow& window);

    // For the alarms `keys`, the first of them named by `what`.
    void Open(std::vector<AlarmKey> keys, const QString& what);
    QLineEdit* Reason() const { return reason_; }
    QComboBox* Duration() const { return duration_; }
    QLabel* Refusal() const { return refusal_; }
    // The choices of duration, shortest first.
    static const std::vector<std::chrono::minutes>& Durations();
    // Shelves the alarms at the desk and closes, or says why not and stays open.
    void accept() override;

private:
    void ShowEnd();

    AlarmWindow& window_;
    std::vector<AlarmKey> keys_;
    QLabel* which_;
    QLineEdit* reason_;
    QComboBox* duration_;
    QLabel* ends_;
    QLabel* refusal_;
};

class AlarmWindow : public QWidget, public EventSink {
public:
    // `desk`, `names` and `clock` outlive the window.
    AlarmWindow(AlarmDesk& desk, const CrateNames& names, const EventLoop& clock, QWidget* parent = nullptr);
    ~AlarmWindow() override;

    // --- EventSink ---
    void Report(const Event& event) override;

    // The window a window brought up by an alarm is placed clear of.
    void KeepClearOf(const QWidget* main) { main_ = main; }
    // From the menu: shown, raised and given the keyboard.
    void Open();
    // A new high alarm: shown if hidden or minimised, beside the main window, the keyboard left where it is.
    void BringUp();

    // The list as it is now; the rows follow Listed's order.
    void Refresh();
    QTableWidget* Table() const { return table_; }
    const std::vector<Alarm>& Rows() const { return rows_; }
    // The rows chosen, by their place in the list.
    void Select(const std::vector<int>& rows);
    QPushButton* AcknowledgeButton() const { return acknowledge_; }
    QPushButton* AcknowledgeAllButton() const { return acknowledge_all_; }
    QPushButton* ShelveButton() const { return shelve_; }
    QPushButton* UnshelveButton() const { return unshelve_; }
    QPushButton* ClearTripButton() const { return clear_trip_; }
    // What Clear trip does with a channel latched off after its trip: enabled for a chosen latch, once set.
    void OnClearTrip(std::function<void(int crate, int channel)> clear) {
        clear_trip_action_ = std::move(clear);
        FollowChoice();
    }
    // The shelving dialog, null before it was first opened.
    ShelveDialog* Shelving() const { return shelving_; }
    AlarmDesk& Desk() const { return desk_; }
    const EventLoop& Clock() const { return clock_; }

    enum Column { kTime, kCrate, kChannel, kAlarm, kPriority, kState, kColumns };

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<Alarm> Chosen() const;
    void AcknowledgeChosen();
    void OpenShelving();
    void UnshelveChosen();
    void ClearChosenTrips();
    void FollowChoice();

    AlarmDesk& desk_;
    const CrateNames& names_;
    const EventLoop& clock_;
    const QWidget* main_ = nullptr;
    bool placed_ = false;  // placed once; later the operator's place is kept
    std::vector<Alarm> rows_;
    QTableWidget* table_;
    QPushButton* acknowledge_;
    QPushButton* acknowledge_all_;
    QPushButton* shelve_;
    QPushButton* unshelve_;
    QPushButton* clear_trip_;
    std::function<void(int crate, int channel)> clear_trip_action_;
    ShelveDialog* shelving_ = nullptr;
};

}  // namespace zmk7
