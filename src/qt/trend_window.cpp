// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/trend_window.hpp"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace zmk7 {

namespace {

struct SpanRow {
    TrendSpan span;
    const char* label;
    const char* time_format;
};
constexpr std::array<SpanRow, 3> kSpans{{
    {TrendSpan::TenMinutes, "10 min", "HH:mm:ss"},
    {TrendSpan::OneHour, "1 h", "HH:mm"},
    {TrendSpan::OneDay, "24 h", "HH:mm"},
}};

const SpanRow& RowOf(TrendSpan span) {
    for (const SpanRow& row : kSpans)
        if (row.span == span) return row;
    return kSpans.front();
}

struct QuantityRow {
    const char* name;
    QColor colour;
    bool amperes;
};
const std::array<QuantityRow, kQuantities> kQuantityRows{{
    {"Vout [V]", QColor(0x1f, 0x4e, 0xb4), false},
    {"Vsense [V]", QColor(0x2e, 0x8b, 0x3a), false},
    {"Iout [A]", QColor(0xc0, 0x6a, 0x00), true},
}};

// An axis from 0 to a round number above the greatest value drawn.
double AxisTop(double greatest, double least_top) {
    const double top = std::max(greatest * 1.1, least_top);
    const double step = std::pow(10.0, std::floor(std::log10(top)));
    return std::ceil(top / step) * step;
}

}  // namespace

TrendWindow::TrendWindow(const TrendModel& model, const LatestState& last_reply, std::function<Instant()> clock,
                         QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(model),
      last_reply_(last_reply),
      clock_(std::move(clock)),
      spans_(new QButtonGroup(this)),
      banner_(new QLabel(this)),
      redraw_(new QTimer(this)),
      stale_(new QTimer(this)) {
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(QStringLiteral("Trend - ZMK7"));
    resize(960, 780);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Span:"), this));
    for (std::size_t i = 0; i < kSpans.size(); ++i) {
        auto* button = new QPushButton(QString::fromLatin1(kSpans[i].label), this);
        button->setObjectName(QStringLiteral("span%1").arg(i));
        button->setCheckable(true);
        button->setChecked(kSpans[i].span == span_);
        spans_->addButton(button, int(i));
        bar->addWidget(button);
    }
    bar->addStretch();
    connect(spans_, &QButtonGroup::idClicked, this, [this](int id) { SetSpan(kSpans[std::size_t(id)].span); });

    banner_->setObjectName(QStringLiteral("stale"));
    banner_->setStyleSheet(
        QStringLiteral("QLabel { background: #b00000; color: white; font-weight: bold; padding: 4px; }"));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(banner_);
    for (int channel = 0; channel < kChannels; ++channel) {
        charts_[channel] = MakeChart(channel);
        layout->addWidget(charts_[channel].view, 1);
    }

    connect(redraw_, &QTimer::timeout, this, [this] { Redraw(); });
    stale_->setInterval(500);
    connect(stale_, &QTimer::timeout, this, [this] { CheckStale(); });
    Reschedule();
}

TrendWindow::Chart TrendWindow::MakeChart(int channel) {
    Chart c;
    c.chart = new QChart;
    c.chart->setTitle(QStringLiteral("Channel %1").arg(channel + 1));
    c.chart->legend()->setAlignment(Qt::AlignRight);
    c.chart->setMargins(QMargins(4, 2, 4, 2));
    c.view = new QChartView(c.chart, this);
    c.view->setObjectName(QStringLiteral("channel%1").arg(channel + 1));
    c.view->setRenderHint(QPainter::Antialiasing, false);

    c.time = new QDateTimeAxis;
    c.volts = new QValueAxis;
    c.volts->setTitleText(QStringLiteral("V"));
    c.volts->setLabelFormat(QStringLiteral("%g"));
    c.amperes = new QValueAxis;
    c.amperes->setTitleText(QStringLiteral("A"));
    c.amperes->setLabelFormat(QStringLiteral("%g"));
    c.chart->addAxis(c.time, Qt::AlignBottom);
    c.chart->addAxis(c.volts, Qt::AlignLeft);
    c.chart->addAxis(c.amperes, Qt::AlignRight);

    // Offline first, so that the lines are drawn over the shade.
    // The area series does not own the line it fills under.
    c.offline_upper = new QLineSeries(c.chart);
    c.offline = new QAreaSeries(c.offline_upper);
    c.offline->setName(QStringLiteral("offline"));
    c.offline->setColor(QColor(128, 128, 128, 70));
    c.offline->setBorderColor(QColor(128, 128, 128, 0));
    c.chart->addSeries(c.offline);
    c.offline->attachAxis(c.time);
    c.offline->attachAxis(c.volts);

    for (int q = 0; q < kQuantities; ++q) {
        auto* line = new QLineSeries;
        line->setName(QString::fromLatin1(kQuantityRows[q].name));
        QPen pen(kQuantityRows[q].colour);
        pen.setWidthF(1.2);
        if (kQuantityRows[q].amperes) pen.setStyle(Qt::DashLine);
        line->setPen(pen);
        c.chart->addSeries(line);
        line->attachAxis(c.time);
        line->attachAxis(kQuantityRows[q].amperes ? c.amperes : c.volts);
        c.lines[q] = line;
    }

    const auto markers = [&c](const char* name, QColor colour, QScatterSeries::MarkerShape shape) {
        auto* series = new QScatterSeries;
        series->setName(QString::fromLatin1(name));
        series->setColor(colour);
        series->setBorderColor(colour.darker());
        series->setMarkerShape(shape);
        series->setMarkerSize(11);
        c.chart->addSeries(series);
        series->attachAxis(c.time);
        series->attachAxis(c.volts);
        return series;
    };
    c.trips = markers("trip", QColor(0xd0, 0x10, 0x10), QScatterSeries::MarkerShapeTriangle);
    c.dialogs = markers("no answer", QColor(0xf0, 0xa0, 0x00), QScatterSeries::MarkerShapeRectangle);
    return c;
}

void TrendWindow::SetSpan(TrendSpan span) {
    span_ = span;
    for (std::size_t i = 0; i < kSpans.size(); ++i)
        if (QAbstractButton* button = spans_->button(int(i))) button->setChecked(kSpans[i].span == span);
    Reschedule();
    Redraw();
}

void TrendWindow::Reschedule() {
    // As often as a new bucket can appear.
    redraw_->setInterval(int(TrendModel::BucketWidth(span_).count()));
    if (isVisible()) redraw_->start();
}

void TrendWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Redraw();
    CheckStale();
    redraw_->start();
    stale_->start();
}

void TrendWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    redraw_->stop();
    stale_->stop();
}

std::chrono::microseconds TrendWindow::Redraw(WallClock::time_point now) {
    const auto began = std::chrono::steady_clock::now();
    const WallMs to = ToWallMs(now);
    const WallMs from = to - TrendModel::Length(span_).count();
    for (int channel = 0; channel < kChannels; ++channel) DrawChart(charts_[channel], channel, from, to);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

void TrendWindow::DrawChart(Chart& c, int channel, WallMs from, WallMs to) {
    // Every change of an axis lays out each series on it again: the axes are set first, then each series
    // is replaced once.
    std::array<QList<QPointF>, kQuantities> lines;
    double greatest_volts = 0, greatest_amperes = 0;
    for (int q = 0; q < kQuantities; ++q) {
        const std::vector<TrendPoint> points = model_.Series(span_, channel, static_cast<Quantity>(q), to);
        lines[q].reserve(qsizetype(points.size()));
        double& greatest = kQuantityRows[q].amperes ? greatest_amperes : greatest_volts;
        for (const TrendPoint& p : points) {
            lines[q].append(QPointF(double(p.time), p.value));
            greatest = std::max(greatest, p.value);
        }
    }
    const double volts_top = AxisTop(greatest_volts, 10.0);
    if (c.volts->max() != volts_top) {
        c.volts->setRange(0, volts_top);
        c.volts->applyNiceNumbers();
    }
    const double amperes_top = AxisTop(greatest_amperes, 0.1);
    if (c.amperes->max() != amperes_top) {
        c.amperes->setRange(0, amperes_top);
        c.amperes->applyNiceNumbers();
    }
    const QString format = QString::fromLatin1(RowOf(span_).time_format);
    if (c.time->format() != format) c.time->setFormat(format);
    c.time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    for (int q = 0; q < kQuantities; ++q) c.lines[q]->replace(lines[q]);

    // Marks sit at the top of the voltage axis, where no line hides them.
    const double top = c.volts->max();
    QList<QPointF> trips, dialogs;
    for (const TrendMarker& marker : model_.Markers(from)) {
        const QPointF at(double(marker.time), top * 0.96);
        if (marker.kind == TrendMarker::Kind::Trip && marker.channel == channel) trips.append(at);
        if (marker.kind == TrendMarker::Kind::Dialog) dialogs.append(at);
    }
    c.trips->replace(trips);
    c.dialogs->replace(dialogs);

    QList<QPointF> shade;
    const std::vector<TrendSpanOf> spans = model_.Offline(channel, from);
    for (const TrendSpanOf& span : spans) {
        // A span of one tick is shaded a second wide, so that it shows.
        const double begin = double(std::max(span.begin, from));
        const double end = double(std::max(span.end, span.begin + 1000));
        shade << QPointF(begin, 0) << QPointF(begin, top) << QPointF(end, top) << QPointF(end, 0);
    }
    c.offline_upper->replace(shade);
    c.offline_spans = int(spans.size());
}

void TrendWindow::CheckStale() {
    const Instant now = clock_();
    if (!last_reply_.Stale(now)) {
        banner_->hide();
        return;
    }
    const std::optional<Duration> age = last_reply_.Age(now);
    if (!age) {
        banner_->setText(QStringLiteral("No good reply from the crate yet: nothing drawn is current"));
    } else {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(*age).count();
        banner_->setText(
            QStringLiteral("No good reply from the crate for %1 s: the values drawn are not current").arg(seconds));
    }
    banner_->show();
}

bool TrendWindow::StaleShown() const { return !banner_->isHidden(); }
QString TrendWindow::Banner() const { return banner_->text(); }
int TrendWindow::PointsDrawn(int channel, Quantity quantity) const {
    return int(charts_[channel].lines[static_cast<int>(quantity)]->count());
}
int TrendWindow::MarkersDrawn(int channel) const {
    return int(charts_[channel].trips->count() + charts_[channel].dialogs->count());
}
int TrendWindow::OfflineSpansDrawn(int channel) const { return charts_[channel].offline_spans; }

}  // namespace zmk7
