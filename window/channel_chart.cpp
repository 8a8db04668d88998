#include "window/channel_chart.h"

#include "look/look.h"

#include <QCategoryAxis>
#include <QCursor>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QScatterSeries>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tolvrin {
namespace {

// The value axis gets a margin so that points on its ends stay visible.
constexpr double AxisMarginShare = 0.1;
// How near to a point, in pixels, the pointer must be for the point's tooltip.
constexpr int PointReach = 6;
// Beyond these magnitudes the value axis writes powers of ten.
constexpr double PlainNumberLimit = 1e12;
constexpr int MostDecimals = 6;

double ReadLocaleNumber(const QString& text)
{
    bool ok = false;
    double value = QLocale().toDouble(text, &ok);
    if (!ok) value = QLocale::c().toDouble(text, &ok);
    return ok ? value : 0;
}

}  // namespace

// The view's own chart is used: a chart handed over later with setChart() would
// leave the first one undeleted.
ChannelChart::ChannelChart(QWidget* parent)
    : QChartView(new QChart, parent), series_(new QLineSeries), damaged_(new QScatterSeries),
      rowAxis_(new QCategoryAxis), valueAxis_(new QValueAxis)
{
    QChart* chart = this->chart();
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    const QFont font = ChartFont();
    rowAxis_->setLabelsFont(font);
    valueAxis_->setLabelsFont(font);
    rowAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rowAxis_->setRange(0, 1);
    valueAxis_->setRange(0, 1);
    valueAxis_->setLabelFormat(QStringLiteral("%g"));
    // Axis numbers in the operator's number format.
    chart->setLocalizeNumbers(true);

    series_->setPointsVisible(true);
    chart->addSeries(series_);
    damaged_->setColor(Qt::red);
    damaged_->setBorderColor(Qt::red);
    damaged_->setMarkerSize(7);
    chart->addSeries(damaged_);
    chart->addAxis(rowAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    for (QXYSeries* series : {static_cast<QXYSeries*>(series_), static_cast<QXYSeries*>(damaged_)}) {
        series->attachAxis(rowAxis_);
        series->attachAxis(valueAxis_);
    }
    setRenderHint(QPainter::Antialiasing);

    connect(series_, &QLineSeries::hovered, this, &ChannelChart::ShowPointToolTip);
    connect(damaged_, &QScatterSeries::hovered, this, &ChannelChart::ShowPointToolTip);
    // A wider or narrower plot may take more or fewer record labels.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (LabelStep() != labelStep_) LabelRecordAxis();
    });
}

void ChannelChart::SetRowCount(int rows)
{
    rows_.resize(std::max(rows, 0));
    ScheduleRedraw();
}

void ChannelChart::SetRow(int row) { currentRow_ = row; }

void ChannelChart::SetColumn(int column) { currentColumn_ = column; }

void ChannelChart::SetData(const QString& text)
{
    if (currentColumn_ != 1 || currentRow_ < 1 || currentRow_ > rows_.size()) return;
    rows_[currentRow_ - 1].Value = ReadLocaleNumber(text);
    ScheduleRedraw();
}

void ChannelChart::SetDamaged(bool damaged)
{
    if (currentColumn_ != 1 || currentRow_ < 1 || currentRow_ > rows_.size()) return;
    rows_[currentRow_ - 1].Damaged = damaged;
    ScheduleRedraw();
}

void ChannelChart::SetRowLabel(const QString& label)
{
    if (currentRow_ < 1 || currentRow_ > rows_.size()) return;
    rows_[currentRow_ - 1].Label = label;
    ScheduleRedraw();
}

double ChannelChart::Value(int row) const { return rows_.at(row - 1).Value; }

QString ChannelChart::RowLabel(int row) const { return rows_.at(row - 1).Label; }

const QLineSeries* ChannelChart::Series()
{
    if (redrawPending_) Redraw();
    return series_;
}

const QScatterSeries* ChannelChart::DamagedSeries()
{
    if (redrawPending_) Redraw();
    return damaged_;
}

const QValueAxis* ChannelChart::ValueAxis()
{
    if (redrawPending_) Redraw();
    return valueAxis_;
}

// A refill writes four operations per point; the drawing is brought up to date
// once, when the event loop next runs.
void ChannelChart::ScheduleRedraw()
{
    if (redrawPending_) return;
    redrawPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (redrawPending_) Redraw();
    });
}

void ChannelChart::Redraw()
{
    redrawPending_ = false;
    // The scale is set by the values read cleanly (by all when none was): a 1.00
    // read from "1E1" must not squeeze a line of 12 V readings flat.
    const bool anyClean = std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return !row.Damaged; });
    QList<QPointF> points;
    points.reserve(rows_.size());
    double low = 0;
    double high = 0;
    bool first = true;
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Damaged && anyClean) continue;
        const double value = rows_[i].Value;
        if (!rows_[i].Damaged) points.append(QPointF(i + 1, value));
        low = first ? value : std::min(low, value);
        high = first ? value : std::max(high, value);
        first = false;
    }
    series_->replace(points);
    LabelRecordAxis();

    if (rows_.isEmpty()) {
        damaged_->clear();
        rowAxis_->setRange(0, 1);
        valueAxis_->setRange(0, 1);
        FormatValueAxis();
        return;
    }
    rowAxis_->setStartValue(0.5);
    rowAxis_->setRange(0.5, rows_.size() + 0.5);
    const double span = high - low;
    const double margin = span > 0 ? span * AxisMarginShare : std::max(std::fabs(high) * AxisMarginShare, 1.0);
    valueAxis_->setRange(low - margin, high + margin);
    valueAxis_->applyNiceNumbers();
    FormatValueAxis();
    QList<QPointF> damaged;
    for (int row = 1; row <= rows_.size(); ++row)
        if (rows_[row - 1].Damaged) damaged.append(QPointF(row, DrawnValue(row)));
    damaged_->replace(damaged);
}

