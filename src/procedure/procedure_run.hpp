// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A procedure's run on the line: one step at a time, each command a typed command of the procedure source
// through the line's gate and safeguards, each wait judged on the readings the line decodes. It hears the
// stream for its commands' fate, its channels' ramps and readings, and what aborts it: an ALL OFF of any
// other source, an OFF of one of its channels not its own, a latch of one of its channels, its crate not
// answering. It acts only in Advance, never while an event is being told.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crate/command.hpp"
#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"
#include "crate/event_stream.hpp"
#include "interfaces/event_loop.hpp"
#include "procedure/procedure.hpp"
#include "ramp/channel_policy.hpp"

namespace zmk7::procedure {

// What a run needs of the line.
class ProcedureLine {
public:
    virtual ~ProcedureLine() = default;
    // Through the gate into the line's queue; false when it was not taken (the refusal is reported).
    virtual bool Submit(Command command) = 0;
    virtual const CrateState* State(int crate) const = 0;
    virtual ramp::ChannelPolicy Policy(int crate, int channel) const = 0;
    // A ramp of the channel under way toward a higher set-point.
    virtual bool RampingUp(int crate, int channel) const = 0;
    virtual void StopRamp(int crate, int channel, const std::string& why) = 0;
    // Refuses the procedure's commands still waiting in the line's queue.
    virtual void Withdraw(const std::string& reason) = 0;
};

enum class RunState { Ready, Running, Paused, Confirming, Succeeded, Failed, Aborted };
const char* RunStateWord(RunState state);  // "ready", "running", ...

// A wait's condition as last judged, for the window.
struct Seen {
    std::string condition;        // "current < 2 A"
    std::optional<double> value;  // the reading's value, none before one came
    bool holds = false;
};

class ProcedureRun final : public EventSink {
public:
    // How long a hold or a wait goes without a reading of its channel before it fails.
    static constexpr std::chrono::seconds kReadingGap{5};
    // How long a check waits for the reading it judges.
    static constexpr std::chrono::seconds kCheckWait{5};

    ProcedureRun(Procedure procedure, ProcedureLine& line, const EventLoop& clock, const EventStream* events);

    const Procedure& Steps() const { return procedure_; }
    RunState State() const { return state_; }
    bool Ended() const {
        return state_ == RunState::Succeeded || state_ == RunState::Failed || state_ == RunState::Aborted;
    }
    int StepIndex() const { return step_; }  // the step under way or where the run ended; -1 before
    const std::optional<Seen>& SeenNow() const { return seen_; }
    const std::string& Why() const { return why_; }  // why it failed or was aborted
    // A run that carries on after a failure (a restore): each step that failed, with why.
    const std::vector<std::string>& Failures() const { return failures_; }
    // The channels the procedure's steps name.
    const std::set<Target>& Channels() const { return channels_; }
    // The crates its steps name.
    std::set<int> Crates() const;

    void Start();
    // Pause: any ramp of its channels going up ends where it has got; Resume begins the step again.
    void Pause();
    void Resume();
    void Abort(const std::string& why);
    // The operator's answer to a confirm step.
    void Confirm(bool yes);
    // Moves the run on: to be called after each tick of the line and a few times a second.
    void Advance();

    void Report(const Event& event) override;

private:
    // Reading: a ramp's step waits for a reading of its channel newer than the step, to see it on.
    // SeenOn: an answered ON waits for a reading that shows the channel on.
    enum class Phase { Begin, Reading, Command, Ramp, SeenOn, Wait };
    struct Latest {
        ChannelReading reading;
        Instant at{};
        unsigned serial = 0;
        Duration stale_after{};  // the crate's, as the line keeps it
    };

    const Step& Current() const { return procedure_.steps[static_cast<std::size_t>(step_)]; }
    Target TargetOf(const Step& step) const;
    void BeginStep();
    void NextStep();
    void Submit(Command command);
    Command CommandFor(CommandKind kind, Target target) const;
    bool AtCommand(const Command& command) const;
    void Wait();
    void RampWhenRead();
    void StepFailed(std::string why);
    void Fail(std::string why, OnFailure on_failure);
    void End(RunState state, std::string why);
    void StopRampsUp(const std::string& why);
    void Tell(event::ProcedureChange what, std::string text = {});
    void Judge(const Step& step, const Latest& latest);
    std::string Label(Target target) const;

    Procedure procedure_;
    ProcedureLine& line_;
    const EventLoop& clock_;
    const EventStream* events_;
    std::set<Target> channels_;
    RunState state_ = RunState::Ready;
    int step_ = -1;
    Phase phase_ = Phase::Begin;
    Instant step_start_{};
    std::optional<Command> awaiting_;  // the step's command, until the line tells its fate
    std::optional<std::string> outcome_failure_;
    bool outcome_sent_ = false;
    bool ramp_started_ = false;
    std::optional<std::string> ramp_failure_;
    bool ramp_reached_ = false;
    unsigned serial_at_start_ = 0;
    Instant sent_at_{};
    unsigned serial_at_sent_ = 0;
    bool judged_ = false;
    std::optional<Seen> seen_;
    Instant last_seen_told_{};
    std::map<Target, Latest> latest_;
    unsigned serial_ = 0;
    std::set<Target> skipped_;
    std::vector<std::string> failures_;
    std::string why_;
    bool sending_own_all_off_ = false;
    std::optional<std::string> abort_;  // heard while an event was told: the run ends in Advance
    bool abort_acted_ = false;
};

}  // namespace zmk7::procedure
