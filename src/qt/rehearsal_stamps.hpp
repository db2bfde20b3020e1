// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which procedure texts have been rehearsed with success: their SHA-256 kept beside the record, one line each
// ("<hash> <UTC time> <file>"), so that a procedure changed since its last rehearsal asks before it runs on
// the crates. The newest lines are kept, a bounded few.

#include <string>

namespace zmk7 {

inline constexpr const char* kRehearsalStampsFile = "rehearsed.txt";
inline constexpr int kRehearsalStampsKept = 500;

// The SHA-256 of a procedure file's text, in lower-case hexadecimal.
std::string ProcedureHash(const std::string& text);
// Whether `directory`'s stamps hold `hash`; false without a directory.
bool Rehearsed(const std::string& directory, const std::string& hash);
// Notes a successful rehearsal of `hash` (the file at `path`); false, with `error`, when it cannot be written.
bool NoteRehearsed(const std::string& directory, const std::string& hash, const std::string& path, std::string& error);

}  // namespace zmk7
