// SPDX-License-Identifier: GPL-3.0-or-later
#include "rehearsal/rehearsal.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <variant>

#include "crate/event_stream.hpp"
#include "crate/values.hpp"
#include "line/line.hpp"
#include "procedure/procedure_run.hpp"
#include "rehearsal/line_procedures.hpp"
#include "sim/control.hpp"
#include "sim/crate_model.hpp"
#include "sim/line_codec.hpp"

namespace zmk7::rehearsal {

namespace {

using namespace std::chrono_literals;

// Start, 8 data bits, stop, at 4800 baud.
constexpr Duration kCharacter = std::chrono::microseconds(2083);
// Timer1's interval.
constexpr Duration kPollInterval = 250ms;

// The line, the crates behind it and the clock, in one: time moves only when the line waits, straight to
// the next character due or the deadline.
class VirtualLine final : public EventLoop, public Port, public Prompts, public LineEcho, public LineHost {
public:
    VirtualLine(const Options& options, std::string address) : options_(options), address_(std::move(address)) {}

    void AddCrate(int address) {
        sim::CrateSettings settings;
        settings.load_ohms = options_.load_ohms;
        crates_.try_emplace(address, settings, now_);
    }
    sim::CrateModel* Crate(int address) {
        const auto found = crates_.find(address);
        return found == crates_.end() ? nullptr : &found->second.model;
    }
    void SetSilent(std::optional<int> address, bool silent) {
        for (auto& [number, crate] : crates_)
            if (!address || *address == number) crate.silent = silent;
    }

    std::optional<Instant> TimerDue() const { return timer_due_; }
    // Time moves to `when`, the characters due on the way arriving.
    void MoveTo(Instant when) {
        if (when > now_) now_ = when;
        Arrive();
    }
    bool box_came = false;
    std::size_t frames = 0;

    // --- EventLoop ---
    void PumpEvents() override { Arrive(); }
    void WaitEvents(Instant deadline) override {
        if (Arrive()) return;
        Instant next = deadline;
        if (!arrivals_.empty()) next = std::min(next, arrivals_.begin()->first);
        MoveTo(std::max(next, now_));
    }
    void Hold(Instant deadline) override { MoveTo(deadline); }
    Instant Now() const override { return now_; }
    WallClock::time_point WallNow() const override {
        return WallClock::time_point{} + std::chrono::duration_cast<WallClock::duration>(now_.time_since_epoch());
    }
    [[noreturn]] void EndProgram() override { throw EndOfProgram{}; }

    // --- Port ---
    bool PortOpen() const override { return open_; }
    void ClosePort() override { open_ = false; }
    void SetCommPort(int) override {}
    void SetDevice(std::string_view) override {}
    void SetSettings(std::string_view) override {}
    void SetInputLen(int) override {}
    OpenError OpenPort(std::string&) override {
        open_ = true;
        return OpenError::None;
    }
    void SetInputMode(int) override {}
    void Output(char character) override {
        outgoing_ += character;
        if (character == '\n') Frame();
    }
    int InBufferCount() override { return static_cast<int>(received_.size()); }
    std::string Input() override { return std::exchange(received_, {}); }
    void DiscardInput() override { received_.clear(); }
    std::string DeviceName() const override { return "rehearsal"; }

    // --- Prompts: the no-answer dialog, as the operator would meet it, answered Ignore ---
    MessageChoice MessageBox(const Message&, std::string_view, MessageButtons buttons) override {
        box_came = true;
        return buttons == MessageButtons::AbortRetryIgnore ? MessageChoice::Ignore : MessageChoice::Ok;
    }
    // --- LineEcho, LineHost ---
    void ShowFrame(std::string_view) override {}
    std::string AddressText() const override { return address_; }
    bool PollingOn() const override { return true; }
    std::string EntryText(Entry, int) const override { return {}; }
    void ShowAddressValid(bool) override {}
    void SetTimerEnabled(bool enabled) override {
        if (enabled)
            timer_due_ = now_ + kPollInterval;
        else
            timer_due_.reset();
    }
    void Show(const event::CrateSnapshot&) override {}

private:
    struct SimCrate {
        SimCrate(sim::CrateSettings settings, Instant start) : model(settings, start) {}
        sim::CrateModel model;
        bool silent = false;
    };

