// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulator's end of the line: a pseudo-terminal pair in raw mode, and the symlink that names it.

#include <string>

namespace zmk7::sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // A new pair in raw mode, its master non-blocking; throws std::system_error.
    static PseudoTerminal Open();

    // A master whose device nobody can open: holding it keeps the next pair off this device path.
    static PseudoTerminal Reserve();

    bool IsOpen() const { return master_ >= 0; }
    int Master() const { return master_; }
    const std::string& Device() const { return device_; }
    void Close();

private:
    int master_ = -1;
    // Kept open so that the master never reads EIO when the panel closes its end.
    int slave_ = -1;
    std::string device_;
};

// Refuses (std::runtime_error) a path that exists and is not a symlink.
void CheckLinkPath(const std::string& link);

// Makes `link` a symlink to `target`, replacing the link it was in one step.
void PointLink(const std::string& link, const std::string& target);

// Removes `link` if it is a symlink.
void RemoveLink(const std::string& link);

}  // namespace zmk7::sim
