#pragma once
// The window's way into the archive: frames are stored on a thread of their own,
// so that a slow or locked archive never freezes the window. Frames that cannot
// be stored wait as the command-line programs' do (archive/archive_writer.h): in
// memory, beyond its bound in the journal, and are tried again on a timer; every
// attempt reports back what happened and how many frames wait.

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

    // Opens the archive the settings name (when frames are kept), storing the
    // frames ended programs left waiting for it. Frames that wait for the archive
    // used before stay its own: stored there, else kept in its journal.
    // At start the archive is opened only when such frames wait, else with
    // the first frame stored: the window starts without the database.
    enum class Opening { Now, WhenUsed };
    void Apply(const ArchiveSettings& settings, Opening opening = Opening::Now);
    const ArchiveSettings& Settings() const { return settings_; }
    QString ShownLocation() const;

    // Stores the frames, the station filled in from the settings. Nothing is done
    // when the settings say frames are not kept.
    void Store(std::vector<archive::FrameToStore> frames);
    // Frames handed over and not yet known to be stored.
    int Waiting() const { return waiting_; }
    // How often, and how long after a failure, the archive is tried again.
    void SetRetryInterval(int milliseconds);
    // Before the program ends: one more try, then the frames that still could not
    // be stored go to the archive's journal, for the next program that opens it;
    // those the journal cannot take are written as a time-stamped beacon log beside
    // the archive (for tolvrin-archive import). A message saying where, or empty
    // when all are stored.
    [[nodiscard]] QString Close();
    // Tries what waits now, and answers with Attempted.
    void RetryNow();

    struct Outcome;

signals:
    // After every attempt: empty message when the archive works.
    void Attempted(const QString& message, int waiting);
    // What the operator is told besides: frames of an earlier run stored, where
    // the frames waiting for an archive no longer used went.
    void Told(const QString& message);

private:
    void Finished(const Outcome& outcome);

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
    // Counts the closings: an answer given before the last one is over.
    int round_ = 0;
};

}  // namespace tolvrin
