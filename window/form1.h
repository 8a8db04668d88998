#pragma once
// The main window: paste box, the 24-channel grid, the chart of one channel, the
// record navigator and the status line.

#include "about/info_box.h"
#include "decoder/record_list.h"
#include "files/converter_launcher.h"
#include "files/program_paths.h"
#include "window/history_store.h"
#include "window/one_line_text.h"
#include "window/paste_box.h"
#include "window/receive_module.h"
#include "window/recording_job.h"

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace tolvrin {

class ChannelChart;
class ForwardingPanel;
class HistoryWindow;
class RecordingStartDialog;
class PasteTimeDialog;
class ObservationImportJob;

// What every program window shares: the names, the look, the icon. The window
// titles stay the program's own texts: no display name is set, since the
// platform would add it to every title.
void SetUpApplication(const QString& version);

// The hidden canvas a screenshot is copied into; the window keeps it over its
// whole client area.
class ScreenshotCanvas : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QImage Image;
};

class Form1 : public QMainWindow {
    Q_OBJECT
public:
    // Message boxes go through this, so that tests can see them without a person
    // to close them.
    using MessageSink = std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;

    // The load step reads the configuration from the directories named in inputs.
    explicit Form1(const PathInputs& inputs = SystemPathInputs(), QWidget* parent = nullptr);
    ~Form1() override;

    void SetMessageSink(MessageSink sink)
    {
        showMessage_ = sink;
        showNotice_ = std::move(sink);
    }

    // Controls, by their names in the layout.
    PasteBox* Text3() const { return text3_; }  // the paste box: beacon text, one frame per line
    // The value box of a channel: the shown record's value, red when read from a damaged field.
    QLineEdit* Text2(int channel) const { return text2_.at(static_cast<std::size_t>(channel)); }
    // The selector of a channel: its name; a click charts the channel.
    QRadioButton* Option1(int channel) const { return option1_.at(static_cast<std::size_t>(channel)); }
    QLabel* Label3(int channel) const { return label3_.at(static_cast<std::size_t>(channel)); }  // a channel's unit
    QLabel* Label1() const { return label1_; }  // the satellite's name
    StatusLine* Label2() const { return label2_; }  // the status line
    QLineEdit* Text1() const { return text1_; }  // the shown record's line, for the report; never visible
    QLineEdit* Text4() const { return text4_; }  // the record counter, "#3 / 10"
    QScrollBar* HScroll1() const { return hscroll1_; }  // the record navigator
    QGroupBox* Frame1() const { return frame1_; }  // the "Telemetry" frame around the channel grid
    QGroupBox* Frame3() const { return frame3_; }  // the chart's frame, captioned with the channel's name
    ChannelChart* MSChart1() const { return mschart1_; }  // the chart of one channel over all records
    QPushButton* Command1() const { return command1_; }  // "S": a picture of the window
    ScreenshotCanvas* Picture2() const { return picture2_; }  // the hidden canvas of that picture
    QWidget* ClientArea() const { return centralWidget(); }
    QAction* MnuOpenRecording() const { return mnuOpenRecording_; }  // decode a recording into the paste box
    QAction* MnuReceive() const { return mnuReceive_; }  // live reception
    QAction* MnuFileExit() const { return mnuFileExit_; }
    QAction* MnuWriteTextfile() const { return mnuWriteTextfile_; }  // the text report of the shown record
    QAction* MnuInfo() const { return mnuInfo_; }  // the about box
    QAction* MnuForwarding() const { return mnuForwarding_; }  // SatNOGS DB forwarding settings
    QAction* MnuImportObservations() const
    {
        return mnuImportObservations_;
    }  // observation recordings into the archive
    QAction* MnuImportFolder() const { return mnuImportFolder_; }  // a folder of them
    QProgressDialog* ImportProgress() const { return importProgress_; }
    ForwardingPanel* Forwarding() const { return forwarding_; }
    QAction* MnuHistory() const { return mnuHistory_; }  // the archive's history window
    QAction* MnuArchiveSettings() const { return mnuArchiveSettings_; }
    HistoryStore& ArchiveStore() { return *store_; }
    HistoryWindow* History() const { return history_; }
    // The question when a recording began, while it is open (its name carried no time).
    RecordingStartDialog* RecordingStartQuestion() const;
    // The question open about the last paste's frames without a time stamp.
    PasteTimeDialog* PasteTimeQuestion() const;
    // A frame heard live (the Receive window): stored as heard, then shown.
    void TakeHeardFrame(const QString& line, qint64 receivedMs, std::optional<double> confidence,
                        const QString& source);

    const RecordList& Records() const { return records_; }
    const ProgramPaths& Paths() const { return paths_; }
    InfoCommand& InfoBox() { return infoCommand_; }

