// SPDX-License-Identifier: GPL-3.0-or-later
// The stamps of procedure texts rehearsed with success, beside the record: a changed text is not one of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qt/rehearsal_stamps.hpp"

namespace zmk7 {
namespace {

// mkdtemp writes the final name over the X's, so the pattern has to be a writable array. The
// result is empty if no directory could be made, and removing the directory is left to the test.
std::string Directory() {
    char pattern[] = "/tmp/zmk7-stamps-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made != nullptr ? made : "";
}

TEST(RehearsalStamps, AStampedTextIsRehearsedAndAnyChangeOfItIsNot) {
    // "record" does not exist yet: the first lookup must answer no without it, and NoteRehearsed
    // has to create it.
    const std::string directory = Directory() + "/record";
    const std::string text = "name: a\nsteps:\n  - log: x\n";
    EXPECT_EQ(ProcedureHash(text).size(), 64u);
    EXPECT_EQ(ProcedureHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(Rehearsed(directory, ProcedureHash(text)));
    std::string error;
    ASSERT_TRUE(NoteRehearsed(directory, ProcedureHash(text), "/lab/a.yaml", error)) << error;
    EXPECT_TRUE(Rehearsed(directory, ProcedureHash(text)));
    // One space at the end is enough to make it another text, since nothing is trimmed before
    // hashing.
    EXPECT_FALSE(Rehearsed(directory, ProcedureHash(text + " ")));
    // A hash's prefix is no stamp.
    EXPECT_FALSE(Rehearsed(directory, ProcedureHash(text).substr(0, 10)));
    EXPECT_FALSE(Rehearsed("", ProcedureHash(text)));
    EXPECT_FALSE(NoteRehearsed("", ProcedureHash(text), "/lab/a.yaml", error));
    // The parent is the temporary directory itself, so "record" goes with it.
    std::filesystem::remove_all(std::filesystem::path(directory).parent_path());
}

TEST(RehearsalStamps, OnlyTheNewestAreKept) {
    const std::string directory = Directory();
    std::string error;
    // Twenty more than are kept, so stamps 0 to 19 must drop out and 20 is the oldest left. The
    // name holds a line break, which would split a stamp over two lines if written as it is.
    for (int i = 0; i < kRehearsalStampsKept + 20; ++i)
        ASSERT_TRUE(NoteRehearsed(directory, ProcedureHash(std::to_string(i)), "p\nq.yaml", error)) << error;
    EXPECT_FALSE(Rehearsed(directory, ProcedureHash("0")));
    EXPECT_FALSE(Rehearsed(directory, ProcedureHash("19")));
    EXPECT_TRUE(Rehearsed(directory, ProcedureHash("20")));
    EXPECT_TRUE(Rehearsed(directory, ProcedureHash(std::to_string(kRehearsalStampsKept + 19))));
    // The file is read directly because its line count shows that old stamps are really removed
    // from it, not just passed over by the lookup.
    std::ifstream file(directory + "/" + kRehearsalStampsFile);
    int lines = 0;
    for (std::string line; std::getline(file, line);) {
        ++lines;
        EXPECT_NE(line.find("p q.yaml"), std::string::npos) << "a file's name stays on its one line: " << line;
    }
    EXPECT_EQ(lines, kRehearsalStampsKept);
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace zmk7
