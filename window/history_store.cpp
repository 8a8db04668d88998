#include "window/history_store.h"

#include "archive/archive_writer.h"
#include "ingest/heard_frame.h"
#include "time/utc_time.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <chrono>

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

namespace {

// How often frames that wait are tried again, and how long after a failure
// frames that come meanwhile only wait.
constexpr int RetryMs = 15'000;

QString FramesCount(std::size_t frames)
{
    return frames == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(frames);
}

// Frames no journal could take, as a time-stamped beacon log for tolvrin-archive
// import: beside the archive file (in the default archive's folder for a server),
// else in the home or temporary folder. What to tell the operator.
QString WriteUnstoredLog(const std::vector<archive::FrameToStore>& frames, const std::string& location,
                         const QString& shown)
{
    const QString folder = archive::IsPostgresUrl(location)
                               ? QFileInfo(QString::fromStdString(archive::DefaultLocation())).absolutePath()
                               : QFileInfo(QString::fromStdString(location)).absolutePath();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QStringList places{folder, QDir::homePath(), QDir::tempPath()};
    for (const QString& place : places) {
        QDir().mkpath(place);
        QFile log(QDir(place).filePath(QStringLiteral("tolvrin-unstored-%1.log").arg(stamp)));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Text)) continue;
        QByteArray text;
        for (const archive::FrameToStore& frame : frames) {
            text += archive::FormatUtcTime(frame.Heard.ReceivedMs) + ' ' + frame.Record.RawLine + '\n';
        }
        if (log.write(text) != text.size() || !log.flush()) {
            log.remove();
            continue;
        }
        return QStringLiteral(
                   "%1 could not be stored in archive %2, nor kept to be stored later. They are written with "
                   "their times to %3; store them with: tolvrin-archive import --archive \"%4\" \"%3\"")
            .arg(FramesCount(frames.size()), shown, log.fileName(), QString::fromStdString(location));
    }
    return QStringLiteral("%1 could not be stored in archive %2, and no file could be written for them.")
        .arg(FramesCount(frames.size()), shown);
}

}  // namespace

struct HistoryStore::Outcome {
    QString Fault;  // empty: the archive works
    int Waiting = 0;
    int Journalled = 0;  // of those waiting, how many in the journal
    QString Journal;
    int HandedOver = 0;
    int Round = 0;
};

// Lives on the store's thread; owns the archive connection and the frames that
// wait for it.
class HistoryStore::Worker : public QObject {
    Q_OBJECT
public:
    void SetPause(std::chrono::milliseconds pause)
    {
        pause_ = pause;
        if (writer_) writer_->SetPause(pause);
    }

    void Use(const std::string& location, Opening opening)
    {
        if (writer_ && location == location_) {
            // Chosen again in the settings: opened now, if it was not yet, so a fault is said.
            if (opening == Opening::Now) {
                writer_->Open();
                if (!writer_->Fault().empty()) Answer(0);
            }
            return;
        }
        const bool waited = writer_ && writer_->Waiting() > 0;
        // Frames heard for the old archive belong there: they are not moved to another.
        if (const QString left = Leave(); !left.isEmpty()) emit Told(left, round_);
        location_ = location;
        archive_ = std::make_unique<archive::Archive>(location);
        writer_ = std::make_unique<archive::ArchiveWriter>(
            *archive_, [this](const std::string& message) { emit Told(QString::fromStdString(message), round_); },
            pause_);
        if (opening == Opening::Now) {
            writer_->Open();
        } else {
            writer_->TakeOver();
        }
        // Said when frames waited for the old archive, the opening failed, or
        // frames of an earlier run were met.
        if (waited || !writer_->Fault().empty() || writer_->Waiting() > 0 || writer_->Stored() > 0) Answer(0);
    }

    void Store(const std::string& location, std::vector<archive::FrameToStore> frames)
    {
        Use(location, Opening::WhenUsed);  // the archive opens to store them
        const int handedOver = static_cast<int>(frames.size());
        writer_->Add(frames);
        Answer(handedOver);
    }

    void Retry()
    {
        if (!writer_) return;
        writer_->TryAgainIfDue();
        Answer(0);
    }

    // One more try; what still waits is left for the next program that opens the
    // archive. Answers given before are over then.
    QString Close()
    {
        const QString said = Leave();
        ++round_;
        return said;
    }

signals:
    void Done(const HistoryStore::Outcome& outcome);
    void Told(const QString& message, int round);

private:
    void Answer(int handedOver)
    {
        emit Done({QString::fromStdString(writer_->Fault()), static_cast<int>(writer_->Waiting()),
                   static_cast<int>(writer_->Journalled()), QString::fromStdString(writer_->JournalPath()), handedOver,
                   round_});
    }

