// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The overview: a tile per crate watched and for the crate the address box names, in address order, in a
// grid that reflows with the window's width. A tile shows the crate's lamps, each channel's output voltage,
// current, status and name, "HV on" above the threshold, how old its values are, "NO ANSWER" or "STALE",
// and "ALARM n" while n of its alarms wait for an acknowledgement; under each channel its ramp rates, the
// ramp under way and the latch after a trip. Grey while all is normal; red and amber only for what needs
// the operator. A click on a tile names that crate in the address box; the list of crates watched and the
// names are edited here too, each channel's settings opened, and the channels ticked across the tiles
// ramped to one target together. A window of its own. It keeps each crate's latest state from the event
// stream and redraws at most four times a second, and not at all while hidden.

#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crate/crate_names.hpp"
#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/window_events.hpp"
#include "line/line.hpp"
#include "ramp/channel_policy.hpp"
#include "ramp/safeguards.hpp"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace zmk7 {

// How urgently a part of a tile needs the operator.
enum class Severity {
    None,  // grey
    Low,   // amber: the crate holds its outputs off (SHUTDOWN, INTERLOCK), or its values are old
    High,  // red: a channel tripped, or the crate does not answer
};

// What a tile shows of one crate at one time; the tile paints exactly this.
struct TileLook {
    struct Lamp {
        QString word;  // "READY", ...
        bool lit = false;
        Severity alarm = Severity::None;
        bool operator==(const Lamp&) const = default;
    };
    struct Channel {
        QString label;    // "Ch 1"
        QString name;     // the channel's name, empty when none is given
        QString voltage;  // "199.8 V", "--", "OFFLINE"
        QString current;  // "1.50 A", "--", empty while offline
        QString status;   // "On / Aut. - Fuse", empty before the first status
        QString rates;    // "ramp 10 / 100 V/s", "-" for a direction without one; empty with neither
        QString ramp;     // "ramping to 800.0 V, 1 min 10 s left", empty while no ramp runs
        QString latch;    // "latched off after OverCurrent (action off)", empty while not latched
        bool offline = false;
        bool hv_on = false;  // the output is above the threshold
        Severity alarm = Severity::None;
        bool operator==(const Channel&) const = default;
    };

    int address = 0;
    QString title;      // "Crate 5"
    QString name;       // the crate's name, empty when none is given
    bool main = false;  // the crate the address box names
    std::array<Lamp, kCrateLamps> lamps{};
    std::array<Channel, kChannels> channels{};
    QString age;        // "2 s ago", "no answer yet", "not polled: Start is up"
    QString condition;  // "NO ANSWER", "STALE", or empty
    Severity condition_alarm = Severity::None;
    int unacknowledged = 0;           // the crate's alarms not yet acknowledged, shelved ones not counted
    bool current = false;             // the values are this moment's: drawn dark, else grey
    Severity alarm = Severity::None;  // the worst of all: the tile's border

    bool operator==(const TileLook&) const = default;
};

// One crate's tile: paints its look; a click names the crate in the address box, a double-click on the
// title or a channel names that, a right-click offers both and each channel's settings. A check box on
// each channel's row ticks it for the group ramp.
class OverviewTile : public QWidget {
public:
    static constexpr int kMinWidth = 520;
    static constexpr int kHeight = 352;

    struct Actions {
        std::function<void(int address)> choose;
        std::function<void(int address, int channel)> name;  // channel -1: the crate
        // Null: the menu's settings rows are greyed.
        std::function<void(int address, int channel)> settings;
    };

    OverviewTile(int address, Actions actions, QWidget* parent = nullptr);

    int Address() const { return address_; }
    // Repaints only when the look changed.
    void SetLook(TileLook look);
    const TileLook& Look() const { return look_; }
    // Paint events so far, for the tests of the window's coalescing.
    int Paints() const { return paints_; }
    // The channel index whose row holds `y`, -1 for the title and the lamps.
    static int ChannelAt(int y);
    // The check box that ticks channel index `channel` for the group ramp.
    QCheckBox* GroupTick(int channel) const { return ticks_[channel]; }

