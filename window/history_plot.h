#pragma once
// The history's plot: channels against UTC time, one lane each, stacked, drawn
// with QPainter from the archive's reduction (a minimum and maximum per pixel
// column, or every frame of a short view). No line crosses a gap between passes.
// The wheel zooms about the pointer, a drag with the left button zooms to the
// band drawn, a drag with the right or middle button (or Shift and the left)
// pans; the keys + and - zoom, Left and Right pan, Home shows the whole period.

#include "archive/history.h"

#include <QFontMetricsF>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvrin {

class HistoryPlot : public QWidget {
    Q_OBJECT
public:
    struct Lane {
        QString Name;
        QString Unit;
        archive::ChannelSeries Series;
    };

    explicit HistoryPlot(QWidget* parent = nullptr);

    // The whole period, which Home returns to.
    void SetPeriod(std::int64_t fromMs, std::int64_t toMs);
    void SetView(std::int64_t fromMs, std::int64_t toMs);
    std::int64_t ViewFromMs() const { return viewFrom_; }
    std::int64_t ViewToMs() const { return viewTo_; }
    void SetLanes(std::vector<Lane> lanes);
    const std::vector<Lane>& Lanes() const { return lanes_; }
    // The pixel columns of the plotting area: how finely the data is asked for.
    int PlotColumns() const;
    // The time at an x position of the widget, and back.
    std::int64_t TimeAt(double x) const;
    double XOf(std::int64_t ms) const;
    // The y position of a value in a lane as last drawn.
    double YOf(int lane, double value) const;
    // The lane under a y position, or -1.
    int LaneAt(double y) const;
    // The nearest span of the lane to a time, within a few pixels.
    const archive::PlotSpan* SpanNear(int lane, std::int64_t ms) const;

    // The time axis for a plotting area this wide: the ticks, their labels, how
    // wide a label may be, and the note in the corner (the days, when the
    // labels give times of day alone).
    struct TimeAxis {
        std::vector<std::int64_t> Ticks;
        QStringList Labels;
        double LabelWidth = 0;
        QString Corner;
    };
    TimeAxis TimeAxisFor(double width, const QFontMetricsF& metrics) const;

    // Draws the plot into any painter: the widget, a picture file, an SVG.
    void Render(QPainter& painter, const QSize& size) const;

    QSize sizeHint() const override { return {900, 420}; }

signals:
    // The view moved (zoom or pan): the data should be asked for again.
    void ViewChanged(std::int64_t fromMs, std::int64_t toMs);
    // The pointer rests at a time and value over a lane; lane -1 when it left the plot.
    void Hovered(std::int64_t ms, int lane, double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF PlotArea(const QSize& size) const;
    void Zoom(double factor, double aboutX);
    void Pan(double pixels);
    void MoveView(std::int64_t fromMs, std::int64_t toMs);

    // Each lane's value scale as last drawn: value v at y = Bottom - (v - Low) * Scale.
    struct Scale {
        double Low = 0, Bottom = 0, PerUnit = 1;
    };
    mutable std::vector<Scale> scales_;
    std::vector<Lane> lanes_;
    std::int64_t periodFrom_ = 0, periodTo_ = 1;
    std::int64_t viewFrom_ = 0, viewTo_ = 1;
    enum class Drag { None, Band, Pan } drag_ = Drag::None;
    double dragStartX_ = 0, dragX_ = 0;
};

}  // namespace tolvrin
