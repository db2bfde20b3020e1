// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-sim as its own process: its command line, its control input and its exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "test_sim_support.hpp"

namespace {

using namespace std::chrono_literals;
using zmk7::sim::testing::Frame;
using zmk7::sim::testing::PanelEnd;

// Each test starts the simulator as a child process through Run, with pipes on its standard input
// and output, and talks to it by two routes. Control lines go in with Say and their answers come
// back through ReadLine, while crate commands travel over the device whose path the program prints
// first, opened as a PanelEnd. Run comes first in a test, since the other helpers use the pid and
// descriptors it stores. Wait collects the exit status; a child that is still running at the end
// is killed in TearDown.
constexpr std::string_view kFreshState = "#0007A\r";

class SimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/zmk7-sim-program-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // Wait sets pid_ to -1 once it has collected the child, so only a child not yet collected
        // is killed here. SIGKILL cannot be caught, which keeps the blocking waitpid from hanging.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
        std::system(("rm -rf " + directory_).c_str());
    }

    // The arguments come by value because the program path is put in front and execv wants
    // writable char pointers. Each side closes the pipe ends it does not use. If the child kept
    // input[1], its own standard input would never end, and if the parent kept output[1], ReadLine
    // would never see the end of the output. A failed execv exits with 127, apart from the 0, 1
    // and 2 that the tests expect.
    void Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), ZMK7_SIM_PROGRAM);
        int input[2], output[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(output), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(input[1]);
            ::close(output[0]);
            // The pointers lead into the strings of `arguments`, which must stay unchanged until
            // execv; the null pointer ends the list.
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        to_child_ = input[1];
        from_child_ = output[0];
    }

    // One line of the program's standard output, or "" at the timeout or end.
    std::string ReadLine(std::chrono::milliseconds timeout = 10s) {
        // The deadline is fixed once, so output that trickles in piece by piece cannot stretch the
        // wait.
        const auto end = zmk7::sim::testing::SteadyClock::now() + timeout;
        for (;;) {
            const std::size_t newline = stdout_.find('\n');
            if (newline != std::string::npos) {
                std::string line = stdout_.substr(0, newline);
                // A single read may bring several lines. What follows the newline stays in stdout_
                // for the next call, which looks there before it polls.
                stdout_.erase(0, newline + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - zmk7::sim::testing::SteadyClock::now());
            pollfd watched{from_child_, POLLIN, 0};
            // The cast to whole milliseconds rounds down, and the added one keeps poll from waking
            // just before the deadline.
            if (left <= 0ms || ::poll(&watched, 1, static_cast<int>(left.count()) + 1) <= 0) return "";
            char buffer[256];
            const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
            // When the program has closed its output, poll reports the descriptor and read gives
            // 0, so the end is noticed at once and not at the timeout.
            if (got <= 0) return "";
            stdout_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Everything the program writes until it closes its standard output.
    std::string ReadAll(std::chrono::milliseconds timeout = 10s) {
        const auto end = zmk7::sim::testing::SteadyClock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - zmk7::sim::testing::SteadyClock::now());
            pollfd watched{from_child_, POLLIN, 0};
            // At the timeout the text so far is returned as well, so a failing expectation can
            // show it. stdout_ is not emptied here.
            if (left <= 0ms || ::poll(&watched, 1, static_cast<int>(left.count()) + 1) <= 0) return stdout_;
            char buffer[256];
            const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
            if (got <= 0) return stdout_;
            stdout_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void Say(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The exit status, or -1 if the program did not end in time.
    int Wait(std::chrono::milliseconds timeout = 10s) {
        const auto end = zmk7::sim::testing::SteadyClock::now() + timeout;
        while (zmk7::sim::testing::SteadyClock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return at once, and the loop asks again every 10 ms. Death by
            // a signal is given as 128 plus its number: SIGTERM, 15, gives 143 and cannot pass for
            // a normal exit with 0.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::poll(nullptr, 0, 10);
        }
        // pid_ keeps its value here, so a test can still signal the program after a wait that ran
        // out.
        return -1;
    }

    std::string directory_;
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    // Output already read from the pipe but not yet handed out by ReadLine.
    std::string stdout_;
};

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself. With stat, a link left behind to a device that is gone would
    // count as absent.
    return ::lstat(path.c_str(), &info) == 0;
}

TEST_F(SimProgram, PrintsTheDeviceServesTheLinkAndTakesControls) {
    const std::string link = directory_ + "/crate";
    Run({"--link", link, "--address", "2"});
    const std::string device = ReadLine();
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    char target[256] = {};
    // readlink adds no terminating zero; the zeroed array and the byte held back supply it.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), device);

    PanelEnd panel(link);
    EXPECT_EQ(panel.Exchange("@02STATE"), "#0207C\r");
    Say("fault bad-checksum");
    EXPECT_EQ(ReadLine(), "ok");
    // "#0207" sums to 236, which is 0xEC, so C is the right digit and the fault answers with D.
    EXPECT_EQ(panel.Exchange("@02STATE"), "#0207D\r");
    Say("fault sometimes");
    EXPECT_EQ(ReadLine().rfind("error: ", 0), 0u);
    Say("fault none");
    EXPECT_EQ(ReadLine(), "ok");
    EXPECT_EQ(panel.Exchange("@02STATE"), "#0207C\r");

    Say("drop 200");
    // The answer to the control line and the new device path may come in either order. Sorting
    // puts the path first, since '/' is below 'o' in ASCII.
    std::vector<std::string> lines = {ReadLine(), ReadLine()};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[1], "ok");
    EXPECT_EQ(lines[0].rfind("/dev/", 0), 0u) << "the new device is printed when the line is back";
    EXPECT_NE(lines[0], device);
    // The first PanelEnd still holds the old device. Opening the link again shows that it now
    // leads to the new one.
    PanelEnd again(link);
    EXPECT_EQ(again.Exchange("@02STATE"), "#0207C\r");

    Say("quit");
    EXPECT_EQ(Wait(), 0);
    EXPECT_FALSE(Exists(link)) << "the link is removed at exit";
}

TEST_F(SimProgram, FaultsFromTheCommandLineAndRecordToAFile) {
    const std::string record = directory_ + "/frames.txt";
    // A program argument cannot contain a zero byte, so the garbage is given as the text \x00,
    // which the simulator turns into the byte.
    Run({"--record", record, "--fault", "garbage=\\x00Z", "--terminator", "lf", "--turnaround-ms", "1"});
    PanelEnd panel(ReadLine());
    panel.Send(Frame("@00STATE"));
    // The length is given because the string begins with a zero byte: two bytes of garbage, six of
    // reply and the LF make 9.
    EXPECT_EQ(panel.ReadUntilQuiet(), std::string("\0Z#0007A\n", 9));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Wait(), 0);
    std::ifstream file(record);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    // The record shows the LF as a backslash and an n. The 1 before it is the checksum digit:
    // "@00STATE" sums to 545, which is 0x221.
    EXPECT_NE(line.find(" @00STATE1\\n"), std::string::npos) << line;
}

