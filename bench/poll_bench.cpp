// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-bench-poll: what the panel costs beyond its 4800-baud line. The real window (offscreen), the
// panel's logic and the Qt serial adapter poll the simulated crate, which runs as a process of its own
// on a pseudo-terminal, so that the CPU time and memory measured here are the panel's alone.

#include <stdlib.h>
#include <unistd.h>
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bare_client.hpp"
#include "bench_prompts.hpp"
#include "child_process.hpp"
#include "counting_port.hpp"
#include "crate/event_stream.hpp"
#include "figures.hpp"
#include "metrics/crate_metrics.hpp"
#include "metrics/metrics_server.hpp"
#include "protocol/command_text.hpp"
#include "qt/c_locale.hpp"
#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"
#include "qt/serial_port.hpp"
#include "qt/trend_window.hpp"
#include "record/journal.hpp"
#include "record/latest_state.hpp"
#include "record/readings_log.hpp"
#include "record/trend_model.hpp"
#include "run_events.hpp"
#include "window/panel.hpp"

namespace zmk7::bench {

namespace {

// Parse hands data() to fputs, which reads up to a null character. The view covers a whole string
// literal, so that null is there; a view cut out of a longer text would print too much. The
// defaults quoted here repeat the initialisers in Settings, so change both together.
constexpr std::string_view kUsage =
    "Usage: zmk7-bench-poll [options]\n"
    "Polls the simulated crate with Start down through the real window, logic and serial adapter,\n"
    "and prints what the panel adds to the line's own time, beside the targets.\n"
    "\n"
    "  --cycles N          poll cycles measured with Start down (default 40)\n"
    "  --exchanges N       exchanges timed from the reply's end to SendFrame's return (default 200)\n"
    "  --idle-seconds N    CPU measured this long with Start up (default 10)\n"
    "  --paint-runs N      start-ups timed to the first paint (default 5)\n"
    "  --turnaround-ms N   the simulated crate's pause before each reply (default 5)\n"
    "  --record-rounds N   rounds of polling without and with the record and the trend window (default 2)\n"
    "  --sim PATH          the zmk7-sim program\n"
    "  --probe PATH        the zmk7-bench-first-paint program\n";

// The poll timer's interval, restarted at the end of every tick.
constexpr double kPollIntervalSeconds = 0.250;
// Start, 8 data bits, stop.
constexpr double kBitsPerCharacter = 10;
// At ten bits a character, one character takes 10 / 4800 s, about 2.08 ms, so a cycle's floor
// follows mainly from how many characters it exchanges.
constexpr double kBaud = 4800;
// Goes into the frames MeasureReplyToReturn sends and to the bare client. The simulated crate is
// started without being told an address, so this has to be the one it answers to by default.
constexpr int kCrateAddress = 0;

// A ratio, so 1.01 allows one per cent over the floor: a floor of 500 ms allows a period of 505
// ms.
constexpr double kPeriodRatioTarget = 1.01;
constexpr double kLatencyP99TargetMs = 1.0;
// CPU figures are shares of one core: 0.01 is printed as 1 %.
constexpr double kPollingCpuTarget = 0.01;
constexpr double kIdleCpuTarget = 0.002;
// Compared with PeakResidentBytes() / 1e6, so both sides count in millions of bytes, not in units
// of 1024 * 1024.
constexpr double kPeakResidentTargetMb = 60;  // 10^6 bytes
// Held against the median of the start-ups; the slowest one is printed without a target.
constexpr double kFirstPaintTargetMs = 300;
// The difference of two CPU shares, in points and not relative: going from 0.5 % to 1.3 % is a
// rise of 0.8 points and just meets it.
constexpr double kRecordCpuRiseTarget = 0.008;

// With --metrics and a scraper, beside the plain panel in the same run.
constexpr double kMetricsCpuRiseTarget = 0.005;
// Spread over kIdleConnections this allows 2,000,000 / 1000 = 2000 bytes of resident memory for
// each connection held.
constexpr double kIdleConnectionsGrowthTargetMb = 2;
constexpr int kIdleConnections = 1000;

// Holds the defaults until Parse replaces them. The two program paths come from macros that the
// build has to define.
struct Settings {
    int cycles = 40;
    int exchanges = 200;
    int idle_seconds = 10;
    int paint_runs = 5;
    int turnaround_ms = 5;
    int record_rounds = 2;
    std::string sim_program = ZMK7_SIM_PROGRAM;
    std::string probe_program = ZMK7_FIRST_PAINT_PROGRAM;
};

// std::exit does not unwind the stack, so the destructors of the callers' locals do not run and
// the clean-up at the end of Run is not reached. Anything that must happen on failure has to be
// done before this call.
[[noreturn]] void Fail(const std::string& reason) {
    std::fprintf(stderr, "zmk7-bench-poll: %s\n", reason.c_str());
    std::exit(1);
}

// Reads a whole decimal number and ends the program if it is not one or lies outside low to high,
// both included, so callers can use the result unchecked.
int Whole(std::string_view name, std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end must be checked too: "12x"
    // converts to 12 but leaves the end at the x. An empty text, a leading plus sign and a number
    // too large for an int are refused as well.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        Fail(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

// Takes the arguments in pairs of name and value; a repeated option keeps its last value. --help
// counts only where a name is expected, since the argument after an option is taken as its value
// whatever it says.
Settings Parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help") {
            std::fputs(kUsage.data(), stdout);
            std::exit(0);
        }
        // Tested before argv is advanced, so the value read next is there. An unknown word at the
        // end of the line also lands here, hence the double wording.
        if (i + 1 >= argc) Fail(std::string(name) + " needs a value, or is unknown");
        const std::string_view value = argv[++i];
        if (name == "--cycles")
            settings.cycles = Whole(name, value, 2, 100000);
        else if (name == "--exchanges")
            settings.exchanges = Whole(name, value, 1, 1000000);
        else if (name == "--idle-seconds")
            settings.idle_seconds = Whole(name, value, 1, 3600);
        else if (name == "--paint-runs")
            settings.paint_runs = Whole(name, value, 1, 1000);
        else if (name == "--turnaround-ms")
            settings.turnaround_ms = Whole(name, value, 0, 1000);
        else if (name == "--record-rounds")
            settings.record_rounds = Whole(name, value, 1, 100);
        else if (name == "--sim")
            settings.sim_program = value;
        else if (name == "--probe")
            settings.probe_program = value;
        else
            Fail("unknown option " + std::string(name));
    }
    return settings;
}

