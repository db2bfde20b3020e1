// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-bench-crates: several crates on one 4800-baud line. The real window (offscreen), the panel's logic
// and the Qt serial adapter poll crate 0 as the main crate and watch the others, against zmk7-sim holding
// them all in a process of its own. For 1, 4 and 16 crates it prints each crate's refresh period beside
// the floor the line allows for that schedule, the main crate's period beside the one-crate run's, the
// share of time the line is busy, and the panel's CPU.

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
#include "qt/overview_window.hpp"
#include "qt/serial_port.hpp"
#include "run_events.hpp"
#include "window/panel.hpp"

namespace zmk7::bench {

namespace {

constexpr std::string_view kUsage =
    "Usage: zmk7-bench-crates [options]\n"
    "Polls crate 0 and watches crates 1 to N-1 on one simulated line, with Start down, through the real\n"
    "window, logic and serial adapter, and prints each crate's refresh period beside the line's floor.\n"
    "The first run, one crate without the overview, is the reference; the others have the overview open.\n"
    "\n"
    "  --crates LIST       the numbers of crates of each run after the reference (default 1,4,16)\n"
    "  --seconds N         each run's measured span (default 40)\n"
    "  --turnaround-ms N   the simulated crates' pause before each reply (default 5)\n"
    "  --sim PATH          the zmk7-sim program\n";

// Start, 8 data bits, stop, at 4800 baud.
constexpr double kCharacterSeconds = 10.0 / 4800;
constexpr double kGapSeconds = 0.250;  // Timer1's interval: the line's spare time between two ticks

constexpr double kBusyTarget = 0.90;        // with 16 crates
constexpr double kMainPeriodTarget = 1.15;  // the main crate's period over the one-crate run's
constexpr double kCpuRiseTarget = 0.005;    // of one core, over the one-crate run

struct Settings {
    std::vector<int> crates{1, 4, 16};
    int seconds = 40;
    int turnaround_ms = 5;
    std::string sim_program = ZMK7_SIM_PROGRAM;
};

[[noreturn]] void Fail(const std::string& reason) {
    std::fprintf(stderr, "zmk7-bench-crates: %s\n", reason.c_str());
    std::exit(1);
}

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
        if (option == "--crates") {
            const std::optional<std::vector<int>> crates = ParseCrateList(value);
            if (!crates || crates->empty() || crates->front() < 1 || crates->back() > 256)
                Fail("--crates takes numbers of crates from 1 to 256");
            settings.crates = *crates;
        } else if (option == "--seconds") {
            settings.seconds = Whole(option, value, 5, 3600);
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

// When each crate's STATE answers came: a whole poll of it begins with one.
class StatusTimes final : public EventSink {
public:
    void Report(const Event& event) override {
        if (on_ && std::holds_alternative<event::TryFailed>(event.body)) ++failed_;
        const auto* snapshot = std::get_if<event::CrateSnapshot>(&event.body);
        if (on_ && snapshot != nullptr && snapshot->update == CrateUpdate::Status)
            times_[snapshot->state.address].push_back(event.monotonic);
    }
    int Failed() const { return failed_; }
    void Start() {
        failed_ = 0;
        times_.clear();
        on_ = true;
    }
    void Stop() { on_ = false; }
    // The mean span between two of the crate's STATE answers; nothing with fewer than two.
    std::optional<double> Period(int crate) const {
        const auto found = times_.find(crate);
        if (found == times_.end() || found->second.size() < 2) return std::nullopt;
        const std::vector<Instant>& at = found->second;
        return std::chrono::duration<double>(at.back() - at.front()).count() / double(at.size() - 1);
    }

private:
    bool on_ = false;
    int failed_ = 0;
    std::map<int, std::vector<Instant>> times_;
};

struct RunFigures {
    int crates = 0;
    double main_period_s = 0;
    double main_floor_s = 0;  // the main crate's poll on the line, and the gap
    std::vector<std::optional<double>> watched_periods_s;
    double watched_floor_s = 0;  // every watched poll fitted into the gaps, none wasted
    double busy_share = 0;
    double cpu_share = 0;
    double poll_line_s = 0;  // one whole poll's characters and turnarounds
    int failed = 0;          // tries that got no good reply
    double wakeups_per_exchange = 0;
    bool overview = false;  // the overview window open
};

RunFigures Measure(const Settings& settings, int crates, bool with_overview) {
    std::string addresses;
    for (int crate = 0; crate < crates; ++crate) addresses += (crate > 0 ? "," : "") + std::to_string(crate);
    ChildProcess simulator;
    simulator.Start({settings.sim_program, "--address", addresses, "--turnaround-ms",
                     std::to_string(settings.turnaround_ms), "--exit-on-eof"});
    const std::optional<std::string> device = simulator.ReadLine(std::chrono::seconds(10));
    if (!device || device->empty()) Fail("the simulated crates gave no device");

    QtSerialPort serial(*device);
    CountingPort port(serial);
    ZMK7 window;
    BenchPrompts prompts(&window);
    QtEventLoop loop;
    EventStream events(loop);
    StatusTimes status;
    events.Add(status);
    Panel panel(window, prompts, loop, port, &events);
    window.SetEvents(&panel);
    CrateNames names;
    OverviewWindow overview(names, 50.0, [&loop] { return loop.Now(); }, {});
    if (with_overview) {
        events.Add(overview);
        overview.SetMainCrate(0);
        overview.show();
    }
    window.Load();
    if (!port.PortOpen()) Fail("the port did not open: " + *device);
    std::vector<int> watched;
    for (int crate = 1; crate < crates; ++crate) watched.push_back(crate);
    panel.TheLine().SetWatched(watched);
    overview.SetWatched(watched);
    window.StartToggle()->setChecked(true);
    // Every watched crate has been visited once, and the schedule settled, before anything is measured.
    RunEventsFor(std::chrono::milliseconds(1000 + 700 * crates));

    status.Start();
    const LineCount first = port.Count();
    const CpuMark from = MarkCpu();
    RunEventsFor(std::chrono::seconds(settings.seconds));
    const CpuMark to = MarkCpu();
    const LineCount last = port.Count();
    status.Stop();
    window.StartToggle()->setChecked(false);
    RunEventsFor(std::chrono::milliseconds(600));
    port.ClosePort();
    simulator.Write("quit\n");
    simulator.CloseInput();
    simulator.Wait(std::chrono::seconds(3));

    RunFigures figures;
    figures.crates = crates;
    figures.overview = with_overview;
    const double span = std::chrono::duration<double>(to.wall - from.wall).count();
    const double characters = double(last.sent + last.received - first.sent - first.received);
    const double exchanges = double(last.frames - first.frames);
    const double turnaround = settings.turnaround_ms / 1000.0;
    figures.busy_share = (characters * kCharacterSeconds + exchanges * turnaround) / span;
    figures.cpu_share = CpuShare(from, to);
    figures.failed = status.Failed();
    figures.wakeups_per_exchange = exchanges > 0 ? double(to.sleeps - from.sleeps) / exchanges : 0;
    figures.main_period_s = status.Period(0).value_or(0);
    // A whole poll: STATE and three READs with their replies, as counted on this line.
    const double polls = exchanges / 4;
    figures.poll_line_s = polls > 0 ? (characters * kCharacterSeconds + exchanges * turnaround) / polls : 0;
    figures.main_floor_s = figures.poll_line_s + kGapSeconds;
    const int others = crates - 1;
    figures.watched_floor_s = others * figures.poll_line_s * figures.main_floor_s / kGapSeconds;
    for (int crate = 1; crate < crates; ++crate) figures.watched_periods_s.push_back(status.Period(crate));
    return figures;
}

std::string Seconds(const std::optional<double>& seconds) {
    return seconds ? Fixed(*seconds * 1000, 0, "ms") : std::string("none");
}

int Run(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string directory =
        std::filesystem::temp_directory_path() / ("zmk7-bench-crates-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    // Qt wants its runtime directory private.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
    ChooseEventLoop();
    int app_argc = 1;
    QApplication app(app_argc, argv);
    zmk7::KeepFormatsInTheCLocale();

    // The reference: one crate, no overview; then each run with the overview open, drawing every tile.
    std::vector<RunFigures> runs;
    runs.push_back(Measure(settings, 1, false));
    for (const int crates : settings.crates) runs.push_back(Measure(settings, crates, true));
    std::filesystem::remove_all(directory);

    const RunFigures& alone = runs.front();
    // The one-crate run with the overview open, when there is one: what watching adds beside the window.
    const RunFigures* alone_open = nullptr;
    for (const RunFigures& run : runs)
        if (run.overview && run.crates == 1) alone_open = &run;
    for (const RunFigures& run : runs) {
        std::vector<Row> rows;
        const double main_ratio = alone.main_period_s > 0 ? run.main_period_s / alone.main_period_s : 0;
        const double cpu_rise = run.cpu_share - alone.cpu_share;
        rows.push_back({"main crate 0: refresh period", Seconds(run.main_period_s), "", true});
        rows.push_back({"main crate 0: floor (its poll on the line + 250 ms)", Seconds(run.main_floor_s), "", true});
        rows.push_back({"main crate 0: period / the reference run's", Fixed(main_ratio, 3),
                        "<= " + Fixed(kMainPeriodTarget, 2), main_ratio <= kMainPeriodTarget});
        if (!run.watched_periods_s.empty()) {
            std::vector<double> known;
            for (const auto& period : run.watched_periods_s)
                if (period) known.push_back(*period);
            const int listed = std::min<int>(static_cast<int>(run.watched_periods_s.size()), 4);
            for (int i = 0; i < listed; ++i)
                rows.push_back({"watched crate " + std::to_string(i + 1) + ": refresh period",
                                Seconds(run.watched_periods_s[static_cast<std::size_t>(i)]), "", true});
            if (static_cast<int>(run.watched_periods_s.size()) > listed)
                rows.push_back({"watched crates " + std::to_string(listed + 1) + "-" + std::to_string(run.crates - 1) +
                                    ": refresh period, least / most",
                                known.empty()
                                    ? "none"
                                    : Fixed(*std::min_element(known.begin(), known.end()) * 1000, 0) + " / " +
                                          Fixed(*std::max_element(known.begin(), known.end()) * 1000, 0, "ms"),
                                "", true});
            rows.push_back(
                {"watched crates: floor (every poll packed into the gaps)", Seconds(run.watched_floor_s), "", true});
            rows.push_back({"watched crates polled",
                            std::to_string(known.size()) + " of " + std::to_string(run.watched_periods_s.size()), "all",
                            known.size() == run.watched_periods_s.size()});
        }
        const bool busy_counts = run.crates >= 16;
        rows.push_back({"line busy (characters and turnarounds)", Fixed(run.busy_share * 100, 1, "%"),
                        busy_counts ? ">= " + Fixed(kBusyTarget * 100, 0) + " %" : "",
                        !busy_counts || run.busy_share >= kBusyTarget});
        rows.push_back({"tries with no good reply", std::to_string(run.failed), "0", run.failed == 0});
        rows.push_back({"wake-ups per exchange", Fixed(run.wakeups_per_exchange, 1), "", true});
        rows.push_back({"panel CPU (of one core)", Fixed(run.cpu_share * 100, 3, "%"), "", true});
        rows.push_back({"panel CPU rise over the reference run", Fixed(cpu_rise * 100, 3, "points"),
                        "<= " + Fixed(kCpuRiseTarget * 100, 1) + " points", cpu_rise <= kCpuRiseTarget});
        if (alone_open != nullptr && run.overview && run.crates > 1)
            rows.push_back({"panel CPU rise over the 1-crate run with the overview open",
                            Fixed((run.cpu_share - alone_open->cpu_share) * 100, 3, "points"), "", true});
        PrintTable("zmk7-bench-crates: " + std::to_string(run.crates) + " crate" + (run.crates > 1 ? "s" : "") +
                       " on one line, " + std::to_string(settings.seconds) + " s, " +
                       std::to_string(settings.turnaround_ms) + " ms turnaround, " +
                       (run.overview ? "the overview open" : "no overview (the reference)"),
                   rows);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

}  // namespace zmk7::bench

int main(int argc, char** argv) { return zmk7::bench::Run(argc, argv); }