TEST_F(SimProgram, EndsWithItsInputWhenAsked) {
    Run({"--exit-on-eof"});
    PanelEnd panel(ReadLine());
    EXPECT_EQ(panel.Exchange("@00STATE"), kFreshState);
    ::close(to_child_);
    // TearDown would otherwise close the same descriptor number a second time.
    to_child_ = -1;
    EXPECT_EQ(Wait(), 0);
}

TEST_F(SimProgram, KeepsServingAfterItsInputEnds) {
    Run({});
    PanelEnd panel(ReadLine());
    ::close(to_child_);
    to_child_ = -1;
    // Here -1 is the wanted result: after 300 ms without input the program has not ended.
    EXPECT_EQ(Wait(300ms), -1) << "still running";
    EXPECT_EQ(panel.Exchange("@00STATE"), kFreshState);
    ASSERT_EQ(::kill(pid_, SIGINT), 0);
    EXPECT_EQ(Wait(), 0);
}

TEST_F(SimProgram, ServesSeveralCratesOnOneLineAndControlsEachAlone) {
    Run({"--address", "5,0"});
    PanelEnd panel(ReadLine());
    // "#0507" sums to 239, digit F.
    EXPECT_EQ(panel.Exchange("@05STATE"), "#0507F\r");
    EXPECT_EQ(panel.Exchange("@00STATE"), kFreshState);
    Say("crate 5 bypass on");
    EXPECT_EQ(ReadLine(), "ok");
    Say("crate 3 bypass on");
    const std::string refusal = ReadLine();
    // The refusal of an unknown crate is one line on standard output and does not end the program,
    // as the exchanges after it show.
    EXPECT_EQ(refusal.rfind("error: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("no crate 3"), std::string::npos) << refusal;
    // BYPASS is 0x20: "#0527" sums to 241, digit 1.
    EXPECT_EQ(panel.Exchange("@05STATE"), "#05271\r");
    EXPECT_EQ(panel.Exchange("@00STATE"), kFreshState);
    panel.Send(Frame("@03STATE"));
    // An absent crate stays silent, so the test waits for a quiet line; ReadReply would sit out
    // its 20 s timeout.
    EXPECT_EQ(panel.ReadUntilQuiet(), "");
    // Without a crate number the control reaches both crates. Crate 5 keeps its bypass, so its
    // state goes from 27 to 37.
    Say("interlock on");
    EXPECT_EQ(ReadLine(), "ok");
    // INTERLOCK is 0x10: "#0537" sums to 242, digit 2; "#0017" to 235, digit B.
    EXPECT_EQ(panel.Exchange("@05STATE"), "#05372\r");
    EXPECT_EQ(panel.Exchange("@00STATE"), "#0017B\r");
    Say("quit");
    EXPECT_EQ(Wait(), 0);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }

class SimProgramRefuses : public SimProgram, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SimProgramRefuses, BadArgumentsWithStatusTwo) {
    Run(GetParam().arguments);
    // The empty line comes from the end of the output, so a refused start is noticed without
    // waiting for the timeout.
    EXPECT_EQ(ReadLine(), "") << "no device";
    EXPECT_EQ(Wait(), 2);
}

// One bad entry refuses a whole address list. "nan" and "inf" have rows of their own because the
// usual number parsers accept them as floating-point values. The names become parts of test names,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SimProgramRefuses,
    ::testing::Values(
        RefusedCase{"UnknownOption", {"--baud", "9600"}}, RefusedCase{"AddressTooBig", {"--address", "256"}},
        RefusedCase{"AddressNotANumber", {"--address", "x"}},
        RefusedCase{"AddressListWithOneTooBig", {"--address", "0,256"}},
        RefusedCase{"AddressListEndingInAComma", {"--address", "0,1,"}},
        RefusedCase{"AddressListEmpty", {"--address", ""}}, RefusedCase{"MissingValue", {"--link"}},
        RefusedCase{"UnknownFault", {"--fault", "sometimes"}}, RefusedCase{"ShortTooLong", {"--fault", "short=5"}},
        RefusedCase{"BadPieces", {"--pieces", "3"}}, RefusedCase{"BadTerminator", {"--terminator", "nl"}},
        RefusedCase{"LoadZero", {"--load-ohms", "0"}}, RefusedCase{"LoadNegative", {"--load-ohms", "-200"}},
        RefusedCase{"LoadWithAUnit", {"--load-ohms", "200ohm"}}, RefusedCase{"LoadNotANumber", {"--load-ohms", "nan"}},
        RefusedCase{"LoadInfinite", {"--load-ohms", "inf"}}, RefusedCase{"LoadWithoutAValue", {"--load-ohms"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct LoadCase {
    const char* name;
    std::vector<std::string> load;
    // The fields are output voltage, sense voltage, current and status, as the READ answer writes
    // them without its frame.
    const char* read;  // channel 1 at 800 V
};

void PrintTo(const LoadCase& row, std::ostream* out) { *out << row.name; }

class SimProgramLoad : public SimProgram, public ::testing::WithParamInterface<LoadCase> {};

// Over 2 A a channel says OverCurrent (0x20).
TEST_P(SimProgramLoad, SetsTheCurrentAChannelDraws) {
    std::vector<std::string> arguments = {"--ramp", "100000"};
    arguments.insert(arguments.end(), GetParam().load.begin(), GetParam().load.end());
    Run(arguments);
    PanelEnd panel(ReadLine());
    ASSERT_EQ(zmk7::sim::testing::Payload(panel.Exchange("@000SET8000")), "OK");
    ASSERT_EQ(zmk7::sim::testing::Payload(panel.Exchange("@000ON  ")), "OK");
    // At 100000 V/s the output is there 8 ms after ON, sooner than the READ's frame is on the line.
    EXPECT_EQ(zmk7::sim::testing::Payload(panel.Exchange("@000READ")), GetParam().read);
}

// 800 V over 1000 ohms is 0.8 A, written 0080 in hundredths, and the sense voltage is 0.4 V lower
// at 7996. The default row reads 4 A, so its status is 0x21, on with OverCurrent. At 1e5 ohms the
// 0.008 A rounds up to 0001.
INSTANTIATE_TEST_SUITE_P(Loads, SimProgramLoad,
                         ::testing::Values(LoadCase{"TheDefault", {}, "R08000 7980 0400 21"},
                                           LoadCase{"Decimal", {"--load-ohms", "1000.0"}, "R08000 7996 0080 01"},
                                           LoadCase{"Exponent", {"--load-ohms", "1e5"}, "R08000 8000 0001 01"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimProgram, HelpNamesTheOptions) {
    Run({"--help"});
    // Reading to the end before waiting also keeps the program from blocking on a full pipe.
    const std::string text = ReadAll();
    for (const char* option : {"--address LIST", "--link", "--record", "--turnaround-ms", "--load-ohms OHMS", "--fault",
                               "--pieces", "--terminator", "crate N"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(Wait(), 0);
}

TEST_F(SimProgram, LinkOverAFileIsRefusedAndTheFileKept) {
    const std::string path = directory_ + "/precious";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the program starts.
    std::ofstream(path) << "keep me\n";
    Run({"--link", path});
    // The arguments themselves are well formed, so the status is 1 and not the 2 of a bad command
    // line.
    EXPECT_EQ(Wait(), 1);
    std::ifstream kept(path);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");
}

}  // namespace
