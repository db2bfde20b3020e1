// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line as a service: it owns the exchange over the port, the operator's pending command, the queue
// of the other sources' commands and the poll schedule, and keeps each crate's state, decoded once. The
// window is a client: the line reads the address box, the Start toggle and the entry boxes through
// LineHost, shows what it decoded through it, and asks the operator through the prompts.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crate/access.hpp"
#include "crate/command.hpp"
#include "crate/command_sink.hpp"
#include "crate/crate_state.hpp"
#include "crate/event_stream.hpp"
#include "interfaces/event_loop.hpp"
#include "interfaces/line_echo.hpp"
#include "interfaces/port.hpp"
#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"
#include "line/command_queue.hpp"
#include "line/exchange.hpp"
#include "ramp/safeguards.hpp"

namespace zmk7 {

// What the line needs of the window.
class LineHost {
public:
    virtual ~LineHost() = default;
    virtual std::string AddressText() const = 0;  // read at the start of each tick
    virtual bool PollingOn() const = 0;           // the Start toggle
    // An entry box, read when a pending command goes out.
    virtual std::string EntryText(Entry entry, int channel) const = 0;
    virtual void ShowAddressValid(bool valid) = 0;
    virtual void SetTimerEnabled(bool enabled) = 0;  // the poll timer
    // A decoded reply of the crate the address box names.
    virtual void Show(const event::CrateSnapshot& snapshot) = 0;
};

// The operator's prompts as the line shows them: it knows while one is up, and is told when one comes,
// so that ALL OFF gets through any box at once.
class BoxWatch : public Prompts {
public:
    BoxWatch(Prompts& prompts) : prompts_(prompts) {}
    MessageChoice MessageBox(const Message& text, std::string_view title, MessageButtons buttons) override;
    bool BoxUp() const { return depth_ > 0; }
    void OnBox(std::function<void()> shown) { shown_ = std::move(shown); }

private:
    Prompts& prompts_;
    int depth_ = 0;
    std::function<void()> shown_;
};

class Line final : public CommandSink, private LinkHooks {
public:
    Line(Port& port, EventLoop& loop, Prompts& prompts, LineEcho& echo, LineHost& host, Access access,
         const EventStream* events);
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The tick of the poll timer: timer off; the address from the box; with Start down the crate's
    // status, then its channels (cut short by a pending command); then the operator's pending command,
    // or with the slot empty the oldest queued one; timer on. The timer comes on again on every way
    // out, an exception included, except the end of the program.
    // Then, with crates watched and Start down, the line's spare time until the timer is due goes to
    // them: one exchange at a time, while one still fits, the operator's pending command (and a client's
    // ALL OFF) going out after the exchange in flight. A tick the timer brings meanwhile runs as soon as
    // that exchange is over, and the spare time after it is left to the timer's next tick: the handler
    // returns to the event loop between ticks however late the line's exchanges end.
    void Tick();

    // A press of the operator: its kind waits in the slot for the next dispatch, replacing any kind still
    // waiting but ALL OFF. While a box is up, ALL OFF goes out at once.
    void Press(CommandKind kind, int channel, CommandSource source);
    // A command of another source (a bridge's client, later a ramp or a procedure), naming its crate:
    // through the gate into the queue; false, with a report, when it is not taken. While a box is up,
    // ALL OFF goes out at once.
    bool Submit(Command command) override;
    // ALL OFF at once, whatever waits: for a box the line does not know of (a toolkit's own).
    void AllOffNow(CommandSource source);
    // A box came up: an ALL OFF waiting, in the slot or the queue, goes out at once.
    void SendWaitingAllOff();
    // The crates polled between ticks beside the one the address box names, while Start is down; any order,
    // repeats ignored.
    void SetWatched(std::vector<int> crates);
    const std::vector<int>& Watched() const { return watched_; }
    // Refuses the queued commands that waited too long; to be called a few times a second.
    void Expire() { queue_.Expire(loop_.Now()); }

    // The prompts everyone who shows the operator a box goes through.
    Prompts& Boxes() { return boxes_; }
    bool BoxUp() const { return boxes_.BoxUp(); }

    Link& SerialLink() { return link_; }
    const Access& Gate() const { return access_; }
    // Takes the address box and the Start toggle as they are at start: a change is one from here.
    void Begin();
    // A port just opened, or not, by start-up or a change of port.
    void NoteNewLine(bool failed);

