// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-bench-ramp: what ramps cost the main crate's tick. The real window (offscreen), the panel's logic
// and the Qt serial adapter poll crate 0 against zmk7-sim in a process of its own, with no channel, the
// main crate's three or three channels on each of several crates ramping slowly toward 900 V, and print
// the tick's period beside the floor the line allows: the tick's own characters at 4800 baud, a turnaround
// a reply, and the poll timer's 250 ms.

#include <stdlib.h>
#include <unistd.h>
#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench_prompts.hpp"
#include "child_process.hpp"
#include "counting_port.hpp"
#include "crate/event_stream.hpp"
#include "crate/values.hpp"
#include "figures.hpp"
#include "qt/c_locale.hpp"
#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"
#include "qt/serial_port.hpp"
#include "ramp/channel_policy.hpp"
#include "run_events.hpp"
#include "window/panel.hpp"

namespace zmk7::bench {

namespace {

// Besides answering --help, this text is added to the messages for a missing value and an unknown
// option.
constexpr std::string_view kUsage =
    "Usage: zmk7-bench-ramp [options]\n"
    "Polls crate 0 with Start down through the real window, logic and serial adapter, with channels\n"
    "ramping toward 900 V, and prints the main crate's tick period beside the floor of the line.\n"
    "Three channels ramp on each crate: 9 channels are crates 0, 1 and 2, the two others watched.\n"
    "\n"
    "  --ramping LIST      the channels ramping in each run, multiples of 3 (default 0,3,9)\n"
    "  --seconds N         each run's measured span (default 30)\n"
    "  --rate V            the ramps' rate up, in V/s (default 5)\n"
    "  --turnaround-ms N   the simulated crates' pause before each reply (default 5)\n"
    "  --sim PATH          the zmk7-sim program\n";

// Start, 8 data bits, stop, at 4800 baud.
constexpr double kCharacterSeconds = 10.0 / 4800;
// Has to equal the interval of the panel's poll timer. It sets nothing here; it only enters the
// floor, so a difference would shift every ratio.
constexpr double kPollIntervalSeconds = 0.250;
// In tenths of a volt, so 9000 is 900.0 V. At the default 5 V/s a ramp from 0 V lasts 180 s. Rate
// and span together must leave the ramps unfinished, since the table expects all of them still
// under way at the end.
constexpr int kTargetTenths = 9000;
// 900 V into 2 kilohms is 0.45 A, far from the crate's 2 A: no ramp ends in an over-current trip.
constexpr const char* kLoadOhms = "2000";

// Each exchange's characters, frame out and reply back.
constexpr int kStateCharacters = 10 + 7;  // "@00STATE" + checksum + LF, "#0007" + checksum + CR
// The longest exchange of the three: 34 characters take about 71 ms on the line.
constexpr int kReadCharacters = 10 + 24;  // "@000READ" + checksum + LF, "#00" + 19 + checksum + CR
constexpr int kSetCharacters = 13 + 7;    // "@000SET9000" + checksum + LF, "#00OK" + checksum + CR

// One run is made for each entry of ramping, and the other settings are shared by all the runs.
struct Settings {
    std::vector<int> ramping{0, 3, 9};
    int seconds = 30;
    double rate = 5;
    int turnaround_ms = 5;
    std::string sim_program = ZMK7_SIM_PROGRAM;
};

[[noreturn]] void Fail(const std::string& reason) {
    std::fprintf(stderr, "zmk7-bench-ramp: %s\n", reason.c_str());
    std::exit(1);
}

// Borrows the crate list's parser and accepts a list of exactly one number in range: "30" passes,
// while "1,2" and text that does not parse end the program.
int Whole(std::string_view name, std::string_view text, int low, int high) {
    const std::optional<std::vector<int>> one = ParseCrateList(text);
    if (!one || one->size() != 1 || (*one)[0] < low || (*one)[0] > high)
        Fail(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return (*one)[0];
}

Settings Parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help") {
            std::fputs(kUsage.data(), stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) Fail(std::string(option) + " takes a value\n" + std::string(kUsage));
        const std::string_view value = argv[++i];
        if (option == "--ramping") {
            // ParseCrateList keeps each number once, in order: the runs' list.
            const std::optional<std::vector<int>> ramping = ParseCrateList(value);
            // The list is in ascending order, so its last number is the largest and one comparison
            // bounds them all. The limit is three channels on each of 16 crates, 48. Zero is a
            // multiple of 3 and gives the run without ramps.
            if (!ramping || ramping->empty() || ramping->back() > 3 * 16 ||
                std::any_of(ramping->begin(), ramping->end(), [](int n) { return n % kChannels != 0; }))
                Fail("--ramping takes multiples of 3 from 0 to 48");
            settings.ramping = *ramping;
        } else if (option == "--seconds") {
            settings.seconds = Whole(option, value, 5, 3600);
        } else if (option == "--rate") {
            settings.rate = Whole(option, value, 1, 100);
        } else if (option == "--turnaround-ms") {
            settings.turnaround_ms = Whole(option, value, 0, 200);
        } else if (option == "--sim") {
            settings.sim_program = std::string(value);
        } else {
            Fail("unknown option " + std::string(option) + "\n" + std::string(kUsage));
        }
    }
    return settings;
}

// The window as the panel sees it, marking where each tick holds the poll timer off and lets it on again:
// what went on the line in between is the tick's own, apart from the watched crates' exchanges in its gap.
class TickMarks final : public View {
public:
    // at_end stays empty while the tick is under way, which is how Measure recognises a tick cut
    // off by the end of the span.
    struct Tick {
        Instant start{};
        LineCount at_start;
        std::optional<LineCount> at_end;
    };

