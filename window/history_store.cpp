/*
 * Keeps archive writes off the calling thread by passing them to a Worker that lives on a thread
 * of its own. Store stamps and counts the frames and queues them; the Worker tries the archive and
 * answers with Done, which reaches Finished back on the store's thread, where the counters, the
 * retry timer and the Attempted signal are handled. Calls queued to the Worker run in the order
 * they were made, so the archive opened by the constructor's Apply exists before the first frames
 * arrive. Close is the one call that waits for the Worker.
 */
#include "window/history_store.h"

#include "ingest/heard_frame.h"
#include "time/utc_time.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

namespace tolvrin {

// Missing keys give empty texts and a Keep of true, so a first start stores frames in the default
// place.
ArchiveSettings ArchiveSettings::Load(QSettings& settings)
{
    ArchiveSettings loaded;
    loaded.Location = settings.value(QStringLiteral("archive/location")).toString();
    loaded.CallSign = settings.value(QStringLiteral("station/call")).toString();
    loaded.Locator = settings.value(QStringLiteral("station/locator")).toString();
    loaded.Keep = settings.value(QStringLiteral("archive/keep"), true).toBool();
    return loaded;
}

// Location is written as it was set, empty included, so the default is worked out at each use and
// not fixed in the settings.
void ArchiveSettings::Save(QSettings& settings) const
{
    settings.setValue(QStringLiteral("archive/location"), Location);
    settings.setValue(QStringLiteral("station/call"), CallSign);
    settings.setValue(QStringLiteral("station/locator"), Locator);
    settings.setValue(QStringLiteral("archive/keep"), Keep);
}

std::string ArchiveSettings::EffectiveLocation() const
{
    // A location of blanks alone counts as empty.
    const QString trimmed = Location.trimmed();
    return trimmed.isEmpty() ? archive::DefaultLocation() : trimmed.toStdString();
}

// Lives on the store's thread; owns the archive connection.
class HistoryStore::Worker : public QObject {
    Q_OBJECT
public:
    void Use(const std::string& location)
    {
        // The same location keeps the open archive and its waiting frames.
        if (archive_ && location == location_) return;
        std::vector<archive::FrameToStore> waiting;
        // Taken out first, because replacing archive_ below destroys the old archive.
        if (archive_) waiting = archive_->TakePending();
        location_ = location;
        archive_ = std::make_unique<archive::Archive>(location);
        // Frames that waited for the old archive go to the new one.
        if (!waiting.empty()) Store(std::move(waiting));
    }

    // Needs archive_ to be set, so Use has to run before it.
    void Store(std::vector<archive::FrameToStore> frames)
    {
        const int handedOver = static_cast<int>(frames.size());
        const std::string failed = archive_->Store(frames);
        emit Done(QString::fromStdString(failed), static_cast<int>(archive_->Pending()), handedOver);
    }

    std::vector<archive::FrameToStore> TakePending()
    {
        return archive_ ? archive_->TakePending() : std::vector<archive::FrameToStore>{};
    }

