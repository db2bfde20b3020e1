// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated crate over a real pseudo-terminal, as the panel meets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "sim/simulator.hpp"
#include "test_sim_support.hpp"

namespace zmk7::sim {
namespace {

using namespace std::chrono_literals;
using testing::Checksum;
using testing::Frame;
using testing::kCharacter;
using testing::PanelEnd;
using testing::Payload;
using testing::Verifies;

// The fresh crate's STATE reply, worked out by hand: "#0007" sums to 234, digit A.
constexpr std::string_view kFreshState = "#0007A\r";

std::string TemporaryDirectory() {
    char pattern[] = "/tmp/zmk7-sim-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    return made;
}

class SimLine : public ::testing::Test {
protected:
    void Begin(SimulatorOptions options = {}) {
        crate_ = std::make_unique<Simulator>(std::move(options));
        crate_->Start();
        panel_ = std::make_unique<PanelEnd>(crate_->DevicePath());
    }
    void SetUp() override { Begin(); }

    void Control(std::string_view line) {
        std::string error;
        ASSERT_EQ(crate_->Control(line, &error), ControlOutcome::Applied) << line << ": " << error;
    }

    // Nothing came for the frame: the next STATE reply is the first thing on the line.
    void ExpectNoAnswer(std::string_view frame, std::string_view state_after = kFreshState) {
        panel_->Send(frame);
        EXPECT_EQ(Visible(panel_->ReadUntilQuiet()), "") << Visible(frame);
        EXPECT_EQ(panel_->Exchange("@00STATE"), state_after);
    }