    // The panel is given this object as its window. It owns nothing, so window, port and loop must
    // outlive it.
    TickMarks(View& window, const CountingPort& port, const EventLoop& loop)
        : window_(window), port_(port), loop_(loop) {}

    void Start() {
        ticks_.clear();
        on_ = true;
    }
    void Stop() { on_ = false; }
    const std::vector<Tick>& Ticks() const { return ticks_; }

    void SetTimerEnabled(bool enabled) override {
        // The panel turns the poll timer off at the start of its tick. Time and count are taken
        // before the call is passed on, so they come ahead of the tick's first frame.
        if (on_ && !enabled) ticks_.push_back({loop_.Now(), port_.Count(), std::nullopt});
        // The guards ignore a timer turned on without a recorded start, and a second turning on
        // does not move an end already set.
        if (on_ && enabled && !ticks_.empty() && !ticks_.back().at_end) ticks_.back().at_end = port_.Count();
        window_.SetTimerEnabled(enabled);
    }
    // These calls reach the real window unchanged, so the panel draws and reads as it would
    // without the marks.
    void SetText(Box box, int channel, std::string_view text) override { window_.SetText(box, channel, text); }
    std::string EntryText(Entry entry, int channel) const override { return window_.EntryText(entry, channel); }
    std::string AddressText() const override { return window_.AddressText(); }
    void AppendAddress(std::string_view entry) override { window_.AppendAddress(entry); }
    void ShowAddressValid(bool valid) override { window_.ShowAddressValid(valid); }
    int StartState() const override { return window_.StartState(); }
    void SetLampColour(Lamp lamp, Colour colour) override { window_.SetLampColour(lamp, colour); }

private:
    View& window_;
    const CountingPort& port_;
    const EventLoop& loop_;
    bool on_ = false;
    std::vector<Tick> ticks_;
};

// Each ramp's answered steps and the tries that failed, while on.
class RampSteps final : public EventSink {
public:
    struct Step {
        Instant at;
        int tenths = 0;
    };
    void Report(const Event& event) override {
        if (!on_) return;
        // Failed tries are counted for any exchange on the line, not just for ramp steps.
        if (std::holds_alternative<event::TryFailed>(event.body)) ++failed_;
        const auto* ramp = std::get_if<event::RampChanged>(&event.body);
        if (ramp == nullptr) return;
        // Filed by crate and channel, so that each ramp's climb is worked out from its own steps.
        if (ramp->what == event::RampChange::Stepped)
            steps_[{ramp->crate, ramp->channel}].push_back({event.monotonic, ramp->at_tenths});
        // Counts ramps that finished or were called off within the span; the table wants none of
        // either.
        if (ramp->what == event::RampChange::Reached || ramp->what == event::RampChange::Cancelled) ++ended_;
    }
    // Clears what the set-up produced, so that failures and steps from before the span do not
    // count.
    void Start() {
        steps_.clear();
        failed_ = 0;
        ended_ = 0;
        on_ = true;
    }
    void Stop() { on_ = false; }
    int Failed() const { return failed_; }
    int Ended() const { return ended_; }
    // Each ramp's set-point climb over the span, in V/s: from its first answered step to its last.
    std::vector<double> Climbs() const {
        std::vector<double> climbs;
        for (const auto& [key, steps] : steps_) {
            // A climb needs two points, so a ramp with fewer steps is left out and the result can
            // be shorter than the number of ramps.
            if (steps.size() < 2) continue;
            const double seconds = std::chrono::duration<double>(steps.back().at - steps.front().at).count();
            // From 10.0 V to 160.0 V in 30 s is (1600 - 100) / 10.0 / 30 = 5 V/s. A span of zero
            // length is skipped because it would divide by zero.
            if (seconds > 0) climbs.push_back((steps.back().tenths - steps.front().tenths) / 10.0 / seconds);
        }
        return climbs;
    }

private:
    bool on_ = false;
    int failed_ = 0;
    int ended_ = 0;
    // Steps are appended as they are reported, so the front of each vector is the earliest and the
    // back the latest.
    std::map<std::pair<int, int>, std::vector<Step>> steps_;
};

struct RunFigures {
    int ramping = 0;
    int crates = 1;
    double period_s = 0;
    double floor_s = 0;
    double characters = 0;  // a tick's own, both ways
    int expected_characters = 0;
    double exchanges = 0;
    std::vector<double> climbs;
    int ramps_at_end = 0;
    int ramps_ended = 0;
    int failed = 0;
    double cpu_share = 0;
    int ticks = 0;
};

// Waits by handling events in slices of 50 ms, since the panel does its work in this thread and
// would stand still during a plain sleep. The condition is tested before the clock, so one that
// already holds returns at once; reaching the limit ends the program with `what`.
void RunEventsUntil(const std::function<bool()>& done, std::chrono::seconds limit, const std::string& what) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) Fail(what);
        RunEventsFor(std::chrono::milliseconds(50));
    }
}

