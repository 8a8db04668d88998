#pragma once
// The archive's history: a satellite, a period and channels chosen; their plot
// against UTC time, a table of each channel's latest value, minimum, maximum and
// mean; the period exported as CSV or JSON Lines, the plot saved as PNG or SVG,
// the table copied.

#include "archive/history.h"
#include "window/history_plot.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace tolvrin {

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    enum PeriodChoice { LastPass, Day, Week, Month, Everything, FromTo };

    explicit HistoryWindow(std::string location, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    void SetLocation(std::string location);
    // For tests: the time taken as now.
    void SetClock(std::function<std::int64_t()> now) { now_ = std::move(now); }

    QComboBox* SatelliteBox() const { return satellite_; }
    QComboBox* PeriodBox() const { return periodBox_; }
    QDateTimeEdit* FromEdit() const { return from_; }
    QDateTimeEdit* ToEdit() const { return to_; }
    QListWidget* ChannelList() const { return channels_; }
    HistoryPlot* Plot() const { return plot_; }
    QTableWidget* Table() const { return table_; }
    QLabel* HoverLine() const { return hover_; }
    QLabel* StatusLine() const { return status_; }
    QPushButton* ExportButton() const { return export_; }
    QPushButton* SavePlotButton() const { return savePlot_; }
    QPushButton* CopyButton() const { return copy_; }
    QPushButton* RefreshButton() const { return refresh_; }

    const archive::Period& CurrentPeriod() const { return period_; }
    // Reads the satellites and the chosen period again from the archive.
    void Refresh();
    // Shows the channels from one time to another (a from-to period).
    void ShowPeriod(std::int64_t fromMs, std::int64_t toMs, const std::vector<int>& channels);
    // Writes the period's frames to the file as tolvrin-archive export does; a
    // message when it failed, else empty.
    [[nodiscard]] QString ExportPeriod(const QString& path, bool jsonLines);
    // Saves the plot as shown, PNG or SVG by the file's suffix.
    [[nodiscard]] QString SavePlot(const QString& path);
    void CopyTable();
    // The table as tab-separated text with a header line.
    QString TableText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString PlotDescription() const;
    void BuildControls();
    void ReadSatellites();
    void ChoosePeriod();
    void ReadFigures();
    void ReadView(std::int64_t fromMs, std::int64_t toMs);
    void ShowHover(std::int64_t ms, int lane, double value);
    void ExportClicked();
    void SavePlotClicked();
    std::vector<int> ChosenChannels() const;
    void ShowProblem(const QString& text);

    std::string location_;
    std::unique_ptr<archive::Archive> archive_;
    archive::Period period_;
    std::function<std::int64_t()> now_;
    bool filling_ = false;  // controls are being set by the window, not by the operator

    QComboBox* satellite_ = nullptr;
    QComboBox* periodBox_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QListWidget* channels_ = nullptr;
    HistoryPlot* plot_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* hover_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* savePlot_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* refresh_ = nullptr;
};

}  // namespace tolvrin