    // The frame written goes out from when the line is free, one character time each, and is answered.
    void Frame() {
        const std::string frame = std::exchange(outgoing_, {});
        ++frames;
        const Instant start = std::max(now_, line_free_);
        const Instant sent = start + kCharacter * static_cast<int>(frame.size());
        line_free_ = sent;
        const sim::ReceivedLine line = sim::ParseLine(std::string_view(frame).substr(0, frame.size() - 1));
        if (line.kind == sim::FrameKind::Broadcast) {
            for (auto& [number, crate] : crates_) crate.model.Broadcast(line.body, sent);
            return;
        }
        if (line.kind != sim::FrameKind::Addressed) return;
        const auto found = crates_.find(line.address);
        if (found == crates_.end() || found->second.silent) return;
        const std::string reply = sim::Reply(line.address, found->second.model.Answer(line.body, sent));
        const Instant whole = sent + options_.turnaround + kCharacter * static_cast<int>(reply.size());
        line_free_ = whole;
        arrivals_.emplace(whole, reply);
    }
    bool Arrive() {
        bool any = false;
        while (!arrivals_.empty() && arrivals_.begin()->first <= now_) {
            received_ += arrivals_.begin()->second;
            arrivals_.erase(arrivals_.begin());
            any = true;
        }
        return any;
    }

    const Options& options_;
    std::string address_;
    Instant now_{std::chrono::hours(1)};
    Instant line_free_{};
    bool open_ = false;
    std::string outgoing_;
    std::string received_;
    std::multimap<Instant, std::string> arrivals_;
    std::map<int, SimCrate> crates_;
    std::optional<Instant> timer_due_;
};

std::chrono::milliseconds Since(Instant start, Instant now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

// What went on: the steps, what their conditions saw, each frame, and the line's refusals.
class Timeline final : public EventSink {
public:
    Timeline(std::FILE* out, const Options& options, Instant start, Result& result)
        : out_(out), options_(options), start_(start), result_(result) {}

    void Report(const Event& event) override {
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, event::FrameSent>) {
                    if (options_.frames) Say(event, ">> " + sim::Visible(e.frame));
                } else if constexpr (std::is_same_v<T, event::CommandSent>) {
                    result_.command_frames.push_back(e.frame);
                    if (!options_.frames) Say(event, ">> " + sim::Visible(e.frame));
                } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                    Say(event, std::string("refused ") + OperationName(e.command.kind) + ": " + e.reason);
                } else if constexpr (std::is_same_v<T, event::NoAnswer>) {
                    Say(event,
                        "no answer to " + sim::Visible(e.frame) + ": the operator would see the no-answer dialog");
                } else if constexpr (std::is_same_v<T, event::TripLatched>) {
                    Say(event, "crate " + std::to_string(e.crate) + " channel " + std::to_string(e.channel + 1) +
                                   " latched off after its " + FaultName(e.fault) + " (" + e.action + ")");
                } else if constexpr (std::is_same_v<T, event::RampChanged>) {
                    if (e.what == event::RampChange::Started || e.what == event::RampChange::Reached ||
                        e.what == event::RampChange::Cancelled)
                        Say(event, "ramp crate " + std::to_string(e.crate) + " channel " +
                                       std::to_string(e.channel + 1) +
                                       (e.what == event::RampChange::Started
                                            ? " from " + TenthsText(e.from_tenths) + " V to " +
                                                  TenthsText(e.target_tenths) + " V at " + PlainDecimal(e.rate) + " V/s"
                                        : e.what == event::RampChange::Reached
                                            ? " reached " + TenthsText(e.at_tenths) + " V"
                                            : " cancelled at " + TenthsText(e.at_tenths) + " V: " + e.why));
                } else if constexpr (std::is_same_v<T, event::ProcedureChanged>) {
                    Procedure(event, e);
                }
            },
            event.body);
    }

    void Say(const Event& event, const std::string& text) {
        if (out_ != nullptr)
            std::fprintf(out_, "%s  %s\n", ClockText(Since(start_, event.monotonic)).c_str(), text.c_str());
    }