// Anything not known yet, be it the crate's state, the channel's reading or its status, counts as
// not on, so a caller can simply keep asking.
bool ReadOn(const Line& line, int crate, int channel) {
    const CrateState* state = line.State(crate);
    if (state == nullptr) return false;
    const std::optional<ChannelReading>& reading = state->channels[channel].reading;
    return reading && reading->status && reading->status->on;
}

// Starts its own simulator, port, window and panel for each run, so no set-point, ramp or count
// carries over from the run before.
RunFigures Measure(const Settings& settings, int ramping) {
    // Three channels to a crate: 9 ramping channels need 3 crates. With none ramping the maximum
    // still leaves crate 0 to be polled.
    const int crates = std::max(1, ramping / kChannels);
    std::string addresses;
    // Builds the simulator's address list, "0,1,2" for three crates.
    for (int crate = 0; crate < crates; ++crate) addresses += (crate > 0 ? "," : "") + std::to_string(crate);
    ChildProcess simulator;
    simulator.Start({settings.sim_program, "--address", addresses, "--turnaround-ms",
                     std::to_string(settings.turnaround_ms), "--load-ohms", kLoadOhms, "--exit-on-eof"});
    const std::optional<std::string> device = simulator.ReadLine(std::chrono::seconds(10));
    if (!device || device->empty()) Fail("the simulated crates gave no device");

    QtSerialPort serial(*device);
    CountingPort port(serial);
    ZMK7 window;
    BenchPrompts prompts(&window);
    QtEventLoop loop;
    EventStream events(loop);
    RampSteps steps;
    events.Add(steps);
    // Wraps the window before the panel is made, because the panel must see the marks and not the
    // window itself.
    TickMarks marks(window, port, loop);
    // The ramps are a client's commands, as a bridge's would be.
    Panel panel(marks, prompts, loop, port, &events, Access(RemoteAccess::All));
    window.SetEvents(&panel);
    window.Load();
    if (!port.PortOpen()) Fail("the port did not open: " + *device);
    Line& line = panel.TheLine();
    std::vector<int> watched;
    // Crate 0 is the one polled, so just the others are watched: 1 and 2 for nine channels, none
    // for three.
    for (int crate = 1; crate < crates; ++crate) watched.push_back(crate);
    line.SetWatched(watched);
    // Start goes down before any command, because the waits below depend on readings that polling
    // brings in.
    window.StartToggle()->setChecked(true);

    // Each channel switched on at 0 V, one command at a time: the queue keeps a command a few seconds only.
    const auto submit = [&](CommandKind kind, int crate, int channel, std::optional<int> tenths) {
        Command command;
        command.kind = kind;
        command.crate = crate;
        command.channel = channel;
        command.tenths = tenths;
        command.source = CommandSource::Remote;
        // Stamped at the moment of submitting, as a command's age counts while it is queued.
        command.issued = loop.Now();
        if (!line.Submit(command)) Fail("the line refused a command");
    };
    // The test on ramping is needed because crates is 1 even when no channel is to ramp.
    for (int crate = 0; crate < crates && ramping > 0; ++crate) {
        for (int channel = 0; channel < kChannels; ++channel) {
            // A crate gets no command until its status has been read once. For its second and
            // third channel this already holds and costs no time.
            RunEventsUntil([&] { return line.State(crate) != nullptr && line.State(crate)->status.has_value(); },
                           std::chrono::seconds(20), "crate " + std::to_string(crate) + " was never read");
            submit(CommandKind::ChannelOn, crate, channel, std::nullopt);
            // Waits until a reading shows the channel on, which proves more than that the command
            // was accepted and keeps one command in hand at a time.
            RunEventsUntil([&] { return ReadOn(line, crate, channel); }, std::chrono::seconds(20),
                           "a channel did not come on");
        }
    }
    ramp::ChannelPolicy policy;
    policy.ramp_up = settings.rate;
    for (int crate = 0; crate < crates && ramping > 0; ++crate) {
        for (int channel = 0; channel < kChannels; ++channel) {
            // The policy with its rate must be in place before the set-point is submitted, for it
            // is what makes the change a ramp.
            line.SetPolicy(crate, channel, policy);
            const std::size_t before = line.Guards().Ramps().size();
            submit(CommandKind::ChannelVset, crate, channel, kTargetTenths);
            // The list of ramps growing beyond its earlier size shows that this command has
            // started its ramp, so the next one can be sent.
            RunEventsUntil([&] { return line.Guards().Ramps().size() > before; }, std::chrono::seconds(20),
                           "a ramp did not start");
        }
    }
    // The ramps' first steps and the schedule of the watched crates settle before anything is measured.
    RunEventsFor(std::chrono::seconds(2));

    // Marks and steps are switched on together around the CPU span, so that the tick, climb and
    // CPU figures describe the same seconds.
    marks.Start();
    steps.Start();
    const CpuMark from = MarkCpu();
    RunEventsFor(std::chrono::seconds(settings.seconds));
    const CpuMark to = MarkCpu();
    marks.Stop();
    steps.Stop();
    RunFigures figures;
    figures.ramping = ramping;
    figures.crates = crates;
    // Counted before Start is released and the port closed, so that shutting down cannot change
    // the number.
    figures.ramps_at_end = static_cast<int>(line.Guards().Ramps().size());
    window.StartToggle()->setChecked(false);
    // More than two poll intervals, leaving a tick still under way time to finish before the port
    // is closed.
    RunEventsFor(std::chrono::milliseconds(600));
    port.ClosePort();
    simulator.Write("quit\n");
    simulator.CloseInput();
    simulator.Wait(std::chrono::seconds(3));

    std::vector<TickMarks::Tick> ticks = marks.Ticks();
    // The last tick's end may fall after the span.
    while (!ticks.empty() && !ticks.back().at_end) ticks.pop_back();
    if (ticks.size() < 2) Fail("fewer than two whole ticks in the span");
    // The last tick supplies just its start, closing the period before it: 20 ticks give 19
    // periods, and the sums below stop one tick short to match.
    const double whole = double(ticks.size() - 1);
    double characters = 0;
    double exchanges = 0;
    for (std::size_t i = 0; i + 1 < ticks.size(); ++i) {
        const LineCount& start = ticks[i].at_start;
        const LineCount& end = *ticks[i].at_end;
        // Counts from a tick's start to its own end, so the watched crates' exchanges between two
        // ticks stay out of the floor.
        characters += double(end.sent + end.received - start.sent - start.received);
        exchanges += double(end.frames - start.frames);
    }
    figures.ticks = static_cast<int>(whole);
    // From start to start, so each period includes the pause after its tick.
    figures.period_s = std::chrono::duration<double>(ticks.back().start - ticks.front().start).count() / whole;
    figures.characters = characters / whole;
    figures.exchanges = exchanges / whole;
    // With nine ramps each stepped once a tick, that is 503 characters and 19 exchanges. At 5 ms
    // turnaround the floor is 0.250 + 1.048 + 0.095, about 1.393 s.
    figures.floor_s = kPollIntervalSeconds + figures.characters * kCharacterSeconds +
                      figures.exchanges * settings.turnaround_ms / 1000.0;
    // Splits the ramps between crate 0 and the watched crates: 9 gives 3 and 6. The expected
    // characters are then 17 + 3 * 34 + 3 * 20 + 6 * (34 + 20) = 503, against 119 with no ramp.
    // This takes each ramp to step once in every tick.
    const int main_ramping = std::min(ramping, kChannels);
    // A ramping channel of a watched crate is read in the tick as well as stepped.
    figures.expected_characters = kStateCharacters + kChannels * kReadCharacters + main_ramping * kSetCharacters +
                                  (ramping - main_ramping) * (kReadCharacters + kSetCharacters);
    figures.climbs = steps.Climbs();
    figures.ramps_ended = steps.Ended();
    figures.failed = steps.Failed();
    // Covers the whole span, so unlike the characters it includes the work done between ticks.
    figures.cpu_share = CpuShare(from, to);
    return figures;
}

