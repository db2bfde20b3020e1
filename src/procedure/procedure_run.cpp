// SPDX-License-Identifier: GPL-3.0-or-later
#include "procedure/procedure_run.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "crate/values.hpp"

namespace zmk7::procedure {

namespace {

// A wait's value is told again once it moved, at most this often: a two-hour hold is not a line a reading.
constexpr std::chrono::seconds kSeenEvery{5};

// Rounds to a tenth of a second by scaling by ten, rounding and scaling back: 12.34 s becomes
// 123.4, then 123, then 12.3.
std::string SecondsOf(Duration duration) {
    return PlainDecimal(std::round(std::chrono::duration<double>(duration).count() * 10.0) / 10.0);
}

// Matches by crate and channel alone, whatever the command's kind, so both an ON and a set-point
// command tie a ramp report to the step that waits for it.
bool Names(const Command& command, Target target) {
    return command.crate == target.crate && command.channel == target.channel;
}

// Set-point, ramp rate and issue time are left out of the comparison: two procedure commands of
// the same kind for the same channel count as one.
bool SameCommand(const Command& a, const Command& b) {
    return a.kind == b.kind && a.crate == b.crate && a.channel == b.channel && a.source == b.source;
}

std::string ValueText(const Condition& condition, std::optional<double> value) {
    if (!value) return "no reading";
    // Indexed by the numeric value of the condition's quantity, so the order here must follow that
    // enum and a new quantity needs its unit added.
    static constexpr const char* kQuantityUnits[] = {"V", "V", "A", "W"};
    return PlainDecimal(*value) + " " + kQuantityUnits[static_cast<int>(condition.quantity)];
}

}  // namespace

const char* RunStateWord(RunState state) {
    switch (state) {
    case RunState::Ready: return "ready";
    case RunState::Running: return "running";
    case RunState::Paused: return "paused";
    case RunState::Confirming: return "confirming";
    case RunState::Succeeded: return "succeeded";
    case RunState::Failed: return "failed";
    case RunState::Aborted: return "aborted";
    }
    return "?";
}

// channels_ gathers the channels that steps name as targets, each once. That set later decides
// which channels are ramped down or switched off on failure, have their upward ramps stopped, and
// abort the run when they trip or are switched off from elsewhere.
ProcedureRun::ProcedureRun(Procedure procedure, ProcedureLine& line, const EventLoop& clock, const EventStream* events)
    : procedure_(std::move(procedure)), line_(line), clock_(clock), events_(events) {
    for (const Step& step : procedure_.steps)
        if (step.target) channels_.insert(*step.target);
}

// The procedure's own crate is included even if no step names a channel on it, so its silence can
// abort the run too.
std::set<int> ProcedureRun::Crates() const {
    std::set<int> crates{procedure_.crate};
    for (const Target& target : channels_) crates.insert(target.crate);
    return crates;
}

// A step without a target falls back to channel 0 of the procedure's crate. Where that would be
// wrong, as for a hold that watches nothing, the caller must test step.target itself.
Target ProcedureRun::TargetOf(const Step& step) const { return step.target.value_or(Target{procedure_.crate, 0}); }

// Channels count from 0 inside and from 1 in texts: channel 0 is told as "channel 1".
std::string ProcedureRun::Label(Target target) const {
    return "crate " + std::to_string(target.crate) + " channel " + std::to_string(target.channel + 1);
}

void ProcedureRun::Tell(event::ProcedureChange what, std::string text) {
    event::ProcedureChanged changed;
    changed.name = procedure_.name;
    changed.what = what;
    changed.step = step_;
    changed.steps = static_cast<int>(procedure_.steps.size());
    // The step index can lie outside the list: it is -1 when Started is told and equals the step
    // count when the run has gone through all its steps. Current() may not be called then, so the
    // step text stays unset.
    if (step_ >= 0 && step_ < changed.steps) changed.step_text = StepText(Current());
    changed.text = std::move(text);
    zmk7::Report(events_, std::move(changed));
}

void ProcedureRun::Start() {
    if (state_ != RunState::Ready) return;
    state_ = RunState::Running;
    // NextStep increments first, so starting from -1 lands on step 0.
    step_ = -1;
    Tell(event::ProcedureChange::Started);
    NextStep();
    Advance();
}

void ProcedureRun::Pause() {
    if (state_ != RunState::Running && state_ != RunState::Confirming) return;
    state_ = RunState::Paused;
    // Cleared before the line is told to withdraw and stop ramps, so that a refusal or a cancelled
    // ramp reported during those calls is not taken for the step's outcome.
    awaiting_.reset();
    line_.Withdraw("the procedure " + procedure_.name + " paused");
    StopRampsUp("the procedure paused");
    seen_.reset();
    Tell(event::ProcedureChange::Paused);
}

void ProcedureRun::Resume() {
    if (state_ != RunState::Paused) return;
    state_ = RunState::Running;
    Tell(event::ProcedureChange::Resumed);
    // The interrupted step starts over from its beginning: a set-point is submitted again, a
    // question is asked again, and a 60 s hold paused after 50 s runs its full 60 s. An abort
    // noted during the pause is picked up by Advance before the step begins.
    phase_ = Phase::Begin;
    Advance();
}

void ProcedureRun::Abort(const std::string& why) {
    if (Ended()) return;
    // Drops a reason that Report may have noted already, so a later Advance does not end the run a
    // second time with it.
    abort_.reset();
    End(RunState::Aborted, why);
}

// Moves the run on from a Confirm step, whose phase stays at Begin while the question is open. A
// "no" takes the same path as other failed steps, so carry_on or the failure action applies to it.
void ProcedureRun::Confirm(bool yes) {
    if (state_ != RunState::Confirming) return;
    state_ = RunState::Running;
    // What aborted the run meanwhile ends it before the answer counts.
    if (abort_) {
        Advance();
        return;
    }
    if (yes) {
        NextStep();
    } else {
        StepFailed("the operator did not confirm");
    }
    Advance();
}

// May leave step_ equal to the step count, which Advance reads as the end of the list; the bound
// in the loop keeps Current() from being called there. With steps 1 and 2 of three both on a
// skipped channel, one call goes from step 0 to 3.
void ProcedureRun::NextStep() {
    ++step_;
    phase_ = Phase::Begin;
    awaiting_.reset();
    seen_.reset();
    // A restore's channel whose earlier step failed takes no further step.
    while (procedure_.carry_on && step_ < static_cast<int>(procedure_.steps.size()) && Current().target &&
           Current().skip_channel_on_failure && skipped_.contains(*Current().target))
        ++step_;
}

// Drives the run as far as it can go without waiting, and must be called again as time passes and
// events arrive. A pending abort comes first and ends the run even while it is paused or asking
// for confirmation.
void ProcedureRun::Advance() {
    if (abort_) {
        // Copied out because the reset on the next line destroys the stored text.
        const std::string why = *abort_;
        abort_.reset();
        End(RunState::Aborted, why);
        return;
    }
    // Each pass either waits or moves on; a run of steps that need no line (logs) ends within the call.
    for (int guard = 0; guard < 10000 && state_ == RunState::Running; ++guard) {
        if (step_ >= static_cast<int>(procedure_.steps.size())) {
            // failures_ fills only under carry_on, where failed steps do not stop the run. Such a
            // run gets to its last step and is still reported as failed, with the count.
            if (failures_.empty())
                End(RunState::Succeeded, {});
            else
                End(RunState::Failed, std::to_string(failures_.size()) + " of its steps failed");
            return;
        }
        const int before = step_;
        const Phase phase_before = phase_;
        if (phase_ == Phase::Begin) {
            BeginStep();
        } else {
            Wait();
        }
        // No change in step or phase means the step is waiting, so control goes back to the
        // caller. A log moves step_ from 3 to 4 with the phase at Begin both times, which counts
        // as progress and runs the loop again.
        if (state_ == RunState::Running && step_ == before && phase_ == phase_before) return;
    }
}

Command ProcedureRun::CommandFor(CommandKind kind, Target target) const {
    Command command;
    command.kind = kind;
    command.crate = target.crate;
    // A crate-wide command carries channel -1. SameCommand compares the channel too, so this value
    // takes part in recognising the command when the line reports on it.
    command.channel = IsPerChannel(kind) ? target.channel : -1;
    command.source = CommandSource::Procedure;
    command.issued = clock_.Now();
    return command;
}

// Makes the command the one the step waits for and clears the outcome of the one before. All of
// this comes before the call to the line, because the line may report back within that call and
// Report writes to these same fields.
void ProcedureRun::Submit(Command command) {
    awaiting_ = command;
    outcome_failure_.reset();
    outcome_sent_ = false;
    ramp_started_ = false;
    ramp_failure_.reset();
    ramp_reached_ = false;
    phase_ = Phase::Command;
    // Tells Report that an ALL OFF with the procedure as its source is expected. The next command
    // of another kind clears it again.
    sending_own_all_off_ = command.kind == CommandKind::AllOff;
    // A refusal reported during the call has already stored its own reason; the general text is
    // used only when there is none.
    if (!line_.Submit(std::move(command)) && !outcome_failure_) outcome_failure_ = "the line did not take it";
}

void ProcedureRun::BeginStep() {
    const Step& step = Current();
    step_start_ = clock_.Now();
    // Only readings numbered above this count for the step. If serial_ is 41 now, the first
    // reading that can satisfy or fail a condition is 42, so a value from before the step never
    // decides it.
    serial_at_start_ = serial_;
    judged_ = false;
    Tell(event::ProcedureChange::Step);
    const Target target = TargetOf(step);
    switch (step.kind) {
    // A ramp is not sent at once: it waits for a fresh reading, because RampWhenRead sends it only
    // to a channel that is on.
    case StepKind::Ramp: phase_ = Phase::Reading; return;
    case StepKind::Set: {
        Command command = CommandFor(CommandKind::ChannelVset, target);
        command.tenths = step.tenths;
        Submit(std::move(command));
        return;
    }
    case StepKind::On: Submit(CommandFor(CommandKind::ChannelOn, target)); return;
    case StepKind::Off: Submit(CommandFor(CommandKind::ChannelOff, target)); return;
    case StepKind::AllOff: Submit(CommandFor(CommandKind::AllOff, target)); return;
    case StepKind::Command: {
        if (!step.command) {
            StepFailed("no command");
            return;
        }
        Command command = *step.command;
        // The copy is stamped as the procedure's own and as issued now, whatever the stored
        // command says. Report tells the run's own OFF and ALL OFF from others by this source.
        command.source = CommandSource::Procedure;
        command.issued = clock_.Now();
        Submit(std::move(command));
        return;
    }
    case StepKind::WaitUntil:
    case StepKind::Hold:
    case StepKind::Check: phase_ = Phase::Wait; return;
    case StepKind::Log:
        Tell(event::ProcedureChange::Log, step.text);
        NextStep();
        return;
    case StepKind::Confirm:
        // Leaving Running stops the loop in Advance; only Confirm, Pause followed by Resume, or an
        // abort takes the run out of this state.
        state_ = RunState::Confirming;
        Tell(event::ProcedureChange::Confirming, step.text);
        return;
    }
}

void ProcedureRun::RampWhenRead() {
    const Step& step = Current();
    const Target target = TargetOf(step);
    const auto found = latest_.find(target);
    // A reading from before the step is treated like no reading. Returning with the phase
    // unchanged makes Advance wait, until kCheckWait has passed and the step fails.
    if (found == latest_.end() || found->second.serial <= serial_at_start_) {
        if (clock_.Now() - step_start_ > kCheckWait)
            StepFailed("no reading of " + Label(target) + " within " + std::to_string(kCheckWait.count()) + " s");
        return;
    }
    const std::optional<ChannelStatus>& status = found->second.reading.status;
    // A reading without a status cannot show that the channel is on, so it fails the step just
    // like a channel that is off.
    if (!status || !status->on) {
        StepFailed(Label(target) + " is off");
        return;
    }
    Command command = CommandFor(CommandKind::ChannelVset, target);
    command.tenths = step.tenths;
    // The rate is what sets this apart from a Set step, which sends the same kind of command
    // without one.
    command.ramp_rate = step.rate;
    Submit(std::move(command));
}

// Handles one pass of a step that has begun. It either changes the phase or step, or returns with
// both unchanged, which Advance takes as waiting.
void ProcedureRun::Wait() {
    const Step& step = Current();
    const Target target = TargetOf(step);
    const Instant now = clock_.Now();
    if (phase_ == Phase::Reading) {
        RampWhenRead();
        return;
    }
    if (phase_ == Phase::Command) {
        // Tested before the success flags, so a refusal fails the step even if something was also
        // reported as sent or started.
        if (outcome_failure_) {
            StepFailed(*outcome_failure_);
            return;
        }
        // A started ramp is tested before outcome_sent_: otherwise the step would count as done
        // when its command went out, long before the set-point is reached.
        if (ramp_started_) {
            phase_ = Phase::Ramp;
            return;
        }
        if (!outcome_sent_) return;
        // ON of a channel with a ramp-up rate goes on as a ramp to its set-point.
        if (step.kind == StepKind::On && line_.RampingUp(target.crate, target.channel)) {
            phase_ = Phase::Ramp;
            return;
        }
        // An ON the crate answered is done once a reading shows the channel on: under SHUTDOWN it stays off.
        if (step.kind == StepKind::On) {
            phase_ = Phase::SeenOn;
            sent_at_ = now;
            // Moves the mark from the start of the step to the moment the ON is seen as sent, so
            // an older reading that still shows the channel off cannot fail the step.
            serial_at_sent_ = serial_;
            return;
        }
        NextStep();
        return;
    }
    if (phase_ == Phase::SeenOn) {
        const auto found = latest_.find(target);
        if (found != latest_.end() && found->second.serial > serial_at_sent_ && found->second.reading.status) {
            if (found->second.reading.status->on) {
                NextStep();
                return;
            }
            // The state may be null and its status absent; the SHUTDOWN hint is added only when
            // both are there and say so.
            const CrateState* state = line_.State(target.crate);
            const bool shutdown = state != nullptr && state->status && state->status->shutdown;
            StepFailed(Label(target) + " did not switch on" +
                       (shutdown ? ": the crate is in SHUTDOWN after an ALL OFF; RESTORE lifts it" : std::string()));
            return;
        }
        if (now - sent_at_ > kCheckWait)
            StepFailed("no reading of " + Label(target) + " within " + std::to_string(kCheckWait.count()) +
                       " s of its ON");
        return;
    }
    if (phase_ == Phase::Ramp) {
        if (ramp_failure_) {
            StepFailed("its ramp ended: " + *ramp_failure_);
            return;
        }
        if (ramp_reached_) NextStep();
        return;
    }
    // A wait, a hold or a check, judged on the readings since the step began; a hold that names no channel
    // watches none.
    const auto found = step.target ? latest_.find(target) : latest_.end();
    // Null when the channel has no reading newer than the start of the step; the code below then
    // neither judges nor looks for trips.
    const Latest* latest = found != latest_.end() && found->second.serial > serial_at_start_ ? &found->second : nullptr;
    // A channel that trips while a step watches it fails the step, whatever its condition reads: a blown
    // fuse reads no current.
    if (latest != nullptr && latest->reading.status && latest->reading.status->Tripped()) {
        std::string faults;
        for (int fault = 0; fault < kFaults; ++fault)
            if (latest->reading.status->faults[static_cast<std::size_t>(fault)])
                faults += (faults.empty() ? "" : ", ") + std::string(FaultName(static_cast<Fault>(fault)));
        StepFailed(Label(target) + " shows " + faults);
        return;
    }
    if (step.condition && latest != nullptr) Judge(step, *latest);
    // Judge tells an event, and a listener may pause or end the run within it. The step is then no
    // longer the one to act on, so its state, index and address are checked again before going on.
    if (state_ != RunState::Running || step_ >= static_cast<int>(procedure_.steps.size()) || &Current() != &step)
        return;
    // Until the first reading arrives, the silence is measured from the start of the step.
    const Instant last_reading = latest != nullptr ? latest->at : step_start_;
    // A watched crate among many is read less often: its own time to stale counts, when longer.
    const auto known = step.target ? latest_.find(target) : latest_.end();
    // The longer of the two limits wins: with a kReadingGap of 10 s and a stale_after of 30 s, 30
    // s of silence are allowed. A reading from before the step still supplies its stale_after.
    const Duration gap =
        std::max<Duration>(kReadingGap, known != latest_.end() ? known->second.stale_after : Duration{});
    switch (step.kind) {
    case StepKind::WaitUntil:
        // Tested before the time-out, so a condition that holds on the very pass where the time
        // runs out still completes the step.
        if (seen_ && seen_->holds) {
            NextStep();
        } else if (now - step_start_ >= step.duration) {
            // The duration counts milliseconds here: 90000 is told as 90 s.
            StepFailed("time-out after " + PlainDecimal(static_cast<double>(step.duration.count()) / 1000.0) +
                       " s: " + (seen_ ? ValueText(*step.condition, seen_->value) : std::string("no reading")));
        } else if (now - last_reading > gap) {
            StepFailed("no reading of " + Label(target) + " for " + SecondsOf(gap) + " s");
        }
        return;
    case StepKind::Hold:
        // A broken condition is tested before the elapsed time, so a break seen on the last pass
        // fails the hold. Without a condition the hold is a plain timer.
        if (step.condition && seen_ && !seen_->holds) {
            StepFailed(ConditionText(*step.condition) + " broken: " + ValueText(*step.condition, seen_->value));
        } else if (now - step_start_ >= step.duration) {
            NextStep();
        } else if (step.condition && now - last_reading > gap) {
            StepFailed("no reading of " + Label(target) + " for " + SecondsOf(gap) + " s");
        }
        return;
    case StepKind::Check:
        // The first judged reading decides, either way; unlike WaitUntil, a check does not wait
        // for the condition to become true.
        if (seen_) {
            if (seen_->holds)
                NextStep();
            else
                StepFailed(ConditionText(*step.condition) +
                           " does not hold: " + ValueText(*step.condition, seen_->value));
        } else if (now - step_start_ > kCheckWait) {
            StepFailed("no reading of " + Label(target) + " within " + std::to_string(kCheckWait.count()) + " s");
        }
        return;
    default: return;
    }
}

// Evaluates the condition on a reading and keeps the result in seen_, from which Wait decides. The
// comparisons need the previous result, so they come before seen_ is replaced.
void ProcedureRun::Judge(const Step& step, const Latest& latest) {
    const Condition& condition = *step.condition;
    const std::optional<double> value = ValueOf(condition, latest.reading);
    const bool holds = Holds(condition, latest.reading);
    const bool first = !seen_;
    const bool flipped = !first && seen_->holds != holds;
    const bool moved = !first && seen_->value != value;
    seen_ = Seen{ConditionText(condition), value, holds};
    const Instant now = clock_.Now();
    // The first result of a step and a change of verdict are told at once; a mere change of value
    // is rate-limited. After a line at 0 s, new values at 2 s and 4 s stay silent and one at 6 s
    // is told.
    if (first || flipped || (moved && now - last_seen_told_ >= kSeenEvery)) {
        last_seen_told_ = now;
        Tell(event::ProcedureChange::Seen,
             ConditionText(condition) + ": " + ValueText(condition, value) + (holds ? ", holds" : ", does not hold"));
    }
}

void ProcedureRun::StepFailed(std::string why) {
    const Step& step = Current();
    Tell(event::ProcedureChange::StepFailed, why);
    if (procedure_.carry_on) {
        failures_.push_back(StepText(step) + ": " + why);
        // Must come before NextStep, which looks in skipped_ to pass over the later steps of this
        // channel.
        if (step.skip_channel_on_failure && step.target) skipped_.insert(*step.target);
        NextStep();
        return;
    }
    // Steps count from 1 in the text, so step_ 2 is told as step 3. A failure action set on the
    // step overrides the procedure's own.
    Fail("step " + std::to_string(step_ + 1) + " (" + StepText(step) + "): " + why,
         step.on_failure.value_or(procedure_.on_failure));
}

// Clears the queue and stops upward ramps first, then submits the failure action, so that the
// withdrawal cannot touch the action's own commands.
void ProcedureRun::Fail(std::string why, OnFailure on_failure) {
    awaiting_.reset();
    line_.Withdraw("the procedure " + procedure_.name + " failed");
    StopRampsUp("the procedure failed");
    switch (on_failure) {
    case OnFailure::Stop: break;
    case OnFailure::RampDown:
        for (const Target& target : channels_) {
            Command command = CommandFor(CommandKind::ChannelVset, target);
            // Every target channel gets a set-point of zero, with no rate given here.
            command.tenths = 0;
            line_.Submit(std::move(command));
        }
        break;
    case OnFailure::Off:
        for (const Target& target : channels_) line_.Submit(CommandFor(CommandKind::ChannelOff, target));
        break;
    case OnFailure::AllOff:
        // Set by hand because this command bypasses the member Submit; without it, Report would
        // take the run's own ALL OFF as a reason to abort.
        sending_own_all_off_ = true;
        line_.Submit(CommandFor(CommandKind::AllOff, Target{procedure_.crate, 0}));
        break;
    }
    why += std::string(" (on failure: ") + OnFailureWord(on_failure) + ")";
    End(RunState::Failed, std::move(why));
}

void ProcedureRun::End(RunState state, std::string why) {
    state_ = state;
    why_ = std::move(why);
    awaiting_.reset();
    seen_.reset();
    // Only an abort withdraws here. After a failure the queue may hold the commands Fail has just
    // submitted, which have to go out.
    if (state == RunState::Aborted) {
        line_.Withdraw("the procedure " + procedure_.name + " was aborted");
        StopRampsUp("the procedure was aborted");
    }
    switch (state) {
    case RunState::Succeeded: Tell(event::ProcedureChange::Succeeded, why_); break;
    case RunState::Failed: Tell(event::ProcedureChange::Failed, why_); break;
    default: Tell(event::ProcedureChange::Aborted, why_); break;
    }
}

void ProcedureRun::StopRampsUp(const std::string& why) {
    // Only upward ramps are stopped; one that is bringing a channel down is left to finish.
    for (const Target& target : channels_)
        if (line_.RampingUp(target.crate, target.channel)) line_.StopRamp(target.crate, target.channel, why);
}

bool ProcedureRun::AtCommand(const Command& command) const { return awaiting_ && SameCommand(*awaiting_, command); }

// Notes what the line and the crates tell, for Advance to act on later; it does not move the steps
// itself. Only on an abort does it reach out to the line at once.
void ProcedureRun::Report(const Event& event) {
    std::visit(
        [this, &event](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                // The channel is checked against both bounds before it is used as an index.
                // Readings are stored whatever the state of the run, even before Start.
                if (e.update == CrateUpdate::Reading && e.channel >= 0 && e.channel < kChannels) {
                    const ChannelState& channel = e.state.channels[static_cast<std::size_t>(e.channel)];
                    if (channel.reading) {
                        Latest& latest = latest_[Target{e.state.address, e.channel}];
                        latest.reading = *channel.reading;
                        latest.at = event.monotonic;
                        latest.stale_after = e.state.stale_after;
                        // One counter serves all channels, so comparing with a number saved
                        // earlier shows whether a reading came after that moment, without relying
                        // on clock times.
                        latest.serial = ++serial_;
                    }
                }
            }
            if (state_ != RunState::Running && state_ != RunState::Confirming && state_ != RunState::Paused) return;
            const std::set<int> crates = Crates();
            if constexpr (std::is_same_v<T, event::CommandSent>) {
                const Command& command = e.command;
                if (AtCommand(command)) outcome_sent_ = true;
                // An ALL OFF from elsewhere aborts the run whichever crate it names; a single OFF
                // does so only for a channel of the procedure.
                if (command.kind == CommandKind::AllOff && command.source != CommandSource::Procedure) {
                    abort_ = "ALL OFF from " + std::string(SourceName(command.source));
                } else if (command.kind == CommandKind::AllOff && !sending_own_all_off_) {
                    abort_ = "ALL OFF";
                } else if (command.kind == CommandKind::ChannelOff && command.source != CommandSource::Procedure &&
                           command.source != CommandSource::Ramp && command.source != CommandSource::Trip &&
                           channels_.contains(Target{command.crate, command.channel})) {
                    abort_ = "OFF of " + Label(Target{command.crate, command.channel}) + " from " +
                             SourceName(command.source);
                }
            } else if constexpr (std::is_same_v<T, event::CommandWaiting>) {
                // An ALL OFF from elsewhere aborts the run as soon as it is waiting, before it is
                // sent.
                if (e.command.kind == CommandKind::AllOff && e.command.source != CommandSource::Procedure)
                    abort_ = "ALL OFF from " + std::string(SourceName(e.command.source));
            } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                if (AtCommand(e.command)) outcome_failure_ = e.reason;
            } else if constexpr (std::is_same_v<T, event::RampChanged>) {
                if (!awaiting_ || !Names(*awaiting_, Target{e.crate, e.channel})) return;
                switch (e.what) {
                case event::RampChange::Started:
                case event::RampChange::Retargeted:
                    // Only a ramp started by the procedure counts as the step's own. Starting or
                    // retargeting it clears an earlier end, so that the step waits for the new
                    // one.
                    if (e.source == CommandSource::Procedure) {
                        ramp_started_ = true;
                        ramp_reached_ = false;
                        ramp_failure_.reset();
                    }
                    break;
                case event::RampChange::Reached: ramp_reached_ = true; break;
                case event::RampChange::Cancelled: ramp_failure_ = e.why; break;
                case event::RampChange::Stepped: break;
                }
            } else if constexpr (std::is_same_v<T, event::TripLatched>) {
                if (channels_.contains(Target{e.crate, e.channel}))
                    abort_ = Label(Target{e.crate, e.channel}) + " latched off after its " + FaultName(e.fault);
            } else if constexpr (std::is_same_v<T, event::NoAnswer>) {
                if (e.crate && crates.contains(*e.crate))
                    abort_ = "crate " + std::to_string(*e.crate) + " did not answer";
            } else if constexpr (std::is_same_v<T, event::PollingSwitched>) {
                // The run judges readings: with Start up there are none, and the operator has taken over.
                if (!e.on) abort_ = "polling stopped (Start up)";
            } else if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                if (e.update == CrateUpdate::Silence && e.state.silent && crates.contains(e.state.address))
                    abort_ = "crate " + std::to_string(e.state.address) + " does not answer";
            }
            // Nothing of the procedure may go out after what aborts it, not even what already waits.
            // The line's own loops tolerate a ramp ended and the queue thinned from within what they tell.
            if (abort_ && !abort_acted_) {
                // Set before the calls below, since these may report events that come back into
                // this method; the flag keeps the withdrawal from running again. The state stays
                // as it is until Advance finds abort_ and ends the run.
                abort_acted_ = true;
                line_.Withdraw("the procedure " + procedure_.name + " was aborted");
                StopRampsUp("the procedure was aborted");
            }
        },
        event.body);
}

}  // namespace zmk7::procedure
