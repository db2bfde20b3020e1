// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/texts.hpp"
#include "line/exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/fake_port.hpp"
#include "fakes/fake_toolkit.hpp"
#include "line/port_failure.hpp"
#include "protocol/frame.hpp"
#include "sim/line_codec.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::FakePort;
using test::FakeToolkit;
using test::ProgramEnded;

constexpr Duration kTick{1};  // the finest step of the clock

// A reply as the crate sends it: three leading characters, the payload, its checksum, the terminator.
std::string Reply(std::string_view payload, sim::Terminator terminator = sim::Terminator::CR) {
    return sim::Reply(1, payload, terminator);
}

// Characters the crate sends, `after` the previous piece (the first: after the frame).
struct Piece {
    Duration after;
    std::string text;
};
using Answer = std::vector<Piece>;

Answer Prompt(std::string_view payload) { return {{100ms, Reply(payload)}}; }

// One crate on a fake line: answers the n-th frame written with answers[n], and stays silent when there is none.
class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest() {
        port.open = true;
        port.on_frame = [this](const std::string&) {
            const std::size_t n = port.frames.size() - 1;
            if (n >= answers.size()) return;
            Duration at{};
            for (const Piece& piece : answers[n]) {
                at += piece.after;
                port.Deliver(piece.text, at);
            }
        };
    }

    // The answer to the next frame that will be written.
    void AnswerNextFrame(Answer answer) {
        answers.resize(port.frames.size());
        answers.push_back(std::move(answer));
    }

    int Text1Writes() const {
        return static_cast<int>(std::count_if(tk.text_writes.begin(), tk.text_writes.end(),
                                              [](const auto& w) { return w.box == Box::Text1; }));
    }

    Duration FrameStart(std::size_t n) const {
        std::size_t frame = 0;
        for (std::size_t i = 0; i < port.writes.size(); ++i) {
            if (frame == n) return port.writes[i].at;
            if (port.writes[i].character == '\n') ++frame;
        }
        ADD_FAILURE() << "no frame " << n;
        return {};
    }

    FakeToolkit tk;
    FakePort port{tk};
    Link link{port, tk, tk, tk};
    std::vector<Answer> answers;
};

TEST_F(ExchangeTest, StateRequestAnsweredOnFirstTry) {
    AnswerNextFrame(Prompt("C5"));
    EXPECT_EQ(link.SendFrame("@01STATE"), "C5");
    EXPECT_EQ(port.written, "@01STATE2\n");
    EXPECT_EQ(tk.Text(Box::Text1), "@01STATE2\n");
    EXPECT_TRUE(tk.messages.empty());
}

// What a failing exchange test prints: the line as it went, with the virtual times.
TEST_F(ExchangeTest, TranscriptReadsLikeTheLine) {
    AnswerNextFrame(Prompt("C5"));
    ASSERT_EQ(link.SendFrame("@01STATE"), "C5");
    EXPECT_EQ(port.Transcript(), "0.000 >> @01STATE2\\n\n0.100 << #01C5C\\r\n");
}

// --- how the crate's characters arrive after the first frame ---

