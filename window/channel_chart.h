#pragma once
// The chart of one channel over all records. It keeps its data as a grid of rows
// (points) and columns (series) and is driven the way the window fills it: row
// count, current row, current column, data point as text, row label. It draws the
// first column as a line with point markers. The record axis names every k-th
// record, k chosen from the width so that no two labels meet; the value axis
// writes plain numbers; a point's tooltip names its record and value.

#include <QChartView>
#include <QString>
#include <QVector>

class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace tolvrin {

class ChannelChart : public QChartView {
    Q_OBJECT
public:
    explicit ChannelChart(QWidget* parent = nullptr);

    // The five operations the window uses.
    void SetRowCount(int rows);
    void SetRow(int row);  // 1-based
    void SetColumn(int column);  // 1-based; only column 1 is drawn
    // The value of the data point at the current row and column, written in the
    // operator's number format; read back as a number.
    void SetData(const QString& text);
    void SetRowLabel(const QString& label);

    // What the chart holds, for the window's tests and the hover text.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    double Value(int row) const;  // column 1, 1-based row
    QString RowLabel(int row) const;  // 1-based row
    // The drawn series, brought up to date with the grid first.
    const QLineSeries* Series();
    const QValueAxis* ValueAxis();
    // The labels of the record axis, in order, and where a point is drawn.
    QStringList RecordAxisLabels();
    QPoint PointPosition(int row);
    // The tooltip of a point.
    QString PointToolTip(int row) const;

protected:
    bool viewportEvent(QEvent* event) override;

private:
    struct Row {
        double Value = 0;
        QString Label;
    };

    void ScheduleRedraw();
    void Redraw();
    void ShowPointToolTip(const QPointF& point, bool entering);
    void LabelRecordAxis();
    int LabelStep() const;
    void FormatValueAxis();
    int RowNear(const QPoint& position) const;

    QVector<Row> rows_;
    int currentRow_ = 1;
    int currentColumn_ = 1;
    bool redrawPending_ = false;
    int labelStep_ = 0;  // the record axis names every labelStep_-th record
    QLineSeries* series_;
    QCategoryAxis* rowAxis_;
    QValueAxis* valueAxis_;
};

}  // namespace tolvrin
