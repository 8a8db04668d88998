#pragma once
// The chart of one channel over all records. It keeps its data as a grid of rows
// (points) and columns (series) and is driven the way the window fills it: row
// count, current row, current column, data point as text, row label. It draws the
// first column as a line with point markers; a value read from damaged copy is
// a red marker off the line, kept out of the scale (at its edge when beyond
// it). The record axis names every k-th
// record, k chosen from the width so that no two labels meet; the value axis
// writes plain numbers; a point's tooltip names its record and value.

#include <QChartView>
#include <QString>
#include <QVector>

class QCategoryAxis;
class QLineSeries;
class QScatterSeries;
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
    // Whether the current row's value was read from damaged copy.
    void SetDamaged(bool damaged);

    // What the chart holds, for the window's tests and the hover text.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    double Value(int row) const;  // column 1, 1-based row
    QString RowLabel(int row) const;  // 1-based row
    // The drawn series, brought up to date with the grid first: the line of
    // the values read cleanly, and the markers of the damaged ones.
    const QLineSeries* Series();
    const QScatterSeries* DamagedSeries();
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
        bool Damaged = false;
    };

    void ScheduleRedraw();
    void Redraw();
    void ShowPointToolTip(const QPointF& point, bool entering);
    void LabelRecordAxis();
    int LabelStep() const;
    void FormatValueAxis();
    int RowNear(const QPoint& position) const;
    double DrawnValue(int row) const;  // where the point is drawn: within the scale when damaged

    QVector<Row> rows_;
    int currentRow_ = 1;
    int currentColumn_ = 1;
    bool redrawPending_ = false;
    int labelStep_ = 0;  // the record axis names every labelStep_-th record
    QLineSeries* series_;
    QScatterSeries* damaged_;
    QCategoryAxis* rowAxis_;
    QValueAxis* valueAxis_;
};

}  // namespace tolvrin
