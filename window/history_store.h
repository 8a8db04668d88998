#pragma once
// The window's way into the archive: frames are stored on a thread of their own,
// so that a slow or locked archive never freezes the window. Frames that cannot
// be stored wait in memory and are tried again on a timer; every attempt reports
// back what happened and how many frames wait.

#include "archive/archive.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class QSettings;
class QThread;

namespace tolvrin {

// What the operator sets once: where the archive is, who receives, and whether
// frames are kept at all.
struct ArchiveSettings {
    QString Location;  // a file or a postgresql:// URL; empty: the default file
    QString CallSign;
    QString Locator;
    bool Keep = true;

    static ArchiveSettings Load(QSettings& settings);
    void Save(QSettings& settings) const;
    // The location in use: the one set, else the default file.
    std::string EffectiveLocation() const;
};

class HistoryStore : public QObject {
    Q_OBJECT
public:
    explicit HistoryStore(QObject* parent = nullptr);
    // Tries once more to store what waits, then ends the thread.
    ~HistoryStore() override;

    void Apply(const ArchiveSettings& settings);
    const ArchiveSettings& Settings() const { return settings_; }
    QString ShownLocation() const;

    // Stores the frames, the station filled in from the settings. Nothing is done
    // when the settings say frames are not kept.
    void Store(std::vector<archive::FrameToStore> frames);
    // Frames handed over and not yet known to be stored.
    int Waiting() const { return waiting_; }
    void SetRetryInterval(int milliseconds) { retry_.setInterval(milliseconds); }
    void RetryNow();
    // Before the program ends: one more try, then the frames that still could not
    // be stored are written as a time-stamped beacon log beside the archive (for
    // tolvrin-archive import). A message saying where, or empty when all are stored.
    [[nodiscard]] QString Close();

signals:
    // After every attempt: empty message when every frame is stored.
    void Attempted(const QString& message, int waiting);

private:
    void Finished(const QString& message, int waiting, int handedOver);

    class Worker;
    ArchiveSettings settings_;
    // The station stored with each frame, read from settings_ when they are
    // applied; a call sign or locator edited by hand in the settings file into
    // one that is none is left out.
    archive::Station station_;
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;
    QTimer retry_;
    int waiting_ = 0;
    int inFlight_ = 0;  // handed to the thread, no answer yet
};

}  // namespace tolvrin
