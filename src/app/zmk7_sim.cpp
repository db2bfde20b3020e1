// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-sim: simulated crates on one pseudo-terminal, driven by its command line and its standard input.

#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "sim/control.hpp"
#include "sim/crate_model.hpp"
#include "sim/reply_shape.hpp"
#include "sim/simulator.hpp"

namespace {

// Turns the command line into simulator options, starts the simulator and then passes it controls
// from standard input until something ends the loop. Parse runs first and exits by itself on
// --help, --version or a bad argument, so main only sees options that passed its checks. Signals
// come in through signal_pipe, which the main loop polls beside standard input, so one thread
// waits on both. Text for standard output goes through Say once parsing is over. Leaving the loop
// for whatever reason leads to Stop and status 0.
constexpr const char* kUsageLine = "Usage: zmk7-sim [options]\n";
// Follows the usage line in --help.
constexpr std::string_view kUsage =
    "Simulated ZMK7 crates on one pseudo-terminal. Prints the device path, then serves the line until\n"
    "it is told to quit or gets SIGINT or SIGTERM.\n"
    "\n"
    "  --address LIST       the crates on the line: addresses 0 to 255, a comma between, as 0,1,5\n"
    "                       (default 0); each answers its own address, a broadcast reaches all\n"
    "  --link PATH          keep a symlink PATH to the device while the line is up\n"
    "  --record FILE        append one line per frame received: monotonic seconds, the frame\n"
    "                       with control characters as \\n \\r \\xHH\n"
    "  --reply-record FILE  append one line per reply sent: the monotonic seconds at which its\n"
    "                       last character went to the line, the reply written as above\n"
    "  --turnaround-ms N    pause between a frame and its reply (default 5)\n"
    "  --ramp V             output voltage slope in volts per second (default 50)\n"
    "  --load-ohms OHMS     the load on every channel (default 200: 1 A at 200 V); above 2 A a\n"
    "                       channel says OverCurrent, so a ramp to 800 V wants 400 or more, as 100000\n"
    "  --fault FAULT        none, silent, bad-checksum, garbage[=TEXT], garbage-only[=TEXT],\n"
    "                       short=N (0 to 4 characters), endless\n"
    "  --pieces LIST        P:G[,P:G...]: after reply character P, a gap of G ms\n"
    "  --terminator T       cr (default), lf or crlf\n"
    "  --exit-on-eof        quit when standard input ends\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Standard input takes one control a line; each is answered on standard output with \"ok\" or\n"
    "\"error: ...\", and the device path is printed again whenever a dropped line comes back.\n"
    "  fault FAULT | pieces LIST|none | terminator T | turnaround MS | drop [MS]\n"
    "  bypass on|off | interlock on|off | channel 1|2|3 absent|present|fuse|pfc-fail|healthy | quit\n"
    "A control acts on every crate of the line; \"crate N\" before it, on crate N alone\n"
    "(crate 5 fault silent). drop and quit act on the whole line.\n"
    "TEXT takes the escapes \\r \\n \\t \\s (blank) \\\\ \\xHH.\n";

// Read end, then write end. OnSignal can only reach a global, and main must fill it before
// installing the handler; until then both ends are -1.
int signal_pipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, so it writes one byte and leaves the
// shutdown to main. The byte's value is never looked at, only that the pipe has become readable.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

std::mutex output_mutex;

// Shared by the on_line_open callback and by the answers in main; the lock keeps lines whole
// should the two run on different threads. The flush matters when standard output is a pipe, where
// a waiting reader would otherwise get nothing until the buffer filled.
void Say(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Ends the process with status 2, for usage errors. Because it never returns, Parse can
// dereference an optional right after the check that calls it.
[[noreturn]] void Refuse(const std::string& reason) {
    std::cerr << "zmk7-sim: " << reason << "\n" << kUsageLine << "Try 'zmk7-sim --help'.\n";
    std::exit(2);
}

// Only options goes to the Simulator; exit_on_eof is used by main's own loop.
struct Arguments {
    zmk7::sim::SimulatorOptions options;
    bool exit_on_eof = false;
};

Arguments Parse(int argc, char** argv) {
    // These are the values getopt_long returns, so they must stay clear of -1, which ends the
    // options, and of '?', its answer to a bad option. Counting from 1 keeps them well below '?'.
    enum Option {
        Address = 1,
        Link,
        Record,
        ReplyRecord,
        Turnaround,
        Ramp,
        LoadOhms,
        Fault,
        Pieces,
        Terminator,
        ExitOnEof,
        Help,
        Version
    };
    // With a null flag pointer in each row, getopt_long returns the row's last field. The row of
    // zeros marks the end of the table and must stay last.
    static const option kOptions[] = {
        {"address", required_argument, nullptr, Address},
        {"link", required_argument, nullptr, Link},
        {"record", required_argument, nullptr, Record},
        {"reply-record", required_argument, nullptr, ReplyRecord},
        {"turnaround-ms", required_argument, nullptr, Turnaround},
        {"ramp", required_argument, nullptr, Ramp},
        {"load-ohms", required_argument, nullptr, LoadOhms},
        {"fault", required_argument, nullptr, Fault},
        {"pieces", required_argument, nullptr, Pieces},
        {"terminator", required_argument, nullptr, Terminator},
        {"exit-on-eof", no_argument, nullptr, ExitOnEof},
        {"help", no_argument, nullptr, Help},
        {"version", no_argument, nullptr, Version},
        {nullptr, 0, nullptr, 0},
    };
    Arguments arguments;
    auto& options = arguments.options;
    for (;;) {
        const int chosen = ::getopt_long(argc, argv, "", kOptions, nullptr);
        if (chosen == -1) break;
        // optarg is null for an option without a value, and a string_view must not be built from a
        // null pointer.
        const std::string_view value = optarg != nullptr ? optarg : "";
        std::string error;
        switch (chosen) {
        case Help:
            std::fputs(kUsageLine, stdout);
            // fputs needs a terminating null character, which a string_view does not promise in
            // general; it is there because kUsage views a whole string literal.
            std::fputs(kUsage.data(), stdout);
            std::exit(0);
        case Version: std::printf("zmk7-sim %s\n", ZMK7_VERSION); std::exit(0);
        case ExitOnEof: arguments.exit_on_eof = true; break;
        case Address: {
            auto addresses = zmk7::sim::ParseAddresses(value);
            if (!addresses) Refuse("--address takes crate addresses 0 to 255, a comma between");
            options.addresses = std::move(*addresses);
            break;
        }
        case Link: options.link_path = value; break;
        case Record: options.record_path = value; break;
        case ReplyRecord: options.reply_record_path = value; break;
        case Turnaround: {
            // The limits here are repeated in the message below and have to be changed together
            // with it.
            const auto ms = zmk7::sim::ParseNumber(value, 0, 60000);
            if (!ms) Refuse("--turnaround-ms takes 0 to 60000");
            options.turnaround = std::chrono::milliseconds(*ms);
            break;
        }
        case Ramp: {
            const auto volts = zmk7::sim::ParseNumber(value, 1, 100000);
            if (!volts) Refuse("--ramp takes 1 to 100000 volts per second");
            options.crate.ramp_volts_per_second = static_cast<double>(*volts);
            break;
        }
        case LoadOhms: {
            const auto ohms = zmk7::sim::ParseLoadOhms(value);
            if (!ohms) Refuse("--load-ohms takes a positive number of ohms");
            options.crate.load_ohms = *ohms;
            break;
        }
        case Fault:
            // The fault, the pieces and the terminator are all kept in options.shape, so these
            // three options together describe one reply shape.
            if (!zmk7::sim::ApplyFault(value, options.shape, error)) Refuse(error);
            break;
        case Pieces: {
            const auto pieces = zmk7::sim::ParsePieces(value, error);
            if (!pieces) Refuse(error);
            options.shape.pieces = *pieces;
            break;
        }
        case Terminator: {
            const auto terminator = zmk7::sim::ParseTerminator(value, error);
            if (!terminator) Refuse(error);
            options.shape.terminator = *terminator;
            break;
        }
        default:
            // getopt_long has named the option it did not know, or the value it missed.
            std::cerr << kUsageLine << "Try 'zmk7-sim --help'.\n";
            std::exit(2);
        }
    }
    // optind now points at the first word that is no option. For "zmk7-sim --ramp 20 foo" argc is
    // 4 and optind is 3, so 'foo' is refused.
    if (optind < argc) Refuse("unexpected argument '" + std::string(argv[optind]) + "'");
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments = Parse(argc, argv);
    // Must be set before the Simulator is built from these options, or the first device path would
    // not be printed.
    arguments.options.on_line_open = [](const std::string& device) { Say(device); };

    // Comes before the handlers are installed, so that a signal always finds an open write end.
    if (::pipe(signal_pipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // A background job reading the terminal gets EIO instead of being stopped.
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    // One Simulator gets the whole address list, despite the variable's singular name.
    zmk7::sim::Simulator crate(arguments.options);
    try {
        crate.Start();
    } catch (const std::exception& error) {
        // Failure to start gives status 1, which a caller can tell from the 2 of a usage error.
        std::cerr << "zmk7-sim: " << error.what() << "\n";
        return 1;
    }

    bool reading_input = true;
    // Holds input whose newline has not come yet, since a read may end in the middle of a line.
    std::string pending;
    for (;;) {
        pollfd watched[2] = {{signal_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // After the end of input only the pipe is polled. An ended standard input would report
        // ready each time and make the loop spin.
        if (::poll(watched, reading_input ? 2 : 1, -1) < 0) {
            // A signal can interrupt poll itself; its byte stays in the pipe, so the next round
            // sees it.
            if (errno == EINTR) continue;
            break;
        }
        // Checked before standard input, so a signal wins over controls still waiting to be read.
        if (watched[0].revents & POLLIN) break;
        // A closed pipe may report POLLHUP without POLLIN, and it still takes a read to learn that
        // the input has ended.
        if (!reading_input || (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of input and a read error are treated alike: controls stop, but the line is served
        // on until a signal unless exit_on_eof is set.
        if (got <= 0) {
            reading_input = false;
            if (arguments.exit_on_eof) break;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        bool quit = false;
        // One read can bring several lines. With "fault silent\nquit\ndrop" the first newline is
        // at 12, so 13 characters are erased; "quit" then sets the flag, which is tested before
        // the next search, and "drop" is never looked at.
        for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string error;
            switch (crate.Control(line, &error)) {
            case zmk7::sim::ControlOutcome::Applied: Say("ok"); break;
            case zmk7::sim::ControlOutcome::Refused: Say("error: " + error); break;
            // A break here leaves only the switch, so the flag carries the decision out through
            // both loops.
            case zmk7::sim::ControlOutcome::Quit: quit = true; break;
            }
        }
        if (quit) break;
    }
    crate.Stop();
    return 0;
}
