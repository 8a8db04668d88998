/*
 * Turns one of three inputs, a sound device, a UDP audio stream or fldigi's text, into lines on
 * screen and FrameHeard signals. Start opens the chosen input and then runs a timer. Sound and UDP
 * audio feed a LiveDecoder whose results Poll fetches, while fldigi's lines arrive by signal with
 * no decoder, and both routes meet in TakeLine. Stop undoes Start in a fixed order and also runs
 * before each start, on closing and in the destructor. listening_, input_, decoder_ and audio_
 * together tell which stage a pass is in: during a sound pass, a null audio_ means that the device
 * is awaited.
 */
#include "window/receive_window.h"

#include "decoder/frame_decoding.h"
#include "ingest/heard_frame.h"
#include "live/sample_input.h"
#include "look/look.h"
#include "window/fldigi_feed.h"
#include "window/waterfall.h"

#include <QAudioSource>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace tolvrin {
namespace {

// Asked of a sound device first, and the UDP rate until a saved one is loaded.
constexpr int PreferredRate = 48000;

// Each call opens the same store, so whoever reads or writes a setting needs no shared QSettings
// object.
QSettings Settings() { return QSettings(QStringLiteral("tolvrin"), QStringLiteral("receive")); }

// One decimal below ten seconds and none from ten on: 3.24 gives "3.2" and 12.4 gives "12".
QString Seconds(double seconds) { return QString::number(seconds, 'f', seconds < 10 ? 1 : 0); }

}  // namespace

// The order matters: RefreshDevices fills a chooser that BuildControls makes, and LoadSettings
// looks for the saved device among the entries that RefreshDevices added. The timer is only
// prepared here; Start sets it going.
ReceiveWindow::ReceiveWindow(QWidget* parent) : ReceiveView(parent, Qt::Window)
{
    setObjectName(QStringLiteral("ReceiveWindow"));
    setWindowTitle(QStringLiteral("Receive"));
    BuildControls();
    mediaDevices_ = new QMediaDevices(this);
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &ReceiveWindow::RefreshDevices);
    RefreshDevices();
    LoadSettings();
    poll_.setInterval(PollMs);
    connect(&poll_, &QTimer::timeout, this, &ReceiveWindow::Poll);
}

// The message stays in the status line until the next call replaces it; an empty one takes it
// away, and with it the red colour if nothing else is wrong.
void ReceiveWindow::ShowArchiveAttempt(const QString& message)
{
    archiveTrouble_ = message;
    ShowStatus();
}

ReceiveWindow::~ReceiveWindow()
{
    // Nothing may reach this window while it is taken apart: every audio source
    // and fldigi reader that Stop() only scheduled for deletion, now or when
    // listening stopped earlier, goes now, while the window is whole (the audio
    // source's destructor runs an event loop, which would otherwise deliver
    // queued signals to a half-destroyed window).
    // Held by QPointer: one's event loop may carry out another's scheduled deletion.
    Stop();
    QList<QPointer<QObject>> scheduled;
    // Sources and feeds are created with this window as parent, so they are found here even after
    // audio_ and fldigi_ have been set to null.
    for (QAudioSource* source : findChildren<QAudioSource*>(Qt::FindDirectChildrenOnly)) scheduled << source;
    for (FldigiFeed* feed : findChildren<FldigiFeed*>(Qt::FindDirectChildrenOnly)) scheduled << feed;
    // A child that has already gone reads as null, and deleting null does nothing.
    for (const QPointer<QObject>& child : scheduled) delete child.data();
}