private:
    void Procedure(const Event& event, const event::ProcedureChanged& e) {
        const std::string place = "step " + std::to_string(e.step + 1) + "/" + std::to_string(e.steps);
        switch (e.what) {
        case event::ProcedureChange::Started: Say(event, "procedure " + e.name + " begins"); break;
        case event::ProcedureChange::Step: Say(event, place + "  " + e.step_text); break;
        case event::ProcedureChange::Seen: Say(event, "   saw " + e.text); break;
        case event::ProcedureChange::Log: Say(event, "   log: " + e.text); break;
        case event::ProcedureChange::StepFailed: Say(event, place + " failed: " + e.text); break;
        case event::ProcedureChange::Confirming:
            Say(event, "   asks: " + e.text + " (the rehearsal answers yes)");
            break;
        case event::ProcedureChange::Succeeded: Say(event, "procedure " + e.name + " succeeded"); break;
        case event::ProcedureChange::Failed: Say(event, "procedure " + e.name + " failed: " + e.text); break;
        case event::ProcedureChange::Aborted: Say(event, "procedure " + e.name + " aborted: " + e.text); break;
        case event::ProcedureChange::Paused:
        case event::ProcedureChange::Resumed: break;
        }
    }

    std::FILE* out_;
    const Options& options_;
    Instant start_;
    Result& result_;
};

// "10m", "90s", "1h30m", "2h", "600" (seconds), "1.5s".
std::optional<std::chrono::milliseconds> ParseTime(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double total = 0.0;
    while (!text.empty()) {
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || value < 0.0) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        double unit = 1.0;
        if (text.starts_with("ms")) {
            unit = 0.001;
            text.remove_prefix(2);
        } else if (text.starts_with("h")) {
            unit = 3600.0;
            text.remove_prefix(1);
        } else if (text.starts_with("m")) {
            unit = 60.0;
            text.remove_prefix(1);
        } else if (text.starts_with("s")) {
            text.remove_prefix(1);
        } else if (!text.empty()) {
            return std::nullopt;
        }
        total += value * unit;
    }
    if (total > 48.0 * 3600.0) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(total * 1000.0 + 0.5));
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

void Apply(VirtualLine& line, const ScriptedFault& fault) {
    std::string error;
    const std::optional<sim::ControlLine> control = sim::ParseControlLine(fault.control, error);
    if (!control) return;
    const auto on_crates = [&](const auto& change) {
        for (int address = 0; address < 256; ++address) {
            if (control->crate && *control->crate != address) continue;
            if (sim::CrateModel* model = line.Crate(address)) {
                model->AdvanceTo(line.Now());
                change(model->MutableState());
            }
        }
    };
    if (const auto* channel = std::get_if<sim::ChannelCommand>(&control->command)) {
        on_crates([&](sim::CrateState& state) {
            sim::ChannelState& fitted = state.channels[static_cast<std::size_t>(channel->channel)];
            switch (channel->condition) {
            case sim::ChannelCommand::Condition::Absent: fitted.present = false; break;
            case sim::ChannelCommand::Condition::Present: fitted.present = true; break;
            case sim::ChannelCommand::Condition::Fuse: fitted.forced_faults |= sim::kChannelFuse; break;
            case sim::ChannelCommand::Condition::PfcFail: fitted.forced_faults |= sim::kChannelPfcFail; break;
            case sim::ChannelCommand::Condition::Healthy:
                fitted.present = true;
                fitted.forced_faults = 0;
                break;
            }
        });
    } else if (const auto* crate_switch = std::get_if<sim::CrateSwitchCommand>(&control->command)) {
        on_crates([&](sim::CrateState& state) {
            (crate_switch->which == sim::CrateSwitchCommand::Switch::Bypass ? state.bypass : state.interlock) =
                crate_switch->on;
        });
    } else if (const auto* words = std::get_if<sim::FaultCommand>(&control->command)) {
        line.SetSilent(control->crate, words->text == "silent");
    }
}

}  // namespace