    void Retry()
    {
        // With nothing waiting no Done is sent, and so no Attempted follows.
        if (!archive_ || archive_->Pending() == 0) return;
        const std::string failed = archive_->Flush();
        // Zero frames handed over: these were already counted off when their first attempt was
        // answered.
        emit Done(QString::fromStdString(failed), static_cast<int>(archive_->Pending()), 0);
    }

signals:
    void Done(const QString& message, int waiting, int handedOver);

private:
    std::string location_;
    std::unique_ptr<archive::Archive> archive_;
};

HistoryStore::HistoryStore(QObject* parent) : QObject(parent)
{
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("archive"));
    // Has no parent, since Qt does not move an object with a parent to another thread; the
    // destructor therefore deletes it.
    worker_ = new Worker;
    worker_->moveToThread(thread_);
    connect(worker_, &Worker::Done, this, &HistoryStore::Finished);
    thread_->start();
    retry_.setInterval(15'000);
    connect(&retry_, &QTimer::timeout, this, &HistoryStore::RetryNow);
    // Opens the archive for the default settings, so that the Worker has one before any Store.
    Apply(settings_);
}

HistoryStore::~HistoryStore()
{
    // Done must no longer reach Finished while this object is being taken down.
    disconnect(worker_, nullptr, this, nullptr);
    (void)Close();
    thread_->quit();
    thread_->wait();
    // Only after wait(), when no call can still be running on the Worker.
    delete worker_;
}

QString HistoryStore::Close()
{
    retry_.stop();
    std::vector<archive::FrameToStore> left;
    // Blocks until the Worker has done everything queued before and then this last try. That wait
    // is also what allows left to be captured by reference.
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, &left] {
            w->Retry();
            left = w->TakePending();
            if (!left.empty()) emit w->Done({}, 0, 0);
        },
        Qt::BlockingQueuedConnection);
    if (left.empty()) return {};
    // Beside the archive file, or in the default archive's folder for a server.
    const std::string location = settings_.EffectiveLocation();
    // A server has no folder of its own, so the default archive's folder serves instead.
    const QString folder = archive::IsPostgresUrl(location)
                               ? QFileInfo(QString::fromStdString(archive::DefaultLocation())).absolutePath()
                               : QFileInfo(QString::fromStdString(location)).absolutePath();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Tried in this order; the first place that takes the complete log wins.
    const QStringList places{folder, QDir::homePath(), QDir::tempPath()};
    for (const QString& place : places) {
        QDir().mkpath(place);
        QFile log(QDir(place).filePath(QStringLiteral("tolvrin-unstored-%1.log").arg(stamp)));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Text)) continue;
        QByteArray text;
        for (const archive::FrameToStore& frame : left) {
            text += archive::FormatUtcTime(frame.Heard.ReceivedMs) + ' ' + frame.Record.RawLine + '\n';
        }
        // A short write, as on a full disk, removes the partial log and moves on to the next
        // place.
        if (log.write(text) != text.size() || !log.flush()) {
            log.remove();
            continue;
        }
        return QStringLiteral(
                   "%1 frames could not be stored in archive %2. They are written with their times to %3; "
                   "store them later with: tolvrin-archive import --archive \"%4\" \"%3\"")
            .arg(left.size())
            .arg(ShownLocation(), log.fileName(), QString::fromStdString(location));
    }
    return QStringLiteral("%1 frames could not be stored in archive %2, and no file could be written for them.")
        .arg(left.size())
        .arg(ShownLocation());
}

// Affects frames stored from now on; those already handed over keep their station. A bad call sign
// or locator is blanked on its own, and the other one stays in use.
void HistoryStore::Apply(const ArchiveSettings& settings)
{
    settings_ = settings;
    const ingest::StationProblems problems = ingest::ReadStation(settings.CallSign.trimmed().toStdString(),
                                                                 settings.Locator.trimmed().toStdString(), station_);
    if (!problems.CallSign.empty()) station_.CallSign.clear();
    if (!problems.Locator.empty()) station_.Locator.clear();
    QMetaObject::invokeMethod(worker_, [w = worker_, location = settings.EffectiveLocation()] { w->Use(location); });
}

QString HistoryStore::ShownLocation() const
{
    return QString::fromStdString(archive::MaskedLocation(settings_.EffectiveLocation()));
}

void HistoryStore::Store(std::vector<archive::FrameToStore> frames)
{
    if (!settings_.Keep || frames.empty()) return;
    for (archive::FrameToStore& frame : frames) frame.Heard.By = station_;
    // Counted before the call is queued, so Waiting includes the frames at once.
    inFlight_ += static_cast<int>(frames.size());
    waiting_ += static_cast<int>(frames.size());
    // The lambda is mutable so that the frames can be moved on to the Worker and not copied.
    QMetaObject::invokeMethod(worker_,
                              [w = worker_, frames = std::move(frames)]() mutable { w->Store(std::move(frames)); });
}

void HistoryStore::RetryNow()
{
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->Retry(); });
}

void HistoryStore::Finished(const QString& message, int waiting, int handedOver)
{
    inFlight_ -= handedOver;
    // Adds frames still on their way to those the archive holds back. Batches of 3 and 2 make 5 in
    // flight; if the first fails, 2 remain in flight and 3 wait, so waiting_ stays 5.
    waiting_ = inFlight_ + waiting;
    if (waiting > 0) {
        // Starting a running timer begins its interval again, so the next try counts from the
        // latest answer.
        retry_.start();
    } else {
        retry_.stop();
    }
    emit Attempted(message, waiting_);
}

}  // namespace tolvrin

#include "history_store.moc"