// The chooser's entries, the stacked pages and the Input enum must keep the same order: the
// chooser's index selects the page and is cast to Input in Start.
void ReceiveWindow::BuildControls()
{
    auto* layout = new QVBoxLayout(this);

    auto* inputRow = new QHBoxLayout;
    inputChooser_ = new QComboBox;
    inputChooser_->setObjectName(QStringLiteral("InputChooser"));
    inputChooser_->addItem(QStringLiteral("Sound card or PulseAudio source"));
    inputChooser_->addItem(QStringLiteral("UDP audio stream (SDR program)"));
    inputChooser_->addItem(QStringLiteral("fldigi receive text (XML-RPC)"));
    inputRow->addWidget(new QLabel(QStringLiteral("Input:")));
    inputRow->addWidget(inputChooser_, 1);
    startButton_ = new QPushButton(QStringLiteral("Start"));
    startButton_->setObjectName(QStringLiteral("StartButton"));
    inputRow->addWidget(startButton_);
    layout->addLayout(inputRow);

    inputPages_ = new QStackedWidget;
    auto* soundPage = new QWidget;
    auto* soundForm = new QFormLayout(soundPage);
    deviceChooser_ = new QComboBox;
    deviceChooser_->setObjectName(QStringLiteral("DeviceChooser"));
    soundForm->addRow(QStringLiteral("Device:"), deviceChooser_);
    inputPages_->addWidget(soundPage);

    auto* udpPage = new QWidget;
    auto* udpForm = new QFormLayout(udpPage);
    udpAddress_ = new QLineEdit(QStringLiteral("127.0.0.1"));
    udpAddress_->setObjectName(QStringLiteral("UdpAddress"));
    udpPort_ = new QSpinBox;
    udpPort_->setObjectName(QStringLiteral("UdpPort"));
    // The range is set before the value, because a QSpinBox starts with 0 to 99 and would cut 7355
    // down to 99. Port 0 is accepted here, unlike for fldigi; StartUdp names the port that the
    // opened input reports, not the one typed.
    udpPort_->setRange(0, 65535);
    udpPort_->setValue(7355);
    udpRate_ = new QSpinBox;
    udpRate_->setObjectName(QStringLiteral("UdpRate"));
    udpRate_->setRange(static_cast<int>(morse::StreamDecoder::LowestSampleRateHz),
                       static_cast<int>(morse::StreamDecoder::HighestSampleRateHz));
    udpRate_->setValue(PreferredRate);
    udpRate_->setSuffix(QStringLiteral(" Hz"));
    udpForm->addRow(QStringLiteral("Address:"), udpAddress_);
    udpForm->addRow(QStringLiteral("Port:"), udpPort_);
    udpForm->addRow(QStringLiteral("Sample rate (16-bit mono):"), udpRate_);
    inputPages_->addWidget(udpPage);

    auto* fldigiPage = new QWidget;
    auto* fldigiForm = new QFormLayout(fldigiPage);
    fldigiAddress_ = new QLineEdit(QStringLiteral("127.0.0.1"));
    fldigiAddress_->setObjectName(QStringLiteral("FldigiAddress"));
    fldigiPort_ = new QSpinBox;
    fldigiPort_->setObjectName(QStringLiteral("FldigiPort"));
    fldigiPort_->setRange(1, 65535);
    fldigiPort_->setValue(7362);
    fldigiForm->addRow(QStringLiteral("Address:"), fldigiAddress_);
    fldigiForm->addRow(QStringLiteral("XML-RPC port:"), fldigiPort_);
    inputPages_->addWidget(fldigiPage);
    layout->addWidget(inputPages_);
    // Connected before LoadSettings runs, so restoring the saved input also turns to its page.
    connect(inputChooser_, &QComboBox::currentIndexChanged, inputPages_, &QStackedWidget::setCurrentIndex);

    waterfall_ = new Waterfall;
    waterfall_->setObjectName(QStringLiteral("Waterfall"));
    layout->addWidget(waterfall_, 1);

    auto* meters = new QHBoxLayout;
    // Makes one reading's label and adds it to the row; Poll fills it in. The minimum width keeps
    // short readings from shifting their neighbours.
    auto meter = [&](const QString& name) {
        auto* label = new QLabel(QStringLiteral("-"));
        label->setObjectName(name);
        label->setMinimumWidth(120);
        meters->addWidget(label);
        return label;
    };
    levelLabel_ = meter(QStringLiteral("LevelLabel"));
    snrLabel_ = meter(QStringLiteral("SnrLabel"));
    speedLabel_ = meter(QStringLiteral("SpeedLabel"));
    toneLabel_ = meter(QStringLiteral("ToneLabel"));
    meters->addStretch(1);
    layout->addLayout(meters);

    heardText_ = new QTextEdit;
    heardText_->setObjectName(QStringLiteral("HeardText"));
    heardText_->setReadOnly(true);
    heardText_->setFont(QFont(QStringLiteral("Monospace")));
    heardText_->setMinimumHeight(110);
    layout->addWidget(heardText_);

    statusLine_ = new QLabel;
    statusLine_->setObjectName(QStringLiteral("StatusLine"));
    statusLine_->setWordWrap(true);
    statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLine_);

    connect(startButton_, &QPushButton::clicked, this, &ReceiveWindow::StartClicked);
    ResizeWithinScreen(*this, QSize(760, 560));
}

