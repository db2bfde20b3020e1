// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small files written whole: a temporary file beside the target, flushed, then renamed over it, so that a
// reader finds the old file or the new one and never a part.

#include <string>

namespace zmk7::snapshot {

// The error as text ("cannot write /x/y.json: No space left on device"), empty when written. Makes the
// file's directory when it is missing.
std::string WriteFileAtomically(const std::string& path, const std::string& text);
// The error as text, empty when read; `missing` tells a file that is not there apart from other errors.
std::string ReadWholeFile(const std::string& path, std::string& text, bool* missing = nullptr);

}  // namespace zmk7::snapshot