    // The slot's pending code, 0 when empty; the address box's text as the last tick read it.
    int PendingCode() const;
    const std::string& TickAddressText() const { return address_text_; }
    // The crate as last decoded; nothing for a crate never heard.
    const CrateState* State(int address) const;
    std::size_t Queued() const { return queue_.Size(); }

    // A channel's (index 0..2) ramps, soft limit and trip actions, from now on.
    void SetPolicy(int crate, int channel, const ramp::ChannelPolicy& policy);
    // What the line keeps per channel: policies, set-points, ramps under way, latches.
    const ramp::Safeguards& Guards() const { return guards_; }
    // Lets a channel latched off after its trip take ON and set-voltage commands again, and RESTORE go out
    // once none is latched; false when it was not latched.
    bool ClearTrip(int crate, int channel, const std::string& user, const std::string& host);
    // Channels brought to their targets together: each ramps at the rate that makes it arrive when the
    // slowest allowed by its own rates does. Each member is refused or taken as a set-voltage command of
    // `source` is; false when none was taken.
    // A channel's ramp under way ends where it has got, reported cancelled with `why`.
    void StopRamp(int crate, int channel, const std::string& why);
    // The commands of `source` still waiting in the queue are refused with `reason`: a procedure that ended.
    void Withdraw(CommandSource source, const std::string& reason);
    struct GroupMember {
        int crate = 0;
        int channel = 0;
        int target_tenths = 0;
    };
    bool GroupRamp(const std::vector<GroupMember>& members, CommandSource source);

private:
    struct Pending {
        CommandKind kind;
        int channel;
        CommandSource source;
    };

    // A watched crate's poll under way: its STATE (step 0), then the READ of each ready channel (step
    // channel index + 1); it may span several gaps.
    struct Visit {
        int crate = 0;
        int step = 0;
    };
    struct WatchedCrate {
        int failures = 0;                   // watched exchanges failed in a row
        std::optional<Instant> next_visit;  // a silent crate is visited seldom
        std::optional<Instant> last_round;  // when its last whole poll ended, polled without a break since
        std::optional<Duration> period;     // between its whole polls, smoothed
    };

    class WatchAddress;
    // RunTick with the poll timer held off.
    void RunTimedTick();
    void RunTick();
    // The line's spare time until `due`.
    void FillGap(Instant due);
    // The operator's pending command, or a client's ALL OFF, between ticks; false when it is left for the
    // tick (the address box names another crate than the tick's).
    bool DispatchBetweenTicks();
    // Drops the polls under way of crates watched no more, or named by the box now.
    void PruneVisits();
    // Starts the poll of the next crate due in the round robin; false when none is due.
    bool StartVisit(Instant now);
    void EndVisit(int crate);
    // One exchange of a poll under way; false when nothing could be sent.
    bool RunWatched(Visit visit);
    // A watched exchange failed: whether the crate is now "no answer" (that many failed in a row).
    bool NoteFailure(int crate);
    // The visit goes on after `channel` (-1 after the STATE) with the next ready channel, or is whole.
    void NextStep(int crate, int channel);
    void VisitDone(int crate);
    // Polling stopped a while (Start up, a box): the time until the next whole poll is no refresh period.
    void ForgetRounds();
    // What a watched crate's exchange of `step` takes on the line, as last measured.
    Duration ExchangeTime(int step) const;
    // How long a watched crate's values stay fresh: two of its refresh periods.
    Duration WatchedStaleAfter(int crate) const;
    void SetSilent(CrateState& state, bool silent);
    // A watched crate that is "no answer" now.
    bool Silent(int crate) const;
    static std::string DidNotAnswer(int crate);  // the reason a command for it is refused
    void PollCrate(int address);
    void Publish(CrateUpdate update, int channel, const CrateState& state, bool shown);
    // The operator's pending command, with its values read from the boxes now.
    void DispatchPress(const Pending& press, std::optional<int> address);
    // A command through the channel's safeguards, then out.
    void Send(const Command& command, bool unattended);
    // The command's frame out on the line as it is; whether the crate answered it (a broadcast: whether it
    // went out).
    bool Transmit(const Command& command, bool unattended);
    // What the safeguards make of a command: true when they took it (refused, ramped, or sent in steps of
    // their own), false when it goes out as it is.
    bool Guarded(const Command& command, bool unattended);
    void RefuseGuarded(const Command& command, std::string reason, event::Notice notice);
    // The channel latched off after its trip, a set voltage above the channel's limit, a ramp with no
    // start: each told as a refusal; the first two return whether they refused.
    bool RefusedLatched(const Command& command);
    bool RefusedAboveLimit(const Command& command);
    void RefuseNoStart(const Command& command);
    // The channel's OFF a trip's action sends.
    Command TripOff(ramp::ChannelKey key) const;
    // A set-voltage command with a ramp rate toward its target: the ramp begun or retargeted; false when
    // it goes out as one SET.
    bool StartRamp(const Command& command, std::optional<ramp::RampRates> group_rates = std::nullopt);
    // Where a ramp of the channel starts: its output measured while on, fresh; or its last answered SET.
    std::optional<int> RampStart(ramp::ChannelKey key) const;
    // The channel's status as freshly read, or none.
    std::optional<ChannelStatus> FreshStatus(ramp::ChannelKey key) const;
    std::optional<double> FreshOutput(ramp::ChannelKey key) const;
    // ON with a ramp-up rate of a channel a fresh reading shows off: SET 0.0, ON once it is answered, then
    // the ramp to the set-point last commanded.
    void RampedOn(const Command& command, bool unattended);
    void ReportRamp(ramp::ChannelKey key, const ramp::Ramp& ramp, event::RampChange what, std::string why = {});
    void CancelRamps(const std::function<bool(ramp::ChannelKey)>& which, const std::string& why);
    // One step of every ramp under way, after the tick's reads and command; a ramp's channel the tick did
    // not read is read first.
    void RunRamps();
    // The faults a reading brings: a ramp of the channel ends, and each fault newly set asks for its action.
    void NoteFaults(ramp::ChannelKey key, const ChannelStatus& status);
    // The trip actions waiting, at once.
    void TakeTripActions();
    void AllOffAtOnce(Command command, bool owed = false);
    // An ALL OFF given now by `source`.
    Command AllOffFrom(CommandSource source) const;
    void SendOwedAllOff();

