#include "window/form1.h"

#include "archive/archive.h"
#include "audio/recording_decoder.h"
#include "decoder/number_text.h"
#include "files/report_writer.h"
#include "files/screenshot_naming.h"
#include "files/screenshot_saver.h"
#include "files/text_report.h"
#include "forward/sids_client.h"
#include "look/look.h"
#include "time/utc_time.h"
#include "window/channel_chart.h"
#include "window/forwarding_panel.h"
#include "window/observation_import_job.h"
#include "window/one_line_text.h"
#include "window/paste_box.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyleFactory>
#include <QTextCursor>

#include <algorithm>
#include <limits>

namespace tolvrin {
namespace {

constexpr int ClientWidth = 11370;
constexpr int ClientHeight = 8955;
// Before a paste sets it, the navigator has the classic scroll bar's maximum.
constexpr int NavigatorDefaultMaximum = 32767;
// The channel whose chart a paste shows.
constexpr int PasteChartChannel = 2;

// Where a channel's selector, value box and unit label stand in the telemetry frame.
struct GridPlace {
    QRect Selector;
    QRect ValueBox;
    QRect UnitLabel;
};

// Channel 0 has a row of its own with a wide value box. Channels 1 to 23 fill
// rows of three in ascending order, channel 11 last; the unit labels of
// channels 0 and 11 have traded places (both are blank).
GridPlace GridPlaceOf(int channel)
{
    constexpr int slotLefts[3][3] = {{240, 2760, 3480}, {3840, 6360, 7080}, {7440, 9960, 10680}};
    constexpr int firstRowTop = 720;
    constexpr int rowStep = 240;
    constexpr int height = 255;
    if (channel == 0) {
        return {Twips(240, 360, 2415, height), Twips(2760, 360, 5535, 285), Twips(7080, 2400, 255, height)};
    }
    const int order = channel == 11 ? 22 : (channel < 11 ? channel - 1 : channel - 2);
    const int top = firstRowTop + (order / 3) * rowStep;
    const int* lefts = slotLefts[order % 3];
    const bool wideUnit = channel == 9 || channel == 10 || channel == 20 || channel == 21;
    const QRect unit = channel == 11 ? Twips(7080, 360, 255, height)
                                     : Twips(lefts[2], top, wideUnit ? 375 : 255, height);
    return {Twips(lefts[0], top, 2415, height), Twips(lefts[1], top, 615, 285), unit};
}

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void SetBackground(QWidget* widget, std::uint32_t colourWord)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, ColourWord(colourWord));
    palette.setColor(QPalette::Window, ColourWord(colourWord));
    palette.setColor(QPalette::Button, ColourWord(colourWord));
    widget->setPalette(palette);
}

std::int16_t ToInt16(int value)
{
    return static_cast<std::int16_t>(
        std::clamp<int>(value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// A progress dialog is as narrow as its label; the window manager then cuts its
// title ("Open … ording"). Wide enough for the title beside the frame's buttons.
void KeepTitleWhole(QDialog& dialog)
{
    const int title = dialog.fontMetrics().horizontalAdvance(dialog.windowTitle());
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), 2 * title + 120));
}

}  // namespace

void SetUpApplication(const QString& version)
{
    QApplication::setOrganizationName(QStringLiteral("tolvrin"));
    QApplication::setApplicationName(QStringLiteral("tolvrin"));
    QApplication::setApplicationVersion(version);
    // The settings live in the program's own folder (~/.config/tolvrin/); earlier
    // versions kept them under Qt's "Unknown Organization", copied over once.
    const QString settingsFile = QSettings().fileName();
    const QFileInfo file(settingsFile);
    const QString before = QDir::cleanPath(file.path() + QStringLiteral("/../Unknown Organization/") + file.fileName());
    if (!QFileInfo::exists(settingsFile) && QFileInfo::exists(before)) {
        QDir().mkpath(file.path());
        QFile::copy(before, settingsFile);
    }
    // One look on every desktop: the window's colours are part of its layout.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(WindowIcon());
}

