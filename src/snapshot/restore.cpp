// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot/restore.hpp"

#include <cmath>

#include "crate/values.hpp"
#include "protocol/command_text.hpp"
#include "protocol/frame.hpp"
#include "ramp/ramp_step.hpp"
#include "snapshot/compare.hpp"

namespace zmk7::snapshot {

namespace {

// Plans how to bring crates back to a stored snapshot and turns the plan into a procedure.
// PlanRestore gathers two things: the policy changes, each described as text with the loosening
// ones listed apart, and the commands to send, in order, with frame, text and estimated time.
// RestoreProcedure then maps the commands, and only those, to steps; policy changes do not become
// steps. Channels are indexed from 0 here and shown from 1, and -1 stands for the crate as a
// whole.
std::string ChannelPlace(int crate, int channel) {
    std::string place = "crate " + std::to_string(crate);
    if (channel >= 0) place += " channel " + std::to_string(channel + 1);
    return place;
}

// One rate's change: its text, and whether it loosens (faster, or the ramp gone).
void RateChange(const char* name, std::optional<double> now, std::optional<double> stored,
                std::vector<std::string>& changes, std::vector<std::string>* loosening, const std::string& place) {
    // Two unset rates are equal too, so they give no text.
    if (now == stored) return;
    std::string text = place + ": " + name + " " + RateText(now) + " -> " + RateText(stored);
    // Only a rate that is set now can be loosened. Going from 2.0 to 5.0 or from 2.0 to none
    // loosens; going from none to 5.0 is listed as a change but not as loosening.
    const bool looser = now && (!stored || *stored > *now);
    if (looser) text += stored ? " (faster)" : " (no ramp: a set-point in one SET)";
    changes.push_back(text);
    if (looser && loosening != nullptr) loosening->push_back(text);
}

// The same rule for the highest set-point, in tenths: 10000 -> 15000 reads "1000.0 V -> 1500.0 V
// (higher)", and a limit that disappears counts as loosening.
void LimitChange(std::optional<int> now, std::optional<int> stored, std::vector<std::string>& changes,
                 std::vector<std::string>* loosening, const std::string& place) {
    if (now == stored) return;
    std::string text = place + ": max voltage " + LimitText(now) + " -> " + LimitText(stored);
    const bool looser = now && (!stored || *stored > *now);
    if (looser) text += stored ? " (higher)" : " (no limit)";
    changes.push_back(text);
    if (looser && loosening != nullptr) loosening->push_back(text);
}

PolicyChange ChangeOf(int crate, int channel, const ramp::ChannelPolicy& now, const ramp::ChannelPolicy& stored) {
    // Filled by position, so this must follow the order in which PolicyChange declares its
    // members; the two empty lists are changes and loosening.
    PolicyChange change{crate, channel, now, stored, {}, {}};
    const std::string place = ChannelPlace(crate, channel);
    RateChange("ramp up", now.ramp_up, stored.ramp_up, change.changes, &change.loosening, place);
    RateChange("ramp down", now.ramp_down, stored.ramp_down, change.changes, &change.loosening, place);
    LimitChange(now.max_voltage, stored.max_voltage, change.changes, &change.loosening, place);
    return change;
}

// Marks each command with Procedure as its source, and takes -1 as channel for crate-wide kinds.
Command Make(CommandKind kind, int crate, int channel, std::optional<int> tenths = std::nullopt,
             std::optional<int> high_tenths = std::nullopt) {
    Command command;
    command.kind = kind;
    command.crate = crate;
    command.channel = channel;
    command.tenths = tenths;
    command.high_tenths = high_tenths;
    command.source = CommandSource::Procedure;
    return command;
}

// Time on the line for the frame and its reply, plus one tick. The sum is cast before dividing, so
// fractions of a second are kept.
double ExchangeSeconds(const std::string& frame) {
    return static_cast<double>(frame.size() + kCommandReplyCharacters) / kCharactersPerSecond + kSecondsPerTick;
}

}  // namespace

std::string EntryText(const Command& command) {
    // The channel is named only for per-channel kinds, whatever the command's channel field holds.
    std::string text = ChannelPlace(command.crate, IsPerChannel(command.kind) ? command.channel : -1) + ": ";
    switch (command.kind) {
    case CommandKind::CrateTolerance:
        return text + "tolerance " + TenthsText(command.tenths.value_or(0)) + " .. " +
               TenthsText(command.high_tenths.value_or(0)) + " V";
    case CommandKind::ChannelLimits:
        return text + "sense limits " + TenthsText(command.tenths.value_or(0)) + " .. " +
               TenthsText(command.high_tenths.value_or(0)) + " V";
    case CommandKind::ChannelVset: return text + "SET " + TenthsText(command.tenths.value_or(0)) + " V";
    case CommandKind::SendRemote: return text + "REMOTE";
    case CommandKind::SendLocal: return text + "LOCAL";
    case CommandKind::ChannelOn: return text + "ON";
    case CommandKind::ChannelOff: return text + "OFF";
    case CommandKind::ChannelMan: return text + "MAN";
    case CommandKind::ChannelAut: return text + "AUT";
    default: return text + OperationName(command.kind);
    }
}

// Goes through the same ChangeOf as PlanRestore, so both give identical texts for the same pair of
// policies.
std::vector<std::string> Loosens(int crate, int channel, const ramp::ChannelPolicy& now,
                                 const ramp::ChannelPolicy& stored) {
    return ChangeOf(crate, channel, now, stored).loosening;
}

std::vector<std::string> RestorePlan::Loosening() const {
    std::vector<std::string> texts;
    for (const PolicyChange& change : policies)
        texts.insert(texts.end(), change.loosening.begin(), change.loosening.end());
    return texts;
}

RestorePlan PlanRestore(const Snapshot& stored, const Live& live, const Policies& policies) {
    RestorePlan plan;
    const auto add = [&plan](Command command, double ramp_seconds = 0.0) {
        RestoreEntry entry;
        // As the link frames it: the command text, then its checksum and LF.
        entry.frame = AddressedFrame(CommandText(command));
        entry.text = EntryText(command);
        entry.seconds = ExchangeSeconds(entry.frame) + ramp_seconds;
        // Moved last: the frame and the text above are made from the command.
        entry.command = std::move(command);
        plan.total_seconds += entry.seconds;
        plan.entries.push_back(std::move(entry));
    };
    for (const StoredCrate& crate : stored.crates) {
        plan.crates.push_back(crate.address);
        const auto found = live.crates.find(crate.address);
        // A crate that is not live is planned against a default one, whose state is unknown, so
        // its stored values are still sent.
        const LiveCrate none;
        const LiveCrate& now = found != live.crates.end() ? found->second : none;
        for (const StoredChannel& channel : crate.channels) {
            const int index = channel.number - 1;
            if (index < 0 || index >= kChannels) continue;
            const auto policy = policies.find({crate.address, index});
            // A channel without an entry counts as having the default policy.
            const ramp::ChannelPolicy policy_now = policy != policies.end() ? policy->second : ramp::ChannelPolicy{};
            PolicyChange change = ChangeOf(crate.address, index, policy_now, channel.policy);
            if (!change.changes.empty()) plan.policies.push_back(std::move(change));
        }
        // Crate-wide commands go before those of its channels. Each known stored value is sent
        // without checking whether the live one already matches; only OFF below looks at the live
        // state.
        if (crate.tolerance)
            add(Make(CommandKind::CrateTolerance, crate.address, -1, crate.tolerance->low, crate.tolerance->high));
        if (crate.remote)
            add(Make(*crate.remote ? CommandKind::SendRemote : CommandKind::SendLocal, crate.address, -1));
        for (const StoredChannel& channel : crate.channels) {
            const int index = channel.number - 1;
            if (index < 0 || index >= kChannels) continue;
            const LiveChannel& live_channel = now.channels[index];
            const std::optional<ChannelReading>& reading = live_channel.reading;
            // Unknown when there is no status or the channel is offline, so an old "off" from
            // before it went offline is not relied on.
            const std::optional<bool> live_on = reading && reading->status && !live_channel.offline
                                                    ? std::optional<bool>(reading->status->on)
                                                    : std::nullopt;
            // A channel not known to be off is switched off: OFF is never the unsafe side.
            if (channel.on == false && live_on != false) add(Make(CommandKind::ChannelOff, crate.address, index));
            if (channel.limits)
                add(Make(CommandKind::ChannelLimits, crate.address, index, channel.limits->low, channel.limits->high));
            // The ramp time is estimated from the measured output, failing that from the live
            // set-point, failing that from 0. The rates are those of the stored policy, not the
            // present one.
            if (channel.vset) {
                const std::optional<double> vout = reading ? reading->voltage : std::nullopt;
                const int from = vout ? TenthsOf(*vout) : live_channel.vset.value_or(0);
                add(Make(CommandKind::ChannelVset, crate.address, index, channel.vset),
                    ramp::SecondsLeft(from, *channel.vset, ramp::RatesOf(channel.policy)));
            }
            // Switched on only to a set-point the restore has just sent: never to whatever the crate holds.
            if (channel.on == true && channel.vset) add(Make(CommandKind::ChannelOn, crate.address, index));
        }
    }
    return plan;
}

procedure::Procedure RestoreProcedure(const RestorePlan& plan) {
    procedure::Procedure restore;
    restore.name = plan.file.empty() ? "restore of a snapshot" : "restore of " + plan.file;
    // The procedure holds one crate, the first of the plan or 0 for an empty plan; commands for
    // other crates carry their own address in the step.
    restore.crate = plan.crates.empty() ? 0 : plan.crates.front();
    restore.carry_on = true;
    for (const RestoreEntry& entry : plan.entries) {
        const Command& command = entry.command;
        procedure::Step step;
        // Crate-wide commands get no target; their address travels in step.command.
        if (command.channel >= 0) step.target = procedure::Target{command.crate, command.channel};
        step.skip_channel_on_failure = true;
        switch (command.kind) {
        case CommandKind::ChannelVset:
            step.kind = procedure::StepKind::Set;
            step.tenths = command.tenths.value_or(0);
            break;
        case CommandKind::ChannelOn: step.kind = procedure::StepKind::On; break;
        case CommandKind::ChannelOff: step.kind = procedure::StepKind::Off; break;
        // Tolerance, REMOTE, LOCAL and sense limits have no step kind of their own here, so the
        // whole command is handed over.
        default:
            step.kind = procedure::StepKind::Command;
            step.command = command;
            break;
        }
        restore.steps.push_back(std::move(step));
    }
    return restore;
}

}  // namespace zmk7::snapshot