    std::unique_ptr<Simulator> crate_;
    std::unique_ptr<PanelEnd> panel_;
};

TEST_F(SimLine, StateReplyHasTheReplyLayoutAndVerifies) {
    const std::string reply = panel_->Exchange("@00STATE");
    EXPECT_EQ(reply, kFreshState);
    EXPECT_TRUE(Verifies(reply));
    EXPECT_EQ(Payload(reply), "07");
}

TEST_F(SimLine, ReadReplyCarriesTheNineteenCharacterPayload) {
    for (const char* text : {"@000READ", "@001READ", "@002READ"}) {
        const std::string reply = panel_->Exchange(text);
        ASSERT_TRUE(Verifies(reply)) << Visible(reply);
        const std::string payload = Payload(reply);
        ASSERT_EQ(payload.size(), 19u) << payload;
        EXPECT_EQ(payload.substr(2, 4), "0000");
        EXPECT_EQ(payload.substr(7, 4), "0000");
        EXPECT_EQ(payload.substr(12, 4), "0000");
        EXPECT_EQ(payload.substr(17, 2), "00");
    }
}

TEST_F(SimLine, OtherCommandsGetAShortVerifyingAcknowledgement) {
    for (const char* text : {"@00LOCAL", "@000ON  ", "@000OFF ", "@000MAN ", "@000AUT ", "@000SET2000",
                             "@000SLIMIT19502450", "@00SLIMIT19552005"}) {
        const std::string reply = panel_->Exchange(text);
        EXPECT_TRUE(Verifies(reply)) << text << " -> " << Visible(reply);
        EXPECT_EQ(reply.substr(0, 3), "#00") << text;
    }
}

struct SilentCase {
    const char* name;
    std::string frame;
};

void PrintTo(const SilentCase& row, std::ostream* out) { *out << row.name; }

class SimLineNoAnswer : public SimLine, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SimLineNoAnswer, GetsNoReplyAndLeavesTheLineClean) { ExpectNoAnswer(GetParam().frame); }

INSTANTIATE_TEST_SUITE_P(
    Frames, SimLineNoAnswer,
    ::testing::Values(SilentCase{"BadChecksum", "@00STATE2\n"}, SilentCase{"LowerCaseChecksum", "@00LOCALb\n"},
                      SilentCase{"NoChecksum", "@00STATE\n"}, SilentCase{"OtherAddress", Frame("@01STATE")},
                      SilentCase{"AddressFifteen", Frame("@0F2OFF ")},
                      SilentCase{"Noise", std::string("\x01\xFFnoise\n")}, SilentCase{"Restore", "*START*\n"},
                      SilentCase{"BadChecksumOnOn", "@000ON  E\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimLine, BadFrameChangesNothing) {
    panel_->Send("@000SET2000F\n@000ON  E\n");
    EXPECT_EQ(panel_->ReadUntilQuiet(), "");
    EXPECT_EQ(crate_->Crate().channels[0].set_tenths, 0);
    EXPECT_FALSE(crate_->Crate().channels[0].on);
}

TEST_F(SimLine, AnswersAtItsOwnAddressOnly) {
    SimulatorOptions options;
    options.address = 15;
    Begin(options);
    const std::string reply = panel_->Exchange("@0FSTATE");
    EXPECT_EQ(reply.substr(0, 3), "#0F");
    EXPECT_TRUE(Verifies(reply));
    EXPECT_EQ(Payload(reply), "07");
    panel_->Send(Frame("@00STATE"));
    EXPECT_EQ(panel_->ReadUntilQuiet(), "");
}

TEST_F(SimLine, RemotAndLocalFlipTheRemoteBit) {
    EXPECT_TRUE(Verifies(panel_->Exchange("@00REMOT")));
    EXPECT_EQ(Payload(panel_->Exchange("@00STATE")), "87");
    EXPECT_TRUE(Verifies(panel_->Exchange("@00LOCAL")));
    EXPECT_EQ(Payload(panel_->Exchange("@00STATE")), "07");
}

TEST_F(SimLine, AllOffAndRestoreAreUnansweredAndFlipShutdown) {
    ExpectNoAnswer("*SDOWN*\n", "#0047E\r");
    EXPECT_TRUE(crate_->Crate().shutdown);
    ExpectNoAnswer("*START*\n", kFreshState);
    EXPECT_FALSE(crate_->Crate().shutdown);
}

TEST_F(SimLine, ControlSetsBypassInterlockAndMissingChannels) {
    Control("bypass on");
    Control("interlock on");
    Control("channel 3 absent");
    EXPECT_EQ(Payload(panel_->Exchange("@00STATE")), "36");
    Control("channel 1 fuse");
    EXPECT_EQ(Payload(panel_->Exchange("@00STATE")), "36");
    EXPECT_EQ(Payload(panel_->Exchange("@000READ")).substr(17), "40");
    Control("channel 1 healthy");
    Control("channel 3 present");
    Control("bypass off");
    Control("interlock off");
    EXPECT_EQ(panel_->Exchange("@00STATE"), kFreshState);
}

TEST_F(SimLine, OnAndSetShowTheRampAndTheOnBit) {
    SimulatorOptions options;
    options.crate.ramp_volts_per_second = 10;
    Begin(options);
    ASSERT_TRUE(Verifies(panel_->Exchange("@001SET9990")));
    ASSERT_TRUE(Verifies(panel_->Exchange("@001ON  ")));
    const std::string first = Payload(panel_->Exchange("@001READ"));
    std::this_thread::sleep_for(300ms);  // real time is what the ramp runs on
    const std::string second = Payload(panel_->Exchange("@001READ"));
    ASSERT_EQ(first.size(), 19u);
    ASSERT_EQ(second.size(), 19u);
    EXPECT_EQ(first.substr(17), "01");
    EXPECT_EQ(second.substr(17), "01");
    const int volts_first = std::stoi(first.substr(2, 4));
    const int volts_second = std::stoi(second.substr(2, 4));
    EXPECT_GT(volts_second, volts_first) << "rising";
    EXPECT_LT(volts_second, 9990) << "not there at once";
    const int sensed = std::stoi(second.substr(7, 4));
    EXPECT_LE(sensed, volts_second);
    EXPECT_GE(sensed, volts_second - 10) << "sensed close to the output";
    EXPECT_GT(std::stoi(second.substr(12, 4)), 0) << "the load draws current";

    ASSERT_TRUE(Verifies(panel_->Exchange("@001OFF ")));
    EXPECT_EQ(Payload(panel_->Exchange("@001READ")).substr(17), "00");
}

struct FaultCase {
    const char* name;
    std::vector<const char*> controls;
    std::string bytes;  // all that comes for a STATE frame
};

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class SimLineFault : public SimLine, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimLineFault, ReplyIsWhatTheFaultSays) {
    for (const char* line : GetParam().controls) Control(line);
    panel_->Send(Frame("@00STATE"));
    EXPECT_EQ(Visible(panel_->ReadUntilQuiet()), Visible(GetParam().bytes));
    Control("fault none");
    Control("terminator cr");
    Control("pieces none");
    EXPECT_EQ(panel_->Exchange("@00STATE"), kFreshState) << "sound again once the fault is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimLineFault,
    ::testing::Values(FaultCase{"Sound", {"fault none"}, "#0007A\r"}, FaultCase{"Silent", {"fault silent"}, ""},
                      FaultCase{"BadChecksum", {"fault bad-checksum"}, "#0007B\r"},
                      FaultCase{"TerminatorCr", {"terminator cr"}, "#0007A\r"},
                      FaultCase{"TerminatorLf", {"terminator lf"}, "#0007A\n"},
                      FaultCase{"TerminatorCrLf", {"terminator crlf"}, "#0007A\r\n"},
                      FaultCase{"GarbageBefore", {"fault garbage=\\x00~\\xFF"}, std::string("\0~\xFF#0007A\r", 10)},
                      FaultCase{"GarbageInstead", {"fault garbage-only=#00?\\n"}, "#00?\n"},
                      FaultCase{"ShortNothing", {"fault short=0"}, ""},
                      FaultCase{"ShortLoneTerminator", {"fault short=1"}, "\r"},
                      FaultCase{"ShortTwo", {"fault short=2"}, "#\r"},
                      FaultCase{"ShortThree", {"fault short=3"}, "#0\r"},
                      FaultCase{"ShortFourLineFeed", {"terminator lf", "fault short=4"}, "#00\n"},
                      FaultCase{"BadChecksumCrLf", {"fault bad-checksum", "terminator crlf"}, "#0007B\r\n"},
                      FaultCase{"PiecesKeepTheBytes", {"pieces 2:50,5:50"}, "#0007A\r"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimLine, PiecesComeAfterTheirGaps) {
    Control("pieces 3:400,6:300");
    panel_->Send(Frame("@00STATE"));
    const auto arrivals = panel_->ReadTimed(7);
    ASSERT_EQ(arrivals.size(), 7u);
    std::string bytes;
    for (const auto& arrival : arrivals) bytes += arrival.byte;
    EXPECT_EQ(bytes, kFreshState);
    const auto sent = panel_->SentAt();
    EXPECT_GE(arrivals[3].time - sent, 400ms) << "the fourth character waits out the first gap";
    EXPECT_GE(arrivals[6].time - sent, 700ms) << "the terminator waits out both";
}

TEST_F(SimLine, CarriageReturnAndLineFeedCanComeApart) {
    Control("terminator crlf");
    Control("pieces 7:500");
    panel_->Send(Frame("@00STATE"));
    EXPECT_EQ(panel_->ReadReply(), kFreshState);
    const auto line_feed = panel_->ReadTimed(1);
    ASSERT_EQ(line_feed.size(), 1u);
    EXPECT_EQ(line_feed[0].byte, '\n');
    EXPECT_GE(line_feed[0].time - panel_->SentAt(), 500ms);
}

TEST_F(SimLine, EndlessLineNeverSendsATerminatorUntilCleared) {
    Control("fault endless");
    panel_->Send(Frame("@00STATE"));
    const auto streamed = panel_->ReadTimed(300, 20s);
    ASSERT_EQ(streamed.size(), 300u) << "it keeps coming";
    std::string bytes;
    for (const auto& arrival : streamed) bytes += arrival.byte;
    EXPECT_EQ(bytes.substr(0, 6), "#0007A");
    EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos);
    EXPECT_GE(streamed.back().time - panel_->SentAt(), 300 * kCharacter) << "at the line's pace";

    Control("fault none");
    const std::string rest = panel_->ReadUntilQuiet();
    EXPECT_EQ(rest.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(panel_->Exchange("@00STATE"), kFreshState);
}

TEST_F(SimLine, RepliesTakeTheLineTimeOfBothFrames) {
    SimulatorOptions options;
    options.turnaround = 20ms;
    Begin(options);
    for (const char* text : {"@00STATE", "@000READ"}) {
        const std::string frame = Frame(text);
        panel_->Send(frame);
        const std::string reply = panel_->ReadReply();
        const auto took = testing::SteadyClock::now() - panel_->SentAt();
        ASSERT_TRUE(Verifies(reply)) << text;
        // The frame's own characters count from their write, which Send returns after.
        EXPECT_GE(took, (frame.size() - 1 + reply.size()) * kCharacter + 20ms) << text;
    }
    crate_->SetTurnaround(300ms);
    panel_->Send(Frame("@00STATE"));
    ASSERT_EQ(panel_->ReadReply(), kFreshState);
    EXPECT_GE(testing::SteadyClock::now() - panel_->SentAt(), 300ms);
}

TEST_F(SimLine, DroppedLineComesBackUnderTheSameLink) {
    const std::string directory = TemporaryDirectory();
    SimulatorOptions options;
    options.link_path = directory + "/crate";
    Begin(options);
    const std::string first_device = crate_->DevicePath();
    panel_ = std::make_unique<PanelEnd>(crate_->LinkPath());
    ASSERT_EQ(panel_->Exchange("@00STATE"), kFreshState);

    crate_->DropLine(60s);
    pollfd watched{panel_->Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 5000), 1);
    EXPECT_NE(watched.revents & (POLLHUP | POLLERR), 0) << "the panel's end hangs up";
    EXPECT_TRUE(crate_->DevicePath().empty());
    struct stat info {};
    // A link left in place would lead to whichever pair takes the old number next.
    EXPECT_NE(::lstat(options.link_path.c_str(), &info), 0) << "the link is gone while the line is down";

    ASSERT_TRUE(crate_->Control("drop 0") == ControlOutcome::Applied);  // a second drop ends the first at once
    ASSERT_TRUE(crate_->WaitForLineOpenings(2, 5s));
    const std::string second_device = crate_->DevicePath();
    EXPECT_NE(second_device, first_device) << "a new adapter, a new device";
    char target[256] = {};
    ASSERT_GT(::readlink(options.link_path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), second_device);
    panel_ = std::make_unique<PanelEnd>(options.link_path);
    EXPECT_EQ(panel_->Exchange("@00STATE"), kFreshState);

    crate_->Stop();
    EXPECT_NE(::lstat(options.link_path.c_str(), &info), 0) << "the link goes with the simulator";
    ::rmdir(directory.c_str());
}

TEST_F(SimLine, LinkRefusesToReplaceAFile) {
    const std::string directory = TemporaryDirectory();
    const std::string path = directory + "/precious";
    std::ofstream(path) << "keep me\n";
    SimulatorOptions options;
    options.link_path = path;
    Simulator crate(options);
    EXPECT_THROW(crate.Start(), std::runtime_error);
    std::ifstream kept(path);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");
    ::unlink(path.c_str());
    ::rmdir(directory.c_str());
}

TEST_F(SimLine, LinkReplacesAnOldLink) {
    const std::string directory = TemporaryDirectory();
    const std::string path = directory + "/crate";
    ASSERT_EQ(::symlink("/nonexistent/old-device", path.c_str()), 0);
    SimulatorOptions options;
    options.link_path = path;
    Begin(options);
    PanelEnd by_link(path);
    by_link.Send(Frame("@00STATE"));
    EXPECT_EQ(by_link.ReadReply(), kFreshState);
    crate_->Stop();
    ::rmdir(directory.c_str());
}

TEST_F(SimLine, RecordsEveryFrameWithItsTime) {
    const std::string directory = TemporaryDirectory();
    SimulatorOptions options;
    options.record_path = directory + "/frames.txt";
    Begin(options);
    const auto before = testing::SteadyClock::now();
    ASSERT_EQ(panel_->Exchange("@00STATE"), kFreshState);
    panel_->Send(std::string("bad\x01\n"));
    panel_->Send("*SDOWN*\n");
    ASSERT_TRUE(crate_->WaitForReceived(3, 5s));
    const auto after = testing::SteadyClock::now();

    const auto frames = crate_->Received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, "@00STATE1\n");
    EXPECT_EQ(frames[1].bytes, "bad\x01\n");
    EXPECT_EQ(frames[2].bytes, "*SDOWN*\n");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].time, before);
        EXPECT_LE(frames[i].time, after);
        if (i > 0) {
            EXPECT_GE(frames[i].time, frames[i - 1].time);
        }
    }
    crate_->ClearReceived();
    EXPECT_TRUE(crate_->Received().empty());
    EXPECT_EQ(crate_->ReceivedCount(), 3u);

    crate_->Stop();
    std::ifstream file(options.record_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    const char* expected[] = {" @00STATE1\\n", " bad\\x01\\n", " *SDOWN*\\n"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t blank = lines[i].find(' ');
        ASSERT_NE(blank, std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(blank), expected[i]);
        const double seconds = std::stod(lines[i].substr(0, blank));
        EXPECT_NEAR(seconds, std::chrono::duration<double>(frames[i].time.time_since_epoch()).count(), 1e-5);
    }
    ::unlink(options.record_path.c_str());
    ::rmdir(directory.c_str());
}