    void BeforeNoAnswer(std::optional<int> crate) override;
    void PortLost() override;
    void PortBack() override;
    void Answered(std::optional<int> crate) override;

    EventLoop& loop_;
    LineHost& host_;
    Access access_;
    const EventStream* events_;
    BoxWatch boxes_;
    Link link_;
    CommandQueue queue_;
    std::optional<Pending> slot_;
    std::optional<Command> owed_all_off_;  // an ALL OFF given while the port would not open
    std::string address_text_;             // the address box as the last tick read it
    std::optional<int> address_;           // the crate it names
    std::optional<bool> polling_;
    std::map<int, CrateState> crates_;
    std::vector<int> watched_;  // in address order, each once
    std::map<int, WatchedCrate> watch_;
    // The polls under way, the oldest first: one, and the next crate's begun with its STATE where a READ
    // of the first would not fit in a gap.
    std::deque<Visit> visits_;
    std::size_t next_watched_ = 0;                            // the round robin's place in watched_
    std::optional<Duration> state_time_, read_time_;          // a watched STATE's and READ's exchange, as last measured
    std::optional<Duration> quickest_state_, quickest_read_;  // and the quickest of each
    bool between_ticks_ = false;                              // the spare time's work is running
    bool tick_due_ = false;                                   // the timer came meanwhile
    bool sending_all_off_ = false;
    bool answered_ = false;            // the crate answered the command being sent
    std::optional<int> silent_crate_;  // the crate of the last no-answer dialog, until it answers
    ramp::Safeguards guards_;
    struct TripWork {
        ramp::ChannelKey key;
        Fault fault;
        ramp::TripAction action;
    };
    std::deque<TripWork> trip_work_;
    std::deque<ramp::ChannelKey> owed_offs_;         // trips' ramp-downs cut short: their channels' OFF
    unsigned all_offs_ = 0;                          // ALL OFFs sent or given, to see one come meanwhile
    std::map<CommandSource, unsigned> withdrawals_;  // each source's Withdraw calls, to see one come meanwhile
    bool taking_trip_actions_ = false;
    bool running_ramps_ = false;
    std::vector<ramp::ChannelKey> read_this_tick_;  // the channels a reading came for since the tick began
};

}  // namespace zmk7