    // Ends the use of the archive: stores what waits, else keeps it in the
    // journal, whose lock goes with the writer so that the next program to open
    // the archive takes it over; a journal that cannot be written leaves a log.
    QString Leave()
    {
        if (!writer_) return {};
        QString said;
        if (!writer_->Flush()) {
            const QString shown = QString::fromStdString(archive_->ShownLocation());
            const std::vector<archive::FrameToStore> refused = writer_->TakeBack();
            if (const std::int64_t kept = writer_->Journalled(); kept > 0) {
                said = QStringLiteral(
                           "%1 could not be stored in archive %2 (%3). They wait in %4 and are "
                           "stored the next time a program stores into this archive.")
                           .arg(FramesCount(static_cast<std::size_t>(kept)), shown,
                                QString::fromStdString(writer_->Fault()),
                                QString::fromStdString(writer_->JournalPath()));
            }
            if (!refused.empty()) {
                if (!said.isEmpty()) said += QLatin1Char(' ');
                said += WriteUnstoredLog(refused, location_, shown);
            }
        }
        writer_.reset();
        archive_.reset();
        return said;
    }

    std::string location_;
    std::chrono::milliseconds pause_{RetryMs};
    std::unique_ptr<archive::Archive> archive_;
    std::unique_ptr<archive::ArchiveWriter> writer_;
    int round_ = 0;
};

HistoryStore::HistoryStore(QObject* parent) : QObject(parent)
{
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("archive"));
    worker_ = new Worker;
    worker_->moveToThread(thread_);
    connect(worker_, &Worker::Done, this, &HistoryStore::Finished);
    connect(worker_, &Worker::Told, this, [this](const QString& message, int round) {
        if (round == round_) emit Told(message);
    });
    thread_->start();
    retry_.setInterval(RetryMs);
    connect(&retry_, &QTimer::timeout, this, &HistoryStore::RetryNow);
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
    QString said;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, &said] { said = w->Close(); }, Qt::BlockingQueuedConnection);
    ++round_;
    inFlight_ = 0;
    waiting_ = 0;
    return said;
}

void HistoryStore::SetRetryInterval(int milliseconds)
{
    retry_.setInterval(milliseconds);
    QMetaObject::invokeMethod(worker_,
                              [w = worker_, milliseconds] { w->SetPause(std::chrono::milliseconds(milliseconds)); });
}

void HistoryStore::Apply(const ArchiveSettings& settings, Opening opening)
{
    settings_ = settings;
    const ingest::StationProblems problems = ingest::ReadStation(settings.CallSign.trimmed().toStdString(),
                                                                 settings.Locator.trimmed().toStdString(), station_);
    if (!problems.CallSign.empty()) station_.CallSign.clear();
    if (!problems.Locator.empty()) station_.Locator.clear();
    if (!settings.Keep) return;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, location = settings.EffectiveLocation(), opening] { w->Use(location, opening); });
}

QString HistoryStore::ShownLocation() const
{
    return QString::fromStdString(archive::MaskedLocation(settings_.EffectiveLocation()));
}

void HistoryStore::Store(std::vector<archive::FrameToStore> frames)
{
    if (!settings_.Keep || frames.empty()) return;
    for (archive::FrameToStore& frame : frames) frame.Heard.By = station_;
    inFlight_ += static_cast<int>(frames.size());
    waiting_ += static_cast<int>(frames.size());
    QMetaObject::invokeMethod(
        worker_, [w = worker_, location = settings_.EffectiveLocation(), frames = std::move(frames)]() mutable {
            w->Store(location, std::move(frames));
        });
}

void HistoryStore::RetryNow()
{
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->Retry(); });
}

void HistoryStore::Finished(const Outcome& outcome)
{
    if (outcome.Round != round_) return;
    inFlight_ -= outcome.HandedOver;
    waiting_ = inFlight_ + outcome.Waiting;
    if (outcome.Waiting > 0) {
        retry_.start();
    } else {
        retry_.stop();
    }
    QString message = outcome.Fault;
    if (!message.isEmpty() && waiting_ > 0) {
        message += QStringLiteral("; %1 to be stored")
                       .arg(waiting_ == 1 ? QStringLiteral("1 frame waits")
                                          : QStringLiteral("%1 frames wait").arg(waiting_));
        if (outcome.Journalled > 0)
            message += QStringLiteral(", %1 of them in %2").arg(outcome.Journalled).arg(outcome.Journal);
    }
    emit Attempted(message, waiting_);
}

}  // namespace tolvrin

#include "history_store.moc"