// A setting that was never saved falls back to what BuildControls put into the control, and the
// spin boxes pull a number outside their range back to its nearest end.
void ReceiveWindow::LoadSettings()
{
    QSettings settings = Settings();
    // Start casts this index to Input, so it must name one of the three entries: a stored 7
    // becomes 2, and text that is no number becomes 0.
    inputChooser_->setCurrentIndex(std::clamp(settings.value(QStringLiteral("input"), 0).toInt(), 0, 2));
    const QByteArray device = settings.value(QStringLiteral("device")).toByteArray();
    // If the saved device is not connected, nothing matches and the selection stays as
    // RefreshDevices left it.
    for (int i = 0; i < deviceChooser_->count(); ++i)
        if (deviceChooser_->itemData(i).toByteArray() == device) deviceChooser_->setCurrentIndex(i);
    udpAddress_->setText(settings.value(QStringLiteral("udpAddress"), udpAddress_->text()).toString());
    udpPort_->setValue(settings.value(QStringLiteral("udpPort"), udpPort_->value()).toInt());
    udpRate_->setValue(settings.value(QStringLiteral("udpRate"), udpRate_->value()).toInt());
    fldigiAddress_->setText(settings.value(QStringLiteral("fldigiAddress"), fldigiAddress_->text()).toString());
    fldigiPort_->setValue(settings.value(QStringLiteral("fldigiPort"), fldigiPort_->value()).toInt());
}

// Called from Start once the input has been opened, so choices that failed to start do not replace
// the saved ones.
void ReceiveWindow::SaveSettings() const
{
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("input"), inputChooser_->currentIndex());
    // With no device in the list the index is -1, and the device saved earlier is kept for when it
    // returns.
    if (deviceChooser_->currentIndex() >= 0) settings.setValue(QStringLiteral("device"), deviceChooser_->currentData());
    settings.setValue(QStringLiteral("udpAddress"), udpAddress_->text());
    settings.setValue(QStringLiteral("udpPort"), udpPort_->value());
    settings.setValue(QStringLiteral("udpRate"), udpRate_->value());
    settings.setValue(QStringLiteral("fldigiAddress"), fldigiAddress_->text());
    settings.setValue(QStringLiteral("fldigiPort"), fldigiPort_->value());
}

// Rebuilds the device list without losing the selection and then, during a sound pass, brings the
// recording into line with it: closed if its device has gone, reopened if the device is there but
// audio_ is null. It runs at construction, when the system reports a change, and from Poll while
// the recording is closed.
void ReceiveWindow::RefreshDevices()
{
    // Read before clear() empties the chooser. An empty chooser gives an empty id, and then the
    // saved device is looked for instead.
    const QByteArray chosen = deviceChooser_->currentData().toByteArray();
    QByteArray remembered = chosen;
    if (remembered.isEmpty()) remembered = Settings().value(QStringLiteral("device")).toByteArray();
    deviceChooser_->clear();
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        deviceChooser_->addItem(device.description(), device.id());
        // A combo box selects the first entry added to it, so that one stays chosen when the
        // remembered device is missing.
        if (device.id() == remembered) deviceChooser_->setCurrentIndex(deviceChooser_->count() - 1);
    }
    if (!listening_ || input_ != SoundInput) return;
    const auto device = ChosenDevice();
    if (!device) {
        // The device went away in the middle of a pass; the sound system need
        // not say so to the recording itself.
        CloseAudio();
        inputStatus_ = QStringLiteral("%1 went away; listening resumes when it comes back").arg(sourceName_);
        inputTrouble_ = true;
        ShowStatus();
        return;
    }
    // A recording that is already open is left alone, so plugging in some other device does not
    // interrupt it.
    if (audio_ == nullptr) {
        device_ = *device;
        if (OpenAudio()) {
            inputStatus_ = QStringLiteral("Listening to %1 again").arg(sourceName_);
            inputTrouble_ = false;
        } else {
            // OpenAudio has already put its reason into inputStatus_. Closing sets audio_ back to
            // null, which is what makes Poll try again at its next device check.
            CloseAudio();
        }
        ShowStatus();
    }
}