Form1::Form1(const PathInputs& inputs, QWidget* parent) : QMainWindow(parent), inputs_(inputs)
{
    showMessage_ = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, this);
        box.exec();
    };
    showNotice_ = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    };
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tolvrin CW Telemetry Decoder"));
    setWindowIcon(WindowIcon());
    setFont(DefaultFont());
    // Minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColourWord(Colours::Window));
    setPalette(palette);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(Px(ClientWidth), Px(ClientHeight));
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    BuildControls();
    BuildMenus();
    SetTabOrder();
    // The border is fixed: the window keeps the size of its client area and menu bar.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(&converter_, &ConverterLauncher::Started, this, [this](const QString& bmpPath) {
        label2_->setText(QString::fromUtf8(PngName(bmpPath.toStdString())) + QStringLiteral(" converted and saved"));
    });
    connect(&converter_, &ConverterLauncher::CannotStart, this, [this](const QString&) {
        showMessage_(QMessageBox::Information, QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"));
    });
    connect(&converter_, &ConverterLauncher::Failed, this,
            [this](const QString& message) { label2_->setText(message); });
    connect(&recording_, &RecordingJob::Finished, this, &Form1::RecordingDecoded);
    store_ = new HistoryStore(this);
    {
        QSettings settings;
        store_->Apply(ArchiveSettings::Load(settings), HistoryStore::Opening::WhenUsed);
    }
    connect(store_, &HistoryStore::Attempted, this, &Form1::ShowArchiveAttempt);
    connect(store_, &HistoryStore::Told, label2_, &QLabel::setText);

    // Forwarding to SatNOGS DB from the same archive, off unless the operator
    // turned it on; its count sits between the status line and the record counter.
    forwarding_ = new ForwardingPanel(new QSettings(this), store_->Settings().EffectiveLocation(), centralWidget(),
                                      this);
    forwarding_->CountLabel()->setGeometry(Twips(7620, 8520, 1695, 255));
    connect(forwarding_, &ForwardingPanel::Problem, label2_, &QLabel::setText);
    connect(store_, &HistoryStore::Attempted, forwarding_, [this](const QString& message) {
        if (message.isEmpty()) forwarding_->Wake();  // frames were stored: no need to wait for the next look
    });
    importJob_ = new ObservationImportJob(this);
    connect(importJob_, &ObservationImportJob::Finished, this, &Form1::ObservationsImported);
    connect(importJob_, &ObservationImportJob::Progress, this, [this](double done) {
        if (importProgress_) importProgress_->setValue(static_cast<int>(done * importProgress_->maximum()));
    });
    connect(&recording_, &RecordingJob::Progress, this, [this](double done) {
        if (recordingProgress_) recordingProgress_->setValue(static_cast<int>(done * recordingProgress_->maximum()));
    });
    Form_Load();
}

// Before the window first shows: the paths, the configuration and the canvas.
void Form1::Form_Load()
{
    paths_ = WorkOutPaths(inputs_);
    const ConfigReadResult config = ReadConfig(paths_.ConfigPath);
    if (config.Settings.ImagePath) paths_.ImagePath = QString::fromLocal8Bit(*config.Settings.ImagePath);
    if (config.Settings.ScreenshotVisible) command1_->setVisible(*config.Settings.ScreenshotVisible);
    if (!config.Error.isEmpty()) label2_->setText(config.Error);
    picture2_->hide();
}

// The Receive window goes first, while this window and its archive store are
// whole: the frame it is hearing is finished, shown and stored.
Form1::~Form1() { delete receiveWindow_; }

// The controls, from top to bottom.
void Form1::BuildControls()
{
    QWidget* client = centralWidget();
    BuildPasteBox(client);
    BuildTelemetryGrid(client);
    BuildChart(client);
    BuildStatusRow(client);

    // Holds the shown record's line for the report; it lies outside the client area.
    text1_ = new QLineEdit(QStringLiteral("Text1"), client);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setGeometry(Twips(12240, 5520, 3135, 375));
    text1_->setFocusPolicy(Qt::NoFocus);

    picture2_ = new ScreenshotCanvas(client);
    picture2_->setObjectName(QStringLiteral("Picture2"));
    picture2_->setGeometry(Twips(12240, 600, 615, 615));
}

