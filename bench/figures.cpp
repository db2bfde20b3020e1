// SPDX-License-Identifier: GPL-3.0-or-later
#include "figures.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zmk7::bench {

namespace {

double Seconds(const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

}  // namespace

CpuMark MarkCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {Clock::now(), Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_nvcsw};
}

double CpuShare(const CpuMark& from, const CpuMark& to) {
    const double wall = std::chrono::duration<double>(to.wall - from.wall).count();
    return wall > 0 ? (to.cpu_seconds - from.cpu_seconds) / wall : 0;
}

double PeakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux counts it in kibibytes.
    return double(usage.ru_maxrss) * 1024.0;
}

double Percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(share * double(samples.size()));
    const std::size_t index = rank < 1 ? 0 : std::min(samples.size() - 1, std::size_t(rank) - 1);
    return samples[index];
}

std::string Fixed(double value, int decimals, const std::string& unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

void PrintTable(const std::string& title, const std::vector<Row>& rows) {
    std::size_t figure_width = 6;
    std::size_t measured_width = 8;
    std::size_t target_width = 6;
    for (const Row& row : rows) {
        figure_width = std::max(figure_width, row.figure.size());
        measured_width = std::max(measured_width, row.measured.size());
        target_width = std::max(target_width, row.target.size());
    }
    const auto line = [&](const std::string& figure, const std::string& measured, const std::string& target,
                          const std::string& verdict) {
        std::printf("| %-*s | %*s | %-*s | %-6s |\n", int(figure_width), figure.c_str(), int(measured_width),
                    measured.c_str(), int(target_width), target.c_str(), verdict.c_str());
    };
    std::printf("%s\n\n", title.c_str());
    line("figure", "measured", "target", "met");
    std::printf("|%s|%s:|%s|%s|\n", std::string(figure_width + 2, '-').c_str(),
                std::string(measured_width + 1, '-').c_str(), std::string(target_width + 2, '-').c_str(),
                std::string(8, '-').c_str());
    for (const Row& row : rows)
        line(row.figure, row.measured, row.target, row.target.empty() ? "" : row.met ? "yes" : "MISSED");
    std::fflush(stdout);
}

}  // namespace zmk7::bench
