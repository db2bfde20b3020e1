// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot/json_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zmk7::snapshot {

// Writes and reads small files whole, reporting failure as text instead of throwing it. The writer
// goes through a temporary file that is removed if writing, closing or renaming fails, so the
// target changes only by the final rename.
std::string WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::filesystem::path target(path);
    std::error_code made;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), made);
    if (made) return "cannot make " + target.parent_path().string() + ": " + made.message();
    // The process id keeps two processes from sharing a temporary file; being in the target's
    // directory keeps the rename on one file system.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return "cannot write " + path + ": " + std::strerror(errno);
    // fsync must come before the rename, or a crash could leave the new name on incomplete data.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                         ::fsync(::fileno(file)) == 0;
    // Saved at once, because fclose can overwrite errno.
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(written ? errno : write_errno);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(rename_errno);
    }
    return {};
}

std::string ReadWholeFile(const std::string& path, std::string& text, bool* missing) {
    std::ifstream in(path, std::ios::binary);
    if (missing != nullptr) *missing = false;
    if (!in) {
        const int open_errno = errno;
        if (missing != nullptr) *missing = open_errno == ENOENT;
        return "cannot read " + path + ": " + std::strerror(open_errno);
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    if (in.bad()) return "cannot read " + path;
    // The caller's text is replaced only on success.
    text = whole.str();
    return {};
}

}  // namespace zmk7::snapshot