namespace {

// A frame of the window: bold grey caption, drawn on the window colour.
QGroupBox* NewFrame(const QString& caption, const QString& name, const QRect& place, QWidget* parent)
{
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(name);
    frame->setGeometry(place);
    frame->setFont(BoldFont());
    frame->setStyle(FrameStyle());
    SetTextColour(frame, ColourWord(Colours::Caption));
    return frame;
}

// The frames' caption colour is theirs alone: their children get the normal text
// colours back explicitly, since a palette passes on to children.
QPalette NormalPalette(const QWidget* window)
{
    QPalette normal = window->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        normal.setColor(role, normal.color(role));
    }
    return normal;
}

}  // namespace

void Form1::BuildPasteBox(QWidget* client)
{
    text3_ = new PasteBox(client);
    text3_->setObjectName(QStringLiteral("Text3"));
    text3_->setGeometry(Twips(120, 120, 11175, 1095));
    text3_->setFont(FixedFont());
    text3_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text3_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text3_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control, as everywhere in the window.
    text3_->setTabChangesFocus(true);
    // Text dragged onto the box is not taken.
    text3_->setAcceptDrops(false);
    text3_->viewport()->setAcceptDrops(false);
    SetBackground(text3_, Colours::Window);
    text3_->viewport()->installEventFilter(this);
    connect(text3_, &QPlainTextEdit::textChanged, this, &Form1::Text3_Change);
}

void Form1::BuildTelemetryGrid(QWidget* client)
{
    frame1_ = NewFrame(QStringLiteral("Telemetry"), QStringLiteral("Frame1"), Twips(120, 1320, 11175, 2775), client);
    const QPalette normal = NormalPalette(this);
    const QFont font = DefaultFont();

    label1_ = new QLabel(frame1_);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setGeometry(Twips(8520, 240, 2415, 255));
    label1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label1_->setFont(BoldFont(12));
    label1_->setPalette(normal);
    SetTextColour(label1_, ColourWord(Colours::SatelliteName));

    option1Group_ = new QButtonGroup(this);
    option1Group_->setExclusive(true);
    for (const Channel& channel : Channels) {
        const int i = channel.Index;
        const GridPlace place = GridPlaceOf(i);

        auto* option = new QRadioButton(FromUtf8(channel.Name), frame1_);
        option->setObjectName(QStringLiteral("Option1_%1").arg(i));
        option->setGeometry(place.Selector);
        option->setFont(font);
        option->setPalette(normal);
        option1Group_->addButton(option, i);
        option1_[static_cast<std::size_t>(i)] = option;

        auto* value = new QLineEdit(frame1_);
        value->setObjectName(QStringLiteral("Text2_%1").arg(i));
        value->setGeometry(place.ValueBox);
        value->setReadOnly(true);
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setFont(i == 0 ? BoldFont() : font);
        value->setPalette(normal);
        SetBackground(value, Colours::Window);
        text2_[static_cast<std::size_t>(i)] = value;

        auto* unit = new QLabel(FromUtf8(channel.Unit), frame1_);
        unit->setObjectName(QStringLiteral("Label3_%1").arg(i));
        unit->setGeometry(place.UnitLabel);
        unit->setFont(font);
        unit->setPalette(normal);
        SetTextColour(unit, ColourWord(Colours::Unit));
        label3_[static_cast<std::size_t>(i)] = unit;
    }
    // Channel 0's wide box covers the place of channel 11's blank unit label.
    label3_[11]->lower();
    option1_[0]->setChecked(true);
    connect(option1Group_, &QButtonGroup::idClicked, this, &Form1::Option1_Click);
}

void Form1::BuildChart(QWidget* client)
{
    frame3_ = NewFrame(QStringLiteral("Chart"), QStringLiteral("Frame3"), Twips(120, 4200, 11175, 4215), client);
    mschart1_ = new ChannelChart(frame3_);
    mschart1_->setObjectName(QStringLiteral("MSChart1"));
    mschart1_->setGeometry(Twips(120, 240, 10935, 3855));
    mschart1_->setToolTip(QStringLiteral("graphical value"));
    mschart1_->setFont(DefaultFont());
    mschart1_->setPalette(NormalPalette(this));
}

