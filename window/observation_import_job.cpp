/*
 * Runs one import at a time on a worker thread and turns its outcome into text. Start sorts the
 * paths into files and folder problems, imports the files and leaves the text in a Shared that
 * worker and job both hold; when the thread finishes, Collect takes that text and emits Finished.
 * The job's members are touched on its own thread, and only the atomic cancel flag crosses over
 * while the worker runs. Summary and Trouble are read after the thread has been waited for, so
 * they need no lock.
 */
#include "window/observation_import_job.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <exception>
#include <utility>

namespace tolvrin {
namespace {

// Only exactly 1 takes the singular, so 0 gives "0 recordings". Callers put the verb into both
// forms where it must agree.
QString Count(std::size_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

QString ImportSummaryText(const archive::ImportSummary& summary, const QStringList& folderProblems, bool& trouble)
{
    std::size_t stored = 0, skipped = 0, cancelled = 0;
    QStringList problems = folderProblems;
    for (const archive::ImportedFile& file : summary.Files) {
        switch (file.Outcome) {
        case archive::ImportOutcome::Stored:
            ++stored;
            break;
        case archive::ImportOutcome::AlreadyImported:
            ++skipped;
            break;
        case archive::ImportOutcome::Cancelled:
            ++cancelled;
            break;
        case archive::ImportOutcome::NoStartTime:
        case archive::ImportOutcome::Failed:
            problems << QString::fromStdString(file.Message);
            break;
        }
    }
    QStringList lines;
    lines << QStringLiteral("%1 imported: %2 stored in the archive.")
                 .arg(Count(stored, "recording", "recordings"),
                      Count(static_cast<std::size_t>(summary.FramesStored), "frame", "frames"));
    if (skipped > 0)
        lines << Count(skipped, "observation was", "observations were") +
                     QStringLiteral(" imported before and skipped.");
    if (summary.Cancelled)
        lines << Count(cancelled, "recording was", "recordings were") +
                     QStringLiteral(" left when the import was cancelled.");
    if (!problems.isEmpty()) {
        lines << Count(static_cast<std::size_t>(problems.size()),
                       "recording could not be imported:", "recordings could not be imported:");
        lines << problems;
    }
    if (!summary.ArchiveFault.empty()) {
        lines << QString::fromStdString(summary.ArchiveFault);
        if (summary.FramesWaiting > 0) {
            lines << Count(summary.FramesWaiting, "frame was", "frames were") +
                         QStringLiteral(" not stored; import the recordings again once the archive works.");
        }
    }
    // Skipped or cancelled recordings alone are no trouble: 3 stored, 1 skipped and 2 cancelled
    // leave it false.
    trouble = !problems.isEmpty() || !summary.ArchiveFault.empty();
    return lines.join(QLatin1Char('\n'));
}

ObservationImportJob::ObservationImportJob(QObject* parent) : QObject(parent) {}

// The worker's lambdas hold this, so the thread must have ended before the object goes.
ObservationImportJob::~ObservationImportJob() { Abandon(); }

bool ObservationImportJob::Start(const QStringList& paths, const std::string& location, const archive::Station& by)
{
    // thread_ stays set until Collect or Abandon clears it, so a worker that has ended but is not
    // yet collected still refuses a new start.
    if (thread_) return false;
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    thread_ = QThread::create([this, shared, paths, location, by] {
        QStringList folderProblems;
        std::vector<std::string> files;
        for (const QString& path : paths) {
            const std::string name = QFile::encodeName(path).toStdString();
            if (!QFileInfo(path).isDir()) {
                files.push_back(name);
                continue;
            }
            archive::FolderRecordings found = archive::RecordingsInFolder(name);
            for (const std::string& bad : found.Bad) folderProblems << QString::fromStdString(bad);
            if (!found.Error.empty())
                folderProblems << QString::fromStdString(found.Error);
            else if (found.Paths.empty() && found.Bad.empty())
                folderProblems << QStringLiteral("the folder %1 holds no recording").arg(path);
            // Paths found are imported even when the folder also reported an error or bad files.
            files.insert(files.end(), found.Paths.begin(), found.Paths.end());
        }
        int lastStep = -1;
        // Runs on this thread: it only reads the flag and posts the share done to
        // the job's thread, which outlives this one (see Abandon).
        const auto progress = [this, cancel = &shared->Cancel, &lastStep](double done) {
            // Posts at most one signal per thousandth: 0.1234 and 0.1238 both give step 123, so
            // the second posts nothing. Starting from -1 lets a first share of 0 through.
            const int step = static_cast<int>(done * 1000);
            if (step != lastStep) {
                lastStep = step;
                QMetaObject::invokeMethod(
                    this, [this, done] { emit Progress(done); }, Qt::QueuedConnection);
            }
            return !cancel->load();
        };
        archive::ImportOptions options;
        options.By = by;
        try {
            // Opened inside the try, since an exception leaving the thread's function would end
            // the program.
            archive::Archive store(location);
            const archive::ImportSummary summary = archive::ImportObservations(store, files, options, progress);
            shared->Summary = ImportSummaryText(summary, folderProblems, shared->Trouble);
        } catch (const std::exception& error) {
            shared->Summary = QStringLiteral("The import failed: %1").arg(QString::fromLocal8Bit(error.what()));
            shared->Trouble = true;
        }
    });
    QThread* thread = thread_;
    // Connected before the start, so that even a very short import is collected.
    connect(thread, &QThread::finished, this, [this, thread] { Collect(thread); });
    thread->start();
    return true;
}

void ObservationImportJob::Cancel()
{
    if (shared_) shared_->Cancel = true;
}

void ObservationImportJob::Abandon()
{
    if (!thread_) return;
    // The flag must be set before the wait, or the wait would last for the whole import.
    shared_->Cancel = true;
    thread_->wait();
    delete std::exchange(thread_, nullptr);
    shared_.reset();
}

void ObservationImportJob::Collect(QThread* thread)
{
    // A thread abandoned meanwhile has been deleted; its late signal is no news.
    if (thread != thread_) return;
    thread_->wait();
    delete std::exchange(thread_, nullptr);
    // Both members are cleared before the signal, so a slot may call Start again at once; the
    // local pointer keeps the text alive meanwhile.
    const auto shared = std::exchange(shared_, nullptr);
    emit Finished(shared->Summary, shared->Trouble);
}

}  // namespace tolvrin
