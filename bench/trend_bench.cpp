// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-bench-trend: what a day of readouts costs the trend. A fake clock runs 24 hours of readouts of one
// crate at 12 a second (four polls a second of three channels) through the model, then the trend window
// (offscreen) redraws each span: the series built from the model, and the whole paint of its charts.

#include <QApplication>
#include <QPixmap>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.hpp"
#include "qt/c_locale.hpp"
#include "qt/trend_window.hpp"
#include "record/latest_state.hpp"
#include "record/trend_model.hpp"

namespace zmk7::bench {
namespace {

constexpr double kRedrawTargetMs = 20;
constexpr double kModelTargetMb = 1.0;  // 10^6 bytes

double CurrentResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return double(resident) * 4096.0;
}

int Run(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    zmk7::KeepFormatsInTheCLocale();

    const double resident_before = CurrentResidentBytes();
    TrendModel model;
    CrateTrend& crate = *model.CrateOrNew(0);
    const std::size_t empty = model.Footprint();
    const WallClock::time_point end = WallClock::now();
    const WallMs to = ToWallMs(end);
    const WallMs from = to - 24LL * 3600 * 1000;
    long readouts = 0;
    const auto fill_began = Clock::now();
    for (WallMs t = from; t < to; t += 250) {
        for (int channel = 0; channel < kChannels; ++channel) {
            const double volts = 200.0 + 20.0 * std::sin(double(t) / 600000.0 + channel) + double(t % 7) * 0.1;
            // A trip every ten minutes, so that the markers are there to draw.
            const int status = (t / 1000) % 600 == 0 ? 0x43 : 0x03;
            crate.AddReadout(t, channel, volts, volts - 0.5, volts / 200.0, status);
            ++readouts;
        }
        if ((t / 1000) % 3600 < 60) crate.AddOffline(t, 2);  // a minute offline each hour
    }
    const double fill_ms = std::chrono::duration<double, std::milli>(Clock::now() - fill_began).count();
    const double resident_after = CurrentResidentBytes();

    LatestState last_reply;
    CrateNames names;
    TrendWindow window(model, last_reply, names, [] { return Instant{}; });
    window.resize(1000, 900);
    window.show();
    QApplication::processEvents();

    std::vector<Row> rows = {
        {"readouts through the model (24 h at 12 a second)", std::to_string(readouts), "", true},
        {"time to take them", Fixed(fill_ms, 0, "ms"), "", true},
        {"model of one crate, empty / after the day",
         Fixed(double(empty) / 1e6, 3) + " / " + Fixed(double(model.Footprint()) / 1e6, 3, "MB"),
         "<= " + Fixed(kModelTargetMb, 1) + " MB", double(model.Footprint()) / 1e6 <= kModelTargetMb},
        {"resident memory grown by the day", Fixed((resident_after - resident_before) / 1e6, 2, "MB"), "", true},
    };
    struct SpanCase {
        TrendSpan span;
        const char* name;
    };
    for (const SpanCase& span : {SpanCase{TrendSpan::TenMinutes, "10 min"}, SpanCase{TrendSpan::OneHour, "1 h"},
                                 SpanCase{TrendSpan::OneDay, "24 h"}}) {
        window.SetSpan(span.span);
        std::vector<double> build_ms, paint_ms;
        for (int run = 0; run < 15; ++run) {
            const auto began = Clock::now();
            const double built = double(window.Redraw(end).count()) / 1000.0;
            // The paint of the charts, as the screen gets it.
            (void)window.grab();
            build_ms.push_back(built);
            paint_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        }
        int points = 0;
        for (int channel = 0; channel < kChannels; ++channel)
            for (int q = 0; q < kQuantities; ++q) points += window.PointsDrawn(channel, static_cast<Quantity>(q));
        const double median = Percentile(paint_ms, 0.5);
        rows.push_back({std::string(span.name) + ": points drawn", std::to_string(points), "", true});
        rows.push_back(
            {std::string(span.name) + ": series built, median", Fixed(Percentile(build_ms, 0.5), 2, "ms"), "", true});
        const bool day = span.span == TrendSpan::OneDay;
        rows.push_back({std::string(span.name) + ": redraw and paint, median / slowest",
                        Fixed(median, 2) + " / " + Fixed(Percentile(paint_ms, 1.0), 2, "ms"),
                        day ? "<= " + Fixed(kRedrawTargetMs, 0) + " ms" : "", !day || median <= kRedrawTargetMs});
    }
    // A redraw every 2 s for an hour, as the 10 min span is redrawn: the memory it leaves behind.
    window.SetSpan(TrendSpan::TenMinutes);
    const double before_redraws = CurrentResidentBytes();
    for (int run = 0; run < 1800; ++run) {
        (void)window.Redraw(end);
        (void)window.grab();
        if (run % 100 == 0) QApplication::processEvents();
    }
    rows.push_back({"resident memory grown by an hour of 10 min redraws (1800)",
                    Fixed((CurrentResidentBytes() - before_redraws) / 1e6, 2, "MB"), "", true});
    PrintTable("zmk7-bench-trend: a day of readouts in the trend, offscreen", rows);
    return 0;
}

}  // namespace
}  // namespace zmk7::bench

int main(int argc, char** argv) { return zmk7::bench::Run(argc, argv); }