struct ArrivalCase {
    const char* name;
    Answer first;
    std::optional<std::string> payload;  // the first try's result; empty: that try fails
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class Arrival : public ExchangeTest, public ::testing::WithParamInterface<ArrivalCase> {};

// A failed first try costs one more sending, answered at once. Whatever the first answer left on the line
// must not reach the next command either.
TEST_P(Arrival, FirstTryOutcomeAndNothingLeftForTheNextCommand) {
    const ArrivalCase& c = GetParam();
    answers = {c.first, Prompt("SECOND")};

    const std::string result = link.SendFrame("@01STATE");
    if (c.payload) {
        EXPECT_EQ(result, *c.payload);
        EXPECT_EQ(port.frames.size(), 1u);
    } else {
        EXPECT_EQ(result, "SECOND");
        ASSERT_EQ(port.frames.size(), 2u);
        EXPECT_EQ(port.frames[1], "@01STATE2\n");
    }
    EXPECT_TRUE(tk.messages.empty());

    tk.AdvanceTo(tk.Now() + 20s);  // every late character has come
    const std::size_t frames_before = port.frames.size();
    AnswerNextFrame(Prompt("READ"));
    EXPECT_EQ(link.SendFrame("@010READ"), "READ");
    EXPECT_EQ(port.frames.size(), frames_before + 1);
}

std::string Cut(const std::string& text, std::size_t from, std::size_t count = std::string::npos) {
    return text.substr(from, count);
}

Answer EveryInterval(Duration interval, int pieces, std::string text) {
    return Answer(static_cast<std::size_t>(pieces), Piece{interval, std::move(text)});
}

const std::string kPieced = Reply("0123456789");

INSTANTIATE_TEST_SUITE_P(
    Exchange, Arrival,
    ::testing::Values(
        ArrivalCase{"whole_reply", Prompt("12"), "12"},
        ArrivalCase{"worked_example_reply", {{100ms, "ABC129\r"}}, "12"},
        ArrivalCase{"line_feed_terminator", {{100ms, Reply("12", sim::Terminator::LF)}}, "12"},
        ArrivalCase{"five_characters_empty_payload", {{100ms, "ABJD\r"}}, ""},
        ArrivalCase{"lower_case_checksum", {{100ms, "ABJd\r"}}, std::nullopt},
        ArrivalCase{"wrong_checksum", {{100ms, "ABC128\r"}}, std::nullopt},
        ArrivalCase{"cr_lf_in_one_read", {{100ms, "ABC129\r\n"}}, std::nullopt},
        ArrivalCase{"cr_lf_split_lf_soon", {{100ms, "ABC129\r"}, {2ms, "\n"}}, "12"},
        ArrivalCase{"cr_lf_split_lf_late", {{100ms, "ABC129\r"}, {1500ms, "\n"}}, "12"},
        ArrivalCase{"pieces_each_under_two_seconds",
                    {{100ms, Cut(kPieced, 0, 3)}, {1900ms, Cut(kPieced, 3, 5)}, {1900ms, Cut(kPieced, 8)}},
                    "0123456789"},
        ArrivalCase{"reply_at_two_seconds", {{2s, Reply("12")}}, "12"},
        ArrivalCase{"reply_just_over_two_seconds", {{2s + kTick, Reply("12")}}, std::nullopt},
        ArrivalCase{
            "gap_just_over_two_seconds", {{100ms, Cut(kPieced, 0, 4)}, {2s + kTick, Cut(kPieced, 4)}}, std::nullopt},
        ArrivalCase{
            "terminator_after_long_gap", {{100ms, Cut(kPieced, 0, 10)}, {2500ms, Cut(kPieced, 10)}}, std::nullopt},
        ArrivalCase{"short_reply_that_checks", {{100ms, "AB3\n"}}, std::nullopt},
        ArrivalCase{"lone_terminator", {{100ms, "\n"}}, std::nullopt},
        ArrivalCase{"line_end_before_reply", {{100ms, "\n"}, {100ms, Reply("12")}}, "12"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- a line that keeps sending and never ends a reply ---

struct EndlessCase {
    const char* name;
    Duration interval;
    std::string chunk;
    Duration try_length;  // when each try gives up
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class Endless : public ExchangeTest, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(Endless, EachTryIsBounded) {
    const EndlessCase& c = GetParam();
    answers = {EveryInterval(c.interval, static_cast<int>(60s / c.interval), c.chunk)};
    tk.AnswerDialog(MessageChoice::Ignore);

    EXPECT_EQ(link.SendFrame("@01STATE"), "");
    ASSERT_EQ(port.frames.size(), 3u);
    // The line never falls quiet, so each further frame also waits out the settling bound; where a
    // try's bound falls between two pieces of the line depends on where the try began.
    const Duration settle = kLineSettle + kTick;
    const Duration slack = c.interval;
    for (std::size_t n = 1; n < 3; ++n) {
        const Duration spacing = FrameStart(n) - FrameStart(n - 1);
        EXPECT_GE(spacing, c.try_length - slack + settle) << "frame " << n;
        EXPECT_LE(spacing, c.try_length + slack + settle) << "frame " << n;
    }
    ASSERT_EQ(tk.messages.size(), 1u);
    const Duration third_try = tk.messages[0].at - FrameStart(2);
    EXPECT_GE(third_try, c.try_length - slack);
    EXPECT_LE(third_try, c.try_length + slack);
}

INSTANTIATE_TEST_SUITE_P(Exchange, Endless,
                         ::testing::Values(
                             // 240 characters read without a terminator
                             EndlessCase{"fast_line", 100ms, std::string(10, 'x'), 2400ms},
                             // the first read past 10 s into the try
                             EndlessCase{"trickle", 1500ms, "x", 10500ms},
                             // line ends alone are no reply and keep no try alive
                             EndlessCase{"line_ends_only", 1500ms, "\n", 2s + kTick}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ExchangeTest, ReplyInPiecesMayTakeLongerThanTwoSeconds) {
    answers = {{{100ms, Cut(kPieced, 0, 3)}, {1900ms, Cut(kPieced, 3, 5)}, {1900ms, Cut(kPieced, 8)}}};
    EXPECT_EQ(link.SendFrame("@01STATE"), "0123456789");
    EXPECT_GT(tk.Elapsed(), 3.8s);
}

TEST_F(ExchangeTest, ReplyLongerThanOneReadIsTakenWithoutWaiting) {
    port.SetInputLen(120);
    const std::string payload(140, 'x');
    answers = {Prompt(payload)};
    EXPECT_EQ(link.SendFrame("@01STATE"), payload);
    EXPECT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(tk.Elapsed(), 100ms);
}

TEST_F(ExchangeTest, CharactersWaitingPastTheDeadlineDoNotSaveTheTry) {
    // A click whose handler keeps the window busy for 3 s; the reply comes in meanwhile.
    tk.AtWindow(500ms, [this] { tk.AdvanceTo(tk.Start() + 3s); });
    answers = {{{1s, Reply("OLD")}}, Prompt("NEW")};

    EXPECT_EQ(link.SendFrame("@01STATE"), "NEW");
    EXPECT_EQ(port.frames.size(), 2u);
    // The old reply, read only at 3 s, is drained; the line must then stay quiet before the next frame.
    EXPECT_EQ(FrameStart(1), 3s + kLineSettle + kTick);
}

// A crate slower than the poll rhythm: it answers 0.8 s after each frame, echoing the command text, and its
// very first answer stalls 2.5 s midway. Every command must still get its own answer, never the one before.
TEST_F(ExchangeTest, SlowCrateWithOneStalledReplyNeverAnswersTheWrongCommand) {
    int frames_seen = 0;
    port.on_frame = [&](const std::string& frame) {
        const std::string reply = Reply(frame.substr(0, frame.size() - 2));
        if (frames_seen++ == 0) {
            port.Deliver(reply.substr(0, 3), 800ms);
            port.Deliver(reply.substr(3), 3300ms);
        } else {
            port.Deliver(reply, 800ms);
        }
    };
    for (const char* command : {"@01STATE", "@010READ", "@011READ", "@012READ", "@01STATE", "@010READ"})
        EXPECT_EQ(link.SendFrame(command), command);
    EXPECT_TRUE(tk.messages.empty());
}

// Settling costs nothing while the crate answers every first try.
TEST_F(ExchangeTest, AnsweredExchangesFollowEachOtherAtOnce) {
    answers = {Prompt("A"), Prompt("B")};
    EXPECT_EQ(link.SendFrame("@01STATE"), "A");
    EXPECT_EQ(link.SendFrame("@010READ"), "B");
    EXPECT_EQ(FrameStart(1), 100ms);
}

// --- a refused reply came whole: the next try goes out at once ---

struct RefusedCase {
    const char* name;
    std::string reply;  // arrives 100 ms after each frame
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ExchangeTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, EachTryFollowsTheRefusedReplyAtOnceAndTheDialogComesWithinASecond) {
    answers = {{{100ms, GetParam().reply}}, {{100ms, GetParam().reply}}, {{100ms, GetParam().reply}}};
    tk.AnswerDialog(MessageChoice::Ignore);
    EXPECT_EQ(link.SendFrame("@01STATE"), "");
    ASSERT_EQ(port.frames.size(), 3u);
    for (std::size_t n = 1; n < 3; ++n) {
        const Duration after_reply = FrameStart(n) - (FrameStart(n - 1) + 100ms);
        EXPECT_LE(after_reply, 50ms) << "try " << n + 1;
    }
    ASSERT_EQ(tk.messages.size(), 1u);
    EXPECT_LT(tk.messages[0].at, 1s);
}

TEST_P(Refused, AnExchangeRecoveredFromOneIsFollowedWithoutDelay) {
    answers = {{{100ms, GetParam().reply}}, Prompt("GOOD"), Prompt("NEXT")};
    EXPECT_EQ(link.SendFrame("@01STATE"), "GOOD");
    EXPECT_EQ(link.SendFrame("@010READ"), "NEXT");
    ASSERT_EQ(port.frames.size(), 3u);
    EXPECT_EQ(FrameStart(2), FrameStart(1) + 100ms);
    EXPECT_TRUE(tk.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Exchange, Refused,
                         ::testing::Values(RefusedCase{"wrong_checksum", "#0107C\r"},
                                           RefusedCase{"lower_case_checksum", "#01C5c\r"},
                                           RefusedCase{"four_characters", "#01\r"},
                                           // a loopback plug, a modem with echo on, TX tied to RX
                                           RefusedCase{"echo_of_the_frame", "@01STATE2\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

// An echo passes the checksum check, but no crate answered it.
TEST_F(ExchangeTest, AnEchoingLineBringsTheDialogAfterThreeTries) {
    port.on_frame = [this](const std::string& frame) { port.Deliver(frame, 5ms); };
    tk.AnswerDialog(MessageChoice::Ignore);
    EXPECT_EQ(link.SendFrame("@00STATE"), "");
    EXPECT_EQ(port.frames.size(), 3u);
    ASSERT_EQ(tk.messages.size(), 1u);
    EXPECT_EQ(tk.messages[0].text, texts::kNoAnswer);
}

// A reply cut by noise goes on arriving after its refused part: the next try waits until it has stopped.
TEST_F(ExchangeTest, AfterARefusedReplyTheNextTryWaitsWhileCharactersKeepComing) {
    answers = {{{100ms, "#0107C\r"}, {4ms, "x"}, {4ms, "y"}, {4ms, "z\r"}}, Prompt("GOOD")};
    EXPECT_EQ(link.SendFrame("@01STATE"), "GOOD");
    ASSERT_EQ(port.frames.size(), 2u);
    const Duration last_noise = FrameStart(0) + 112ms;
    EXPECT_GE(FrameStart(1), last_noise + kRefusedSettle);
    EXPECT_LE(FrameStart(1), last_noise + 50ms);
}

// The other side of the rule: after a try that timed out its answer may still come, and the next command
// must never take it.
TEST_F(ExchangeTest, LateStateReplyIsNotTakenForTheNextRead) {
    // The crate answers STATE 2.5 s late, every time: the first answer lands in the second try, the second
    // answer after the exchange is over.
    answers = {{{2500ms, Reply("STATE1")}}, {{2500ms, Reply("STATE2")}}};
    EXPECT_EQ(link.SendFrame("@01STATE"), "STATE1");
    ASSERT_EQ(port.frames.size(), 2u);

    tk.AdvanceTo(tk.Now() + 3s);
    ASSERT_FALSE(port.received.empty());  // STATE2 waits in the receive buffer
    AnswerNextFrame(Prompt("0123"));
    EXPECT_EQ(link.SendFrame("@010READ"), "0123");
    EXPECT_EQ(port.frames.size(), 3u);
}

TEST_F(ExchangeTest, CrLfCrateAnswersEveryCommandOnItsFirstTry) {
    for (int i = 0; i < 4; ++i) {
        AnswerNextFrame({{100ms, Reply("12", sim::Terminator::CR)}, {2ms, "\n"}});
        EXPECT_EQ(link.SendFrame("@01STATE"), "12");
    }
    EXPECT_EQ(port.frames.size(), 4u);
    EXPECT_TRUE(tk.messages.empty());
}

TEST_F(ExchangeTest, WaitAcrossMidnightEndsOnTime) {
    // The fake clock starts one second before a seconds-since-midnight clock would wrap.
    answers = {{}, {{1500ms, Reply("12")}}};
    EXPECT_EQ(link.SendFrame("@01STATE"), "12");
    ASSERT_EQ(port.frames.size(), 2u);
    EXPECT_GT(FrameStart(1), 2s);
    EXPECT_LT(FrameStart(1), 2s + 1ms);
    EXPECT_EQ(tk.Elapsed(), FrameStart(1) + 1500ms);
}

TEST_F(ExchangeTest, WindowEventsRunDuringTheWait) {
    int clicks = 0;
    tk.AtWindow(500ms, [&] { ++clicks; });
    AnswerNextFrame({{1s, Reply("12")}});
    EXPECT_EQ(link.SendFrame("@01STATE"), "12");
    EXPECT_EQ(clicks, 1);
}

TEST_F(ExchangeTest, ExitDuringTheWaitEndsAtOnce) {
    tk.AtWindow(500ms, [this] { tk.EndProgram(); });
    EXPECT_THROW(link.SendFrame("@01STATE"), ProgramEnded);
    EXPECT_EQ(port.frames.size(), 1u);
    EXPECT_TRUE(tk.messages.empty());
}

// --- a crate that never answers ---

struct SilentCase {
    const char* name;
    std::vector<MessageChoice> choices;
    std::optional<std::size_t> answered_frame;  // the frame the crate finally answers, if any
    std::size_t frames;
    std::size_t dialogs;
    bool ends;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class Silent : public ExchangeTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Silent, TriesThenDialog) {
    const SilentCase& c = GetParam();
    for (MessageChoice choice : c.choices) tk.AnswerDialog(choice);
    if (c.answered_frame) {
        answers.resize(*c.answered_frame);
        answers.push_back(Prompt("LATE"));
    }

    std::string result = "unset";
    if (c.ends) {
        EXPECT_THROW(link.SendFrame("@01STATE"), ProgramEnded);
        EXPECT_TRUE(tk.ended);
    } else {
        result = link.SendFrame("@01STATE");
        EXPECT_EQ(result, c.answered_frame ? "LATE" : "");
    }

    ASSERT_EQ(port.frames.size(), c.frames);
    for (const std::string& frame : port.frames) EXPECT_EQ(frame, "@01STATE2\n");
    EXPECT_EQ(port.written.size(), c.frames * 10);
    EXPECT_EQ(Text1Writes(), 1);

    ASSERT_EQ(tk.messages.size(), c.dialogs);
    for (std::size_t i = 0; i < c.dialogs; ++i) {
        EXPECT_EQ(tk.messages[i].text, "Deska neodpovídá !");
        EXPECT_EQ(tk.messages[i].title, " Chyba komunikace ");
        EXPECT_EQ(tk.messages[i].buttons, MessageButtons::AbortRetryIgnore);
        // Three tries of a little over 2 s each before the first dialog, one try before each further one.
        const Duration waited = (2s + kTick) * static_cast<int>(3 + i);
        EXPECT_EQ(tk.messages[i].at, waited);
    }
    // Every try sends its frame afresh once the previous one gave up.
    for (std::size_t n = 1; n < c.frames; ++n) EXPECT_GT(FrameStart(n) - FrameStart(n - 1), 2s);
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, Silent,
    ::testing::Values(
        SilentCase{"ignore", {MessageChoice::Ignore}, std::nullopt, 3, 1, false},
        SilentCase{"retry_then_ignore", {MessageChoice::Retry, MessageChoice::Ignore}, std::nullopt, 4, 2, false},
        SilentCase{"retry_twice_then_ignore",
                   {MessageChoice::Retry, MessageChoice::Retry, MessageChoice::Ignore},
                   std::nullopt,
                   5,
                   3,
                   false},
        SilentCase{"retry_answered", {MessageChoice::Retry}, 3, 4, 1, false},
        SilentCase{"answered_on_third_try", {}, 2, 3, 0, false},
        SilentCase{"abort", {MessageChoice::Abort}, std::nullopt, 3, 1, true},
        SilentCase{"retry_then_abort", {MessageChoice::Retry, MessageChoice::Abort}, std::nullopt, 4, 2, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ExchangeTest, AbortRunsNothingMore) {
    tk.AnswerDialog(MessageChoice::Abort);
    int later_clicks = 0;
    tk.AtWindow(6500ms, [&] { ++later_clicks; });
    EXPECT_THROW(link.SendFrame("@01STATE"), ProgramEnded);
    EXPECT_EQ(port.frames.size(), 3u);
    EXPECT_EQ(later_clicks, 0);
    EXPECT_EQ(tk.Elapsed(), (2s + kTick) * 3);
}

// --- an exchange wanted no more (the address box naming another crate) ---

// Given up at once when the wish goes, while a try waits: no more tries, no box, and the next frame waits
// for the line to fall quiet, as after a try that timed out.
TEST_F(ExchangeTest, UnwantedWhileATryWaitsGivesTheExchangeUpAtOnce) {
    bool wanted = true;
    link.SetWanted([&] { return wanted; });
    tk.AtWindow(2500ms, [&] { wanted = false; });
    EXPECT_EQ(link.SendFrame("@01STATE"), "");
    EXPECT_TRUE(link.Abandoned());
    EXPECT_EQ(port.frames.size(), 2u);
    EXPECT_TRUE(tk.messages.empty());
    EXPECT_EQ(tk.Elapsed(), 2500ms);

    link.SetWanted(nullptr);
    EXPECT_FALSE(link.Abandoned());
    AnswerNextFrame(Prompt("C5"));
    EXPECT_EQ(link.SendFrame("@00STATE"), "C5");
    EXPECT_GE(FrameStart(2), FrameStart(1) + kLineSettle);
}

// An answer on its way is not taken once the wish has gone; nothing goes out for a frame unwanted from the
// start, not even to the echo box.
TEST_F(ExchangeTest, UnwantedDropsTheAnswerAndSendsNothingMore) {
    bool wanted = true;
    link.SetWanted([&] { return wanted; });
    AnswerNextFrame(Prompt("C5"));
    tk.AtWindow(50ms, [&] { wanted = false; });
    EXPECT_EQ(link.SendFrame("@01STATE"), "");
    EXPECT_TRUE(link.Abandoned());
    EXPECT_EQ(link.SendFrame("@010READ"), "");
    EXPECT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(tk.Text(Box::Text1), "@01STATE2\n");
}

// --- the length limit ---

struct LengthCase {
    const char* name;
    std::size_t length;
    bool sent;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class Length : public ExchangeTest, public ::testing::WithParamInterface<LengthCase> {};

std::string CommandOfLength(std::size_t length) { return "@01" + std::string(length - 3, 'A'); }

TEST_P(Length, AddressedFrame) {
    const LengthCase& c = GetParam();
    tk.SetText(Box::Text1, 0, "previous");
    AnswerNextFrame(Prompt("OK"));
    const std::string result = link.SendFrame(CommandOfLength(c.length));
    if (c.sent) {
        EXPECT_EQ(result, "OK");
        EXPECT_EQ(port.written.size(), c.length + 2);
        EXPECT_EQ(tk.Text(Box::Text1), port.written);
        EXPECT_TRUE(tk.messages.empty());
    } else {
        EXPECT_EQ(result, "");
        EXPECT_TRUE(port.written.empty());
        EXPECT_EQ(port.discards, 0);
        EXPECT_EQ(tk.Text(Box::Text1), "previous");
        ASSERT_EQ(tk.messages.size(), 1u);
        EXPECT_EQ(tk.messages[0].text, "Řetězec obsahuje příliš mnoho znaků ?");
        EXPECT_EQ(tk.messages[0].title, " chyba zadání ");
        EXPECT_EQ(tk.messages[0].buttons, MessageButtons::Ok);
    }
}

TEST_P(Length, Broadcast) {
    const LengthCase& c = GetParam();
    tk.SetText(Box::Text1, 0, "previous");
    link.Broadcast(std::string(c.length, '*'));
    if (c.sent) {
        EXPECT_EQ(port.written.size(), c.length + 1);
        EXPECT_EQ(tk.Text(Box::Text1), port.written);
        EXPECT_TRUE(tk.messages.empty());
    } else {
        EXPECT_TRUE(port.written.empty());
        EXPECT_EQ(tk.Text(Box::Text1), "previous");
        EXPECT_EQ(tk.holds, 0);
        ASSERT_EQ(tk.messages.size(), 1u);
        EXPECT_EQ(tk.messages[0].text, "Řetězec obsahuje příliš mnoho znaků ?");
        EXPECT_EQ(tk.messages[0].title, " chyba zadání ");
        EXPECT_EQ(tk.messages[0].buttons, MessageButtons::Ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Exchange, Length,
                         ::testing::Values(LengthCase{"longest_command_18", 18, true}, LengthCase{"limit_55", 55, true},
                                           LengthCase{"over_limit_56", 56, false},
                                           LengthCase{"far_over_120", 120, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- a port that is not open ---

TEST_F(ExchangeTest, ClosedPortIsReopenedBeforeTheTry) {
    port.open = false;
    AnswerNextFrame(Prompt("12"));
    EXPECT_EQ(link.SendFrame("@01STATE"), "12");
    EXPECT_EQ(std::count(port.ops.begin(), port.ops.end(), "OpenPort"), 1);
    EXPECT_EQ(port.written, "@01STATE2\n");
}

TEST_F(ExchangeTest, PortThatWillNotOpenCostsWhatASilentCrateCosts) {
    port.open = false;
    port.open_error = OpenError::NotFound;
    tk.AnswerDialog(MessageChoice::Ignore);
    EXPECT_EQ(link.SendFrame("@01STATE"), "");
    EXPECT_EQ(std::count(port.ops.begin(), port.ops.end(), "OpenPort"), 3);
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(port.writes_while_closed, 0);
    EXPECT_EQ(Text1Writes(), 1);
    ASSERT_EQ(tk.messages.size(), 1u);
    EXPECT_EQ(tk.messages[0].text, "Deska neodpovídá !");
    EXPECT_EQ(tk.messages[0].at, (2s + kTick) * 3);
}

TEST_F(ExchangeTest, PortThatComesBackIsUsedByTheNextTry) {
    port.open = false;
    port.open_error = OpenError::Busy;
    tk.AtLine(3s, [this] { port.open_error = OpenError::None; });
    answers = {Prompt("12")};
    EXPECT_EQ(link.SendFrame("@01STATE"), "12");
    EXPECT_EQ(std::count(port.ops.begin(), port.ops.end(), "OpenPort"), 3);
    EXPECT_EQ(port.frames.size(), 1u);
    EXPECT_TRUE(tk.messages.empty());
}

// --- broadcasts ---

TEST_F(ExchangeTest, BroadcastIsTextAndLineFeedThenAHoldOfOverASecond) {
    port.Deliver("#01XX\r", 300ms);  // a stray answer: never read
    std::vector<std::string> at_pump;
    tk.AtWindow(0s, [&] { at_pump = {tk.Text(Box::Text1), port.written}; });
    int clicks_during_hold = 0;
    tk.AtWindow(500ms, [&] { ++clicks_during_hold; });

    link.Broadcast("*SDOWN*");

    EXPECT_EQ(port.written, "*SDOWN*\n");
    EXPECT_EQ(tk.Text(Box::Text1), "*SDOWN*\n");
    EXPECT_EQ(Text1Writes(), 1);
    // One pump, after the echo and before sending.
    EXPECT_EQ(tk.pumps, 1);
    EXPECT_EQ(at_pump, (std::vector<std::string>{"*SDOWN*\n", ""}));
    EXPECT_EQ(clicks_during_hold, 0);
    EXPECT_TRUE(tk.WindowEventsPending());
    EXPECT_EQ(tk.waits, 0);

    EXPECT_GT(tk.Elapsed() - port.writes.back().at, 1s);
    EXPECT_LT(tk.Elapsed() - port.writes.back().at, 1200ms);
    EXPECT_EQ(port.received, "#01XX\r");
    EXPECT_EQ(port.discards, 0);
    EXPECT_TRUE(tk.messages.empty());
}

TEST_F(ExchangeTest, BroadcastIsOneCharacterShorterThanAnAddressedFrame) {
    link.Broadcast("*START*");
    const std::size_t broadcast = port.written.size();
    AnswerNextFrame(Prompt(""));
    link.SendFrame("*START*");
    EXPECT_EQ(port.written.size() - broadcast, broadcast + 1);
    EXPECT_EQ(port.frames[0], "*START*\n");
}

TEST_F(ExchangeTest, BroadcastReopensAClosedPort) {
    port.open = false;
    link.Broadcast("*START*");
    EXPECT_EQ(port.written, "*START*\n");
    EXPECT_EQ(tk.holds, 1);
}

// With Start up no poll follows to show that the line is gone: the operator is told at once.
TEST_F(ExchangeTest, BroadcastOnAPortThatWillNotOpenSendsNothingAndSaysSo) {
    port.open = false;
    port.open_error = OpenError::NotFound;
    port.device = "/dev/ttyUSB0";
    tk.SetText(Box::Text1, 0, "previous");
    link.Broadcast("*SDOWN*");
    EXPECT_EQ(std::count(port.ops.begin(), port.ops.end(), "OpenPort"), 1);
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(tk.Text(Box::Text1), "*SDOWN*\n");
    EXPECT_EQ(tk.holds, 0);
    ASSERT_EQ(tk.messages.size(), 1u);
    EXPECT_EQ(tk.messages[0].title, texts::kPortFailureTitle);
    EXPECT_EQ(tk.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(tk.messages[0].text.rfind("Povel *SDOWN* nebyl odeslán!\n\nSériový port /dev/ttyUSB0 nelze otevřít "
                                        "(No such file or directory).",
                                        0),
              0u)
        << tk.messages[0].text;
}

}  // namespace
}  // namespace zmk7
