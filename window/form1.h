#pragma once
// The main window: paste box, the 24-channel grid, the chart of one channel, the
// record navigator and the status line.

#include "converter_launcher.h"
#include "info_box.h"
#include "program_paths.h"
#include "record_list.h"

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>

#include <array>
#include <functional>
#include <string>
#include <string_view>

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace tolvrin {

class ChannelChart;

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

    void SetMessageSink(MessageSink sink) { showMessage_ = std::move(sink); }

    // Controls, by their names in the layout.
    QPlainTextEdit* Text3() const { return text3_; }
    QLineEdit* Text2(int channel) const { return text2_.at(static_cast<std::size_t>(channel)); }
    QRadioButton* Option1(int channel) const { return option1_.at(static_cast<std::size_t>(channel)); }
    QLabel* Label3(int channel) const { return label3_.at(static_cast<std::size_t>(channel)); }
    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QLineEdit* Text1() const { return text1_; }
    QLineEdit* Text4() const { return text4_; }
    QScrollBar* HScroll1() const { return hscroll1_; }
    QGroupBox* Frame1() const { return frame1_; }
    QGroupBox* Frame3() const { return frame3_; }
    ChannelChart* MSChart1() const { return mschart1_; }
    QPushButton* Command1() const { return command1_; }
    ScreenshotCanvas* Picture2() const { return picture2_; }
    QWidget* ClientArea() const { return centralWidget(); }
    QAction* MnuOpenRecording() const { return mnuOpenRecording_; }
    QAction* MnuFileExit() const { return mnuFileExit_; }
    QAction* MnuWriteTextfile() const { return mnuWriteTextfile_; }
    QAction* MnuInfo() const { return mnuInfo_; }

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
    // Decodes a recording with a progress dialog and adds the lines heard to the
    // paste box.
    void OpenRecording(const QString& path);
    void MnuInfo_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void BuildControls();
    void BuildMenus();
    void SetTabOrder();
    void SetNavigatorMaximum(int maximum);
    void ShowDamage(const Channel& channel, bool garbled, std::string_view normalised);
    void ReportFramesLeftOut(int framesInText);
    void FitCanvas();
    std::string DecimalSeparator() const;

    PathInputs inputs_;
    ProgramPaths paths_;
    RecordList records_;
    ConverterLauncher converter_;
    InfoCommand infoCommand_;
    MessageSink showMessage_;
    bool centred_ = false;
    QString framesLeftOutMessage_;

    QPlainTextEdit* text3_ = nullptr;
    QGroupBox* frame1_ = nullptr;
    QGroupBox* frame3_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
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
    QAction* mnuFileExit_ = nullptr;
    QAction* mnuWriteTextfile_ = nullptr;
    QAction* mnuInfo_ = nullptr;
};

}  // namespace tolvrin
