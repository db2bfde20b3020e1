// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/trend_window.hpp"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace zmk7 {

namespace {

// Draws the recorded trend of one crate, for each channel a voltage chart above a current chart,
// over a chosen span ending now. FollowCrates settles which crate is shown; Redraw then reads its
// series, markers and gaps from the model, and DrawChart sets the axes before it replaces the
// points. One timer redraws at the pace of new buckets, a second checks whether the replies have
// gone stale, and both run only while the window is shown. A third, single-shot timer lines up the
// plot areas once the charts have settled. Series are kept and refilled from one drawing to the
// next.
struct SpanRow {
    TrendSpan span;
    const char* label;
};
// A row's index doubles as the id of its button in the group, so the click handler and SetSpan
// look up the same row.
constexpr std::array<SpanRow, 3> kSpans{{
    {TrendSpan::TenMinutes, "10 min"},
    {TrendSpan::OneHour, "1 h"},
    {TrendSpan::OneDay, "24 h"},
}};

// The output voltage a wide light band, the sensed one a thin dark line in it: where the two are equal,
// both still show.
struct QuantityRow {
    // Serves both as the key in the legend and as the name of the series.
    const char* name;
    QColor colour;
    double width;
    // Picks the chart of the pair on which the line is drawn, and which greatest value it counts
    // towards.
    bool amperes;
};
// Indexed by the number of a Quantity, so the rows must stand in the order of that enumeration.
// The order is also the drawing order for series first made together: the wide band is added
// before the thin line.
const std::array<QuantityRow, kQuantities> kQuantityRows{{
    {"Vout [V]", QColor(0x6f, 0xa8, 0xe8), 5.0, false},
    {"Vsense [V]", QColor(0xc4, 0x4e, 0x00), 1.5, false},
    {"Iout [A]", QColor(0x1b, 0x7f, 0x5f), 1.5, true},
}};

// The legend draws the shades with twice this alpha, 140 for 70, so a value above 127 would leave
// the valid range there.
const QColor kOfflineShade(128, 128, 128, 70);
const QColor kSilentShade(220, 40, 40, 45);
const QColor kTripColour(0xd0, 0x10, 0x10);
const QColor kDialogColour(0x70, 0x30, 0xb0);

// Room for one time label on the axis, in pixels.
constexpr int kPixelsPerTick = 75;
// What the values axis and the margins take of a chart's width.
constexpr int kAxisPixels = 80;

// An axis from 0 to a round number a little above the greatest value drawn, ticked every round step,
// in no more steps than the chart's height has room for labels.
struct AxisScale {
    // A whole multiple of step, from which DrawChart gets its number of ticks.
    double top;
    double step;
};
AxisScale ScaleFor(double greatest, double least_top, int most_steps) {
    const double wanted = std::max(greatest * 1.05, least_top);
    const double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    for (const double top : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        // The small tolerance lets a wanted value that equals a candidate keep it despite
        // rounding.
        if (top * decade < wanted * (1 - 1e-9)) continue;
        // Steps rise, so the first that fits gives the most ticks allowed. A top with no fitting
        // step is passed over: with at most 4 steps, 2.5 would need 5, so 3.0 with a step of 1.0
        // is taken.
        for (const double step : {0.1, 0.2, 0.25, 0.4, 0.5, 1.0, 2.0, 2.5, 4.0, 5.0}) {
            const double steps = top / step;
            if (std::abs(steps - std::round(steps)) < 1e-9 && steps >= 2 && steps <= most_steps + 1e-9)
                return {top * decade, step * decade};
        }
    }
    return {10 * decade, 5 * decade};
}

QString TickLabel(const TimeTick& tick) {
    QString label = QString::fromStdString(tick.time_text);
    // Axis labels are rich text, so the tag puts the date on a second line; TimeLabels turns it
    // back into a space.
    if (!tick.date_text.empty()) label += QStringLiteral("<br>") + QString::fromStdString(tick.date_text);
    return label;
}

// The shade of spans on a chart whose values axis ends at `top`; a span of one tick is a second wide, so
// that it shows.
QList<QPointF> Shade(const std::vector<TrendSpanOf>& spans, WallMs from, double top) {
    QList<QPointF> shade;
    for (const TrendSpanOf& span : spans) {
        // Clipped to the left end of the axis, as a span may have begun before it.
        const double begin = double(std::max(span.begin, from));
        // In milliseconds: a span that begins and ends at 5000 is drawn to 6000.
        const double end = double(std::max(span.end, span.begin + 1000));
        shade << QPointF(begin, 0) << QPointF(begin, top) << QPointF(end, top) << QPointF(end, 0);
    }
    return shade;
}

// A key of the legend: a short line, a shaded box or a marker, and its text.
QWidget* Key(QWidget* parent, const QString& text, const std::function<void(QPainter&)>& draw) {
    auto* key = new QWidget(parent);
    auto* row = new QHBoxLayout(key);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    QPixmap swatch(26, 14);
    swatch.fill(Qt::transparent);
    {
        // The painter ends with this block, before the pixmap is handed to the label; a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&swatch);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    auto* icon = new QLabel(key);
    icon->setPixmap(swatch);
    row->addWidget(icon);
    row->addWidget(new QLabel(text, key));
    return key;
}

}  // namespace

// Makes the controls, the legend and the charts, then sets the timers up without starting them.
// The timers are made in the initialiser list because MakePlot connects each chart to align_.
TrendWindow::TrendWindow(const TrendModel& model, const LatestState& latest, const CrateNames& names,
                         std::function<Instant()> clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(model),
      latest_(latest),
      names_(names),
      clock_(std::move(clock)),
      crates_(new QComboBox(this)),
      spans_(new QButtonGroup(this)),
      banner_(new QLabel(this)),
      redraw_(new QTimer(this)),
      stale_(new QTimer(this)),
      align_(new QTimer(this)) {
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(QStringLiteral("Trend - ZMK7"));
    resize(1000, 900);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Crate:"), this));
    crates_->setObjectName(QStringLiteral("crate"));
    crates_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(crates_);
    // Emitted only for a choice by the user, so an index set by FollowCrates is not taken for one.
    // The index is looked up in listed_, which must hold the addresses in the order of the box's
    // entries.
    connect(crates_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(listed_.size())) SetCrate(listed_[std::size_t(index)]);
    });
    bar->addSpacing(16);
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
    // Only clicks arrive here; the checked state set by SetSpan does not call it again.
    connect(spans_, &QButtonGroup::idClicked, this, [this](int id) { SetSpan(kSpans[std::size_t(id)].span); });