TEST_F(SimLine, LongLineWithoutLineFeedIsCutAndTheNextFrameServed) {
    panel_->Send(std::string(600, 'x') + "\n");
    panel_->Send(Frame("@00STATE"));
    EXPECT_EQ(panel_->ReadReply(20s), kFreshState);
    ASSERT_TRUE(crate_->WaitForReceived(3, 5s));
    const auto frames = crate_->Received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, std::string(512, 'x'));
    EXPECT_EQ(frames[1].bytes, std::string(88, 'x') + "\n");
    EXPECT_EQ(frames[2].bytes, "@00STATE1\n");
}

// Three crates on one line; their STATE replies worked out by hand: "#0107" sums to 235, digit B;
// "#0507" to 239, digit F.
struct CrateOnTheLine {
    int address;
    std::string_view fresh_state;
};
constexpr CrateOnTheLine kCrates[] = {{0, "#0007A\r"}, {1, "#0107B\r"}, {5, "#0507F\r"}};

class SimLineCrates : public SimLine {
protected:
    void SetUp() override { Begin({.addresses = {0, 1, 5}}); }
    std::string State(int address) { return panel_->Exchange("@" + HexByte(address) + "STATE"); }
    // Nothing comes for the frame, and nothing else is left on the line.
    void ExpectSilence(std::string_view frame) {
        panel_->Send(frame);
        EXPECT_EQ(Visible(panel_->ReadUntilQuiet()), "") << Visible(frame);
    }
};

