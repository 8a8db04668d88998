#pragma once
// Live reception in the window: the input (a sound card or PulseAudio source, an
// SDR program's UDP stream, or fldigi's receive text), a waterfall of the band,
// the level, SNR, speed and tone, and the text as it is heard. Each frame heard
// goes into the main window's paste box at once and, through the main window's
// archive store, into the archive with its UTC time. Decoding runs on the live
// decoder's own thread; this window only looks at its results, ten times a second.
// It is built into the module the main window loads (window/receive_module.h).

#include "live/live_decoder.h"
#include "window/receive_module.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <string>

class QAudioSource;
class QComboBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QMediaDevices;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;

namespace tolvrin {

namespace live {
class InputPump;
class UdpInput;
}  // namespace live

class FldigiFeed;
class Waterfall;

class ReceiveWindow : public ReceiveView {
    Q_OBJECT
public:
    enum Input { SoundInput = 0, UdpInput = 1, FldigiInput = 2 };
    static constexpr int PollMs = 100;
    static constexpr int ShownLines = 6;  // finished lines kept above the one being heard

    // A window of its own beside the main window, which takes the frames it
    // hears (FrameHeard) and tells it what the archive says (ShowArchiveAttempt).
    explicit ReceiveWindow(QWidget* parent);
    ~ReceiveWindow() override;

    QComboBox* InputChooser() const { return inputChooser_; }
    QComboBox* DeviceChooser() const { return deviceChooser_; }
    QLineEdit* UdpAddress() const { return udpAddress_; }
    QSpinBox* UdpPort() const { return udpPort_; }
    QSpinBox* UdpRate() const { return udpRate_; }
    QLineEdit* FldigiAddress() const { return fldigiAddress_; }
    QSpinBox* FldigiPort() const { return fldigiPort_; }
    QPushButton* StartButton() const { return startButton_; }
    QLabel* StatusLine() const { return statusLine_; }
    QLabel* LevelLabel() const { return levelLabel_; }
    QLabel* SnrLabel() const { return snrLabel_; }
    QLabel* SpeedLabel() const { return speedLabel_; }
    QLabel* ToneLabel() const { return toneLabel_; }
    QTextEdit* HeardText() const { return heardText_; }
    Waterfall* WaterfallView() const { return waterfall_; }

    bool IsListening() const { return listening_; }
    int FramesReceived() const { return frames_; }
    // The audio input's decoder while one runs.
    const live::LiveDecoder* Decoder() const { return decoder_.get(); }

    void Start();
    void Stop();

    void ShowArchiveAttempt(const QString& message) override;

signals:
    // A frame was heard: the time of its last character, the decoder's mean
    // confidence (none from fldigi), and the input it came from.
    void FrameHeard(const QString& line, qint64 receivedMs, std::optional<double> confidence, const QString& source);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void LoadSettings();
    void SaveSettings() const;
    void RefreshDevices();
    void StartClicked();
    [[nodiscard]] QString StartSound();
    [[nodiscard]] QString StartUdp();
    void StartFldigi();
    [[nodiscard]] bool OpenAudio();
    void CloseAudio();
    void ReadAudio();
    void AudioStateChanged();
    void Poll();
    void TakeLine(const QString& text, qint64 receivedMs, std::optional<double> confidence);
    void ShowHeard(const live::LiveStatus* status);
    void ShowStatus();
    std::optional<QAudioDevice> ChosenDevice() const;

    QString archiveTrouble_;  // the archive store's last word; empty when all is stored

    QComboBox* inputChooser_ = nullptr;
    QStackedWidget* inputPages_ = nullptr;
    QComboBox* deviceChooser_ = nullptr;
    QLineEdit* udpAddress_ = nullptr;
    QSpinBox* udpPort_ = nullptr;
    QSpinBox* udpRate_ = nullptr;
    QLineEdit* fldigiAddress_ = nullptr;
    QSpinBox* fldigiPort_ = nullptr;
    QPushButton* startButton_ = nullptr;
    Waterfall* waterfall_ = nullptr;
    QLabel* levelLabel_ = nullptr;
    QLabel* snrLabel_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QLabel* toneLabel_ = nullptr;
    QTextEdit* heardText_ = nullptr;
    QLabel* statusLine_ = nullptr;

    bool listening_ = false;
    Input input_ = SoundInput;
    QString sourceName_;
    QString inputStatus_;  // what the input says: listening, or its trouble
    bool inputTrouble_ = false;
    int frames_ = 0;
    std::deque<QString> finishedLines_;
    QString shownHeard_;

    std::unique_ptr<live::LiveDecoder> decoder_;
    // Sound card.
    QMediaDevices* mediaDevices_ = nullptr;
    QAudioSource* audio_ = nullptr;
    QIODevice* audioIo_ = nullptr;
    QAudioDevice device_;
    QAudioFormat format_;
    int devicePolls_ = 0;
    QByteArray audioBytes_;
    std::vector<float> audioSamples_;
    // UDP.
    std::unique_ptr<live::UdpInput> udp_;
    std::unique_ptr<live::InputPump> pump_;
    // fldigi.
    FldigiFeed* fldigi_ = nullptr;

    QTimer poll_;
};

}  // namespace tolvrin
