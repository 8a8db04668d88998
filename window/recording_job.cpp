/*
 * Decodes one recording at a time on a worker thread and brings progress and outcome back to this
 * object's thread. Both threads hold the Shared block: the worker reads Cancel and writes Result,
 * which is read here only after wait() returns, so it needs no lock. Start refuses until Collect,
 * after a normal end, or Abandon has cleared thread_.
 */
#include "window/recording_job.h"

#include <QFile>
#include <QThread>

#include <exception>
#include <utility>

namespace tolvrin {
namespace {

constexpr int ProgressSteps = 1000;

}  // namespace

RecordingJob::RecordingJob(QObject* parent) : QObject(parent) {}

RecordingJob::~RecordingJob() { Abandon(); }

bool RecordingJob::Start(const QString& path)
{
    if (thread_) return false;
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    const std::string file = QFile::encodeName(path).toStdString();
    thread_ = QThread::create([this, shared, file, path] {
        int lastStep = -1;
        // Runs on the decoding thread: it only reads the flag and posts the share
        // done to this object's thread, which outlives the thread (see Abandon).
        const auto progress = [this, shared = shared.get(), &lastStep](double done) {
            // Cut to whole thousandths: 0.1234 gives step 123, and 0.1238 after it posts nothing.
            const int step = static_cast<int>(done * ProgressSteps);
            if (step != lastStep) {
                lastStep = step;
                QMetaObject::invokeMethod(
                    this, [this, done] { emit Progress(done); }, Qt::QueuedConnection);
            }
            return !shared->Cancel.load();
        };
        try {
            shared->Result = audio::DecodeRecording(file, progress);
        } catch (const std::exception& error) {
            // An exception leaving the thread's function would end the program, so it becomes a
            // result holding only the error.
            shared->Result = {};
            shared->Result.Error = QStringLiteral("%1 could not be decoded: %2")
                                       .arg(path, QString::fromLocal8Bit(error.what()))
                                       .toLocal8Bit()
                                       .toStdString();
        }
    });
    QThread* thread = thread_;
    connect(thread, &QThread::finished, this, [this, thread, path] { Collect(thread, path); });
    thread->start();
    return true;
}

void RecordingJob::Cancel()
{
    if (shared_) shared_->Cancel = true;
}

void RecordingJob::Abandon()
{
    if (!thread_) return;
    shared_->Cancel = true;
    // The worker uses this object, and a QThread must not be deleted while running.
    thread_->wait();
    delete std::exchange(thread_, nullptr);
    shared_.reset();
}

void RecordingJob::Collect(QThread* thread, const QString& path)
{
    // A thread abandoned meanwhile has been deleted; its late signal is no news.
    if (thread != thread_) return;
    thread_->wait();
    delete std::exchange(thread_, nullptr);
    // Both members are emptied before the signal, so a slot on Finished can call Start again.
    const audio::RecordingResult result = std::move(std::exchange(shared_, nullptr)->Result);
    emit Finished(path, result);
}

}  // namespace tolvrin