TEST_F(SimLineCrates, EachAnswersItsOwnAddressOnlyWithItsOwnLead) {
    for (const auto& [address, fresh_state] : kCrates) EXPECT_EQ(State(address), fresh_state) << address;
    const std::string read = panel_->Exchange("@052READ");
    ASSERT_TRUE(Verifies(read)) << Visible(read);
    EXPECT_EQ(read.substr(0, 3), "#05");
    EXPECT_EQ(Payload(read).substr(0, 2), "R2");
    ExpectSilence(Frame("@02STATE"));
    ExpectSilence(Frame("@50STATE"));  // 0x50 is 80, not crate 5
}

TEST_F(SimLineCrates, EachKeepsItsOwnState) {
    ASSERT_TRUE(Verifies(panel_->Exchange("@05REMOT")));
    ASSERT_TRUE(Verifies(panel_->Exchange("@011SET1000")));
    ASSERT_TRUE(Verifies(panel_->Exchange("@011ON  ")));
    EXPECT_EQ(Payload(State(5)), "87");
    EXPECT_EQ(State(0), kFreshState);
    EXPECT_EQ(Payload(State(1)), "07");
    EXPECT_EQ(Payload(panel_->Exchange("@011READ")).substr(17), "01");
    EXPECT_EQ(Payload(panel_->Exchange("@051READ")).substr(17), "00");

    EXPECT_TRUE(crate_->Crate(5).remote);
    EXPECT_FALSE(crate_->Crate(1).remote);
    EXPECT_TRUE(crate_->Crate(1).channels[1].on);
    EXPECT_FALSE(crate_->Crate(5).channels[1].on);
    EXPECT_EQ(crate_->StatusByte(5), 0x87u);
    EXPECT_EQ(crate_->Reading(1, 1).status & kChannelOn, kChannelOn);
    EXPECT_EQ(crate_->Reading(0, 1).status, 0u);
    // Without an address, the first crate of the line.
    EXPECT_EQ(crate_->StatusByte(), 0x07u);
    EXPECT_FALSE(crate_->Crate().channels[1].on);
    crate_->ChangeCrate([](CrateState& state) { state.bypass = true; });
    EXPECT_EQ(Payload(State(0)), "27");
    EXPECT_EQ(Payload(State(5)), "87");
    crate_->ChangeCrate(5, [](CrateState& state) { state.interlock = true; });
    EXPECT_EQ(Payload(State(5)), "97");
    EXPECT_EQ(Payload(State(1)), "07");
}