std::optional<ScriptedFault> ParseScriptedFault(std::string_view line, std::string& error) {
    std::string_view text = Trim(line);
    if (!text.starts_with("at ")) {
        error = "a scripted fault reads 'at TIME: CONTROL', as 'at 10m: channel 1 fuse'";
        return std::nullopt;
    }
    text.remove_prefix(3);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "a scripted fault reads 'at TIME: CONTROL', as 'at 10m: channel 1 fuse'";
        return std::nullopt;
    }
    ScriptedFault fault;
    const std::optional<std::chrono::milliseconds> at = ParseTime(Trim(text.substr(0, colon)));
    if (!at) {
        error = "'" + std::string(Trim(text.substr(0, colon))) + "' is no time: 90s, 10m, 1h30m, up to 48h";
        return std::nullopt;
    }
    fault.at = *at;
    fault.control = std::string(Trim(text.substr(colon + 1)));
    fault.text = std::string(Trim(line));
    std::string why;
    const std::optional<sim::ControlLine> control = sim::ParseControlLine(fault.control, why);
    const bool usable = control && (std::holds_alternative<sim::ChannelCommand>(control->command) ||
                                    std::holds_alternative<sim::CrateSwitchCommand>(control->command) ||
                                    (std::holds_alternative<sim::FaultCommand>(control->command) &&
                                     (std::get<sim::FaultCommand>(control->command).text == "silent" ||
                                      std::get<sim::FaultCommand>(control->command).text == "none")));
    if (!usable) {
        error = "'" + fault.control +
                "' is not a fault the rehearsal can put on: channel N fuse|pfc-fail|absent|present|healthy, bypass "
                "on|off, interlock on|off, fault silent|none, each with an optional 'crate N' before it" +
                (control ? std::string() : ": " + why);
        return std::nullopt;
    }
    fault.crate = control->crate;
    return fault;
}

std::string ClockText(std::chrono::milliseconds since_start) {
    const long long ms = since_start.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::string DurationText(std::chrono::milliseconds duration) {
    const long long seconds = (duration.count() + 500) / 1000;
    if (seconds < 60) return PlainDecimal(static_cast<double>(duration.count() / 100) / 10.0) + " s";
    std::string text;
    if (seconds >= 3600) text += std::to_string(seconds / 3600) + " h ";
    if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + " min ";
    return text + std::to_string(seconds % 60) + " s";
}

Result Rehearse(const procedure::Procedure& procedure, const Options& options, const CrateNames& names,
                std::FILE* out) {
    (void)names;
    Result result;
    VirtualLine line(options, std::to_string(procedure.crate));
    EventStream events(line);
    std::set<int> crates{procedure.crate};
    for (const procedure::Step& step : procedure.steps)
        if (step.target) crates.insert(step.target->crate);
    for (int crate : crates) line.AddCrate(crate);

    Line panel_line(line, line, line, line, line, Access(), &events);
    for (const auto& [key, policy] : options.policies) panel_line.SetPolicy(key.crate, key.channel, policy);
    std::vector<int> watched;
    for (int crate : crates)
        if (crate != procedure.crate) watched.push_back(crate);
    panel_line.SetWatched(watched);

    LineProcedures procedures(panel_line);
    procedure::ProcedureRun run(procedure, procedures, line, &events);
    const Instant start = line.Now();
    Timeline timeline(out, options, start, result);
    events.Add(timeline);
    events.Add(run);

    std::vector<ScriptedFault> faults = options.faults;
    std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::size_t next_fault = 0;

    panel_line.Begin();
    line.SetTimerEnabled(true);
    // The first tick reads the crates: the procedure starts on a line that has been polled once.
    bool started = false;
    try {
        while (!run.Ended()) {
            const Instant due = line.TimerDue().value_or(line.Now() + kPollInterval);
            while (next_fault < faults.size() && start + faults[next_fault].at <= due) {
                line.MoveTo(start + faults[next_fault].at);
                Apply(line, faults[next_fault]);
                timeline.Say(Event{line.Now(), line.WallNow(), event::ProgramEnded{}},
                             "fault: " + faults[next_fault].text);
                ++next_fault;
            }
            line.MoveTo(due);
            panel_line.Tick();
            panel_line.Expire();
            if (!started) {
                started = true;
                run.Start();
            }
            run.Advance();
            if (run.State() == procedure::RunState::Confirming) run.Confirm(true);
            if (line.Now() - start > options.longest) {
                run.Abort("the rehearsal ran past " + std::to_string(options.longest.count()) + " h");
                break;
            }
        }
        // What the failure's path sends still goes out on the line.
        for (int i = 0; i < 12 && panel_line.Queued() > 0; ++i) {
            line.MoveTo(line.TimerDue().value_or(line.Now() + kPollInterval));
            panel_line.Tick();
        }
    } catch (const EndOfProgram&) {
        result.why = "the program would end";
    }
    result.succeeded = run.State() == procedure::RunState::Succeeded;
    if (result.why.empty()) result.why = run.Why();
    result.duration = Since(start, line.Now());
    result.frames = line.frames;
    return result;
}

}  // namespace zmk7::rehearsal
