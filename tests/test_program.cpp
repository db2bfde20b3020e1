// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7 as its own process: its options, a missing display, and the port's lock file on every end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_serial_port_pty.hpp"

namespace {

using namespace std::chrono_literals;

// The environment's changes for one run: a value, or nothing to unset it.
using Environment = std::map<std::string, std::optional<std::string>>;

// What Wait hands back. A status of -1 matches none of the statuses the tests expect, so a program
// that hangs or is killed fails the check.
struct Ended {
    int status = -1;  // exit status, or -1 when killed by a signal or still running at the limit
    std::string out;
    std::string err;
};

// Runs the program as a child process, with a pipe each for its standard output and standard
// error. The constructor starts it, ErrorsUntil may read part of its errors while it runs, and
// Wait collects the rest and the exit status. pid_ is above 0 as long as the child has not been
// reaped; Wait sets it to -1 once it has, and otherwise the destructor kills the child.
class Program {
public:
    Program(std::vector<std::string> arguments, const Environment& environment) {
        // execv does not search the PATH, so argv[0] is the program's path itself. `arguments` is
        // the constructor's own copy, so it can be changed here.
        arguments.insert(arguments.begin(), ZMK7_PROGRAM);
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // Standard input is at its end from the start, so the program cannot wait for or take
            // input meant for the test.
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, STDIN_FILENO);
            // This runs in the child, so the test's own environment stays as it is for the next
            // program started.
            for (const auto& [name, value] : environment) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            // execv needs the null pointer to find the end of the list. It returns only when it
            // fails; the child then leaves with status 127 through _exit, which does not run the
            // exit handlers copied from the test.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The write ends are closed on this side, so once the program has ended and no other
        // process holds them, a read returns 0. Wait relies on that to see the end of the output.
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        // After Wait has reaped the child pid_ is -1, and kill would take -1 as all the processes
        // this user may signal. SIGKILL cannot be caught, so the waitpid that follows does not
        // depend on the program's cooperation.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // A copy would kill the same process and close the same descriptors a second time.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // For use before Wait has reaped the child: after that pid_ is -1, which kill does not take
    // for one process.
    void Signal(int number) const { ::kill(pid_, number); }
    pid_t Pid() const { return pid_; }

    // Its standard error so far, read until it holds `text` or for `limit` at most.
    std::string ErrorsUntil(const std::string& text, std::chrono::milliseconds limit = 20s) {
        // A steady clock, so that a change of the system's time neither shortens nor stretches the
        // limit.
        const auto give_up = std::chrono::steady_clock::now() + limit;
        // The search covers all that was read so far, so a text split over two reads is still
        // found. Standard output is not read here and stays in its pipe for Wait.
        while (err_seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            pollfd ready{err_, POLLIN, 0};
            // A poll lasts 100 ms at most, so the limit is looked at again even when the program
            // says nothing.
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(err_, buffer, sizeof buffer);
            // The program has closed its standard error. What was seen is returned without `text`
            // in it, so the caller has to check for itself.
            if (n <= 0) break;
            err_seen_.append(buffer, static_cast<std::size_t>(n));
        }
        return err_seen_;
    }