TEST_F(SimLineCrates, BroadcastReachesEveryCrate) {
    ExpectSilence("*SDOWN*\n");
    for (const auto& crate : kCrates) {
        EXPECT_EQ(Payload(State(crate.address)), "47") << crate.address;
        EXPECT_TRUE(crate_->Crate(crate.address).shutdown) << crate.address;
    }
    ExpectSilence("*START*\n");
    for (const auto& [address, fresh_state] : kCrates) EXPECT_EQ(State(address), fresh_state) << address;
}

TEST_F(SimLineCrates, ControlWithACrateActsOnThatCrateAndWithoutOnEvery) {
    Control("crate 5 fault silent");
    Control("crate 1 channel 2 fuse");
    Control("crate 0 bypass on");
    Control("crate 1 terminator lf");
    ExpectSilence(Frame("@05STATE"));
    EXPECT_EQ(Payload(State(0)), "27");
    EXPECT_EQ(State(1), "#0107B\n");
    EXPECT_EQ(Payload(panel_->Exchange("@011READ")).substr(17), "40");
    EXPECT_EQ(Payload(panel_->Exchange("@001READ")).substr(17), "00");
    EXPECT_EQ(crate_->Reading(5, 1).status, 0u);
    EXPECT_EQ(crate_->Shape(5).fault, ReplyFault::Silent);
    EXPECT_EQ(crate_->Shape(0).fault, ReplyFault::None);

    Control("interlock on");
    Control("fault bad-checksum");
    EXPECT_EQ(crate_->StatusByte(0), 0x37u);
    EXPECT_EQ(crate_->StatusByte(1), 0x17u);
    EXPECT_EQ(crate_->StatusByte(5), 0x17u);
    for (const auto& crate : kCrates) {
        const std::string reply = State(crate.address);
        EXPECT_EQ(reply.substr(0, 3), "#" + HexByte(crate.address));
        EXPECT_FALSE(Verifies(reply)) << crate.address << ": " << Visible(reply);
    }
}