    // One legend for every chart, so that the charts keep their width for the lines.
    auto* legend = new QHBoxLayout;
    legend->setSpacing(0);
    for (const QuantityRow& row : kQuantityRows) {
        legend->addWidget(Key(this, QString::fromLatin1(row.name), [&row](QPainter& p) {
            p.setPen(QPen(row.colour, row.width, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(2, 7, 24, 7);
        }));
    }
    const auto box = [](const QColor& colour) {
        return [colour](QPainter& p) {
            // Twice the chart's alpha, since a box this small would look too pale with the shade's
            // own.
            p.fillRect(QRect(2, 1, 22, 12), QColor(colour.red(), colour.green(), colour.blue(), colour.alpha() * 2));
        };
    };
    legend->addWidget(Key(this, QStringLiteral("channel offline"), box(kOfflineShade)));
    legend->addWidget(Key(this, QStringLiteral("no reply"), box(kSilentShade)));
    legend->addWidget(Key(this, QStringLiteral("trip"), [](QPainter& p) {
        p.setBrush(kTripColour);
        p.setPen(kTripColour.darker());
        p.drawPolygon(QPolygonF({QPointF(13, 1), QPointF(20, 13), QPointF(6, 13)}));
    }));
    legend->addWidget(Key(this, QStringLiteral("no-answer dialog"), [](QPainter& p) {
        p.setBrush(kDialogColour);
        p.setPen(kDialogColour.darker());
        p.drawRect(QRectF(8, 2, 10, 10));
    }));
    legend->addStretch();

    banner_->setObjectName(QStringLiteral("stale"));
    banner_->setStyleSheet(
        QStringLiteral("QLabel { background: #b00000; color: white; font-weight: bold; padding: 4px; }"));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(legend);
    layout->addWidget(banner_);
    for (int channel = 0; channel < kChannels; ++channel) {
        MakeChart(channel);
        layout->addWidget(charts_[channel].volts.view, 3);
        layout->addWidget(charts_[channel].amperes.view, 2);
    }

    // With an interval of 0 it fires when control is back in the event loop. Starting it again
    // while it waits only restarts it, so the many layout changes of one drawing lead to one
    // alignment.
    align_->setSingleShot(true);
    align_->setInterval(0);
    connect(align_, &QTimer::timeout, this, [this] {
        for (Chart& chart : charts_) AlignPlots(chart);
    });
    connect(redraw_, &QTimer::timeout, this, [this] { Redraw(); });
    stale_->setInterval(500);
    connect(stale_, &QTimer::timeout, this, [this] { CheckStale(); });
    // Sets the redraw interval for the initial span; the window is not visible yet, so nothing
    // starts.
    Reschedule();
    FollowCrates();
}

// Makes an empty chart with its axes and the two shades. Lines are added later by DrawLine and
// markers by MakeChart, so both come after the shades.
TrendWindow::Plot TrendWindow::MakePlot(const QString& name, bool amperes) {
    Plot p;
    p.chart = new QChart;
    p.chart->legend()->hide();
    // Room on the right for the label of a tick at the end of the span, and above the current's chart
    // (which has no title) for the label of its top.
    p.chart->setMargins(QMargins(4, amperes ? 8 : 0, 22, 0));
    p.chart->layout()->setContentsMargins(0, 0, 0, 0);
    p.chart->setBackgroundRoundness(0);
    // The view takes ownership of the chart, and the chart that of its axes and series.
    p.view = new QChartView(p.chart, this);
    p.view->setObjectName(name);
    p.view->setRenderHint(QPainter::Antialiasing, false);
    p.view->setMinimumHeight(amperes ? 90 : 120);

    p.time = new QCategoryAxis;
    p.time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    p.time->setTruncateLabels(false);
    p.values = new QValueAxis;
    p.values->setTitleText(amperes ? QStringLiteral("A") : QStringLiteral("V"));
    p.values->setLabelFormat(QStringLiteral("%g"));
    p.values->setTruncateLabels(false);
    // A first range, the same least top as DrawChart uses, so that an empty chart has a usable
    // scale.
    p.values->setRange(0, amperes ? 0.1 : 10.0);
    p.chart->addAxis(p.time, Qt::AlignBottom);
    p.chart->addAxis(p.values, Qt::AlignLeft);

    // The shades first, so that the lines are drawn over them. An area series does not own the line it
    // fills under: the chart does.
    const auto shade = [&p](const QString& shade_name, const QColor& colour) {
        auto* upper = new QLineSeries(p.chart);
        auto* area = new QAreaSeries(upper);
        area->setName(shade_name);
        area->setColor(colour);
        area->setBorderColor(QColor(0, 0, 0, 0));
        // A series must be in the chart before it can be attached to the chart's axes, so this
        // comes before attachAxis.
        p.chart->addSeries(area);
        area->attachAxis(p.time);
        area->attachAxis(p.values);
        return upper;
    };
    p.offline_upper = shade(QStringLiteral("channel offline"), kOfflineShade);
    p.silent_upper = shade(QStringLiteral("no reply"), kSilentShade);
    // Once the layout has settled: a margin set while the chart lays itself out is lost.
    connect(p.chart, &QChart::plotAreaChanged, align_, qOverload<>(&QTimer::start));
    return p;
}

// Object names count channels from 1, the index into charts_ from 0.
void TrendWindow::MakeChart(int channel) {
    Chart& c = charts_[channel];
    c.volts = MakePlot(QStringLiteral("channel%1").arg(channel + 1), false);
    c.amperes = MakePlot(QStringLiteral("channel%1-current").arg(channel + 1), true);
    // The current's chart right below tells the times of both.
    c.volts.time->setLabelsVisible(false);
    // Marks sit at the top of the voltage chart, where no line hides them.
    const auto markers = [&c](const char* name, QColor colour, QScatterSeries::MarkerShape shape) {
        auto* series = new QScatterSeries;
        series->setName(QString::fromLatin1(name));
        series->setColor(colour);
        series->setBorderColor(colour.darker());
        series->setMarkerShape(shape);
        series->setMarkerSize(11);
        c.volts.chart->addSeries(series);
        series->attachAxis(c.volts.time);
        series->attachAxis(c.volts.values);
        return series;
    };
    c.trips = markers("trip", kTripColour, QScatterSeries::MarkerShapeTriangle);
    c.dialogs = markers("no-answer dialog", kDialogColour, QScatterSeries::MarkerShapeRectangle);
}

// Sets the buttons itself, so a call from code leaves them in the same state as a click. The
// interval changes with the span because the bucket width does.
void TrendWindow::SetSpan(TrendSpan span) {
    span_ = span;
    for (std::size_t i = 0; i < kSpans.size(); ++i)
        if (QAbstractButton* button = spans_->button(int(i))) button->setChecked(kSpans[i].span == span);
    Reschedule();
    Redraw();
}

// From here on the chosen crate stays, even when the main crate changes. Redraw settles shown_
// first, so CheckStale judges the new crate and finds no change that would make it draw again.
void TrendWindow::SetCrate(int address) {
    chosen_ = address;
    Redraw();
    CheckStale();
}

// Brings the box, the window title and the chart titles in line with the model, and returns
// whether the crate shown has changed. The chosen crate goes first, then the main one, then the
// lowest address known. With 2 and 5 recorded, 3 as main crate and none chosen, the box lists 2,
// 3, 5 and 3 is shown.
bool TrendWindow::FollowCrates() {
    std::vector<int> crates = model_.Addresses();
    const std::optional<int> main = model_.MainCrate();
    // The main and the chosen crate are listed even with nothing recorded yet. This also ensures
    // that the shown crate is found in the list below.
    for (const std::optional<int>& also : {main, chosen_})
        if (also && std::find(crates.begin(), crates.end(), *also) == crates.end()) crates.push_back(*also);
    std::sort(crates.begin(), crates.end());
    std::optional<int> shown = chosen_ ? chosen_ : main;
    if (!shown && !crates.empty()) shown = crates.front();

    QStringList labels;
    for (const int address : crates) labels << QString::fromStdString(names_.Label(address));
    // Labels are compared too, as a crate can be renamed while the addresses stay. An unchanged
    // box is left alone and so not rebuilt at every check.
    if (crates != listed_ || labels != labels_) {
        // Clearing and filling move the current index; the blocker keeps those steps from being
        // signalled.
        const QSignalBlocker quiet(crates_);
        crates_->clear();
        crates_->addItems(labels);
        // The addresses and labels are replaced together, since one index serves both. shown was
        // worked out before this move empties crates.
        listed_ = std::move(crates);
        labels_ = labels;
    }
    const auto at = shown ? std::find(listed_.begin(), listed_.end(), *shown) : listed_.end();
    const int index = at == listed_.end() ? -1 : int(at - listed_.begin());
    // A refilled box stands at its first entry, so the index is set again; -1 means that no crate
    // is shown.
    if (crates_->currentIndex() != index) {
        const QSignalBlocker quiet(crates_);
        crates_->setCurrentIndex(index);
    }

    const QString title =
        shown ? QStringLiteral("Trend - %1 - ZMK7").arg(labels_[index]) : QStringLiteral("Trend - ZMK7");
    // Set only when it differs, as with the chart titles below: this runs twice a second, and a
    // new chart title can cause a new layout.
    if (windowTitle() != title) setWindowTitle(title);
    for (int channel = 0; channel < kChannels; ++channel) {
        QString name = QStringLiteral("Channel %1").arg(channel + 1);
        if (shown) {
            const std::string given = names_.Channel(*shown, channel);
            if (!given.empty()) name += QStringLiteral(" (%1)").arg(QString::fromStdString(given));
            // The ramp text is optional; an empty answer adds nothing to the title.
            if (ramp_text_) {
                const std::string ramp = ramp_text_(*shown, channel);
                if (!ramp.empty()) name += QStringLiteral(" — ") + QString::fromStdString(ramp);
            }
        }
        if (charts_[channel].volts.chart->title() != name) charts_[channel].volts.chart->setTitle(name);
    }
    const bool changed = shown != shown_;
    shown_ = shown;
    return changed;
}

// While the window is hidden only the interval is set, and showEvent starts the timer with it.
void TrendWindow::Reschedule() {
    // As often as a new bucket can appear.
    redraw_->setInterval(int(TrendModel::BucketWidth(span_).count()));
    if (isVisible()) redraw_->start();
}

// Nothing was drawn or checked while the window was hidden, so both are done at once and only then
// left to the timers.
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

// Draws the span that ends at now and returns the time this took. The painting and the alignment
// follow later in the event loop and are not in that figure.
std::chrono::microseconds TrendWindow::Redraw(WallClock::time_point now) {
    const auto began = std::chrono::steady_clock::now();
    // First, since it decides shown_, from which the trend is taken. Without a trend the charts
    // are emptied, not left with the points of another crate.
    FollowCrates();
    const CrateTrend* trend = shown_ ? model_.Crate(*shown_) : nullptr;
    const WallMs to = ToWallMs(now);
    const WallMs from = to - TrendModel::Length(span_).count();
    // Silences belong to the whole crate, so they are read once and shaded on every channel.
    const std::vector<TrendSpanOf> silences = trend ? trend->Silences(from, to) : std::vector<TrendSpanOf>{};
    silences_drawn_ = int(silences.size());
    for (int channel = 0; channel < kChannels; ++channel) {
        DrawChart(channel, trend, from, to);
        Chart& c = charts_[channel];
        // After DrawChart, because the shade must reach the top of the axis that DrawChart has
        // just set.
        c.volts.silent_upper->replace(Shade(silences, from, c.volts.values->max()));
        c.amperes.silent_upper->replace(Shade(silences, from, c.amperes.values->max()));
    }
    // New values can widen an axis' labels.
    align_->start();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

// A null trend gives empty series, markers and shades, while the axes still follow the time.
void TrendWindow::DrawChart(int channel, const CrateTrend* trend, WallMs from, WallMs to) {
    Chart& c = charts_[channel];
    // Every change of an axis lays out each series on it again: the axes are set first, then each series
    // is replaced once.
    std::array<std::vector<TrendPoint>, kQuantities> series;
    // Starting from zero, negative values do not count: the axis always begins at 0.
    double greatest_volts = 0, greatest_amperes = 0;
    for (int q = 0; q < kQuantities; ++q) {
        if (trend != nullptr) series[q] = trend->Series(span_, channel, static_cast<Quantity>(q), to);
        // Both voltages share one maximum, as they share one axis.
        double& greatest = kQuantityRows[q].amperes ? greatest_amperes : greatest_volts;
        for (const TrendPoint& p : series[q]) greatest = std::max(greatest, p.value);
    }
    for (auto [plot, greatest, least_top, most_steps] :
         {std::tuple{&c.volts, greatest_volts, 10.0, 5}, std::tuple{&c.amperes, greatest_amperes, 0.1, 4}}) {
        // For 230 V: 241.5 is wanted, the top becomes 250 with a step of 50, and that makes 6
        // ticks, the one at zero included.
        const AxisScale scale = ScaleFor(greatest, least_top, most_steps);
        // The top is a whole number of steps: ticks that divide the axis evenly fall on them exactly.
        const int ticks = int(std::lround(scale.top / scale.step)) + 1;
        // Exact comparison is enough, since equal inputs give the same numbers again; an unchanged
        // axis is spared a new layout.
        if (plot->values->max() != scale.top || plot->values->tickCount() != ticks) {
            plot->values->setRange(0, scale.top);
            plot->values->setTickCount(ticks);
        }
        DrawTicks(*plot, from, to);
    }
    for (int q = 0; q < kQuantities; ++q) DrawLine(c, q, series[q]);

    const double top = c.volts.values->max();
    QList<QPointF> trips, dialogs;
    if (trend != nullptr) {
        for (const TrendMarker& marker : trend->Markers(from)) {
            // A little below the top, at 9.6 on an axis to 10, so that the mark is not cut off by
            // the edge.
            const QPointF at(double(marker.time), top * 0.96);
            // A trip marks its own channel only, while a dialog is marked on every channel.
            if (marker.kind == TrendMarker::Kind::Trip && marker.channel == channel) trips.append(at);
            if (marker.kind == TrendMarker::Kind::Dialog) dialogs.append(at);
        }
    }
    c.trips->replace(trips);
    c.dialogs->replace(dialogs);

    const std::vector<TrendSpanOf> offline = trend ? trend->Offline(channel, from) : std::vector<TrendSpanOf>{};
    c.volts.offline_upper->replace(Shade(offline, from, top));
    c.amperes.offline_upper->replace(Shade(offline, from, c.amperes.values->max()));
    c.offline_spans = int(offline.size());
}

// Splits the points at the gaps and gives each piece a series of its own, so that no line is drawn
// across missing data. Six points with after_gap on the fourth make two pieces of three.
void TrendWindow::DrawLine(Chart& c, int q, const std::vector<TrendPoint>& points) {
    Line& line = c.lines[q];
    Plot& plot = kQuantityRows[q].amperes ? c.amperes : c.volts;
    std::vector<QList<QPointF>> pieces;
    for (const TrendPoint& p : points) {
        // The first point opens a piece whether or not a gap stands before it.
        if (pieces.empty() || p.after_gap) pieces.emplace_back();
        pieces.back().append(QPointF(double(p.time), p.value));
    }
    // Series are only added, never taken away: the list grows to the greatest number of pieces
    // needed so far, and later drawings use them again.
    while (line.pieces.size() < pieces.size()) {
        auto* piece = new QLineSeries;
        piece->setName(QString::fromLatin1(kQuantityRows[q].name));
        QPen pen(kQuantityRows[q].colour);
        pen.setWidthF(kQuantityRows[q].width);
        pen.setCapStyle(Qt::FlatCap);
        piece->setPen(pen);
        plot.chart->addSeries(piece);
        piece->attachAxis(plot.time);
        piece->attachAxis(plot.values);
        line.pieces.push_back(piece);
    }
    // Pieces not needed this time are emptied, or the points of an earlier drawing would stay on
    // the chart. Those already empty are not touched.
    for (std::size_t i = 0; i < line.pieces.size(); ++i) {
        if (i < pieces.size())
            line.pieces[i]->replace(pieces[i]);
        else if (line.pieces[i]->count() > 0)
            line.pieces[i]->clear();
    }
}

// Moves the time range at every drawing but rebuilds the labels only when they have changed.
void TrendWindow::DrawTicks(Plot& plot, WallMs from, WallMs to) {
    // By the view's width, not the plot area's: the labels' widths move the plot area.
    const int width = plot.view->width() - kAxisPixels;
    // A view 980 pixels wide leaves 900, room for 12 labels of 75; however narrow the view, room
    // for at least 2 is asked for.
    std::vector<TimeTick> ticks = TimeTicks(from, to, std::max(2, width / kPixelsPerTick));
    plot.time->setRange(double(from), double(to));
    const bool same =
        ticks.size() == plot.ticks.size() &&
        std::equal(ticks.begin(), ticks.end(), plot.ticks.begin(), [](const TimeTick& a, const TimeTick& b) {
            return a.time == b.time && a.time_text == b.time_text && a.date_text == b.date_text;
        });
    if (same) return;
    // categoriesLabels returns a list of its own, so labels can be removed while it is walked.
    for (const QString& label : plot.time->categoriesLabels()) plot.time->remove(label);
    // Each category ends where its label stands: the first begins just before the range.
    plot.time->setStartValue(double(from) - 1);
    // The axis takes a label only once, and only with an end beyond the last category's, so the
    // ticks must be distinct and in rising order.
    for (const TimeTick& tick : ticks) plot.time->append(TickLabel(tick), double(tick.time));
    plot.ticks = std::move(ticks);
}

// Widens the left margin of the chart with the narrower value labels, so that equal times stand
// exactly above each other. With natural edges at 50 and 62 the voltage chart gets 12 extra and
// the current chart none.
void TrendWindow::AlignPlots(Chart& c) {
    if (c.volts.chart == nullptr || c.amperes.chart == nullptr) return;  // while the window is made
    // The left edge each plot area would have without the extra margin: both take the larger.
    const qreal volts_left = c.volts.chart->plotArea().left() - c.volts.extra_left;
    const qreal amperes_left = c.amperes.chart->plotArea().left() - c.amperes.extra_left;
    // A chart not yet laid out has no edge to align by; its next layout starts the timer again.
    if (c.volts.chart->plotArea().isEmpty() || c.amperes.chart->plotArea().isEmpty()) return;
    const qreal left = std::max(volts_left, amperes_left);
    for (auto [plot, natural] : {std::pair{&c.volts, volts_left}, std::pair{&c.amperes, amperes_left}}) {
        const int extra = int(std::lround(left - natural));
        // Ends the cycle: changed margins move the plot area, which starts another alignment, and
        // that one finds the same extra and leaves the margins alone.
        if (extra == plot->extra_left) continue;
        QMargins margins = plot->chart->margins();
        // Takes out the former extra before adding the new one; otherwise the margin would grow
        // with each alignment.
        margins.setLeft(margins.left() - plot->extra_left + extra);
        plot->extra_left = extra;
        plot->chart->setMargins(margins);
    }
}

// Shows the banner unless the shown crate has answered recently enough. With no crate to show the
// values count as stale as well.
void TrendWindow::CheckStale() {
    // Another main crate, or the first one known: drawn at once.
    if (FollowCrates()) Redraw();
    const Instant now = clock_();
    if (shown_ && !latest_.Stale(*shown_, now)) {
        banner_->hide();
        return;
    }
    const QString crate = shown_ ? QString::fromStdString(names_.Label(*shown_)) : QStringLiteral("the crate");
    // Empty when no crate is shown or the crate has no age to give; both cases take the "yet"
    // text.
    const std::optional<Duration> age = shown_ ? latest_.Age(*shown_, now) : std::nullopt;
    if (!age) {
        banner_->setText(QStringLiteral("No good reply from %1 yet: nothing drawn is current").arg(crate));
    } else {
        // The cast cuts off fractions: an age of 12.9 s is told as 12 s.
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(*age).count();
        banner_->setText(
            QStringLiteral("No good reply from %1 for %2 s: the values drawn are not current").arg(crate).arg(seconds));
    }
    banner_->show();
}

// isHidden tells the banner's own state, so the answer is right even while the window itself is
// not shown.
bool TrendWindow::StaleShown() const { return !banner_->isHidden(); }
QString TrendWindow::Banner() const { return banner_->text(); }
QStringList TrendWindow::CrateChoices() const {
    QStringList choices;
    for (int i = 0; i < crates_->count(); ++i) choices << crates_->itemText(i);
    return choices;
}
int TrendWindow::PointsDrawn(int channel, Quantity quantity) const {
    const Line& line = charts_[channel].lines[static_cast<int>(quantity)];
    int points = 0;
    // Pieces kept for later use are empty and add nothing.
    for (const QLineSeries* piece : line.pieces) points += int(piece->count());
    return points;
}
int TrendWindow::SegmentsDrawn(int channel, Quantity quantity) const {
    const Line& line = charts_[channel].lines[static_cast<int>(quantity)];
    // Counts only the pieces with points, since the list may hold more than the last drawing
    // needed.
    return int(
        std::count_if(line.pieces.begin(), line.pieces.end(), [](const QLineSeries* p) { return p->count() > 0; }));
}
// A dialog is counted once for each channel asked about, as it is drawn on all of them.
int TrendWindow::MarkersDrawn(int channel) const {
    return int(charts_[channel].trips->count() + charts_[channel].dialogs->count());
}
int TrendWindow::OfflineSpansDrawn(int channel) const { return charts_[channel].offline_spans; }
QStringList TrendWindow::TimeLabels() const {
    // The first channel's axis stands for all: Redraw gives every chart the same range. Its labels
    // are kept up to date although they are not visible there.
    QStringList labels = charts_[0].volts.time->categoriesLabels();
    for (QString& label : labels) label.replace(QStringLiteral("<br>"), QStringLiteral(" "));
    return labels;
}
QString TrendWindow::ChannelTitle(int channel) const { return charts_[channel].volts.chart->title(); }
double TrendWindow::VoltsTop(int channel) const { return charts_[channel].volts.values->max(); }
double TrendWindow::AmperesTop(int channel) const { return charts_[channel].amperes.values->max(); }

}  // namespace zmk7