    QSize sizeHint() const override { return {kMinWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int address_;
    Actions actions_;
    TileLook look_;
    std::array<QCheckBox*, kChannels> ticks_{};
    bool pressed_ = false;
    // A click chooses the crate once no second click made it a double-click, which names it instead.
    QTimer* choose_later_;
    int paints_ = 0;
};

class OverviewWindow : public QWidget, public EventSink {
public:
    // A watched crate that has not answered for this long since it was listed or polling began is
    // "NO ANSWER", as one that fell silent is.
    static constexpr std::chrono::seconds kNoReplyWait{10};
    // The most redraws a second.
    static constexpr std::chrono::milliseconds kRedrawInterval{250};

    struct Hooks {
        // A tile clicked: that crate is to be named in the address box.
        std::function<void(int address)> choose;
        // A list of crates applied in the watch field, in address order.
        std::function<void(const std::vector<int>& crates)> watch;
        // A name given (already in the names); channel -1 for the crate's, the empty name clearing it.
        std::function<void(int address, int channel, const std::string& name)> named;
        // ALL OFF pressed here, by its button or its shortcut: it reaches every crate on the line.
        std::function<void(CommandSource source)> all_off;
        // "Channel N settings..." chosen on a tile: the channel settings of that crate, channel index 0..2.
        std::function<void(int address, int channel)> channel_settings;
        // "Ramp together" pressed: the channels ticked, in address and channel order, each to the target.
        std::function<void(const std::vector<Line::GroupMember>& members)> group_ramp;
    };

    // `names` outlives the window and is written here; `clock` gives the monotonic time of the events.
    OverviewWindow(CrateNames& names, double hv_on_threshold, std::function<Instant()> clock, Hooks hooks,
                   QWidget* parent = nullptr);
    ~OverviewWindow() override;

    // The window's own ALL OFF button.
    QPushButton* AllOffButton() const { return all_off_; }
    // The group ramp's target field and its button.
    QLineEdit* GroupTargetField() const { return group_target_; }
    QPushButton* RampTogetherButton() const { return ramp_together_; }

    // --- EventSink ---
    void Report(const Event& event) override;

    // The crates watched, shown in the watch field and given tiles; not handed to the hooks.
    void SetWatched(std::vector<int> crates);
    const std::vector<int>& Watched() const { return watched_; }
    // The crate the address box names at start; the events tell each change after.
    void SetMainCrate(std::optional<int> address);
    // The crates whose interlock bit set is their alarm; for the others the bit clear is.
    void SetInterlockWhenSet(std::set<int> crates);
    // A channel's policy as the panel uses it (at start and whenever it is applied): its rates are shown.
    void SetPolicy(int crate, int channel, const ramp::ChannelPolicy& policy);

    // The watch field's text parsed: applied and handed to the hooks, or refused with a message beside it.
    bool ApplyWatchText(const QString& text);
    QString WatchRefusal() const;  // empty when the last text was taken

    // The channels ticked on the tiles, in address and channel order.
    std::vector<ramp::ChannelKey> GroupTicked() const;
    // The target field's text parsed as an entry box's voltage: the ticked channels handed to the hooks
    // with its tenths, or refused with a message beside the field (no channel ticked, no voltage). The
    // ticks stay as they are.
    bool RampTogether();
    QString GroupRefusal() const;  // empty when the last press was taken

    // The name dialog for the crate (channel -1) or one of its channels.
    void OpenNameDialog(int address, int channel);
    QDialog* NameDialog() const;

    // Brings every tile up to date now, as the redraw timer does.
    void Refresh();
    // The tiles, in address order, and one by its address (null when there is none).
    std::vector<OverviewTile*> Tiles() const;
    OverviewTile* Tile(int address) const;
    // What the tile of `address` would show now.
    TileLook LookOf(int address, Instant now) const;
    bool RedrawScheduled() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Grid;
    class Namer;

    void OnTimer();
    void Listed(int address, Instant since);
    // A name the dialog took: kept in the names and handed to the hooks.
    void Named(int address, int channel, const std::string& name);
    std::vector<int> Wanted() const;
    void PlaceTiles();
    void CountTicked();
    void RefuseGroup(const QString& why);

    CrateNames& names_;
    double hv_on_threshold_;
    std::set<int> interlock_when_set_;
    std::function<Instant()> clock_;
    Hooks hooks_;

    std::map<int, CrateState> states_;
    std::map<int, std::set<AlarmKey>> unacknowledged_;  // each crate's alarms listed, unacknowledged, not shelved
    std::map<int, Instant> listed_since_;               // when each crate got its tile
    std::map<ramp::ChannelKey, ramp::ChannelPolicy> policies_;
    std::map<ramp::ChannelKey, QString> ramps_;    // the ramps under way, as their row says them
    std::map<ramp::ChannelKey, QString> latches_;  // the channels latched off after a trip
    std::vector<int> watched_;
    std::optional<int> main_;
    bool polling_ = false;
    Instant polling_since_{};
    bool dirty_ = true;        // something to show changed since the last refresh
    bool tiles_dirty_ = true;  // the set of tiles changed
    std::optional<Instant> last_refresh_;

    std::map<int, OverviewTile*> tiles_;
    QLineEdit* watch_field_;
    QPushButton* apply_;
    QPushButton* all_off_;
    QLabel* refusal_;
    QLineEdit* group_target_;
    QPushButton* ramp_together_;
    QLabel* group_count_;
    QLabel* group_refusal_;
    QScrollArea* scroll_;
    Grid* grid_;
    Namer* namer_ = nullptr;
    QTimer* redraw_;
};

}  // namespace zmk7