// The screenshot button, the status line, the counter and the navigator.
void Form1::BuildStatusRow(QWidget* client)
{
    command1_ = new QPushButton(QStringLiteral("S"), client);
    command1_->setObjectName(QStringLiteral("Command1"));
    command1_->setGeometry(Twips(120, 8520, 495, 255));
    connect(command1_, &QPushButton::clicked, this, &Form1::Command1_Click);

    label2_ = new StatusLine(client);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(Twips(840, 8520, 6735, 255));
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetTextColour(label2_, ColourWord(Colours::Caption));

    text4_ = new QLineEdit(client);
    text4_->setObjectName(QStringLiteral("Text4"));
    text4_->setGeometry(Twips(9360, 8520, 735, 285));
    text4_->setFrame(false);
    SetBackground(text4_, Colours::Window);

    hscroll1_ = new QScrollBar(Qt::Horizontal, client);
    hscroll1_->setObjectName(QStringLiteral("HScroll1"));
    hscroll1_->setGeometry(Twips(10200, 8520, 1095, 375));
    hscroll1_->setRange(1, NavigatorDefaultMaximum);
    hscroll1_->setValue(1);
    hscroll1_->setSingleStep(1);
    hscroll1_->setPageStep(1);
    // The record changes when the thumb comes to rest, not while it is dragged.
    hscroll1_->setTracking(false);
    hscroll1_->setFocusPolicy(Qt::StrongFocus);
    hscroll1_->installEventFilter(this);
    connect(hscroll1_, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);
}

void Form1::BuildMenus()
{
    menuBar()->setNativeMenuBar(false);
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    mnuOpenRecording_ = file->addAction(QStringLiteral("Open recording..."));
    mnuOpenRecording_->setObjectName(QStringLiteral("MnuOpenRecording"));
    mnuImportObservations_ = file->addAction(QStringLiteral("Import observations..."));
    mnuImportObservations_->setObjectName(QStringLiteral("MnuImportObservations"));
    connect(mnuImportObservations_, &QAction::triggered, this, [this] {
        const QStringList paths = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Import observations"), QString(),
            QStringLiteral("Observations (*.ogg *.oga *.wav *.flac *.mp3);;All files (*)"));
        if (!paths.isEmpty()) ImportObservations(paths);
    });
    mnuImportFolder_ = file->addAction(QStringLiteral("Import observation folder..."));
    mnuImportFolder_->setObjectName(QStringLiteral("MnuImportFolder"));
    connect(mnuImportFolder_, &QAction::triggered, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Import observation folder"));
        if (!folder.isEmpty()) ImportObservations({folder});
    });
    mnuReceive_ = file->addAction(QStringLiteral("Receive..."));
    mnuReceive_->setObjectName(QStringLiteral("MnuReceive"));
    mnuFileExit_ = file->addAction(QStringLiteral("Exit"));
    mnuFileExit_->setObjectName(QStringLiteral("MnuFileExit"));

    QMenu* tlmFile = menuBar()->addMenu(QStringLiteral("TLMFile"));
    tlmFile->setObjectName(QStringLiteral("MnuTLMFile"));
    mnuWriteTextfile_ = tlmFile->addAction(QStringLiteral("Write Textfile"));
    mnuWriteTextfile_->setObjectName(QStringLiteral("MnuWriteTextfile"));

    // The menu title itself is the command. The window's own three menus come
    // first, where its users know them; the later ones follow.
    mnuInfo_ = menuBar()->addAction(QStringLiteral("Info"));
    mnuInfo_->setObjectName(QStringLiteral("MnuInfo"));

    QMenu* settings = menuBar()->addMenu(QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("MnuSettings"));
    mnuForwarding_ = settings->addAction(QStringLiteral("SatNOGS forwarding..."));
    mnuForwarding_->setObjectName(QStringLiteral("MnuForwarding"));
    connect(mnuForwarding_, &QAction::triggered, this, [this] { forwarding_->EditSettings(this); });

    connect(mnuOpenRecording_, &QAction::triggered, this, &Form1::MnuOpenRecording_Click);
    connect(mnuReceive_, &QAction::triggered, this, &Form1::MnuReceive_Click);
    connect(mnuFileExit_, &QAction::triggered, this, &Form1::MnuFileExit_Click);
    connect(mnuWriteTextfile_, &QAction::triggered, this, &Form1::MnuWriteTextfile_Click);
    connect(mnuInfo_, &QAction::triggered, this, &Form1::MnuInfo_Click);
    BuildArchiveMenu();
}

