// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/crate_metrics.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <variant>

#include "crate/values.hpp"

namespace zmk7 {

namespace {

// The names the `lamp` label takes, with the lamps they stand for.
constexpr std::array<std::pair<const char*, CrateLamp>, 5> kLampNames = {{{"remote", CrateLamp::Remote},
                                                                          {"shutdown", CrateLamp::Shutdown},
                                                                          {"bypass", CrateLamp::Bypass},
                                                                          {"interlock", CrateLamp::Interlock},
                                                                          {"ready", CrateLamp::Ready}}};
// Indexed by the numeric value of the failure's reason: Report counts under that number and
// RenderExposition labels the count with the word at the same place. The order must follow the
// enumeration, or the counts appear under the wrong reason.
constexpr std::array<const char*, 4> kTryFailures = {"timed_out", "refused", "echo", "port_closed"};
// Indexed by the numeric value of CommandSource in the same way, so a new source needs its word at
// the matching place.
constexpr std::array<const char*, 5> kSources = {"button", "shortcut", "remote", "ramp", "trip"};
// The trip actions the line reports a latch with.
constexpr std::array<const char*, 4> kTripActionWords = {"none", "off", "ramp-down", "all-off"};

// Collects the page as one growing string. It keeps no record of which family is open, so the
// caller must write a family's header first and then all its samples before the next header, as
// the text format wants them grouped.
class Exposition {
public:
    // The help text goes out as it is, without escaping, so it must hold no line break or
    // backslash.
    void Family(std::string_view name, std::string_view type, std::string_view help) {
        text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }
    // `labels` as the braces hold them, empty for none.
    void Sample(std::string_view name, const std::string& labels, const std::string& value) {
        text_.append(name);
        // A sample without labels has no braces at all. With labels a line reads
        // zmk7_crate_lamp{crate="3",lamp="ready"} 1, without them zmk7_no_answer_dialogs_total 0.
        if (!labels.empty()) text_.append("{").append(labels).append("}");
        text_.append(" ").append(value).append("\n");
    }
    // Moves the text out, so it is called once, as the last step.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// A label's value is escaped as the text format asks: a name may hold quotes and backslashes.
std::string Label(std::string_view name, const std::string& value) {
    std::string label = std::string(name) + "=\"";
    for (const char c : value) {
        // The escaping backslash goes in first and the character itself follows below: a name 5"A
        // comes out as 5\"A.
        if (c == '\\' || c == '"') label += '\\';
        // A line break becomes a backslash and the letter n. The raw character must be skipped,
        // because it would end the sample's line in the middle of a label.
        if (c == '\n') {
            label += "\\n";
            continue;
        }
        label += c;
    }
    return label + "\"";
}

// Guards the maps keyed by crate and channel against events that name no real channel. Channels
// count from 0 here, so with three of them 2 passes, while 3 and -1 do not.
bool Addressable(int crate, int channel) {
    return crate >= 0 && crate <= kMaxCrateAddress && channel >= 0 && channel < kChannels;
}

// to_chars writes "." whatever locale the program runs in; the exposition format takes no other.
std::string Seconds(Duration age) {
    char text[32];
    // Three decimals, always in plain notation: an age of 1.5 seconds is written 1.500. to_chars
    // adds no terminating zero, so the string is built up to the end pointer it returns.
    const auto written = std::to_chars(text, text + sizeof text, std::chrono::duration<double>(age).count(),
                                       std::chars_format::fixed, 3);
    return std::string(text, written.ptr);
}

// Ties a family's name and help to the field it shows. The pointer to member lets a single loop in
// RenderExposition write the voltage, sense, current and power families.
struct ChannelGauge {
    const char* name;
    const char* help;
    std::optional<double> ChannelSnapshot::*value;
};
constexpr std::array<ChannelGauge, 4> kChannelGauges = {{
    {"zmk7_channel_voltage_volts", "Output voltage of the channel, in volts, as the crate last sent it.",
     &ChannelSnapshot::voltage},
    {"zmk7_channel_sense_volts", "Sensed voltage of the channel, in volts.", &ChannelSnapshot::sense},
    {"zmk7_channel_current_amperes", "Output current of the channel, in amperes.", &ChannelSnapshot::current},
    {"zmk7_channel_power_watts", "Output power of the channel, in watts (voltage times current, as the window shows).",
     &ChannelSnapshot::power},
}};

}  // namespace

// Works from its arguments alone, and measures every age against the same now, so the ages on one
// page agree with each other. Crates are walked again for each family because the format wants a
// family's samples together. A header is written even when no sample follows it; the two families
// of the current procedure are the exception.
std::string RenderExposition(const MetricsSnapshot& snapshot, Instant now) {
    Exposition out;
    const auto crate_label = [](int address) { return Label("crate", std::to_string(address)); };
    // Served for every crate in the snapshot, stale or silent ones too: when a crate's values
    // vanish from the page, this age is what still tells why.
    out.Family("zmk7_last_reply_age_seconds", "gauge",
               "Seconds since the crate's last good reply (+Inf before the first). Above its limit (2 for the crate "
               "the address box names, two of its refresh periods for a watched one) its values are stale and left "
               "out.");
    for (const auto& [address, crate] : snapshot.crates)
        out.Sample("zmk7_last_reply_age_seconds", crate_label(address),
                   crate.last_reply ? Seconds(now - *crate.last_reply) : std::string("+Inf"));
    out.Family("zmk7_crate_info", "gauge", "1 for every crate polled, with its name where one is given.");
    for (const auto& [address, crate] : snapshot.crates)
        out.Sample("zmk7_crate_info",
                   crate_label(address) + (crate.name.empty() ? "" : "," + Label("name", crate.name)), "1");
    // Channels are indexed from 0 inside the program and labelled from 1, as on the window: index
    // 0 becomes channel="1".
    out.Family("zmk7_channel_info", "gauge", "1 for every channel given a name, with the name.");
    for (const auto& [address, crate] : snapshot.crates)
        for (int channel = 0; channel < kChannels; ++channel)
            if (!crate.channel_names[channel].empty())
                out.Sample("zmk7_channel_info",
                           crate_label(address) + "," + Label("channel", std::to_string(channel + 1)) + "," +
                               Label("name", crate.channel_names[channel]),
                           "1");

    // Only the crates whose values are fresh have values served.
    std::vector<std::pair<int, const CrateSeries*>> fresh;
    // A crate is fresh when it is not silent, has replied at least once, and its age is no more
    // than its limit: with a limit of 2 seconds, an age of exactly 2 still counts. The test for a
    // reply must come before the reply's time is read. The pointers stored refer into the
    // snapshot, which outlives this list.
    for (const auto& [address, crate] : snapshot.crates)
        if (!crate.silent && crate.last_reply && now - *crate.last_reply <= crate.stale_after)
            fresh.emplace_back(address, &crate);

    out.Family("zmk7_crate_status", "gauge", "The crate's status byte, as its last STATE reply gave it.");
    for (const auto& [address, crate] : fresh)
        if (crate->crate_status)
            out.Sample("zmk7_crate_status", crate_label(address), std::to_string(*crate->crate_status));
    out.Family("zmk7_crate_lamp", "gauge",
               "1 when the window's lamp (remote, shutdown, bypass, interlock, ready) is lit, 0 when it is dark.");
    for (const auto& [address, crate] : fresh) {
        // Without a status byte the lamps are left out; writing 0 would claim they are dark.
        if (!crate->crate_status) continue;
        const CrateStatus status = CrateStatusOf(*crate->crate_status);
        for (const auto& [name, lamp] : kLampNames)
            out.Sample("zmk7_crate_lamp", crate_label(address) + "," + Label("lamp", name),
                       status.Lit(lamp) ? "1" : "0");
    }

    const auto channel_labels = [&](int address, int channel) {
        return crate_label(address) + "," + Label("channel", std::to_string(channel + 1));
    };
    out.Family("zmk7_channel_online", "gauge",
               "1 when the crate's status says the channel is ready and it is read, 0 when it is shown OFFLINE.");
    for (const auto& [address, crate] : fresh)
        for (int channel = 0; channel < kChannels; ++channel) {
            const ChannelSnapshot& shown = crate->channels[channel];
            // A channel not yet read or found offline gets no sample, so that 0 means offline and
            // not merely unknown.
            if (shown.seen)
                out.Sample("zmk7_channel_online", channel_labels(address, channel), shown.online ? "1" : "0");
        }
    for (const ChannelGauge& gauge : kChannelGauges) {
        out.Family(gauge.name, "gauge", gauge.help);
        for (const auto& [address, crate] : fresh)
            for (int channel = 0; channel < kChannels; ++channel) {
                const ChannelSnapshot& shown = crate->channels[channel];
                // The member access binds first, so this reads the field of shown that gauge.value
                // points to. A value missing from the reading gives no sample, not a zero.
                if (shown.online && shown.*gauge.value)
                    out.Sample(gauge.name, channel_labels(address, channel), PlainDecimal(*(shown.*gauge.value)));
            }
    }
    out.Family("zmk7_channel_status", "gauge", "The channel's status byte, as its last READ reply gave it.");
    for (const auto& [address, crate] : fresh)
        for (int channel = 0; channel < kChannels; ++channel) {
            const ChannelSnapshot& shown = crate->channels[channel];
            if (shown.online && shown.status)
                out.Sample("zmk7_channel_status", channel_labels(address, channel), std::to_string(*shown.status));
        }

    // Alarms do not pass through the list of fresh crates, since an alarm may be about the very
    // crate that fell silent. A key without a crate, or with a negative channel, gives an empty
    // label; channel 0 gives 1.
    out.Family("zmk7_alarm_active", "gauge",
               "1 for each alarm whose condition stands, shelved or not: its crate (empty for the panel's own), "
               "channel (1 to 3, empty for the crate's), kind, fault (of a trip), priority and whether it was "
               "acknowledged.");
    for (const auto& [key, alarm] : snapshot.alarms)
        out.Sample("zmk7_alarm_active",
                   Label("crate", key.crate ? std::to_string(*key.crate) : std::string()) + "," +
                       Label("channel", key.channel >= 0 ? std::to_string(key.channel + 1) : std::string()) + "," +
                       Label("kind", KindName(key.kind)) + "," +
                       Label("fault", key.fault ? FaultName(*key.fault) : std::string()) + "," +
                       Label("priority", PriorityName(alarm.priority)) + "," +
                       Label("acknowledged", alarm.acknowledged ? "true" : "false"),
                   "1");

    // Latches and ramp targets are stored for any valid crate, polled or not, and filtered here. A
    // latch on a crate that is no longer polled disappears from the page but stays in the
    // snapshot, and shows again if the crate is polled once more before the latch is cleared.
    const auto polled = [&](const std::pair<int, int>& key) { return snapshot.crates.contains(key.first); };
    out.Family("zmk7_channel_latched", "gauge",
               "1 for each channel kept off after its trip until the operator clears it, with the fault and the "
               "action taken (none for a fault already there at the crate's first reading).");
    for (const auto& [key, latch] : snapshot.latched)
        if (polled(key))
            out.Sample("zmk7_channel_latched",
                       channel_labels(key.first, key.second) + "," + Label("fault", FaultName(latch.fault)) + "," +
                           Label("action", latch.action),
                       "1");
    // Written for every channel of every polled crate, so the end of a ramp shows as a change to 0
    // and not as a series that vanishes.
    out.Family("zmk7_channel_ramping", "gauge", "1 while the panel ramps the channel's set-point, 0 otherwise.");
    for (const auto& [address, crate] : snapshot.crates)
        for (int channel = 0; channel < kChannels; ++channel)
            out.Sample("zmk7_channel_ramping", channel_labels(address, channel),
                       snapshot.ramp_targets.contains({address, channel}) ? "1" : "0");
    out.Family("zmk7_channel_ramp_target_volts", "gauge",
               "The set-point, in volts, that the channel's ramp under way is moving toward.");
    // Targets are held in tenths of a volt: 1955 is written as 195.5.
    for (const auto& [key, target] : snapshot.ramp_targets)
        if (polled(key))
            out.Sample("zmk7_channel_ramp_target_volts", channel_labels(key.first, key.second),
                       PlainDecimal(target / 10.0));

    out.Family("zmk7_frames_sent_total", "counter", "Frames put on the line: addressed, or broadcast to every crate.");
    out.Sample("zmk7_frames_sent_total", Label("route", "addressed"), std::to_string(snapshot.frames_addressed));
    out.Sample("zmk7_frames_sent_total", Label("route", "broadcast"), std::to_string(snapshot.frames_broadcast));
    out.Family("zmk7_tries_failed_total", "counter", "Tries of an exchange that failed, by reason.");
    for (std::size_t i = 0; i < kTryFailures.size(); ++i)
        out.Sample("zmk7_tries_failed_total", Label("reason", kTryFailures[i]),
                   std::to_string(snapshot.tries_failed[i]));
    out.Family("zmk7_no_answer_dialogs_total", "counter",
               "Times the crate did not answer three tries and the dialog came up.");
    out.Sample("zmk7_no_answer_dialogs_total", "", std::to_string(snapshot.no_answer_dialogs));
    out.Family("zmk7_commands_total", "counter", "Commands taken to the line, by where they came from.");
    for (std::size_t i = 0; i < kSources.size(); ++i)
        out.Sample("zmk7_commands_total", Label("source", kSources[i]), std::to_string(snapshot.commands[i]));
    out.Family("zmk7_remote_commands_refused_total", "counter",
               "Commands from outside the window refused: not allowed, malformed or out of range.");
    out.Sample("zmk7_remote_commands_refused_total", "", std::to_string(snapshot.remote_refused));
    out.Family("zmk7_records_dropped_total", "counter",
               "Lines of the journal or the readings log not written: the writer fell behind or the disk failed.");
    for (const auto& [record, dropped] : snapshot.records_dropped)
        out.Sample("zmk7_records_dropped_total", Label("record", record), std::to_string(dropped));
    out.Family("zmk7_alarms_raised_total", "counter", "Alarms raised since the start, by kind and priority.");
    for (const auto& [kind_priority, raised] : snapshot.alarms_raised)
        out.Sample(
            "zmk7_alarms_raised_total",
            Label("kind", KindName(kind_priority.first)) + "," + Label("priority", PriorityName(kind_priority.second)),
            std::to_string(raised));
    out.Family("zmk7_trip_actions_total", "counter",
               "Trips that latched a channel since the start, by the action taken (none: the fault was there at the "
               "crate's first reading).");
    for (const auto& [action, taken] : snapshot.trip_actions)
        out.Sample("zmk7_trip_actions_total", Label("action", action), std::to_string(taken));
    // Present from the first procedure started. After it ends its series stay, with running at 0
    // and the step it ended at, until another start replaces them.
    if (snapshot.procedure) {
        const std::string label = Label("procedure", snapshot.procedure->name);
        out.Family("zmk7_procedure_running", "gauge", "1 while the procedure runs or waits paused, 0 once it ended.");
        out.Sample("zmk7_procedure_running", label, snapshot.procedure->running ? "1" : "0");
        out.Family("zmk7_procedure_step", "gauge", "The step the procedure is at or ended at, from 1.");
        out.Sample("zmk7_procedure_step", label, std::to_string(snapshot.procedure->step));
    }
    out.Family("zmk7_procedure_runs_total", "counter", "Procedure runs ended since the start, by how they ended.");
    for (const auto& [result, runs] : snapshot.procedure_runs)
        out.Sample("zmk7_procedure_runs_total", Label("result", result), std::to_string(runs));
    return out.Take();
}

// The parameter is empty once moved from, so dropped_ takes its size from the member records_.
// Members are initialised in the order the class declares them, so records_ must stand before
// dropped_ there.
CrateMetrics::CrateMetrics(std::vector<DropCount> records, const CrateNames* names, int address)
    : records_(std::move(records)), names_(names), dropped_(records_.size()), main_(address) {
    // Filled in the order of records_, because Report later writes the counts back by index.
    for (const DropCount& record : records_) snapshot_.records_dropped.emplace_back(record.record, 0);
    // Counters start at 0 instead of appearing with their first event, so that a rate taken over
    // them sees the step from 0 to 1.
    for (int kind = 0; kind < kAlarmKinds; ++kind)
        snapshot_.alarms_raised[{AlarmKind(kind), PriorityOf(AlarmKind(kind))}] = 0;
    for (const char* action : kTripActionWords) snapshot_.trip_actions[action] = 0;
    for (const char* result : {"succeeded", "failed", "aborted"}) snapshot_.procedure_runs[result] = 0;
    // Indexing the map creates the entry: the crate of the address box has a series, with an age
    // of +Inf, before it has answered anything.
    snapshot_.crates[main_];
}

// Drops the series of every crate that is neither the address box's nor watched. It takes no lock
// itself: both callers already hold mutex_.
void CrateMetrics::ForgetUnpolled() {
    std::erase_if(snapshot_.crates,
                  [this](const auto& crate) { return crate.first != main_ && !watched_.contains(crate.first); });
}

void CrateMetrics::SetWatched(const std::vector<int>& crates) {
    std::lock_guard lock(mutex_);
    // Replaces the whole set. A crate newly watched gets its series with its first snapshot, not
    // here; one taken off the list loses its series at once, unless it is also the address box's
    // crate.
    watched_ = std::set<int>(crates.begin(), crates.end());
    ForgetUnpolled();
}

// Folds one event into the running snapshot. Each kind of event has its branch, chosen at compile
// time by its type, and a kind without a branch changes nothing but the drop counts at the end. A
// return inside the visitor leaves only the visitor, so those counts are still brought up to date
// for an event that was turned down.
void CrateMetrics::Report(const Event& event) {
    // Each record takes its own lock to count: not under this one.
    for (std::size_t i = 0; i < records_.size(); ++i) dropped_[i] = records_[i].dropped();
    std::lock_guard lock(mutex_);
    MetricsSnapshot& s = snapshot_;
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::FrameSent>) {
                ++(e.broadcast ? s.frames_broadcast : s.frames_addressed);
            } else if constexpr (std::is_same_v<T, event::TryFailed>) {
                // The reason is used as an index, so a value beyond the array is left uncounted
                // and never written past its end.
                if (const auto why = std::size_t(e.why); why < s.tries_failed.size()) ++s.tries_failed[why];
            } else if constexpr (std::is_same_v<T, event::NoAnswer>) {
                ++s.no_answer_dialogs;
            } else if constexpr (std::is_same_v<T, event::CommandSent>) {
                if (const auto source = std::size_t(e.command.source); source < s.commands.size()) ++s.commands[source];
            } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                // A refused command counts here only if it came from outside the window; a
                // button's refusal is not a remote one.
                if (e.command.source == CommandSource::Remote) ++s.remote_refused;
            } else if constexpr (std::is_same_v<T, event::RemoteCommandRefused>) {
                ++s.remote_refused;
            } else if constexpr (std::is_same_v<T, event::AlarmChanged>) {
                const Alarm& alarm = e.alarm;
                // An alarm with no crate is the panel's own and passes; one with a crate number
                // out of range is dropped whole, neither counted nor listed.
                if (alarm.key.crate && (*alarm.key.crate < 0 || *alarm.key.crate > kMaxCrateAddress)) return;
                if (e.what == AlarmChange::Raised) ++s.alarms_raised[{alarm.key.kind, alarm.priority}];
                // The list follows the condition, not the acknowledgement: an acknowledged alarm
                // stays, with its flag changed, until it is no longer active. The count above goes
                // up only on Raised, so later changes to the same alarm do not count it again.
                if (alarm.active)
                    s.alarms[alarm.key] = {alarm.priority, alarm.acknowledged};
                else
                    s.alarms.erase(alarm.key);
            } else if constexpr (std::is_same_v<T, event::TripLatched>) {
                if (!Addressable(e.crate, e.channel)) return;
                // A second latch on the same channel replaces the fault and action shown, yet
                // still adds one to the count of actions.
                s.latched[{e.crate, e.channel}] = {e.fault, e.action};
                ++s.trip_actions[e.action];
            } else if constexpr (std::is_same_v<T, event::TripCleared>) {
                s.latched.erase({e.crate, e.channel});
            } else if constexpr (std::is_same_v<T, event::ProcedureChanged>) {
                // A start replaces the series of the procedure before it. The step given here is a
                // placeholder, overwritten just below. Events that arrive before any start are
                // ignored, their endings uncounted.
                if (e.what == event::ProcedureChange::Started) s.procedure = ProcedureSeries{e.name, 0, true};
                if (!s.procedure) return;
                // Steps come counted from 0 and are shown from 1.
                s.procedure->step = e.step + 1;
                switch (e.what) {
                case event::ProcedureChange::Succeeded: ++s.procedure_runs["succeeded"]; break;
                case event::ProcedureChange::Failed: ++s.procedure_runs["failed"]; break;
                case event::ProcedureChange::Aborted: ++s.procedure_runs["aborted"]; break;
                // Any change that is not an ending leaves here with running still true; the three
                // endings break out and reach the line that clears it.
                default: return;
                }
                s.procedure->running = false;
            } else if constexpr (std::is_same_v<T, event::RampChanged>) {
                if (!Addressable(e.crate, e.channel)) return;
                // Both ways a ramp can end remove its target, which also turns the ramping gauge
                // to 0. Any other change stores the target anew, so a ramp given a new goal shows
                // that one.
                if (e.what == event::RampChange::Reached || e.what == event::RampChange::Cancelled)
                    s.ramp_targets.erase({e.crate, e.channel});
                else
                    s.ramp_targets[{e.crate, e.channel}] = e.target_tenths;
            } else if constexpr (std::is_same_v<T, event::AddressChanged>) {
                // An address box that holds no valid address changes nothing: the last valid crate
                // keeps its series.
                if (!e.address || *e.address == main_) return;
                // The new address must be in place before ForgetUnpolled runs, or the series just
                // made would be erased with the rest. The crate left behind goes too, unless it is
                // watched.
                main_ = *e.address;
                s.crates[main_];
                ForgetUnpolled();
            } else if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                const int address = e.state.address;
                if (address < 0 || address > kMaxCrateAddress) return;
                // A command's reply tells of a crate, but polls none: it gives no crate series of its own.
                if (e.update == CrateUpdate::Reply && !s.crates.contains(address)) return;
                // A crate polled without being the one shown counts as watched from here on, even
                // if SetWatched did not name it; otherwise the next change of address would drop
                // its series.
                if (!e.shown && e.update != CrateUpdate::Reply) watched_.insert(address);
                CrateSeries& crate = s.crates[address];
                // Taken from every kind of update, a command's reply included, so any good reply
                // renews the age and with it the freshness of the values already held.
                crate.last_reply = e.state.last_reply;
                crate.stale_after = e.state.stale_after;
                crate.silent = e.state.silent;
                if (e.update == CrateUpdate::Status && e.state.status) crate.crate_status = e.state.status->byte;
                // Updates about the crate as a whole carry no channel and end here. The check
                // stands after the crate's own fields so that those are kept.
                if (e.channel < 0 || e.channel >= kChannels) return;
                const ChannelState& channel = e.state.channels[e.channel];
                if (e.update == CrateUpdate::Reading && channel.reading) {
                    const ChannelReading& r = *channel.reading;
                    // Filled by position: seen, online, then the four values and the status byte.
                    // The whole entry is replaced, so a value absent from this reading does not
                    // linger from the one before.
                    crate.channels[e.channel] = {true,
                                                 true,
                                                 r.voltage,
                                                 r.sense,
                                                 r.current,
                                                 r.power,
                                                 r.status ? std::optional<int>(r.status->byte) : std::nullopt};
                } else if (e.update == CrateUpdate::Offline) {
                    // Emptied first, so that nothing of the last reading is left; seen then makes
                    // the channel show as 0 instead of dropping out of the online family.
                    crate.channels[e.channel] = {};
                    crate.channels[e.channel].seen = true;
                }
            }
        },
        event.body);
    // The counts are as of the latest event: lines dropped since then show once another event
    // arrives.
    for (std::size_t i = 0; i < records_.size(); ++i) s.records_dropped[i].second = dropped_[i];
}

// Gives the caller a copy of its own, so that rendering the page does not hold up Report.
MetricsSnapshot CrateMetrics::Snapshot() const {
    MetricsSnapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = snapshot_;
    }
    // The names take their own lock: not under this one.
    if (names_ != nullptr) {
        // Names are looked up afresh for each snapshot and written to the copy alone, so a renamed
        // crate shows its new name on the next page without any event.
        for (auto& [address, crate] : snapshot.crates) {
            crate.name = names_->Crate(address);
            for (int channel = 0; channel < kChannels; ++channel)
                crate.channel_names[channel] = names_->Channel(address, channel);
        }
    }
    return snapshot;
}

}  // namespace zmk7