TEST_F(SimLineCrates, ControlNamingACrateNotOnTheLineIsRefused) {
    for (const char* line : {"crate 7 fault silent", "crate 2 bypass on"}) {
        std::string error;
        EXPECT_EQ(crate_->Control(line, &error), ControlOutcome::Refused) << line;
        EXPECT_NE(error.find("no crate"), std::string::npos) << error;
        EXPECT_NE(error.find("0,1,5"), std::string::npos) << "names the crates there are: " << error;
    }
    for (const auto& [address, fresh_state] : kCrates) EXPECT_EQ(State(address), fresh_state) << "nothing changed";
    EXPECT_THROW(crate_->Crate(7), std::out_of_range);
    EXPECT_THROW(crate_->Apply(CrateSwitchCommand{}, 7), std::out_of_range);
}

TEST_F(SimLineCrates, RepliesTakeTurnsOnTheOneLine) {
    Begin({.addresses = {0, 1, 5}, .turnaround = 100ms});
    // All three frames are in before the first reply begins; each reply is longer than a frame.
    const std::string frames = Frame("@000READ") + Frame("@010READ") + Frame("@050READ");
    const std::string_view at_rest = "R00000 0000 0000 00";
    const std::string expected = Reply(0, at_rest) + Reply(1, at_rest) + Reply(5, at_rest);
    panel_->Send(frames);
    const auto arrivals = panel_->ReadTimed(expected.size());
    std::string bytes;
    for (const auto& arrival : arrivals) bytes += arrival.byte;
    ASSERT_EQ(Visible(bytes), Visible(expected)) << "each reply whole, in the order of the frames";
    // The first reply waits for its frame and the turnaround; each of the others for the one before.
    const auto took = arrivals.back().time - panel_->SentAt();
    EXPECT_GE(took, (frames.size() / 3 - 1 + expected.size()) * kCharacter + 100ms);
    EXPECT_EQ(panel_->ReadUntilQuiet(), "");
}

TEST(SimLineAddresses, RefusesAnAddressOutOfRangeOrTwice) {
    EXPECT_THROW(Simulator({.addresses = {0, 256}}), std::invalid_argument);
    EXPECT_THROW(Simulator({.addresses = {-1}}), std::invalid_argument);
    EXPECT_THROW(Simulator({.addresses = {1, 5, 1}}), std::invalid_argument);
    EXPECT_EQ(Simulator({.address = 9}).Addresses(), std::vector<int>{9});
    EXPECT_EQ(Simulator({.address = 9, .addresses = {5, 0}}).Addresses(), (std::vector<int>{5, 0}));
}

}  // namespace
}  // namespace zmk7::sim
