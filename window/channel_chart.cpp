#include "channel_chart.h"

#include <QCategoryAxis>
#include <QCursor>
#include <QLineSeries>
#include <QLocale>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tolvrin {
namespace {

// The value axis gets a margin so that points on its ends stay visible.
constexpr double AxisMarginShare = 0.1;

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
    : QChartView(new QChart, parent), series_(new QLineSeries), rowAxis_(new QCategoryAxis), valueAxis_(new QValueAxis)
{
    QChart* chart = this->chart();
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    const QFont font(QStringLiteral("MS Sans Serif"), 8);
    rowAxis_->setLabelsFont(font);
    valueAxis_->setLabelsFont(font);
    rowAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rowAxis_->setRange(0, 1);
    valueAxis_->setRange(0, 1);
    valueAxis_->setLabelFormat(QStringLiteral("%g"));

    series_->setPointsVisible(true);
    chart->addSeries(series_);
    chart->addAxis(rowAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    series_->attachAxis(rowAxis_);
    series_->attachAxis(valueAxis_);
    setRenderHint(QPainter::Antialiasing);

    connect(series_, &QLineSeries::hovered, this, &ChannelChart::ShowPointToolTip);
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
    QList<QPointF> points;
    points.reserve(rows_.size());
    for (const QString& label : rowAxis_->categoriesLabels()) rowAxis_->remove(label);

    double low = 0;
    double high = 0;
    for (int i = 0; i < rows_.size(); ++i) {
        const double value = rows_[i].Value;
        points.append(QPointF(i + 1, value));
        // Labels must differ on a category axis; a repeated label gets an
        // invisible suffix so that every point keeps its own.
        QString label = rows_[i].Label;
        while (rowAxis_->categoriesLabels().contains(label)) label += QChar(0x200B);
        rowAxis_->append(label, i + 1);
        low = i == 0 ? value : std::min(low, value);
        high = i == 0 ? value : std::max(high, value);
    }
    series_->replace(points);

    if (rows_.isEmpty()) {
        rowAxis_->setRange(0, 1);
        valueAxis_->setRange(0, 1);
        return;
    }
    rowAxis_->setStartValue(0.5);
    rowAxis_->setRange(0.5, rows_.size() + 0.5);
    const double span = high - low;
    const double margin = span > 0 ? span * AxisMarginShare : std::max(std::fabs(high) * AxisMarginShare, 1.0);
    valueAxis_->setRange(low - margin, high + margin);
    valueAxis_->applyNiceNumbers();
}

void ChannelChart::ShowPointToolTip(const QPointF& point, bool entering)
{
    if (!entering) {
        QToolTip::hideText();
        return;
    }
    const int row = static_cast<int>(std::lround(point.x()));
    if (row < 1 || row > rows_.size()) return;
    QToolTip::showText(QCursor::pos(), tr("Record %1: %2").arg(RowLabel(row), QLocale().toString(Value(row), 'g', 15)),
                       this);
}

}  // namespace tolvrin