// Ends the recording but leaves decoder_ alone, so that a device that comes back can go on with
// it. Calling it with nothing open does nothing.
void ReceiveWindow::CloseAudio()
{
    if (audio_ == nullptr) return;
    // Disconnected before stop(), whose state change would otherwise call AudioStateChanged in the
    // middle of closing.
    audio_->disconnect(this);
    if (audioIo_ != nullptr) audioIo_->disconnect(this);
    audio_->stop();
    // Not deleted at once, because AudioStateChanged gets here from a signal of this very object.
    audio_->deleteLater();
    audio_ = nullptr;
    audioIo_ = nullptr;
    // Bytes of an unfinished sample frame must not be put in front of the next recording, or each
    // sample after them would be read from the wrong place.
    audioBytes_.clear();
}

std::optional<QAudioDevice> ReceiveWindow::ChosenDevice() const
{
    // While listening, the device in use counts and not the chooser, whose selection may have
    // moved to another entry when the device vanished from the list.
    const QByteArray id = listening_ ? device_.id() : deviceChooser_->currentData().toByteArray();
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        if (device.id() == id) return device;
    return std::nullopt;
}

void ReceiveWindow::StartClicked()
{
    if (listening_) {
        Stop();
    } else {
        Start();
    }
}

// Ends any running pass, then opens the chosen input. Only when that succeeds are the settings
// saved, the counters cleared and the controls locked; on failure the message is shown and the
// window stays ready for another try.
void ReceiveWindow::Start()
{
    Stop();
    input_ = static_cast<Input>(inputChooser_->currentIndex());
    QString failure;
    switch (input_) {
    case SoundInput:
        failure = StartSound();
        break;
    case UdpInput:
        failure = StartUdp();
        break;
    case FldigiInput:
        // Gives no failure to test here: trouble with fldigi arrives through StatusChanged, and
        // the pass counts as started meanwhile.
        StartFldigi();
        break;
    }
    if (!failure.isEmpty()) {
        // OpenAudio may have made a decoder before the device refused to open.
        decoder_.reset();
        inputStatus_ = failure;
        inputTrouble_ = true;
        ShowStatus();
        return;
    }
    SaveSettings();
    // Set only after the input has been opened: StartSound needs ChosenDevice to read the chooser,
    // which it does only while this is false.
    listening_ = true;
    frames_ = 0;
    finishedLines_.clear();
    waterfall_->Clear();
    startButton_->setText(QStringLiteral("Stop"));
    inputChooser_->setEnabled(false);
    inputPages_->setEnabled(false);
    poll_.start();
    ShowStatus();
}

// Returns an empty string on success and the message to show otherwise, as StartUdp does.
QString ReceiveWindow::StartSound()
{
    const auto device = ChosenDevice();
    if (!device) return QStringLiteral("No sound input is chosen, or the chosen one is gone.");
    device_ = *device;
    // Set before OpenAudio, whose messages name the source.
    sourceName_ = device_.description();
    if (!OpenAudio()) {
        CloseAudio();
        return inputStatus_;
    }
    inputStatus_ = QStringLiteral("Listening to %1 at %2 Hz").arg(sourceName_).arg(format_.sampleRate());
    inputTrouble_ = false;
    return {};
}