    // Reads its output until it has ended, for `limit` at most.
    Ended Wait(std::chrono::milliseconds limit = 20s) {
        Ended ended;
        // Bytes taken from the pipe by ErrorsUntil cannot be read again; starting with them makes
        // `err` the whole of the program's errors.
        ended.err = err_seen_;
        const auto give_up = std::chrono::steady_clock::now() + limit;
        bool out_open = true, err_open = true;
        // Both pipes are read in turn, as a program that fills one pipe stops until it is emptied,
        // and would never end if only the other were read.
        while ((out_open || err_open) && std::chrono::steady_clock::now() < give_up) {
            pollfd ready[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(ready, 2, 100) <= 0) continue;
            char buffer[4096];
            // When the writer is gone and nothing is left, poll may report POLLHUP alone. The read
            // then returns 0, which marks the pipe as finished.
            if (out_open && (ready[0].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n > 0) ended.out.append(buffer, static_cast<std::size_t>(n));
                if (n <= 0) out_open = false;
            }
            if (err_open && (ready[1].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = ::read(err_, buffer, sizeof buffer);
                if (n > 0) ended.err.append(buffer, static_cast<std::size_t>(n));
                if (n <= 0) err_open = false;
            }
        }
        int status = 0;
        // Closed pipes do not prove that the process has ended, so its status is asked for until
        // it comes. The time spent reading counts towards the same limit.
        while (std::chrono::steady_clock::now() < give_up) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Tells the destructor that there is nothing left to kill or reap.
                pid_ = -1;
                // Death by a signal sets no exit status, so the -1 from the start remains.
                if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
                return ended;
            }
            std::this_thread::sleep_for(10ms);
        }
        // The limit has passed with the child still running. pid_ keeps its number, and the
        // destructor ends the child.
        return ended;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string err_seen_;  // read by ErrorsUntil
};

// Qt's offscreen platform draws in memory, so these runs need no display.
const Environment kOffscreen = {{"QT_QPA_PLATFORM", "offscreen"}};
const Environment kNoDisplay = {
    {"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
// A display no server has: the first number from 5000 up with no socket (other tests start X servers).
const std::string kDeadDisplayName = [] {
    // A number is taken as free when stat finds no socket file for it. If X5000 exists and X5001
    // does not, the name is ":5001".
    for (int n = 5000;; ++n) {
        struct stat seen {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &seen) != 0) return ":" + std::to_string(n);
    }
}();
// The platform is unset too, so that a value in the test's own environment does not keep the
// program from trying this display.
const Environment kDeadDisplay = {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", kDeadDisplayName}};

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    Environment environment;
    int status;
    // A part of the text is enough: the check searches for it and does not compare the whole
    // output.
    std::string said;  // on standard error, or on standard output for status 0
};
// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// OptionCase. With it a failed case is shown by its name.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, EndWithTheirStatusAndSayWhy) {
    const OptionCase& c = GetParam();
    Program program(c.arguments, c.environment);
    // A program that accepts a bad option and goes on to open its window is still running at the
    // limit. It gets status -1 and fails the case.
    const Ended ended = program.Wait();
    EXPECT_EQ(ended.status, c.status) << ended.err;
    EXPECT_NE((c.status == 0 ? ended.out : ended.err).find(c.said), std::string::npos)
        << "out: " << ended.out << "\nerr: " << ended.err;
}

// Refused with status 2 and the reason, with a display and without one: the options are checked first.
const std::vector<OptionCase> kBadOptions = {
    OptionCase{"UnknownOption", {"--bogus"}, {}, 2, "zmk7: Unknown option 'bogus'.\nUsage: zmk7"},
    OptionCase{"MissingValue", {"--port"}, {}, 2, "Missing value after '--port'"},
    OptionCase{"StrayArgument", {"ttyS0"}, {}, 2, "unexpected argument 'ttyS0'"},
    OptionCase{"SimulatorOptionAlone", {"--sim-address", "3"}, {}, 2, "go with --simulate"},
    OptionCase{"SimulatedAddressOutOfRange", {"--simulate", "--sim-address", "256"}, {}, 2, "--sim-address takes"},
    OptionCase{"SimulatedAddressListWithOneOutOfRange",
               {"--simulate", "--sim-address", "0,1,256"},
               {},
               2,
               "--sim-address takes"},
    OptionCase{"SimulatedAddressListWithALetter", {"--simulate", "--sim-address", "0,x"}, {}, 2, "--sim-address takes"},
    OptionCase{"SimulatedAddressListEmpty", {"--simulate", "--sim-address", ""}, {}, 2, "--sim-address takes"},
    OptionCase{"SimulatedLoadAlone", {"--load-ohms", "100000"}, {}, 2, "--load-ohms go with --simulate"},
    OptionCase{"SimulatedLoadZero",
               {"--simulate", "--load-ohms", "0"},
               {},
               2,
               "--load-ohms takes a positive number of ohms, not '0'"},
    OptionCase{"SimulatedLoadNegative", {"--simulate", "--load-ohms", "-5"}, {}, 2, "--load-ohms takes"},
    OptionCase{"SimulatedLoadNotANumber", {"--simulate", "--load-ohms", "x"}, {}, 2, "--load-ohms takes"},
    OptionCase{"SimulatedLoadInfinite", {"--simulate", "--load-ohms", "inf"}, {}, 2, "--load-ohms takes"},
    OptionCase{"SimulatedLoadWithoutAValue", {"--simulate", "--load-ohms"}, {}, 2, "Missing value after '--load-ohms'"},
    OptionCase{"PortAndSimulate", {"--simulate", "--port", "/dev/ttyS0"}, {}, 2, "--port and --simulate exclude"},
    OptionCase{"EmptyRecordDirectory", {"--record-dir", ""}, {}, 2, "--record-dir takes a directory"},
    OptionCase{
        "RecordDirectoryIsTheNextOption", {"--record-dir", "--no-record"}, {}, 2, "--record-dir takes a directory"},
    OptionCase{"PortIsTheNextOption", {"--port", "--trace"}, {}, 2, "--port takes a device path, not '--trace'"},
    OptionCase{"LanguageIsTheNextOption", {"--language", "--trace"}, {}, 2, "--language takes a language such as en"},
    OptionCase{"RecordAndNoRecord",
               {"--record-dir", "/tmp", "--no-record"},
               {},
               2,
               "--record-dir and --no-record exclude each other"},
    OptionCase{"NegativeLogInterval", {"--log-every", "-1"}, {}, 2, "--log-every takes"},
    OptionCase{"LogIntervalNotANumber", {"--log-every", "abc"}, {}, 2, "--log-every takes"},
    OptionCase{"KeepNoDays", {"--keep-days", "0"}, {}, 2, "--keep-days takes a whole number of days"},
    OptionCase{"KeepDaysNotANumber", {"--keep-days", "1.5"}, {}, 2, "--keep-days takes"},
    OptionCase{"KeepDaysWithoutRecord",
               {"--no-record", "--keep-days", "3"},
               {},
               2,
               "--keep-days and --no-record exclude each other"},
    OptionCase{"WatchNotAList",
               {"--watch", "0,x"},
               {},
               2,
               "--watch takes crate addresses 0 to 255 separated by "
               "commas, not '0,x'"},
    OptionCase{"WatchBeyondAByte", {"--watch", "1,256"}, {}, 2, "--watch takes crate addresses"},
    OptionCase{"WatchWithoutAList", {"--watch"}, {}, 2, "Missing value after '--watch'"},
    OptionCase{"MetricsWithoutAPort", {"--metrics"}, {}, 2, "Missing value after '--metrics'"},
    OptionCase{"MetricsPortNotANumber", {"--metrics", "abc"}, {}, 2, "--metrics takes [HOST:]PORT"},
    OptionCase{"MetricsPortZero", {"--metrics", "0"}, {}, 2, "not '0'"},
    OptionCase{"MetricsHostByName", {"--metrics", "example.org:9464"}, {}, 2, "--metrics takes"},
    OptionCase{"MetricsHostWithoutPort", {"--metrics", "0.0.0.0"}, {}, 2, "--metrics takes"},
    OptionCase{"MqttOptionAlone", {"--mqtt-device", "crate"}, {}, 2, "--mqtt-device goes with --mqtt"},
    OptionCase{"MqttDiscoveryAlone", {"--mqtt-discovery"}, {}, 2, "--mqtt-discovery goes with --mqtt"},
    OptionCase{"MqttBadUrl", {"--mqtt", "http://127.0.0.1"}, {}, 2, "zmk7: "},
    OptionCase{"MqttCommandsAndOffOnly",
               {"--mqtt", "mqtt://127.0.0.1", "--mqtt-commands", "--mqtt-off-only"},
               {},
               2,
               "--mqtt-commands and --mqtt-off-only exclude each other"},
    OptionCase{"MqttCaFileUnreadable",
               {"--mqtt", "mqtts://127.0.0.1", "--mqtt-cafile", "/nonexistent/ca.pem"},
               {},
               2,
               "--mqtt-cafile cannot read '/nonexistent/ca.pem'"},
    OptionCase{"AlarmCommandWithoutAProgram", {"--alarm-command"}, {}, 2, "Missing value after '--alarm-command'"},
    OptionCase{"AlarmCommandNotThere",
               {"--alarm-command", "/nonexistent/alarm.sh"},
               {},
               2,
               "--alarm-command takes an executable file, not '/nonexistent/alarm.sh'"},
    OptionCase{"AlarmCommandNotExecutable", {"--alarm-command", "/etc/passwd"}, {}, 2, "--alarm-command takes"},
    OptionCase{"AlarmCommandADirectory", {"--alarm-command", "/tmp"}, {}, 2, "--alarm-command takes"},
    OptionCase{"AlarmCommandNotOnThePath", {"--alarm-command", "zmk7-no-such-program"}, {}, 2, "--alarm-command takes"},
    // The window's own options are the application's: they are not taken for the panel's.
    OptionCase{"WindowOptionsBeforeABadOne",
               {"-platform", "offscreen", "-reverse", "-style=Fusion", "--log-every", "x"},
               {},
               2,
               "--log-every takes"},
};

// Takes the cases by value and gives each the same environment, so one table serves several
// suites; the empty environments written in kBadOptions are replaced here.
std::vector<OptionCase> In(const Environment& environment, std::vector<OptionCase> cases) {
    for (OptionCase& c : cases) c.environment = environment;
    return cases;
}

// GoogleTest takes letters, digits and underscores in these names and wants no two alike within a
// suite, which is why the cases are named without spaces.
const auto kCaseName = [](const auto& row) { return std::string(row.param.name); };

INSTANTIATE_TEST_SUITE_P(Bad, Options, ::testing::ValuesIn(In(kOffscreen, kBadOptions)), kCaseName);
// The same table without a display. If the program looked for a display before it checked its
// options, these cases would end with status 1 and not 2.
INSTANTIATE_TEST_SUITE_P(BadWithoutADisplay, Options, ::testing::ValuesIn(In(kNoDisplay, kBadOptions)), kCaseName);
INSTANTIATE_TEST_SUITE_P(BadWithADisplayNotThere, Options, ::testing::ValuesIn(In(kDeadDisplay, kBadOptions)),
                         kCaseName);

// Help and version have to end with status 0 although there is no display. The other cases have
// options that are accepted and so get as far as the display, where they end with status 1: a load
// of "1e5" is shown to be a valid number by the error being about DISPLAY.
INSTANTIATE_TEST_SUITE_P(
    Program, Options,
    ::testing::Values(OptionCase{"HelpNamesKeepDays", {"--help"}, kNoDisplay, 0, "--keep-days <N>"},
                      OptionCase{"HelpWithoutADisplay", {"--help"}, kNoDisplay, 0, "--port <DEVICE>"},
                      OptionCase{"HelpNamesTheMetrics", {"--help"}, kNoDisplay, 0, "--metrics <[HOST:]PORT>"},
                      OptionCase{"HelpNamesTheRecord", {"--help"}, kNoDisplay, 0, "--record-dir <DIR>"},
                      OptionCase{"HelpNamesTheLanguage", {"--help"}, kNoDisplay, 0, "--language <LANGUAGE>"},
                      OptionCase{"HelpNamesTheSimulatedCrates", {"--help"}, kNoDisplay, 0, "--sim-address <LIST>"},
                      OptionCase{"HelpNamesTheSimulatedLoad", {"--help"}, kNoDisplay, 0, "--load-ohms <OHMS>"},
                      OptionCase{"SimulatedLoadTakenBeforeTheDisplay",
                                 {"--simulate", "--load-ohms", "1e5"},
                                 kNoDisplay,
                                 1,
                                 "zmk7: no display to open (DISPLAY is not set)"},
                      OptionCase{"HelpNamesTheWatchList", {"--help"}, kNoDisplay, 0, "--watch <LIST>"},
                      OptionCase{"VersionWithoutADisplay", {"--version"}, kNoDisplay, 0, "zmk7 "},
                      OptionCase{"NoDisplaySet", {}, kNoDisplay, 1, "zmk7: no display to open (DISPLAY is not set)"},
                      OptionCase{
                          "WindowOptionsWithoutADisplay",
                          {"-platform", "xcb", "-reverse", "-style", "Fusion", "-stylesheet=none.qss", "--no-record"},
                          kNoDisplay,
                          1,
                          "zmk7: no display to open (DISPLAY is not set)"},
                      OptionCase{"DisplayNotThere",
                                 {},
                                 kDeadDisplay,
                                 1,
                                 "zmk7: cannot open display \"" + kDeadDisplayName + "\"; is an X server running?\n"}),
    kCaseName);

// Qt Serial Port's lock file for a device, in the first of the lock directories that holds one.
std::optional<std::string> LockFileOf(const std::string& device) {
    // Gives the first match only. A caller that removes the file has to ask again, as another
    // directory may hold one too.
    for (const char* directory : {"/var/lock", "/run/lock", "/tmp"}) {
        const std::string path = std::string(directory) + "/" + zmk7::test::LockFileName(device);
        struct stat seen {};
        if (::stat(path.c_str(), &seen) == 0) return path;
    }
    return std::nullopt;
}

// A port another program holds: the panel says so once on standard error, naming the holder, and stays up
// behind its message box.
TEST(BusyPort, IsSaidOnceOnStandardErrorWithTheProgramThatHoldsIt) {
    zmk7::test::Pty pty;
    // The lock is taken before the program starts, so the program finds the port busy at its first
    // try.
    const zmk7::test::HeldLock lock(pty.Slave());
    Program program({"--port", pty.Slave(), "--no-record"}, kOffscreen);
    const std::string said = "zmk7: cannot open the serial port " + pty.Slave();
    const std::string holder = "; it is held by PID " + std::to_string(lock.Pid()) + ", sleep\n";
    // The wait is for the end of the message, the part naming the holder, so that the beginning
    // has arrived as well when both are checked.
    const std::string errors = program.ErrorsUntil(holder);
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    EXPECT_NE(errors.find(holder), std::string::npos) << errors;
    // The message box would keep the program up, so a signal ends it, and Wait can then return all
    // it has said.
    program.Signal(SIGTERM);
    const Ended ended = program.Wait();
    std::size_t lines = 0;
    // Stepping on by one after each match lets the search find the next. `err` includes what
    // ErrorsUntil read, so the count covers the whole run, and a message repeated at a later try
    // would make it 2.
    for (std::size_t at = 0; (at = ended.err.find("zmk7: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << ended.err;
}

// The parameter is the number of the signal sent.
class Ends : public ::testing::TestWithParam<int> {};

// Every way the program ends removes the lock it made, and the port is opened by the device's own path,
// so that a symlink to it takes the same lock.
TEST_P(Ends, ASignalEndsTheProgramAsExitDoesAndRemovesTheLock) {
    zmk7::test::Pty pty;
    // An array and not a pointer to a literal, because mkdtemp writes the directory's name over
    // the six X.
    char pattern[] = "/tmp/zmk7-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string link = std::string(pattern) + "/crate";
    ASSERT_EQ(::symlink(pty.Slave().c_str(), link.c_str()), 0);

    // A lock left by an earlier process that had this pseudo-terminal's number would pass for ours.
    while (const auto stale = LockFileOf(pty.Slave())) ::unlink(stale->c_str());

    // A directory of the test's own, so the journal read at the end can only come from this run.
    const std::string record = std::string(pattern) + "/record";
    Program program({"--port", link, "--record-dir", record}, kOffscreen);
    std::optional<std::string> lock;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // The signal must wait until the lock exists: sent earlier, it would end a program that had
    // made no lock, and finding none afterwards would prove nothing.
    while (!(lock = LockFileOf(pty.Slave())) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    if (!lock) {
        // The directory is removed first because GTEST_SKIP returns from the test.
        std::system(("rm -rf " + std::string(pattern)).c_str());
        GTEST_SKIP() << "no lock directory this user may write";
    }
    EXPECT_FALSE(LockFileOf(link)) << "a lock named after the symlink";

    // Kept now, because Wait sets the number to -1 when the program has ended.
    const pid_t owner = program.Pid();
    program.Signal(GetParam());
    const Ended ended = program.Wait();
    // A status of 0 means that the program caught the signal and left by itself; one killed by the
    // signal would give -1.
    EXPECT_EQ(ended.status, 0) << ended.err;
    // Qt writes the owner's process number first; a test beside this one may have the same number's lock.
    if (const auto left = LockFileOf(pty.Slave())) {
        // A lock still there counts against the program only if its first line has the program's
        // own process number.
        std::ifstream file(*left);
        std::string first;
        std::getline(file, first);
        EXPECT_NE(first, std::to_string(owner)) << *left << " left behind";
    }
    // The journal has the end, written within the half second it is given.
    std::string journal;
    // The shell fills in the journal's file name, of which the test knows only the beginning and
    // the end. If no file matches, the text stays empty and the two checks below fail.
    if (FILE* listing = ::popen(("cat " + record + "/journal-*.log").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, listing)) > 0;) journal.append(buffer, n);
        ::pclose(listing);
    }
    EXPECT_NE(journal.find(" start zmk7 "), std::string::npos) << journal;
    // With its newline this asks for an entry that is complete, and the word "signal" shows that
    // the journal tells this kind of end.
    EXPECT_NE(journal.find(" end signal\n"), std::string::npos) << journal;
    std::system(("rm -rf " + std::string(pattern)).c_str());
}

// A signal other than SIGTERM and SIGINT is named "Hup", so one added to the list needs a name of
// its own here.
INSTANTIATE_TEST_SUITE_P(Program, Ends, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& row) {
    return row.param == SIGTERM ? std::string("Term") : row.param == SIGINT ? std::string("Int") : std::string("Hup");
});

}  // namespace
