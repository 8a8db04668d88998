// The floor for the window's start: a bare Qt Widgets window with a chart,
// shown and left open, as bench/window_start.sh measures it next to Tolvrin's.

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare chart window"));
    auto* series = new QLineSeries;
    series->append(0, 0);
    series->append(1, 1);
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->createDefaultAxes();
    window.setCentralWidget(new QChartView(chart));
    window.resize(760, 600);
    window.show();
    return QApplication::exec();
}