void Form1::SetTabOrder()
{
    QList<QWidget*> chain{hscroll1_, text3_, text4_, mschart1_};
    for (int i = ChannelCount - 1; i >= 1; --i) {
        if (i == 11) continue;
        chain << Text2(i) << Option1(i);
    }
    chain << command1_ << Option1(0) << Text2(0) << Option1(11) << Text2(11);
    for (qsizetype i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void Form1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    hscroll1_->setFocus();
}

void Form1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FitCanvas();
}

// The canvas always covers the client area, so a capture is as large as it.
void Form1::FitCanvas() { picture2_->setGeometry(centralWidget()->rect()); }

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == text3_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Text3_DblClick();
        return true;
    }
    if (watched == hscroll1_ && event->type() == QEvent::KeyPress) {
        MoveNavigator(static_cast<QKeyEvent*>(event));
        return event->isAccepted();
    }
    return QMainWindow::eventFilter(watched, event);
}

// The keys move the navigator as its arrows do: right and down to the next
// record, left and up to the one before, Home and End to the first and last.
// (A horizontal scroll bar's own key handling runs left and right backwards.)
void Form1::MoveNavigator(QKeyEvent* key)
{
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (key->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    default:
        key->ignore();
        return;
    }
    key->accept();
    hscroll1_->triggerAction(action);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // A decoding still running is stopped before the window goes.
    if (recordingProgress_) recordingProgress_->reset();
    recording_.Abandon();
    if (importProgress_) importProgress_->reset();
    importJob_->Abandon();
    forwarding_->Stop();
    // Frames the archive could not take are not lost with the window.
    if (const QString left = store_->Close(); !left.isEmpty()) {
        label2_->setText(left);
        showMessage_(QMessageBox::Warning, QStringLiteral("Archive"), left);
    }
    QMainWindow::closeEvent(event);
}

std::string Form1::DecimalSeparator() const { return QLocale().decimalPoint().toStdString(); }

void Form1::Text3_Change()
{
    StorePastedFrames(text3_->DecoderText());
    // A time stamp before a frame is its time, no part of it, as in the batch decoder.
    const int framesInText = RebuildRecords(records_, text3_->DecoderText(), [](std::string_view line) {
        const auto stamped = archive::SplitTimeStamp(line);
        return stamped ? stamped->Rest : line;
    });

    hscroll1_->setEnabled(true);
    ShowCounter(hscroll1_->value());
    SetNavigatorMaximum(records_.RecordCount);  // may move the navigator and show that record

    const int position = hscroll1_->value();
    if (position > 0) {
        ShowRecord(position);
        option1_[PasteChartChannel]->setChecked(true);
        Option1_Click(PasteChartChannel);
    }
    ReportFramesLeftOut(framesInText);
}

void Form1::Text3_DblClick()
{
    if (text3_->document()->isEmpty()) return;
    text3_->SetText(QString());
}

// With no frame the navigator stands at 0 and cannot move; frames give it the
// range 1 to their count again.
void Form1::SetNavigatorMaximum(int maximum)
{
    if (maximum < 1) {
        hscroll1_->setRange(0, 0);
    } else {
        hscroll1_->setRange(1, maximum);
    }
}

void Form1::ReportFramesLeftOut(int framesInText)
{
    if (framesInText > MaxRecords) {
        framesLeftOutMessage_ =
            QStringLiteral("The text holds %1 frames; the first %2 are shown.").arg(framesInText).arg(MaxRecords);
        label2_->setText(framesLeftOutMessage_);
    } else if (!framesLeftOutMessage_.isEmpty()) {
        if (label2_->text() == framesLeftOutMessage_) label2_->clear();
        framesLeftOutMessage_.clear();
    }
}