    // Event handlers and the display procedures they use.
    void Text3_Change();
    void Text3_DblClick();
    void HScroll1_Change();
    void Option1_Click(int index);
    void PlotChannel(int index);
    void ShowRecord(int index);
    void Command1_Click();
    void MnuWriteTextfile_Click();
    void MnuOpenRecording_Click();
    void MnuFileExit_Click();
    // Opens the receive window, or raises it; it stays open beside this one.
    // Its module is loaded the first time; when it cannot be, a message says why.
    void MnuReceive_Click();
    ReceiveView* Receiver() const { return receiveWindow_; }
    // Adds a line at the end of the paste box, as if typed there.
    void AppendLine(const QString& line);
    // Starts decoding a recording, with a progress dialog that can cancel it; the
    // lines heard are added to the paste box when it ends. Refused, with a word in
    // the status line, while another recording is being decoded.
    void OpenRecording(const QString& path);
    // Imports observation recordings, and those of the folders among the paths,
    // into the archive in the background; a summary message when done.
    void ImportObservations(const QStringList& paths);
    bool IsDecodingRecording() const { return recording_.IsRunning(); }
    QProgressDialog* RecordingProgress() const { return recordingProgress_; }
    void MnuInfo_Click();
    void MnuHistory_Click();
    void MnuArchiveSettings_Click();

signals:
    // A recording's decoding has ended, its lines added or its failure shown.
    void RecordingOpened();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void BuildControls();
    void BuildPasteBox(QWidget* client);
    void BuildTelemetryGrid(QWidget* client);
    void BuildChart(QWidget* client);
    void BuildStatusRow(QWidget* client);
    void MoveNavigator(QKeyEvent* key);
    void RecordingDecoded(const QString& path, const audio::RecordingResult& result);
    void ObservationsImported(const QString& summary, bool trouble);
    void HandleRecording(const QString& path, const audio::RecordingResult& result);
    void BuildMenus();
    void BuildArchiveMenu();
    void StorePastedFrames(std::string_view text);
    void StoreRecordingFrames(const QString& path, const audio::RecordingResult& result);
    void ShowArchiveAttempt(const QString& message, int waiting);
    void SetTabOrder();
    void SetNavigatorMaximum(int maximum);
    void ShowValue(const Channel& channel, const TelemetryRecord& record, const std::string& separator,
                   std::string_view normalised);
    void ShowCounter(int position);
    void ReportFramesLeftOut(int framesInText);
    void FitCanvas();
    std::string DecimalSeparator() const;

    PathInputs inputs_;
    ProgramPaths paths_;
    RecordList records_;
    ConverterLauncher converter_;
    InfoCommand infoCommand_;
    RecordingJob recording_;
    QProgressDialog* recordingProgress_ = nullptr;
    MessageSink showMessage_;
    // For reports that come when a background job ends: not modal, so that
    // they block no other window (the Receive window's Stop button).
    MessageSink showNotice_;
    bool centred_ = false;
    QString framesLeftOutMessage_;

    PasteBox* text3_ = nullptr;
    QGroupBox* frame1_ = nullptr;
    QGroupBox* frame3_ = nullptr;
    QLabel* label1_ = nullptr;
    StatusLine* label2_ = nullptr;
    QLineEdit* text1_ = nullptr;
    QLineEdit* text4_ = nullptr;
    QScrollBar* hscroll1_ = nullptr;
    QPushButton* command1_ = nullptr;
    ScreenshotCanvas* picture2_ = nullptr;
    ChannelChart* mschart1_ = nullptr;
    QButtonGroup* option1Group_ = nullptr;
    std::array<QRadioButton*, ChannelCount> option1_{};
    std::array<QLineEdit*, ChannelCount> text2_{};
    std::array<QLabel*, ChannelCount> label3_{};
    QAction* mnuOpenRecording_ = nullptr;
    QAction* mnuReceive_ = nullptr;
    QAction* mnuFileExit_ = nullptr;
    ReceiveView* receiveWindow_ = nullptr;
    QAction* mnuWriteTextfile_ = nullptr;
    QAction* mnuInfo_ = nullptr;
    QAction* mnuForwarding_ = nullptr;
    QAction* mnuImportObservations_ = nullptr;
    QAction* mnuImportFolder_ = nullptr;
    ForwardingPanel* forwarding_ = nullptr;

    // The archive: frames the paste box held at its last change, by their
    // normalised line, so that only new ones are stored.
    HistoryStore* store_ = nullptr;
    std::unordered_map<std::string, int> boxFrames_;
    QPointer<RecordingStartDialog> startQuestion_;
    QPointer<PasteTimeDialog> pasteQuestion_;
    bool archiveFailing_ = false;
    HistoryWindow* history_ = nullptr;
    QAction* mnuHistory_ = nullptr;
    QAction* mnuArchiveSettings_ = nullptr;
    ObservationImportJob* importJob_ = nullptr;
    QProgressDialog* importProgress_ = nullptr;
};

}  // namespace tolvrin
