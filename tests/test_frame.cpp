// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/texts.hpp"
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zmk7 {
namespace {

// Pins down the text format on the line: how outgoing frames are built, when a command is too
// long, and which replies are accepted. The checksum is the low hexadecimal digit of the sum of
// the character codes. Table rows drive the checksum and reply tests, so a new case is a new row;
// the remaining tests check fixed strings and lengths.
struct ChecksumCase {
    const char* name;
    std::string text;
    char checksum;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, IsLastHexDigitOfCodeSum) { EXPECT_EQ(FrameChecksum(GetParam().text), GetParam().checksum); }

// Reordering the characters leaves the digit unchanged, since only the sum counts. The last row is
// 255 = 0xFF, giving F. Row names become test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Frame, Checksum,
    ::testing::Values(ChecksumCase{"state_request_address_1", "@01STATE", '2'},  // 546 = 0x222
                      ChecksumCase{"same_characters_other_order", "ETATS10@", '2'},
                      ChecksumCase{"reply_before_checksum", "ABC12", '9'},     // 297 = 0x129
                      ChecksumCase{"letter_digit_is_upper_case", "ABJ", 'D'},  // 205 = 0xCD
                      ChecksumCase{"empty_text", "", '0'}, ChecksumCase{"sum_multiple_of_sixteen", "P", '0'},  // 80
                      ChecksumCase{"sum_over_255_keeps_last_digit", "@0FSET 123.4", 'A'},  // 698 = 0x2BA
                      ChecksumCase{"byte_above_127_counts_as_its_value", std::string("\xFF"), 'F'}),
    [](const auto& row) { return std::string(row.param.name); });

// Eight characters of text, the checksum 2 and the line feed make 10.
TEST(Frame, AddressedFrameIsTextChecksumLineFeed) {
    const std::string frame = AddressedFrame("@01STATE");
    EXPECT_EQ(frame, "@01STATE2\n");
    EXPECT_EQ(frame.size(), 10u);
}

TEST(Frame, BroadcastFrameCarriesNoChecksum) {
    const std::string frame = BroadcastFrame("*SDOWN*");
    EXPECT_EQ(frame, "*SDOWN*\n");
    EXPECT_EQ(frame.size(), 8u);
    EXPECT_EQ(BroadcastFrame("*START*"), "*START*\n");
}

// The limit counts the text alone: 55 characters pass, and the checksum and line feed bring the
// frame to 57.
TEST(Frame, FiftyFiveCharactersIsTheLongestCommandText) {
    EXPECT_FALSE(CommandTooLong(""));
    EXPECT_FALSE(CommandTooLong(std::string(55, 'A')));
    EXPECT_TRUE(CommandTooLong(std::string(56, 'A')));
    EXPECT_EQ(AddressedFrame(std::string(55, 'A')).size(), 57u);
}

TEST(Frame, TooLongMessageTexts) {
    EXPECT_EQ(texts::kTooLong, "Řetězec obsahuje příliš mnoho znaků ?");
    EXPECT_EQ(texts::kTooLongTitle, " chyba zadání ");
}

// Only the last character decides, so a carriage return further in does not count. Ending is not
// validity: a lone "\r" ends a reply but fails the check below.
TEST(Frame, EndsReplyOnLineFeedOrCarriageReturnOnly) {
    EXPECT_TRUE(EndsReply("AB\n"));
    EXPECT_TRUE(EndsReply("\r"));
    EXPECT_FALSE(EndsReply("\rAB"));
    EXPECT_FALSE(EndsReply(""));
}

// The payload is compared only when passes is true.
struct ReplyCase {
    const char* name;
    std::string reply;
    bool passes;
    std::string payload;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class Reply : public ::testing::TestWithParam<ReplyCase> {};

// Both functions must agree on every row; the assertion also stops a missing payload from being
// dereferenced.
TEST_P(Reply, CheckAndUnwrap) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(ReplyPasses(c.reply), c.passes);
    const auto payload = UnwrapReply(c.reply);
    ASSERT_EQ(payload.has_value(), c.passes);
    if (c.passes) {
        EXPECT_EQ(*payload, c.payload);
    }
}

// In "ABC129\r" the sum of ABC12 is 297 = 0x129, so 9 matches, and dropping three leading
// characters leaves "12". With X for A the sum is 320 = 0x140, which needs 0. After CR LF the
// carriage return stands in the checksum's place. Five characters is the shortest reply that
// passes: three leading, checksum, terminator.
INSTANTIATE_TEST_SUITE_P(Frame, Reply,
                         ::testing::Values(ReplyCase{"worked_example_cr", "ABC129\r", true, "12"},
                                           ReplyCase{"line_feed_terminator", "ABC129\n", true, "12"},
                                           ReplyCase{"five_characters_empty_payload", "ABJD\r", true, ""},
                                           ReplyCase{"lead_counts_in_checksum", "XBC129\r", false, ""},
                                           ReplyCase{"lower_case_checksum", "ABJd\r", false, ""},
                                           ReplyCase{"wrong_checksum", "ABC128\r", false, ""},
                                           ReplyCase{"cr_lf_in_one_piece", "ABC129\r\n", false, ""},
                                           ReplyCase{"no_terminator", "ABC129", false, ""},
                                           // Checksums that match but leave no room for the three leading characters.
                                           ReplyCase{"four_characters", "AB3\n", false, ""},
                                           ReplyCase{"two_characters", "0\n", false, ""},
                                           ReplyCase{"lone_terminator", "\r", false, ""},
                                           ReplyCase{"empty", "", false, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zmk7
