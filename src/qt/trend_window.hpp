// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trend window: per channel the output voltage, the sensed voltage and the current (on a second
// axis) over the last 10 minutes, hour or day, with the trips and the no-answer dialogs marked and the
// spans a channel was offline shaded; a banner says when the crate has given no good reply for more than
// two seconds, so that old values are never taken for current ones. A window of its own.

#include <QWidget>
#include <array>
#include <chrono>
#include <functional>

#include "interfaces/view.hpp"
#include "record/latest_state.hpp"
#include "record/trend_model.hpp"

class QAreaSeries;
class QButtonGroup;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QTimer;
class QValueAxis;

namespace zmk7 {

class TrendWindow : public QWidget {
public:
    // `model` and `last_reply` outlive the window; `clock` gives the monotonic time the staleness is
    // measured on.
    TrendWindow(const TrendModel& model, const LatestState& last_reply, std::function<Instant()> clock,
                QWidget* parent = nullptr);

    void SetSpan(TrendSpan span);
    TrendSpan Span() const { return span_; }

    // Draws the span ending at `now` from the model; the time it took to build the series.
    std::chrono::microseconds Redraw(WallClock::time_point now = WallClock::now());
    // Shows or hides the banner by the age of the last good reply.
    void CheckStale();

    // What is drawn, for the tests and the benchmark.
    bool StaleShown() const;
    QString Banner() const;
    int PointsDrawn(int channel, Quantity quantity) const;
    int MarkersDrawn(int channel) const;
    int OfflineSpansDrawn(int channel) const;
    QChartView* ChartView(int channel) const { return charts_[channel].view; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Chart {
        QChartView* view = nullptr;
        QChart* chart = nullptr;
        std::array<QLineSeries*, kQuantities> lines{};
        QScatterSeries* trips = nullptr;
        QScatterSeries* dialogs = nullptr;
        QLineSeries* offline_upper = nullptr;
        QLineSeries* offline_lower = nullptr;
        QAreaSeries* offline = nullptr;
        QDateTimeAxis* time = nullptr;
        QValueAxis* volts = nullptr;
        QValueAxis* amperes = nullptr;
        int offline_spans = 0;
    };

    Chart MakeChart(int channel);
    void DrawChart(Chart& chart, int channel, WallMs from, WallMs to);
    void Reschedule();

    const TrendModel& model_;
    const LatestState& last_reply_;
    std::function<Instant()> clock_;
    TrendSpan span_ = TrendSpan::TenMinutes;
    std::array<Chart, kChannels> charts_;
    QButtonGroup* spans_;
    QLabel* banner_;
    QTimer* redraw_;
    QTimer* stale_;
};

}  // namespace zmk7