// Makes one QApplication for all the runs, as a process may have just one at a time, while Measure
// builds and drops a window for each run. The tables are printed after the last run.
int Run(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The process number in the name keeps two benches running at once out of each other's
    // directory.
    const std::string directory =
        std::filesystem::temp_directory_path() / ("zmk7-bench-ramp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    // Qt wants its runtime directory private.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
    ChooseEventLoop();
    int app_argc = 1;
    QApplication app(app_argc, argv);
    zmk7::KeepFormatsInTheCLocale();

    std::vector<RunFigures> runs;
    for (const int ramping : settings.ramping) runs.push_back(Measure(settings, ramping));
    std::filesystem::remove_all(directory);

    for (const RunFigures& run : runs) {
        std::vector<Row> rows;
        rows.push_back({"main crate 0: tick period", Fixed(run.period_s * 1000, 1, "ms"), "", true});
        rows.push_back({"floor (the tick's characters at 4800 baud + turnarounds + 250 ms)",
                        Fixed(run.floor_s * 1000, 1, "ms"), "", true});
        rows.push_back({"tick period / floor", Fixed(run.period_s / run.floor_s, 4), "", true});
        rows.push_back({"characters a tick, counted (from the frame sizes)",
                        Fixed(run.characters, 1) + " (" + std::to_string(run.expected_characters) + ")", "", true});
        rows.push_back({"exchanges a tick", Fixed(run.exchanges, 1), "", true});
        if (run.ramping > 0) {
            // With no climbs both iterators are the end and must not be dereferenced, so the row
            // below tests for an empty list first.
            const auto [least, most] = std::minmax_element(run.climbs.begin(), run.climbs.end());
            // Shown as a share of the rate asked: 1.000 means the set-points climbed exactly at
            // that rate, and less means the line held them back.
            rows.push_back({"set-point climb / the " + Fixed(settings.rate, 0) + " V/s asked, least / most",
                            run.climbs.empty()
                                ? std::string("none")
                                : Fixed(*least / settings.rate, 3) + " / " + Fixed(*most / settings.rate, 3),
                            "", true});
            // Both conditions are needed, because the number under way at the end does not by
            // itself show that no ramp finished or was cancelled during the span.
            rows.push_back({"ramps under way at the end",
                            std::to_string(run.ramps_at_end) + " of " + std::to_string(run.ramping), "all",
                            run.ramps_at_end == run.ramping && run.ramps_ended == 0});
        }
        rows.push_back({"tries with no good reply", std::to_string(run.failed), "0", run.failed == 0});
        rows.push_back({"panel CPU (of one core)", Fixed(run.cpu_share * 100, 3, "%"), "", true});
        PrintTable("zmk7-bench-ramp: " + std::to_string(run.ramping) + " channels ramping, " +
                       std::to_string(run.crates) + (run.crates > 1 ? " crates" : " crate") + " on the line, " +
                       std::to_string(run.ticks) + " ticks in " + std::to_string(settings.seconds) + " s, " +
                       std::to_string(settings.turnaround_ms) + " ms turnaround",
                   rows);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

}  // namespace zmk7::bench

int main(int argc, char** argv) { return zmk7::bench::Run(argc, argv); }
