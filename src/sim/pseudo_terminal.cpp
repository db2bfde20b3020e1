// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/pseudo_terminal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zmk7::sim {
namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PseudoTerminal::~PseudoTerminal() { Close(); }

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      device_(std::move(other.device_)) {}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept {
    if (this != &other) {
        Close();
        master_ = std::exchange(other.master_, -1);
        slave_ = std::exchange(other.slave_, -1);
        device_ = std::move(other.device_);
    }
    return *this;
}

void PseudoTerminal::Close() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
    device_.clear();
}

PseudoTerminal PseudoTerminal::Open() {
    PseudoTerminal line;
    line.master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (line.master_ < 0) Fail("posix_openpt");
    if (::grantpt(line.master_) != 0) Fail("grantpt");
    if (::unlockpt(line.master_) != 0) Fail("unlockpt");
    char name[128];
    if (::ptsname_r(line.master_, name, sizeof name) != 0) Fail("ptsname_r");
    line.device_ = name;
    line.slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave_ < 0) Fail(name);
    termios settings{};
    if (::tcgetattr(line.slave_, &settings) != 0) Fail("tcgetattr");
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B4800);
    ::cfsetospeed(&settings, B4800);
    if (::tcsetattr(line.slave_, TCSANOW, &settings) != 0) Fail("tcsetattr");
    const int flags = ::fcntl(line.master_, F_GETFL);
    if (flags < 0 || ::fcntl(line.master_, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
    ::fcntl(line.master_, F_SETFD, FD_CLOEXEC);
    return line;
}

PseudoTerminal PseudoTerminal::Reserve() {
    PseudoTerminal reserved;
    // Without unlockpt the device refuses every open.
    reserved.master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (reserved.master_ < 0) Fail("posix_openpt");
    ::fcntl(reserved.master_, F_SETFD, FD_CLOEXEC);
    return reserved;
}

void CheckLinkPath(const std::string& link) {
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        throw std::runtime_error(link + " exists and is not a symlink; not replacing it");
    }
}

void PointLink(const std::string& link, const std::string& target) {
    const std::string temporary = link + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) Fail(temporary.c_str());
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), link);
    }
}

void RemoveLink(const std::string& link) {
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(link.c_str());
}

}  // namespace zmk7::sim