// Passes every event on to the panel, marking the start of each tick while it is watched.
class TickWatch final : public Events {
public:
    // Keeps a reference, so the panel has to outlive the watcher; Run declares the panel first for
    // that.
    explicit TickWatch(Events& panel) : panel_(panel) {}

    // `on_tick` gets 0, 1, 2, ... at the start of each tick until it returns false.
    void Watch(std::function<bool(int)> on_tick) {
        // Replaces an earlier callback and counts from 0 again, so each measurement has its own
        // numbering.
        on_tick_ = std::move(on_tick);
        ticks_ = 0;
    }

    // The window reports to this object in place of the panel, so an event that is not forwarded
    // here does not reach the panel.
    void Form_Load() override { panel_.Form_Load(); }
    void Form_Unload() override { panel_.Form_Unload(); }
    void Click(Button button, int index, CommandSource source) override { panel_.Click(button, index, source); }
    void AllOffNow(CommandSource source) override { panel_.AllOffNow(source); }
    void ModalBoxShown() override { panel_.ModalBoxShown(); }
    void Timer1_Timer() override {
        // The callback runs before the panel's own tick, so what it changes, such as the Start
        // button, already holds for this tick. It is dropped only after it has returned false, and
        // later ticks then pass straight through.
        if (on_tick_ && !on_tick_(ticks_++)) on_tick_ = nullptr;
        panel_.Timer1_Timer();
    }

private:
    Events& panel_;
    // Empty while nobody is watching.
    std::function<bool(int)> on_tick_;
    int ticks_ = 0;
};

