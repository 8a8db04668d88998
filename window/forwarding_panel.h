#pragma once
// Forwarding from the window: while the operator has it on, a worker thread
// sends the archive's new frames to SatNOGS DB; a small label beside the status
// line counts them (sent / waiting / refused). While it is off, no thread runs
// and the archive is not even opened for it.

#include "window/forwarding_settings.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

class QLabel;
class QSettings;
class QThread;
class QTimer;
class QWidget;

namespace tolvrin {

struct ForwardingStatus {
    qint64 Sent = 0;
    qint64 Waiting = 0;
    qint64 Refused = 0;
    qint64 Unconfirmed = 0;
    QString Problem;  // the latest failure, of the archive or the server; empty when none
};

// Lives on the worker thread: one archive connection and one HTTP client.
class ForwardingWorker : public QObject {
    Q_OBJECT
public:
    ForwardingWorker(std::string location, ForwardingSettings settings, std::string version,
                     std::shared_ptr<std::atomic<bool>> stop, int pollMs);
    ~ForwardingWorker() override;

    void Begin();  // on the worker thread, once it runs
    void Wake();  // looks for new frames now

signals:
    void StatusChanged(const tolvrin::ForwardingStatus& status);

private:
    void Round();
    struct Parts;
    std::unique_ptr<Parts> parts_;
    QTimer* timer_ = nullptr;
    int pollMs_;
};

class ForwardingPanel : public QObject {
    Q_OBJECT
public:
    // Reads the settings (and writes them when the dialog changes them), shows
    // its count in a label made on the status row, and forwards from the
    // archive at the location while forwarding is on.
    ForwardingPanel(QSettings* settings, std::string archiveLocation, QWidget* statusRow, QObject* parent = nullptr);
    ~ForwardingPanel() override;

    // The dialog, modal; applies what the operator chose.
    void EditSettings(QWidget* parent);
    void Apply(const ForwardingSettings& values);
    void Stop();  // waits for the worker: the request in flight is cut off first
    void Wake();  // frames were stored: forward them without waiting for the next look
    // Forwards from another archive from now on.
    void SetArchiveLocation(const std::string& location);

    bool Running() const { return thread_ != nullptr; }
    QLabel* CountLabel() const { return label_; }
    const ForwardingSettings& Settings() const { return values_; }
    // How often the worker looks for new frames; tests make it short.
    void SetPollInterval(int ms) { pollMs_ = ms; }

signals:
    void Problem(const QString& message);  // for the status line

private:
    void Start();
    void Show(const ForwardingStatus& status);

    QSettings* settings_;
    std::string location_;
    ForwardingSettings values_;
    QLabel* label_;
    QThread* thread_ = nullptr;
    ForwardingWorker* worker_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stop_;
    QString lastProblem_;
    int pollMs_ = 5'000;
};

}  // namespace tolvrin
Q_DECLARE_METATYPE(tolvrin::ForwardingStatus)
