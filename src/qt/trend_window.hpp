// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trend window: one crate at a time, chosen in it (the main crate until the operator picks another),
// and per channel its output and sensed voltage on one chart and its current on another below it, over
// the last 10 minutes, hour or day. The trips and the no-answer dialogs are marked, the spans a channel
// was offline and the spans the crate gave no reply shaded, and the lines break across both; a banner
// says when the crate has given no good reply for longer than its stale_after, so that old values are
// never taken for current ones. A window of its own.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crate/crate_names.hpp"
#include "interfaces/view.hpp"
#include "record/latest_state.hpp"
#include "record/time_ticks.hpp"
#include "record/trend_model.hpp"

class QAreaSeries;
class QButtonGroup;
class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QTimer;
class QValueAxis;

namespace zmk7 {

class TrendWindow : public QWidget {
public:
    // `model`, `latest` and `names` outlive the window; `clock` gives the monotonic time the staleness
    // is measured on.
    TrendWindow(const TrendModel& model, const LatestState& latest, const CrateNames& names,
                std::function<Instant()> clock, QWidget* parent = nullptr);

    // What a channel's ramp under way says ("ramping to 800.0 V, 1 min 10 s left"), empty for none: shown
    // in the channel's title from the next redraw.
    void SetRampText(std::function<std::string(int crate, int channel)> text) { ramp_text_ = std::move(text); }

    void SetSpan(TrendSpan span);
    TrendSpan Span() const { return span_; }
    // The operator's choice of crate, as the crate box makes it: kept until another is chosen.
    void SetCrate(int address);
    // The crate drawn; none while the model knows of none.
    std::optional<int> Crate() const { return shown_; }

    // Draws the span ending at `now` from the model; the time it took to build the series.
    std::chrono::microseconds Redraw(WallClock::time_point now = WallClock::now());
    // Shows or hides the banner by the age of the crate's last good reply.
    void CheckStale();

    // What is drawn, for the tests and the benchmark.
    bool StaleShown() const;
    QString Banner() const;
    QStringList CrateChoices() const;
    int PointsDrawn(int channel, Quantity quantity) const;
    // The pieces the quantity's line is drawn in: one more for each break.
    int SegmentsDrawn(int channel, Quantity quantity) const;
    int MarkersDrawn(int channel) const;
    int OfflineSpansDrawn(int channel) const;
    int SilencesDrawn() const { return silences_drawn_; }
    // The time axis' labels, each "time" or "time date".
    QStringList TimeLabels() const;
    QString ChannelTitle(int channel) const;
    // The highest value of the voltage and the current axis of a channel.
    double VoltsTop(int channel) const;
    double AmperesTop(int channel) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One quantity's line, in as many pieces as it has breaks; pieces are kept for the next redraw.
    struct Line {
        std::vector<QLineSeries*> pieces;
    };
    // A chart of one channel: the voltages' or the current's.
    struct Plot {
        QChartView* view = nullptr;
        QChart* chart = nullptr;
        QCategoryAxis* time = nullptr;
        QValueAxis* values = nullptr;
        QLineSeries* offline_upper = nullptr;
        QLineSeries* silent_upper = nullptr;
        std::vector<TimeTick> ticks;
        int extra_left = 0;  // the margin that lines its plot area up with the other chart's
    };
    struct Chart {
        Plot volts;
        Plot amperes;
        std::array<Line, kQuantities> lines;
        QScatterSeries* trips = nullptr;
        QScatterSeries* dialogs = nullptr;
        int offline_spans = 0;
    };

    Plot MakePlot(const QString& name, bool amperes);
    void MakeChart(int channel);
    void DrawChart(int channel, const CrateTrend* trend, WallMs from, WallMs to);
    void DrawLine(Chart& chart, int quantity, const std::vector<TrendPoint>& points);
    void DrawTicks(Plot& plot, WallMs from, WallMs to);
    void AlignPlots(Chart& chart);
    // The crates in the box and the one shown: the operator's choice, else the main crate, else the first.
    // Whether the one shown changed.
    bool FollowCrates();
    void Reschedule();

    const TrendModel& model_;
    const LatestState& latest_;
    const CrateNames& names_;
    std::function<Instant()> clock_;
    std::function<std::string(int crate, int channel)> ramp_text_;
    TrendSpan span_ = TrendSpan::TenMinutes;
    std::optional<int> chosen_;
    std::optional<int> shown_;
    std::vector<int> listed_;
    QStringList labels_;
    std::array<Chart, kChannels> charts_;
    int silences_drawn_ = 0;
    QComboBox* crates_;
    QButtonGroup* spans_;
    QLabel* banner_;
    QTimer* redraw_;
    QTimer* stale_;
    QTimer* align_;
};

}  // namespace zmk7