void Form1::HScroll1_Change()
{
    const int position = hscroll1_->value();
    ShowCounter(position);
    // Beyond the hundred slots there is no record to show.
    if (position > 0 && position <= MaxRecords) ShowRecord(position);
}

void Form1::ShowCounter(int position)
{
    ShowFromStart(text4_, FromUtf8(CounterText(ToInt16(position), records_.RecordCount)));
}

void Form1::ShowRecord(int index)
{
    if (index < 1 || index > MaxRecords) return;
    const TelemetryRecord& record = records_.Records(index);
    const std::string separator = DecimalSeparator();
    // The damaged fields' characters are looked up in the normalised line.
    const std::string normalised = record.Garbled.any() ? NormaliseLine(record.RawLine) : std::string();
    for (const Channel& channel : Channels) ShowValue(channel, record, separator, normalised);
    text1_->setText(FromUtf8(record.RawLine));
}

// A value box shows the start of its text. A value read from a damaged field
// shows in red, its tooltip naming the characters; a value longer than its box
// has the whole text in its tooltip.
void Form1::ShowValue(const Channel& channel, const TelemetryRecord& record, const std::string& separator,
                      std::string_view normalised)
{
    QLineEdit* box = Text2(channel.Index);
    const double value = record.Values[static_cast<std::size_t>(channel.Index)];
    const bool garbled = record.Garbled[static_cast<std::size_t>(channel.Index)];
    if (channel.Display == DisplayRule::Satellite) {
        if (auto name = SatelliteName(value)) label1_->setText(FromUtf8(*name));
    }
    SetTextColour(box, garbled ? QColor(Qt::red) : palette().color(QPalette::Text));
    QString note =
        garbled ? QStringLiteral("Damaged copy: read from \"%1\"").arg(FromUtf8(SourceCharacters(normalised, channel)))
                : QString();
    if (garbled && channel.Display == DisplayRule::Satellite) {
        if (const SatelliteFacts* satellite = SatelliteOfLine(normalised);
            satellite != nullptr && value != satellite->Number) {
            note += QStringLiteral(", but the call sign %1 names %2, satellite %3")
                        .arg(FromUtf8(satellite->CallSign), FromUtf8(satellite->Name))
                        .arg(satellite->Number);
        }
    }
    // Some display rules keep the box's earlier text for a value they do not name.
    const auto text = DisplayText(channel, value, separator);
    ShowFromStart(box, text ? FromUtf8(*text) : box->text(), note);
}

void Form1::Option1_Click(int index)
{
    if (index < 0 || index >= ChannelCount) return;
    for (QLineEdit* box : text2_) SetBackground(box, Colours::ValueBox);
    SetBackground(Text2(index), Colours::ChosenValueBox);
    // Clearing one button of an exclusive group takes lifting the exclusivity.
    option1Group_->setExclusive(false);
    for (int i = 0; i < ChannelCount; ++i) {
        if (i != index) Option1(i)->setChecked(false);
    }
    option1Group_->setExclusive(true);
    PlotChannel(index);
}

void Form1::PlotChannel(int index)
{
    if (index < 0 || index >= ChannelCount) return;
    frame3_->setTitle(Option1(index)->text());
    const int count = records_.RecordCount;
    if (count <= 0) return;
    const std::string separator = DecimalSeparator();
    mschart1_->SetRowCount(count);
    for (int i = 1; i <= count; ++i) {
        mschart1_->SetRow(i);
        mschart1_->SetColumn(1);
        mschart1_->SetData(
            FromUtf8(NumberToText(records_.Records(i).Values[static_cast<std::size_t>(index)], separator)));
        mschart1_->SetDamaged(records_.Records(i).Garbled[static_cast<std::size_t>(index)]);
        mschart1_->SetRowLabel(QString::number(i));
    }
}

