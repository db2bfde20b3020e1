// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window ZMK7: every control of the layout table at its design place and value, the poll timer,
// and the view the panel's logic writes and reads. Clicks, ticks, load and close go to an Events.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "interfaces/view.hpp"
#include "interfaces/window_events.hpp"
#include "qt/shapes.hpp"
#include "window/window_layout.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zmk7 {

// A row of the context menu: the text shown and what choosing it does; a row without an action is
// shown greyed (what it opens is not there this run).
struct MenuEntry {
    QString text;
    std::function<void()> action;
};

class ZMK7 : public QWidget, public View {
public:
    explicit ZMK7(QWidget* parent = nullptr);
    ~ZMK7() override;

    void SetEvents(Events* events) { events_ = events; }

    // Shows the window centred on its screen, then raises the load event. The window comes first so
    // that a message from start-up stands over it.
    void Load();

    // --- View ---
    void SetText(Box box, int channel, std::string_view text) override;
    std::string EntryText(Entry entry, int channel) const override;
    std::string AddressText() const override;
    void AppendAddress(std::string_view entry) override;
    void ShowAddressValid(bool valid) override;
    int StartState() const override;
    void SetLampColour(Lamp lamp, Colour colour) override;
    void SetTimerEnabled(bool enabled) override;

    // The controls, by the identifier the logic knows them by; per-channel ones by channel index too.
    QLineEdit* Find(Box box, int channel = 0) const;
    QLineEdit* Find(Entry entry, int channel = 0) const;
    LampShape* Find(Lamp lamp) const;
    QPushButton* Find(Button button, int channel = 0) const;
    QPushButton* StartToggle() const;
    QComboBox* AddressBox() const;
    QTimer* PollTimer() const { return timer_; }

    // Names the crate `address` in the address box as the operator's typing does: the box's text changes
    // and no entry of its list is chosen; the next tick reads it from there.
    void ChooseAddress(int address);

    // The context menu that a right-click on the window's empty area (the frames, the labels, the lamps,
    // the margins; not the boxes or the buttons) opens: its rows in order.
    void SetMenu(std::vector<MenuEntry> rows) { menu_ = std::move(rows); }

protected:
    // Closing the window, and its loss (destroyed by another X client), raise the unload event.
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A role's kind, its value and the channel index (0 for single controls).
    using Key = std::tuple<std::size_t, int, int>;

    class LossWatch;

    void BuildControls();
    // With --trace: the address box's text as the logic reads it.
    void TraceAddress() const;
    QWidget* Control(const layout::Role& role, int channel) const;
    template <typename Widget>
    Widget* ControlAs(const layout::Role& role, int channel) const;

    std::map<Key, QWidget*> controls_;
    Events* events_ = nullptr;
    QTimer* timer_ = nullptr;  // Timer1
    std::unique_ptr<LossWatch> loss_watch_;
    std::vector<MenuEntry> menu_;
    std::set<const QWidget*> backdrop_;  // the controls a right-click on opens the context menu
};

}  // namespace zmk7
