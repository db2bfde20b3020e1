// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line's own cost on this machine: the poll cycle's exchanges made by a client with nothing in it
// but write, poll and read on the device, and a sleep between cycles. The panel cannot cost less.

#include <string>
#include <vector>

#include "figures.hpp"

namespace zmk7::bench {

struct BareFigures {
    double cpu_share = 0;
    double wakeups_per_cycle = 0;
    double period_s = 0;
    double characters_per_cycle = 0;
    double exchanges_per_cycle = 0;
    std::vector<Clock::time_point> replies_read;  // when each reply's terminator had been read
};

// Runs `cycles` cycles of STATE and three READs on `device`; throws std::runtime_error on a failed exchange.
BareFigures RunBareClient(const std::string& device, int address, int cycles);

}  // namespace zmk7::bench