// The report is written from what the window shows, so it holds the record the
// navigator stands on, in the operator's number format.
void Form1::MnuWriteTextfile_Click()
{
    ReportTexts texts;
    texts.RawLine = text1_->text().toStdString();
    for (int i = 0; i < ChannelCount; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        texts.Names[slot] = Option1(i)->text().toStdString();
        texts.Values[slot] = Text2(i)->text().toStdString();
        texts.Units[slot] = Label3(i)->text().toStdString();
    }
    const QString error = WriteReport(paths_.ReportPath, FormatReport(texts));
    if (!error.isEmpty()) {
        label2_->setText(error);
        showMessage_(QMessageBox::Warning, QStringLiteral("Write Textfile"), error);
        return;
    }
    label2_->setText(paths_.ReportPath + QStringLiteral(" has been written"));
}

void Form1::Command1_Click()
{
    // The client area as shown, at the canvas's size (the canvas covers it).
    picture2_->Image = centralWidget()->grab(QRect(QPoint(0, 0), picture2_->size())).toImage();

    const QDate today = QDate::currentDate();
    const QString path = QString::fromUtf8(
        CaptureFileName(paths_.ImagePath.toStdString(), today.day(), today.month(), today.year()));
    const QString error = SaveScreenshot(picture2_->Image, path);
    if (!error.isEmpty()) {
        label2_->setText(error);
        showMessage_(QMessageBox::Warning, QStringLiteral("Screenshot"), error);
        return;
    }
    label2_->setText(path + QStringLiteral(" saved"));
    converter_.Start(FindConverter(inputs_.ProgramDir), path);
}

void Form1::MnuOpenRecording_Click()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open recording"), QString(),
        QStringLiteral("Recordings (*.wav *.flac *.ogg *.oga *.mp3 *.aif *.aiff *.au *.caf);;All files (*)"));
    if (!path.isEmpty()) OpenRecording(path);
}

void Form1::ImportObservations(const QStringList& paths)
{
    // The station of the archive settings heard them; else the one that forwards.
    archive::Station by{store_->Settings().CallSign.trimmed().toStdString(),
                        store_->Settings().Locator.trimmed().toStdString()};
    if (std::string call;
        by.CallSign.empty() && archive::CheckCallSign(forwarding_->Settings().CallSign.toStdString(), call).empty()) {
        by.CallSign = call;
    }
    if (!importJob_->Start(paths, store_->Settings().EffectiveLocation(), by)) {
        label2_->setText(QStringLiteral("Observations are being imported; start the next import when it has ended."));
        return;
    }
    mnuImportObservations_->setEnabled(false);
    mnuImportFolder_->setEnabled(false);
    constexpr int steps = 1000;
    importProgress_ = new QProgressDialog(
        paths.size() == 1 ? QStringLiteral("Importing %1 ...").arg(QFileInfo(paths.front()).fileName())
                          : QStringLiteral("Importing %1 observations ...").arg(paths.size()),
        QStringLiteral("Cancel"), 0, steps, this);
    importProgress_->setWindowTitle(QStringLiteral("Import observations"));
    KeepTitleWhole(*importProgress_);
    importProgress_->setWindowModality(Qt::WindowModal);
    // Importing observations takes a while, and its Cancel must be there from the
    // start, even when the first files go fast.
    importProgress_->setMinimumDuration(0);
    importProgress_->setAutoReset(false);
    importProgress_->setValue(0);
    connect(importProgress_, &QProgressDialog::canceled, importJob_, &ObservationImportJob::Cancel);
}

void Form1::ObservationsImported(const QString& summary, bool trouble)
{
    if (importProgress_) {
        importProgress_->reset();
        importProgress_->deleteLater();
        importProgress_ = nullptr;
    }
    mnuImportObservations_->setEnabled(true);
    mnuImportFolder_->setEnabled(true);
    label2_->setText(summary.section(QLatin1Char('\n'), 0, 0));
    label2_->setToolTip(summary);
    forwarding_->Wake();  // new frames go out now when forwarding is on
    showNotice_(trouble ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Import observations"),
                summary);
}