double ChannelChart::DrawnValue(int row) const
{
    const Row& r = rows_.at(row - 1);
    return r.Damaged ? std::clamp(r.Value, valueAxis_->min(), valueAxis_->max()) : r.Value;
}

// The smallest step of 1, 2 or 5 times a power of ten at which the widest record
// label, with a gap of its own width's share, fits between two labelled records.
int ChannelChart::LabelStep() const
{
    const int count = static_cast<int>(rows_.size());
    if (count <= 1) return 1;
    const QFontMetrics metrics(rowAxis_->labelsFont());
    int widest = 0;
    for (const Row& row : rows_) widest = std::max(widest, metrics.horizontalAdvance(row.Label));
    const double needed = widest + metrics.horizontalAdvance(QStringLiteral("00"));
    double width = chart()->plotArea().width();
    if (width <= 0) width = this->width() * 0.9;  // not laid out yet
    const double perRecord = width / count;
    for (int scale = 1; scale <= count; scale *= 10) {
        for (const int factor : {1, 2, 5}) {
            if (perRecord * factor * scale >= needed) return factor * scale;
        }
    }
    return count;
}

// Labels at every k-th record (records k, 2k, ...; all of them when k is 1). Each
// label names the end of a category, so a label has the room of k records.
void ChannelChart::LabelRecordAxis()
{
    labelStep_ = LabelStep();
    for (const QString& label : rowAxis_->categoriesLabels()) rowAxis_->remove(label);
    for (int row = labelStep_; row <= rows_.size(); row += labelStep_) {
        // Labels must differ on a category axis; a repeated label gets an
        // invisible suffix so that every point keeps its own.
        QString label = rows_[row - 1].Label;
        while (rowAxis_->categoriesLabels().contains(label)) label += QChar(0x200B);
        rowAxis_->append(label, row);
    }
}

// Plain numbers with as many decimals as the tick interval needs; powers of ten
// only for magnitudes no reading of ours has.
void ChannelChart::FormatValueAxis()
{
    const double magnitude = std::max(std::fabs(valueAxis_->min()), std::fabs(valueAxis_->max()));
    const double interval = (valueAxis_->max() - valueAxis_->min()) / std::max(valueAxis_->tickCount() - 1, 1);
    if (magnitude >= PlainNumberLimit || interval <= 0 || !std::isfinite(interval)) {
        valueAxis_->setLabelFormat(QStringLiteral("%g"));
        return;
    }
    int decimals = 0;
    while (decimals < MostDecimals) {
        const double scaled = interval * std::pow(10.0, decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled)) break;
        ++decimals;
    }
    valueAxis_->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}

QStringList ChannelChart::RecordAxisLabels()
{
    if (redrawPending_) Redraw();
    return rowAxis_->categoriesLabels();
}

QPoint ChannelChart::PointPosition(int row)
{
    if (redrawPending_) Redraw();
    const QPointF scene = chart()->mapToPosition(QPointF(row, DrawnValue(row)), series_);
    return mapFromScene(chart()->mapToScene(scene));
}

QString ChannelChart::PointToolTip(int row) const
{
    const QString text = tr("Record %1: %2").arg(RowLabel(row), QLocale().toString(Value(row), 'g', 15));
    return rows_.at(row - 1).Damaged ? text + tr(" (read from damaged copy)") : text;
}

// The point nearest to a place in the view, if it lies within reach.
int ChannelChart::RowNear(const QPoint& position) const
{
    int nearest = 0;
    int nearestDistance = PointReach + 1;
    for (int row = 1; row <= rows_.size(); ++row) {
        const QPointF scene = chart()->mapToScene(chart()->mapToPosition(QPointF(row, DrawnValue(row)), series_));
        const QPoint place = mapFromScene(scene);
        const int distance = (place - position).manhattanLength();
        if (distance < nearestDistance) {
            nearest = row;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// The view's own tooltip would replace a point's tooltip once the pointer rests:
// over a point, the point's tooltip is shown instead.
bool ChannelChart::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && !redrawPending_) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const int row = RowNear(help->pos())) {
            const QRect reach(help->pos() - QPoint(PointReach, PointReach), QSize(2 * PointReach, 2 * PointReach));
            QToolTip::showText(help->globalPos(), PointToolTip(row), viewport(), reach);
            return true;
        }
    }
    return QChartView::viewportEvent(event);
}

void ChannelChart::ShowPointToolTip(const QPointF& point, bool entering)
{
    if (!entering) {
        QToolTip::hideText();
        return;
    }
    const int row = static_cast<int>(std::lround(point.x()));
    if (row < 1 || row > rows_.size()) return;
    QToolTip::showText(QCursor::pos(), PointToolTip(row), viewport());
}

}  // namespace tolvrin