// Opens device_ and connects it to ReadAudio. On false, inputStatus_ holds the reason and audio_
// may be left half open, so the caller must call CloseAudio.
bool ReceiveWindow::OpenAudio()
{
    QAudioFormat format;
    format.setSampleRate(PreferredRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    // The device's own format may have several channels and another sample type; ReadAudio
    // converts both.
    if (!device_.isFormatSupported(format)) format = device_.preferredFormat();
    // ReadAudio divides by the bytes per frame, so a format without a valid size must not get past
    // this point.
    if (!morse::StreamDecoder::ServesSampleRate(format.sampleRate()) || format.bytesPerFrame() <= 0) {
        inputStatus_ =
            QStringLiteral("%1 offers no format the decoder can use (%2 Hz)").arg(sourceName_).arg(format.sampleRate());
        return false;
    }
    // A device that comes back keeps the decoder and its frame, if its rate is the same.
    if (!decoder_ || decoder_->SampleRate() != format.sampleRate())
        decoder_ = std::make_unique<live::LiveDecoder>(format.sampleRate());
    format_ = format;
    audio_ = new QAudioSource(device_, format_, this);
    // Half a second of room in the device's buffer while the window is busy.
    audio_->setBufferSize(format_.bytesForDuration(500000));
    connect(audio_, &QAudioSource::stateChanged, this, &ReceiveWindow::AudioStateChanged);
    audioIo_ = audio_->start();
    if (audioIo_ == nullptr || audio_->error() != QAudio::NoError) {
        inputStatus_ = QStringLiteral("%1 cannot be opened for recording").arg(sourceName_);
        return false;
    }
    connect(audioIo_, &QIODevice::readyRead, this, &ReceiveWindow::ReadAudio);
    return true;
}

// Turns the device's bytes into mono float samples for the decoder, keeping an incomplete frame at
// the end for the next call.
void ReceiveWindow::ReadAudio()
{
    if (audioIo_ == nullptr || !decoder_) return;
    audioBytes_ += audioIo_->readAll();
    const int frameBytes = format_.bytesPerFrame();
    const int sampleBytes = format_.bytesPerSample();
    const int channels = format_.channelCount();
    // Whole frames only: with 16-bit stereo a frame has 4 bytes, so 1027 bytes give 256 frames and
    // 3 bytes wait for the next read.
    const qsizetype frames = audioBytes_.size() / frameBytes;
    audioSamples_.resize(static_cast<std::size_t>(frames));
    const char* data = audioBytes_.constData();
    for (qsizetype f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += format_.normalizedSampleValue(data + f * frameBytes + c * sampleBytes);
        // The channels are averaged, not just added, so the result stays within the range of one
        // channel: 0.5 and -0.1 give 0.2.
        audioSamples_[static_cast<std::size_t>(f)] = sum / static_cast<float>(channels);
    }
    audioBytes_.remove(0, frames * frameBytes);
    if (!audioSamples_.empty()) (void)decoder_->Push(audioSamples_.data(), audioSamples_.size());
}

void ReceiveWindow::AudioStateChanged()
{
    // Only a stop with an error is handled here; a null audio_ means that the recording has
    // already been closed.
    if (audio_ == nullptr || audio_->state() != QAudio::StoppedState || audio_->error() == QAudio::NoError) return;
    // The device went away or failed: the decoder finishes the frame being heard
    // once no audio comes, and recording starts again when the device is back.
    inputStatus_ = QStringLiteral("%1 stopped (%2); listening resumes when it comes back")
                       .arg(sourceName_, audio_->error() == QAudio::OpenError
                                             ? QStringLiteral("it could not be opened")
                                             : QStringLiteral("it failed or went away"));
    inputTrouble_ = true;
    // Comes after the message, which still needs audio_->error(). With audio_ null, Poll starts
    // looking for the device.
    CloseAudio();
    ShowStatus();
}

QString ReceiveWindow::StartUdp()
{
    const live::UdpAddress address{udpAddress_->text().trimmed().toStdString(),
                                   static_cast<std::uint16_t>(udpPort_->value())};
    udp_ = std::make_unique<live::UdpInput>(live::SampleEncoding::S16le);
    // Open returns an empty string on success. A failure leaves neither input nor decoder behind.
    if (const std::string failure = udp_->Open(address); !failure.empty()) {
        udp_.reset();
        return QString::fromStdString(failure);
    }
    decoder_ = std::make_unique<live::LiveDecoder>(udpRate_->value());
    // The pump holds on to both the input and the decoder, so it is made last here and destroyed
    // first in Stop.
    pump_ = std::make_unique<live::InputPump>(*udp_, *decoder_);
    sourceName_ = QStringLiteral("udp:%1:%2").arg(QString::fromStdString(address.Host)).arg(udp_->Port());
    inputStatus_ = QStringLiteral("Listening to %1 at %2 Hz").arg(sourceName_).arg(udpRate_->value());
    inputTrouble_ = false;
    return {};
}

// Makes no decoder, so Poll only refreshes the text and the status for this input. Both signals
// are connected before the feed starts, so that its first status is not missed.
void ReceiveWindow::StartFldigi()
{
    fldigi_ = new FldigiFeed(this);
    sourceName_ = QStringLiteral("fldigi %1:%2").arg(fldigiAddress_->text().trimmed()).arg(fldigiPort_->value());
    connect(fldigi_, &FldigiFeed::LinesReceived, this, [this](const QStringList& lines) {
        // Lines that arrive together share one time, and fldigi supplies no confidence for them.
        const qint64 now = live::NowUtcMs();
        for (const QString& line : lines) TakeLine(line, now, std::nullopt);
    });
    connect(fldigi_, &FldigiFeed::StatusChanged, this, [this](const QString& status, bool trouble) {
        inputStatus_ = status;
        inputTrouble_ = trouble;
        ShowStatus();
    });
    fldigi_->Start(fldigiAddress_->text().trimmed(), static_cast<quint16>(fldigiPort_->value()));
}

// Ends the pass and may be called when none runs. The sources are shut first, then the decoder
// gives up its last line, and only then are the objects destroyed.
void ReceiveWindow::Stop()
{
    if (pump_) pump_->Stop();
    CloseAudio();
    if (fldigi_) {
        fldigi_->Stop();
        fldigi_->deleteLater();
        // Cleared at once, though the feed itself is deleted later, because ShowHeard reads from
        // it whenever it is not null.
        fldigi_ = nullptr;
    }
    const bool wasListening = listening_;
    // Cleared before the Poll below, which would otherwise see a closed recording and might open
    // the device again.
    listening_ = false;
    if (decoder_) {
        // The frame being heard is finished and taken before the decoder goes.
        decoder_->Finish();
        Poll();
    }
    // The pump goes before the input and the decoder that it refers to.
    pump_.reset();
    udp_.reset();
    decoder_.reset();
    poll_.stop();
    audioBytes_.clear();
    startButton_->setText(QStringLiteral("Start"));
    inputChooser_->setEnabled(true);
    inputPages_->setEnabled(true);
    // If nothing was running, the status stays as it was, for example the reason why a start
    // failed.
    if (wasListening) {
        inputStatus_ = QStringLiteral("Stopped listening to %1").arg(sourceName_);
        inputTrouble_ = false;
        ShowHeard(nullptr);
        ShowStatus();
    }
}

// Closing the window ends the pass too, so no recording goes on behind a hidden window.
void ReceiveWindow::closeEvent(QCloseEvent* event)
{
    Stop();
    event->accept();
}

// The timer's tick, also run once by Stop to take the last results: it checks on the device, takes
// finished lines and spectrum from the decoder, and updates the readings.
void ReceiveWindow::Poll()
{
    // A device that went away is looked for again every two seconds, whether or
    // not the sound system says that its list changed.
    // So is one whose recording gives nothing any more: a killed stream need not
    // end with an error.
    if (listening_ && input_ == SoundInput && ++devicePolls_ % (2000 / PollMs) == 0) {
        // With a tick of 100 ms, 2000 / 100 makes this every 20th tick. The counter stands last in
        // the condition, so it moves only during a sound pass.
        const live::LiveStatus heard = decoder_ ? decoder_->Status() : live::LiveStatus{};
        // A recording that has not delivered anything yet is not closed for being silent. Once
        // closed here, it is opened again by the next line if its device is still listed.
        if (audio_ != nullptr && heard.Started && heard.SecondsSinceInput > live::LiveDecoder::StallSeconds)
            CloseAudio();
        if (audio_ == nullptr) RefreshDevices();
    }
    if (!decoder_) {
        ShowHeard(nullptr);
        ShowStatus();
        return;
    }
    std::vector<live::LiveLine> lines;
    decoder_->TakeLines(lines);
    for (const live::LiveLine& line : lines) {
        TakeLine(QString::fromStdString(line.Heard.Text), line.ReceivedMs, morse::MeanConfidence(line.Heard));
    }
    std::vector<live::SpectrumLine> spectrum;
    decoder_->TakeSpectrum(spectrum);
    waterfall_->AddLines(spectrum);
    // One snapshot serves the four readings and the text being heard, so they belong to the same
    // moment.
    const live::LiveStatus status = decoder_->Status();
    // Before the first samples, and while none come, there is no level to show.
    const bool audio = status.Started && status.SecondsSinceInput <= live::LiveDecoder::StallSeconds;
    // Without current audio the level is not shown, even if the decoder still holds one. Otherwise
    // -200 reads as silence and -42.31 as "Level -42.3 dB".
    levelLabel_->setText(!audio                   ? QStringLiteral("Level: no audio")
                         : status.LevelDb <= -199 ? QStringLiteral("Level: silence")
                                                  : QStringLiteral("Level %1 dB").arg(status.LevelDb, 0, 'f', 1));
    snrLabel_->setText(status.SnrDb > -100 ? QStringLiteral("SNR %1 dB").arg(status.SnrDb, 0, 'f', 1)
                                           : QStringLiteral("SNR -"));
    speedLabel_->setText(status.WordsPerMinute > 0 ? QStringLiteral("%1 WPM").arg(status.WordsPerMinute, 0, 'f', 1)
                                                   : QStringLiteral("- WPM"));
    toneLabel_->setText(status.ToneHz > 0 ? QStringLiteral("Tone %1 Hz").arg(status.ToneHz, 0, 'f', 0)
                                          : QStringLiteral("Tone -"));
    ShowHeard(&status);
    ShowStatus();
}

// Both the decoder's and fldigi's lines end up here. The seventh line pushes the first out of the
// display.
void ReceiveWindow::TakeLine(const QString& text, qint64 receivedMs, std::optional<double> confidence)
{
    finishedLines_.push_back(text);
    while (finishedLines_.size() > ShownLines) finishedLines_.pop_front();
    const std::string line = text.toStdString();
    // Other lines stay on show but are neither counted nor passed on.
    if (!IsFrameShape(ShapeOfLine(line))) return;
    ++frames_;
    emit FrameHeard(text, receivedMs, confidence, sourceName_);
}

// The lines heard, and the one being heard with its doubtful characters shaded.
void ReceiveWindow::ShowHeard(const live::LiveStatus* status)
{
    // The whole text is built anew on each call. A null status means that no decoder has a line in
    // progress; the text fldigi is still waiting to finish is then shown instead, if there is any.
    QString html;
    for (const QString& line : finishedLines_) html += line.toHtmlEscaped() + QStringLiteral("<br>");
    QString waiting;
    if (status != nullptr && !status->Hearing.empty()) {
        html += QStringLiteral("<b>");
        for (std::size_t i = 0; i < status->Hearing.size(); ++i) {
            // Each character is escaped by itself, so that a heard "<" is shown and not taken as
            // markup.
            const QString c = QString(QChar::fromLatin1(status->Hearing[i])).toHtmlEscaped();
            // A character without a confidence of its own counts as certain. Below, 0.4 gives
            // light grey, 0.6 a darker grey and 0.9 the normal colour.
            const float confidence = i < status->HearingConfidence.size() ? status->HearingConfidence[i] : 1.0f;
            if (confidence < 0.5f)
                html += QStringLiteral("<span style=\"color:#b0b0b0\">") + c + QStringLiteral("</span>");
            else if (confidence < 0.8f)
                html += QStringLiteral("<span style=\"color:#707070\">") + c + QStringLiteral("</span>");
            else
                html += c;
        }
        html += QStringLiteral("</b>");
    } else if (fldigi_ != nullptr && !fldigi_->Waiting().isEmpty()) {
        html += QStringLiteral("<b>") + fldigi_->Waiting().toHtmlEscaped() + QStringLiteral("</b>");
    }
    // Poll comes here ten times a second; setting the same text again would throw away the user's
    // selection and scroll position each time.
    if (html == shownHeard_) return;
    shownHeard_ = html;
    heardText_->setHtml(html);
    // setHtml leaves the cursor at the start, so it is moved to bring the newest text into view.
    heardText_->moveCursor(QTextCursor::End);
}

// Joins what is known into one line, such as "Listening to X at 48000 Hz; 1 frame", and turns it
// red if at least one part reports trouble.
void ReceiveWindow::ShowStatus()
{
    QStringList parts{inputStatus_};
    if (listening_)
        parts << QStringLiteral("%1 %2").arg(frames_).arg(frames_ == 1 ? QStringLiteral("frame")
                                                                       : QStringLiteral("frames"));
    bool trouble = inputTrouble_;
    if (decoder_) {
        const live::LiveStatus status = decoder_->Status();
        if (status.SamplesDropped > 0) {
            // Samples divided by the rate give seconds: 24000 lost at 48000 Hz read as "0.5 s".
            parts << QStringLiteral("%1 s of audio lost: the decoder fell behind")
                         .arg(Seconds(static_cast<double>(status.SamplesDropped) / decoder_->SampleRate()));
            trouble = true;
        }
        // Without a UDP input the count is 0 and this part is left out.
        if (const std::uint64_t lost = udp_ ? udp_->PacketsLost() : 0; lost > 0) {
            parts << QStringLiteral("%1 %2 lost: audio came faster than it could be read")
                         .arg(lost)
                         .arg(lost == 1 ? QStringLiteral("datagram") : QStringLiteral("datagrams"));
            trouble = true;
        }
        // Audio that stops coming counts as trouble, but waiting for the first samples does not.
        if (listening_ && status.Started && status.SecondsSinceInput > live::LiveDecoder::StallSeconds) {
            parts << QStringLiteral("no audio for %1 s").arg(Seconds(status.SecondsSinceInput));
            trouble = true;
        } else if (listening_ && !status.Started) {
            parts << QStringLiteral("waiting for audio");
        }
    }
    if (!archiveTrouble_.isEmpty()) {
        parts << archiveTrouble_;
        trouble = true;
    }
    statusLine_->setText(parts.join(QStringLiteral("; ")));
    statusLine_->setStyleSheet(trouble ? QStringLiteral("color: #b00000") : QString());
}

}  // namespace tolvrin

// The module's entry points.
extern "C" Q_DECL_EXPORT const char* TolvrinReceiveModuleVersion() { return TOLVRIN_VERSION; }

// Creates the window and sends each frame it hears to the given sink. The window is also the
// connection's context, so the sink is no longer called once the window is gone. With a null
// parent, the caller has to delete the window.
extern "C" Q_DECL_EXPORT tolvrin::ReceiveView* TolvrinNewReceiveWindow(QWidget* parent, tolvrin::HeardFrameSink heard)
{
    auto* window = new tolvrin::ReceiveWindow(parent);
    QObject::connect(window, &tolvrin::ReceiveWindow::FrameHeard, window, std::move(heard));
    return window;
}
// A C symbol carries no parameter types, so a signature that differs from the one declared for the
// loader must fail here, at compile time, instead of being called through the wrong pointer type.
static_assert(std::is_same_v<decltype(&TolvrinReceiveModuleVersion), tolvrin::ReceiveModuleVersionFunction>);
static_assert(std::is_same_v<decltype(&TolvrinNewReceiveWindow), tolvrin::NewReceiveWindowFunction>);