void Form1::OpenRecording(const QString& path)
{
    if (!recording_.Start(path)) {
        label2_->setText(QStringLiteral("A recording is being decoded; open %1 again when it has ended.").arg(path));
        return;
    }
    mnuOpenRecording_->setEnabled(false);
    constexpr int steps = 1000;
    recordingProgress_ = new QProgressDialog(QStringLiteral("Decoding %1 ...").arg(QFileInfo(path).fileName()),
                                             QStringLiteral("Cancel"), 0, steps, this);
    recordingProgress_->setWindowTitle(QStringLiteral("Open recording"));
    KeepTitleWhole(*recordingProgress_);
    recordingProgress_->setWindowModality(Qt::WindowModal);
    recordingProgress_->setMinimumDuration(500);  // short recordings decode before it would show
    recordingProgress_->setAutoReset(false);
    recordingProgress_->setValue(0);
    connect(recordingProgress_, &QProgressDialog::canceled, &recording_, &RecordingJob::Cancel);
}

void Form1::RecordingDecoded(const QString& path, const audio::RecordingResult& result)
{
    if (recordingProgress_) {
        recordingProgress_->reset();
        recordingProgress_->deleteLater();
        recordingProgress_ = nullptr;
    }
    mnuOpenRecording_->setEnabled(true);
    HandleRecording(path, result);
    emit RecordingOpened();
}

void Form1::HandleRecording(const QString& path, const audio::RecordingResult& result)
{
    if (result.Cancelled) {
        label2_->setText(QStringLiteral("Decoding of %1 cancelled; the paste box is unchanged.").arg(path));
        return;
    }
    const QString error = QString::fromLocal8Bit(result.Error);
    if (result.Lines.empty() && !error.isEmpty()) {
        label2_->setText(error);
        showNotice_(QMessageBox::Warning, QStringLiteral("Open recording"), error);
        return;
    }

    // Stored as the recording's, not as pasted, before they reach the box.
    StoreRecordingFrames(path, result);
    // The lines heard are added after what the box holds, so nothing pasted is lost.
    QStringList heard;
    int frames = 0;
    for (const morse::HeardLine& line : result.Lines) {
        heard << QString::fromUtf8(line.Text);
        frames += line.IsFrame ? 1 : 0;
    }
    if (!heard.isEmpty()) {
        QString text = text3_->Text();
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text3_->SetText(text + heard.join(QLatin1Char('\n')));
    }
    QString status = QStringLiteral("%1: %2 %3 heard, %4 of them %5")
                         .arg(path)
                         .arg(heard.size())
                         .arg(heard.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                         .arg(frames)
                         .arg(frames == 1 ? QStringLiteral("a frame") : QStringLiteral("frames"));
    if (!error.isEmpty()) status += QStringLiteral("; ") + error;
    // A header without a length is read to the end; the operator learns how much was read.
    if (!result.Notice.empty()) status += QStringLiteral("; ") + QString::fromLocal8Bit(result.Notice);
    label2_->setText(status);
}

void Form1::MnuFileExit_Click()
{
    recording_.Abandon();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void Form1::MnuReceive_Click()
{
    if (receiveWindow_ == nullptr) {
        const ReceiveModule module = LoadReceiveModule(inputs_.ModuleDir);
        if (module.NewWindow == nullptr) {
            label2_->setText(module.Error);
            showMessage_(QMessageBox::Warning, QStringLiteral("Receive"), module.Error);
            return;
        }
        receiveWindow_ = module.NewWindow(this, std::bind_front(&Form1::TakeHeardFrame, this));
        // The store tries again while the archive fails; the Receive window shows what it says.
        connect(store_, &HistoryStore::Attempted, receiveWindow_,
                [receive = receiveWindow_](const QString& message) { receive->ShowArchiveAttempt(message); });
    }
    receiveWindow_->show();
    receiveWindow_->raise();
    receiveWindow_->activateWindow();
}

void Form1::AppendLine(const QString& line)
{
    QString text = text3_->Text();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text3_->SetText(text + line);
    // A frame heard live is the one the operator wants to see: the navigator
    // and the paste box follow the newest.
    hscroll1_->setValue(hscroll1_->maximum());
    text3_->moveCursor(QTextCursor::End);
    text3_->ensureCursorVisible();
}

void Form1::MnuInfo_Click() { infoCommand_.Show(this); }

}  // namespace tolvrin