// Takes the number as time since Clock's epoch. Subtracting such a time from this process's
// Clock::now() makes sense only if the process that wrote the number reads the same clock.
Clock::time_point FromNanoseconds(long long nanoseconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// The reply record's times: "SECONDS.NANOSECONDS REPLY" a line.
std::vector<Clock::time_point> ReplyEnds(const std::string& path) {
    std::vector<Clock::time_point> ends;
    std::ifstream file(path);
    std::string line;
    // A file that is not there yet yields no lines and so an empty list, which the waiting caller
    // treats as nothing recorded so far.
    while (std::getline(file, line)) {
        const std::size_t point = line.find('.');
        const std::size_t blank = line.find(' ');
        // Demands exactly nine digits between point and blank, because the fraction is read as a
        // plain count of nanoseconds. In "12.000000345 #00OK" the point is at 2 and the blank at
        // 12, giving 12 s and 345 ns. A line written only as far as its digits has no blank and is
        // skipped.
        if (point == std::string::npos || blank != point + 10) continue;
        long long seconds = 0;
        long long nanoseconds = 0;
        std::from_chars(line.data(), line.data() + point, seconds);
        std::from_chars(line.data() + point + 1, line.data() + blank, nanoseconds);
        ends.push_back(FromNanoseconds(seconds * 1'000'000'000 + nanoseconds));
    }
    return ends;
}

// The crate records a reply just after its last character; the panel may have it before the file does.
std::vector<Clock::time_point> ReplyEndsOnceWritten(const std::string& path, std::size_t count) {
    // Limits the wait to three seconds. The list returned may then be shorter than asked, or
    // longer if more was recorded, so callers compare its size themselves.
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(3);
    for (;;) {
        std::vector<Clock::time_point> ends = ReplyEnds(path);
        // The count is tested after each fresh reading of the file, so the file is read at least
        // once and a complete record returns without any sleep.
        if (ends.size() >= count || Clock::now() >= give_up) return ends;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Milliseconds from each reply's end, as the crate recorded it (from record line `first` on), to `returns`.
std::vector<double> FromReplyEnds(const std::string& reply_record, std::size_t first,
                                  const std::vector<Clock::time_point>& returns) {
    // With first = 100 and 200 returns, 300 records are awaited and returns[0] is paired with
    // ends[100].
    const std::vector<Clock::time_point> ends = ReplyEndsOnceWritten(reply_record, first + returns.size());
    // Pairing goes by position alone. One record too many or too few would set replies against the
    // wrong returns and still give plausible numbers, so the run ends instead.
    if (ends.size() != first + returns.size()) Fail("the crate recorded another number of replies than were read");
    std::vector<double> latencies_ms;
    for (std::size_t i = 0; i < returns.size(); ++i)
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(returns[i] - ends[first + i]).count());
    return latencies_ms;
}

// One time for each start-up, while port_opened stays true only if every start-up opened the port.
struct FirstPaints {
    std::vector<double> ms;
    bool port_opened = true;
};

// Runs the probes one at a time, each a new process, so that each figure includes loading the
// program.
FirstPaints TimeFirstPaints(const Settings& settings, const std::string& device) {
    FirstPaints paints;
    for (int run = 0; run < settings.paint_runs; ++run) {
        ChildProcess probe;
        // Read before the process is created, so that creating it counts towards the time to first
        // paint.
        const Clock::time_point spawned = Clock::now();
        probe.Start({settings.probe_program, device});
        const std::optional<std::string> line = probe.ReadLine(std::chrono::seconds(20));
        // Gives the probe time to end, and so to let go of the device, before the next one opens
        // it.
        probe.Wait(std::chrono::seconds(5));
        long long painted = 0;
        int opened = 0;
        // Both fields are required: "painted 123456789 1" converts two, a cut-off line fewer. No
        // line within 20 s fails in the same way.
        if (!line || std::sscanf(line->c_str(), "painted %lld %d", &painted, &opened) != 2)
            Fail("the first-paint probe reported nothing");
        paints.ms.push_back(std::chrono::duration<double, std::milli>(FromNanoseconds(painted) - spawned).count());
        // One failure sticks for all the runs. It does not discard the time; Run prints a note
        // about it after the table.
        paints.port_opened = paints.port_opened && opened == 1;
    }
    return paints;
}

// Averages for one poll cycle. The floor is worked out from the characters and exchanges counted
// on the port, not from an assumed frame size.
struct PollFigures {
    double period_s = 0;
    double floor_s = 0;
    double characters_per_cycle = 0;
    double exchanges_per_cycle = 0;
    double cpu_share = 0;
    double wakeups_per_cycle = 0;
};

// Takes a mark at the start of ticks 0 to settings.cycles, so 40 cycles need 41 marks and every
// figure is a difference between the last and the first, divided by 40. Expects Start up on entry
// and leaves it up. The callback refers to locals here, which is sound because the watcher drops
// it during the last tick, before exec returns.
PollFigures MeasurePolling(const Settings& settings, ZMK7& window, TickWatch& watch, const CountingPort& port) {
    std::vector<CpuMark> marks;
    std::vector<LineCount> counts;
    QEventLoop loop;
    watch.Watch([&](int tick) {
        // The CPU mark and the line count are taken at the same point of the tick, so that both
        // span the same cycles.
        marks.push_back(MarkCpu());
        counts.push_back(port.Count());
        if (tick < settings.cycles) return true;
        // This tick finds Start up and exchanges nothing.
        window.StartToggle()->setChecked(false);
        loop.quit();
        return false;
    });
    // Nothing turns the event loop between Watch and this line, so tick 0 already finds Start
    // down.
    window.StartToggle()->setChecked(true);
    loop.exec();

    // Held as a double so that the divisions below keep their fractions.
    const double cycles = settings.cycles;
    const LineCount& first = counts.front();
    const LineCount& last = counts.back();
    PollFigures figures;
    figures.period_s = std::chrono::duration<double>(marks.back().wall - marks.front().wall).count() / cycles;
    figures.characters_per_cycle = double(last.sent + last.received - first.sent - first.received) / cycles;
    figures.exchanges_per_cycle = double(last.frames - first.frames) / cycles;
    // The least a cycle can take: the timer's pause, the characters at line speed and one
    // turnaround for each exchange. With 119 characters, 4 exchanges and 5 ms it is 0.250 + 119 *
    // 10 / 4800 + 0.020, about 0.518 s.
    figures.floor_s = kPollIntervalSeconds + figures.characters_per_cycle * kBitsPerCharacter / kBaud +
                      figures.exchanges_per_cycle * settings.turnaround_ms / 1000.0;
    figures.cpu_share = CpuShare(marks.front(), marks.back());
    figures.wakeups_per_cycle = double(marks.back().sleeps - marks.front().sleeps) / cycles;
    return figures;
}

// Exchanges as the tick makes them, one after another with Timer1 off; each return is paired with
// the crate's record of the reply's last character.
std::vector<double> MeasureReplyToReturn(const Settings& settings, View& window, Link& link, const CountingPort& port,
                                         const std::string& reply_record) {
    // With the timer running, a tick could put its own frames on the line and its replies in the
    // crate's record, and the pairing by position would no longer hold.
    window.SetTimerEnabled(false);
    // Waits until the crate has recorded a reply for each frame sent so far, which fixes where
    // this measurement's records begin.
    const std::size_t before = ReplyEndsOnceWritten(reply_record, port.Count().frames).size();
    // Also refuses a larger number: the record covers the crate's whole life, so replies to
    // another process, such as a start-up probe, would break the match.
    if (before != port.Count().frames) Fail("the crate's reply record does not match the frames sent");
    // The state and the three channels in turn: 200 exchanges are 50 of each, so short and long
    // replies are mixed evenly.
    const std::string texts[] = {StateText(kCrateAddress), ReadText(kCrateAddress, 0), ReadText(kCrateAddress, 1),
                                 ReadText(kCrateAddress, 2)};
    std::vector<Clock::time_point> returns;
    // Keeps the vector from growing, and copying itself, in the midst of the timed exchanges.
    returns.reserve(std::size_t(settings.exchanges));
    for (int i = 0; i < settings.exchanges; ++i) {
        const std::string payload = link.SendFrame(texts[i % 4]);
        // The clock is read before the payload is examined, so the check stays out of the latency.
        returns.push_back(Clock::now());
        if (payload.empty()) Fail("an exchange went unanswered");
    }
    // Matching the records may sleep, but no events are handled meanwhile, so the restarted timer
    // cannot send frames into the record being read.
    window.SetTimerEnabled(true);
    return FromReplyEnds(reply_record, before, returns);
}

// Passes the panel's events on to the record's listeners while it is on.
struct RecordGate final : EventSink {
    // The gate stays attached to the event stream in all rounds, so the plain rounds also pay for
    // making and passing on events and the difference shows the listeners' cost alone.
    void Report(const Event& event) override {
        if (on)
            for (EventSink* sink : sinks) sink->Report(event);
    }
    bool on = false;
    // Bare pointers, not owned: the listeners must exist for as long as events are reported with
    // the gate on.
    std::vector<EventSink*> sinks;
};

// Polling figures are kept round by round, while latencies are pooled, so that the percentile is
// taken over all exchanges of one kind of round.
struct RecordFigures {
    std::vector<PollFigures> polls;
    std::vector<double> latencies;
    // Takes the field to average as a pointer to member, as in Mean(&PollFigures::cpu_share).
    // Without rounds it gives 0 instead of dividing by zero.
    double Mean(double PollFigures::*figure) const {
        double sum = 0;
        for (const PollFigures& poll : polls) sum += poll.*figure;
        return polls.empty() ? 0 : sum / double(polls.size());
    }
    // Averages each round's own ratio, since the floor is counted anew in every round: 1.00 and
    // 1.02 give 1.01.
    double Ratio() const {
        double sum = 0;
        for (const PollFigures& poll : polls) sum += poll.period_s / poll.floor_s;
        return polls.empty() ? 0 : sum / double(polls.size());
    }
};

// This process's resident memory now, in bytes.
double ResidentBytes() {
    // The line looks like "VmRSS:    1234 kB". substr(6) cuts off the label, stod skips the blanks
    // and stops at the unit, and the kernel's kB is 1024 bytes, so this gives 1,263,616. Without
    // such a line the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024;
    return 0;
}

// mkdtemp writes the chosen name over the six X's, so it needs a string of its own to change. It
// makes the directory accessible to its owner alone, which also suits its use as Qt's runtime
// directory.
std::string TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zmk7-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("no temporary directory");
    return pattern;
}

}  // namespace

// Goes through the phases in an order that matters. The probes have the device first; then one
// window opens it and is measured idle, plain, with the record and with the metrics; the bare
// client comes last, after the window's port is closed. The crate runs throughout, so one reply
// record covers every phase. Printing waits until all measuring is done.
int Run(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    // The figures are the offscreen platform's: no display server's cost or latency in them.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string directory = TemporaryDirectory();
    const std::string reply_record = directory + "/replies.txt";
    // Qt asks for a private runtime directory; offscreen it keeps nothing in it.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
    ChildProcess crate;
    crate.Start({settings.sim_program, "--turnaround-ms", std::to_string(settings.turnaround_ms), "--reply-record",
                 reply_record, "--exit-on-eof"});
    // The crate's first line names its pseudo-terminal, which the probes, the window and the bare
    // client open by that path.
    const std::optional<std::string> device = crate.ReadLine(std::chrono::seconds(10));
    if (!device || device->empty()) Fail("the simulated crate gave no device");

    // Each start-up opens the port in its turn, before this process holds it.
    const FirstPaints paints = TimeFirstPaints(settings, *device);

    // Has to come before QApplication, since Qt sets up its event dispatcher when the application
    // object is created.
    ChooseEventLoop();
    // QApplication keeps a reference to this count, so it must be a variable that outlives app. A
    // count of 1 hides the bench's own options from Qt.
    int app_argc = 1;
    QApplication app(app_argc, argv);
    zmk7::KeepFormatsInTheCLocale();
    QtSerialPort serial(*device);
    // The panel is given this wrapper and not the serial port itself, so that every frame it sends
    // is counted.
    CountingPort port(serial);
    ZMK7 window;
    BenchPrompts prompts(&window);
    QtEventLoop loop;
    // The record and the trend, switched on for their rounds only: the same panel, line and window.
    EventStream events(loop);
    RecordGate gate;
    // Attached now but off, so the first measurements reach none of the listeners.
    events.Add(gate);
    Journal journal(directory + "/record");
    ReadingsLog readings(directory + "/record", std::chrono::seconds(0));
    LatestState last_reply;
    TrendModel trend;
    gate.sinks = {&journal, &readings, &last_reply, &trend};
    CrateNames names;
    TrendWindow trend_window(trend, last_reply, names, [&loop] { return loop.Now(); });
    Panel panel(window, prompts, loop, port, &events);
    TickWatch watch(panel);
    window.SetEvents(&watch);
    // Comes after SetEvents, because loading the window is what leads the panel to open the port,
    // and the next line checks that it did.
    window.Load();
    if (!port.PortOpen()) Fail("the port did not open: " + *device);

    // Start-up's paints and first ticks are over before anything is measured.
    RunEventsFor(std::chrono::seconds(1));
    // Start has not been pressed yet, so this span shows the panel at rest, its poll timer still
    // running.
    const CpuMark idle_from = MarkCpu();
    RunEventsFor(std::chrono::seconds(settings.idle_seconds));
    const CpuMark idle_to = MarkCpu();
    const double idle_share = CpuShare(idle_from, idle_to);
    const double idle_wakeups = double(idle_to.sleeps - idle_from.sleeps) / settings.idle_seconds;

    const PollFigures poll = MeasurePolling(settings, window, watch, port);
    // Uses the panel's own link, so these frames pass through the counting port too and its count
    // keeps matching the crate's record.
    const std::vector<double> latencies =
        MeasureReplyToReturn(settings, window, panel.SerialLink(), port, reply_record);
    // A peak never falls again, so it is read before the record and the metrics can raise it.
    const double peak_mb = PeakResidentBytes() / 1e6;

    // Plain and with the record and the trend in turns, so that a drift of the machine falls on both.
    RecordFigures plain, recorded;
    // The first plain figures serve as plain round 0, which is why the loop skips that round.
    plain.polls.push_back(poll);
    plain.latencies = latencies;
    for (int round = 0; round < settings.record_rounds; ++round) {
        // With two rounds the order is plain, record, record, plain, so both kinds end up with
        // settings.record_rounds entries.
        for (const bool on : {true, false}) {
            if (!on && round == 0) continue;  // the first plain round is the one above
            gate.on = on;
            if (on) trend_window.show();
            RecordFigures& figures = on ? recorded : plain;
            figures.polls.push_back(MeasurePolling(settings, window, watch, port));
            const std::vector<double> more =
                MeasureReplyToReturn(settings, window, panel.SerialLink(), port, reply_record);
            figures.latencies.insert(figures.latencies.end(), more.begin(), more.end());
            trend_window.hide();
        }
    }
    // Needed with a single round: the loop then ends on the pass with the gate on, and the
    // listeners would still be working during the metrics phase.
    gate.on = false;
    const double record_peak_mb = PeakResidentBytes() / 1e6;
    // Each flush gets a deadline of its own, so that writing left over from the record rounds is
    // not charged to the metrics phase.
    journal.Flush(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    readings.Flush(std::chrono::steady_clock::now() + std::chrono::seconds(2));

    // The same with the metrics served and scraped every second by curl in a process of its own.
    CrateMetrics metrics;
    events.Add(metrics);
    // Atomic, so that counting stays correct should the handler run on another thread than this
    // one.
    std::atomic<int> scrapes{0};
    MetricsServer server([&] {
        ++scrapes;
        return MetricsServer::Response{kExpositionContentType, metrics.Exposition(Clock::now())};
    });
    // Port 0 lets the system pick a free port, which server.Port() then gives for the scraper and
    // the connection holder.
    if (const std::string trouble = server.Start({"127.0.0.1", 0, false}); !trouble.empty()) Fail(trouble);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/metrics";
    ChildProcess scraper;
    // The shell, curl and sleep run outside this process, so its CPU figures include serving a
    // scrape but not asking for it.
    scraper.Start({"/bin/sh", "-c", "while :; do curl -s -o /dev/null " + url + "; sleep 1; done"});
    RunEventsFor(std::chrono::seconds(1));
    const PollFigures metered = MeasurePolling(settings, window, watch, port);
    const std::vector<double> metered_latencies =
        MeasureReplyToReturn(settings, window, panel.SerialLink(), port, reply_record);
    // Read before the connections are opened. It includes the scrapes of the settling second and
    // of the latency measurement, not just those during the polling.
    const int scraped = scrapes.load();
    // And with a thousand connections held open beside the scraper.
    const double resident_before = ResidentBytes();
    // In a process of its own, which opens a new connection for each the server closes.
    ChildProcess holder;
    holder.Start(
        {"/usr/bin/python3", ZMK7_HOLD_CONNECTIONS, std::to_string(server.Port()), std::to_string(kIdleConnections)});
    // The holder prints this word when it is ready. An empty result, as after a timeout, is
    // unequal to it and fails as well.
    if (holder.ReadLine(std::chrono::seconds(20)) != "holding") Fail("the connections were not opened");
    RunEventsFor(std::chrono::seconds(1));
    const PollFigures besieged = MeasurePolling(settings, window, watch, port);
    // Read while the connections are still held and after polling with them, so the growth covers
    // serving beside them and not just accepting them.
    const double held_growth_mb = (ResidentBytes() - resident_before) / 1e6;
    // Has to be read before the holder is told to stop, or the connections would already be going
    // away.
    const unsigned connections_held = server.Connections();
    holder.CloseInput();
    holder.Wait(std::chrono::seconds(3));
    // The scraper's loop has no end of its own, so there is nothing to wait for.
    scraper.Wait(std::chrono::milliseconds(0));
    server.Stop();

    // The bare client opens the same device itself, so the panel must have let go of it first.
    port.ClosePort();
    BareFigures bare;
    // Everything recorded up to here belongs to the window, so the bare client's replies start at
    // this position in the record.
    const std::size_t bare_first = ReplyEndsOnceWritten(reply_record, port.Count().frames).size();
    try {
        bare = RunBareClient(*device, kCrateAddress, settings.cycles);
    } catch (const std::exception& failure) {
        Fail(std::string("the bare client: ") + failure.what());
    }
    const std::vector<double> bare_latencies = FromReplyEnds(reply_record, bare_first, bare.replies_read);
    crate.Write("quit\n");
    crate.CloseInput();
    crate.Wait(std::chrono::seconds(3));
    // Only now is the directory free to go: the latencies have been read from the reply record and
    // the crate that writes it has been told to quit.
    std::filesystem::remove_all(directory);

    const double ratio = poll.period_s / poll.floor_s;
    // Built from the bare client's own counts, so its ratio is judged against the line it really
    // used, with the same 250 ms pause.
    const double bare_floor_s = kPollIntervalSeconds + bare.characters_per_cycle * kBitsPerCharacter / kBaud +
                                bare.exchanges_per_cycle * settings.turnaround_ms / 1000.0;
    const double bare_ratio = bare.period_s / bare_floor_s;
    const double p50 = Percentile(latencies, 0.50);
    const double p99 = Percentile(latencies, 0.99);
    const double worst = Percentile(latencies, 1.0);
    const double metered_ratio = metered.period_s / metered.floor_s;
    const double besieged_ratio = besieged.period_s / besieged.floor_s;
    const double metered_p99 = Percentile(metered_latencies, 0.99);
    // Measured against the first plain polling alone, while the record's rise further down
    // compares averages over several rounds.
    const double cpu_rise = metered.cpu_share - poll.cpu_share;
    const double paint_median = Percentile(paints.ms, 0.5);
    const double paint_worst = Percentile(paints.ms, 1.0);
    const std::string exchanges = std::to_string(latencies.size()) + " exchanges";
    // Each row holds a label, the figure, the target as text and whether it was met. A row without
    // a target has an empty text and true, so it cannot count as a miss.
    PrintTable(
        "zmk7-bench-poll: " + std::to_string(settings.cycles) + " poll cycles with Start down, all three channels, " +
            std::to_string(settings.turnaround_ms) + " ms turnaround",
        {
            {"characters on the line per cycle", Fixed(poll.characters_per_cycle, 1), "", true},
            {"exchanges per cycle", Fixed(poll.exchanges_per_cycle, 1), "", true},
            {"poll period", Fixed(poll.period_s * 1000, 2, "ms"), "", true},
            {"poll period floor (line + turnaround + 250 ms)", Fixed(poll.floor_s * 1000, 2, "ms"), "", true},
            {"poll period / floor", Fixed(ratio, 4), "<= " + Fixed(kPeriodRatioTarget, 2), ratio <= kPeriodRatioTarget},
            {"reply end to SendFrame return, p50", Fixed(p50, 3, "ms"), "", true},
            {"reply end to SendFrame return, p99", Fixed(p99, 3, "ms"), "<= " + Fixed(kLatencyP99TargetMs, 0) + " ms",
             p99 <= kLatencyP99TargetMs},
            {"reply end to SendFrame return, max (" + exchanges + ")", Fixed(worst, 3, "ms"), "", true},
            {"CPU while polling (of one core)", Fixed(poll.cpu_share * 100, 3, "%"),
             "<= " + Fixed(kPollingCpuTarget * 100, 0) + " %", poll.cpu_share <= kPollingCpuTarget},
            {"wake-ups per poll cycle", Fixed(poll.wakeups_per_cycle, 1), "", true},
            {"bare client on the same line: CPU", Fixed(bare.cpu_share * 100, 3, "%"), "", true},
            {"bare client: wake-ups per cycle", Fixed(bare.wakeups_per_cycle, 1), "", true},
            {"bare client: period / its floor", Fixed(bare_ratio, 4), "", true},
            {"bare client: reply end to read, p50 / p99",
             Fixed(Percentile(bare_latencies, 0.5), 3) + " / " + Fixed(Percentile(bare_latencies, 0.99), 3, "ms"), "",
             true},
            {"CPU while idle, Start up (" + std::to_string(settings.idle_seconds) + " s)",
             Fixed(idle_share * 100, 3, "%"), "<= " + Fixed(kIdleCpuTarget * 100, 1) + " %",
             idle_share <= kIdleCpuTarget},
            {"wake-ups per second while idle", Fixed(idle_wakeups, 1), "", true},
            {"peak resident memory", Fixed(peak_mb, 1, "MB"), "<= " + Fixed(kPeakResidentTargetMb, 0) + " MB",
             peak_mb <= kPeakResidentTargetMb},
            {"start to first paint, median of " + std::to_string(paints.ms.size()), Fixed(paint_median, 1, "ms"),
             "<= " + Fixed(kFirstPaintTargetMs, 0) + " ms", paint_median <= kFirstPaintTargetMs},
            {"start to first paint, slowest", Fixed(paint_worst, 1, "ms"), "", true},
            {"--metrics, scraped each second (" + std::to_string(scraped) + " scrapes): CPU while polling",
             Fixed(metered.cpu_share * 100, 3, "%"), "", true},
            {"--metrics: CPU rise over the plain panel", Fixed(cpu_rise * 100, 3, "points"),
             "<= " + Fixed(kMetricsCpuRiseTarget * 100, 1) + " points", cpu_rise <= kMetricsCpuRiseTarget},
            {"--metrics: poll period / floor", Fixed(metered_ratio, 4), "<= " + Fixed(kPeriodRatioTarget, 2),
             metered_ratio <= kPeriodRatioTarget},
            {"--metrics: reply end to SendFrame return, p50 / p99",
             Fixed(Percentile(metered_latencies, 0.5), 3) + " / " + Fixed(metered_p99, 3, "ms"),
             "p99 <= " + Fixed(kLatencyP99TargetMs, 0) + " ms", metered_p99 <= kLatencyP99TargetMs},
            {"--metrics, " + std::to_string(kIdleConnections) + " connections held (" +
                 std::to_string(connections_held) + " taken in): CPU while polling",
             Fixed(besieged.cpu_share * 100, 3, "%"), "", true},
            {"--metrics, connections held: poll period / floor", Fixed(besieged_ratio, 4),
             "<= " + Fixed(kPeriodRatioTarget, 2), besieged_ratio <= kPeriodRatioTarget},
            {"--metrics, connections held: resident memory grown by", Fixed(held_growth_mb, 2, "MB"),
             "<= " + Fixed(kIdleConnectionsGrowthTargetMb, 0) + " MB",
             held_growth_mb <= kIdleConnectionsGrowthTargetMb},
        });
    if (!paints.port_opened) std::printf("\nnote: a start-up did not open the port\n");

    const double record_cpu_rise = recorded.Mean(&PollFigures::cpu_share) - plain.Mean(&PollFigures::cpu_share);
    // Puts the unit after the second number alone, as in "0.512 / 0.734 %".
    const auto pair = [](double a, double b, int decimals, const std::string& unit) {
        return Fixed(a, decimals) + " / " + Fixed(b, decimals, unit);
    };
    std::printf("\n");
    PrintTable(
        "the same panel without / with the journal, the readings log and the trend window open (" +
            std::to_string(settings.record_rounds) + " rounds each, alternating)",
        {
            {"CPU while polling (of one core)",
             pair(plain.Mean(&PollFigures::cpu_share) * 100, recorded.Mean(&PollFigures::cpu_share) * 100, 3, "%"), "",
             true},
            {"CPU rise with the record and the trend", Fixed(record_cpu_rise * 100, 3, "points"),
             "<= " + Fixed(kRecordCpuRiseTarget * 100, 1) + " points", record_cpu_rise <= kRecordCpuRiseTarget},
            {"poll period / floor", pair(plain.Ratio(), recorded.Ratio(), 4, ""), "", true},
            {"reply end to SendFrame return, p99",
             pair(Percentile(plain.latencies, 0.99), Percentile(recorded.latencies, 0.99), 3, "ms"), "", true},
            {"wake-ups per poll cycle",
             pair(plain.Mean(&PollFigures::wakeups_per_cycle), recorded.Mean(&PollFigures::wakeups_per_cycle), 1, ""),
             "", true},
            {"trend model (fixed: 1 s and 1 min buckets)", Fixed(double(trend.Footprint()) / 1e6, 2, "MB"), "", true},
            {"peak resident memory, before / after the record rounds", pair(peak_mb, record_peak_mb, 1, "MB"), "",
             true},
        });
    // The result does not depend on the targets, which show in the tables alone; a status of 1
    // comes from Fail.
    return 0;
}

}  // namespace zmk7::bench

int main(int argc, char** argv) { return zmk7::bench::Run(argc, argv); }
