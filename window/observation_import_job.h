#pragma once
// Observation recordings imported into the archive on a thread of their own (the
// decoding itself runs on all cores), so that the window stays live: the share
// done comes back to the window's thread, and cancelling sets a flag that the
// import reads about ten times a second.

#include "observations/observation_import.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>

class QThread;

namespace tolvrin {

class ObservationImportJob : public QObject {
    Q_OBJECT
public:
    explicit ObservationImportJob(QObject* parent = nullptr);
    // Cancels an import that still runs and waits for its thread.
    ~ObservationImportJob() override;

    // Starts importing the files, and the recordings of the folders among them,
    // into the archive at the location; false, and nothing started, while one runs.
    [[nodiscard]] bool Start(const QStringList& paths, const std::string& location, const archive::Station& by);
    bool IsRunning() const { return thread_ != nullptr; }
    // Recordings not yet begun are left, those under way stop; Finished follows.
    void Cancel();
    // Cancels and waits until the thread has ended; Finished is not emitted.
    void Abandon();

signals:
    void Progress(double done);  // 0 to 1, over all the files
    void Finished(const QString& summary, bool trouble);

private:
    struct Shared {
        std::atomic<bool> Cancel{false};
        QString Summary;
        bool Trouble = false;
    };
    void Collect(QThread* thread);

    QThread* thread_ = nullptr;
    std::shared_ptr<Shared> shared_;
};

// The import's outcome for a person: how many observations gave how many frames,
// which were skipped, and every file that failed, by name.
QString ImportSummaryText(const archive::ImportSummary& summary, const QStringList& folderProblems, bool& trouble);

}  // namespace tolvrin
