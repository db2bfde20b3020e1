// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The benchmark's arithmetic and its table: percentiles, CPU marks, and one row per figure.

#include <chrono>
#include <string>
#include <vector>

namespace zmk7::bench {

using Clock = std::chrono::steady_clock;

// The process's CPU time (user and system, every thread) at a wall-clock instant.
struct CpuMark {
    Clock::time_point wall;
    double cpu_seconds = 0;
    long sleeps = 0;  // voluntary context switches: each is one wait that slept and woke again
};
CpuMark MarkCpu();
// CPU seconds per wall second between two marks.
double CpuShare(const CpuMark& from, const CpuMark& to);

// The peak resident set of this process so far, in bytes.
double PeakResidentBytes();

// The value below which `share` (0..1) of the samples lie, by the nearest rank; 0 for no samples.
double Percentile(std::vector<double> samples, double share);

struct Row {
    std::string figure;
    std::string measured;
    std::string target;  // empty: the row only informs
    bool met = true;
};

std::string Fixed(double value, int decimals, const std::string& unit = {});
void PrintTable(const std::string& title, const std::vector<Row>& rows);

}  // namespace zmk7::bench
