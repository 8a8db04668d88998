/*
 * Runs a queue of frames to SatNOGS DB on a background thread and shows its progress in a small
 * label. The panel lives on the window's thread and owns the thread and the stop flag; the worker
 * does the sending in timed rounds and reports back by a signal. Settings and archive location are
 * handed to the worker when it is built, so a change to either means stopping it and starting a
 * new one.
 */
#include "window/forwarding_panel.h"

#include "forward/forward_queue.h"
#include "forward/sids_client.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSettings>
#include <QThread>
#include <QTimer>

namespace tolvrin {

// Queue is built on Store, so Store must stay declared before it: members are constructed in
// declaration order and destroyed in reverse.
struct ForwardingWorker::Parts {
    Parts(const std::string& location, const std::string& url) : Store(location), Queue(Store), Client(url) {}
    archive::Archive Store;
    archive::ForwardQueue Queue;
    archive::SidsClient Client;
    archive::SidsStation Station;
    archive::RetryPolicy Pauses;
    std::string Version;
    std::shared_ptr<std::atomic<bool>> Stop;
    bool Started = false;
    QString Problem;
    bool Failing = false;  // Problem is a failed try or archive trouble, over once frames go out
};

ForwardingWorker::ForwardingWorker(std::string location, ForwardingSettings settings, std::string version,
                                   std::shared_ptr<std::atomic<bool>> stop, int pollMs)
    : parts_(std::make_unique<Parts>(location, settings.Url.toStdString())), pollMs_(pollMs)
{
    // The panel starts a worker only with settings that passed these checks.
    (void)archive::CheckCallSign(settings.CallSign.toStdString(), parts_->Station.CallSign);
    (void)archive::ParseLatitude(settings.Latitude.toStdString(), parts_->Station.Latitude);
    (void)archive::ParseLongitude(settings.Longitude.toStdString(), parts_->Station.Longitude);
    parts_->Version = std::move(version);
    parts_->Stop = std::move(stop);
}

ForwardingWorker::~ForwardingWorker() = default;

void ForwardingWorker::Begin()
{
    // Created here and not in the constructor, which still runs on the panel's thread: a QTimer
    // has to be started on the thread it belongs to.
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ForwardingWorker::Round);
    Round();
}

void ForwardingWorker::Wake()
{
    // Null until Begin has run, which does a round itself. Restarting with 0 replaces the pending
    // wait, so several calls in a row still lead to one round.
    if (timer_ != nullptr) timer_->start(0);
}

void ForwardingWorker::Round()
{
    Parts& p = *parts_;
    // Leaving without restarting the timer ends the rounds for good.
    if (p.Stop->load()) return;
    std::string failed;
    if (!p.Started) {
        // Turning forwarding on marks where it begins, once per archive.
        failed = p.Queue.Start(archive::SystemNowMs());
        // Stays false after an error, so the next round tries Start again before it forwards.
        p.Started = failed.empty();
    }
    archive::RoundReport report;
    if (failed.empty())
        failed = archive::ForwardDue(p.Queue, p.Client, p.Station, p.Version, p.Pauses, report, p.Stop.get());
    // The flag may have been set during ForwardDue; the panel is then waiting in Stop, and no
    // status is sent.
    if (p.Stop->load()) return;

    ForwardingStatus status;
    archive::ForwardCounts counts;
    if (failed.empty()) failed = p.Queue.Counts(archive::SystemNowMs(), counts);
    status.Sent = counts.Sent;
    status.Waiting = counts.Waiting;
    status.Refused = counts.Refused;
    status.Unconfirmed = counts.Unconfirmed;
    // The first matching case wins, from archive errors down to a good round. When none matches,
    // as in an idle round, the previous problem stays shown.
    if (!failed.empty()) {
        p.Problem = QString::fromStdString(failed);
        p.Failing = true;
    } else if (!report.Stopped.empty()) {
        p.Problem = QStringLiteral("Forwarding stopped: ") + QString::fromStdString(report.Stopped);
    } else if (report.Waiting) {
        p.Problem = QStringLiteral("SatNOGS DB could not take frames: ") + QString::fromStdString(report.LastFailure);
        p.Failing = true;
    } else if (!report.Refusals.empty()) {
        p.Problem = QStringLiteral("SatNOGS DB refused a frame: ") + QString::fromStdString(report.Refusals.back());
        // Not counted as failing, so an empty queue alone does not clear this message; it stays
        // until a later round sends a frame.
        p.Failing = false;
    } else if (!report.NotSent.empty()) {
        p.Problem = QStringLiteral("A frame was not sent to SatNOGS DB: ") +
                    QString::fromStdString(report.NotSent.back());
        p.Failing = false;
    } else if (report.Sent > 0 || (p.Failing && counts.Waiting == 0)) {
        // A failure is over once frames go out again, or nothing waits any more.
        p.Problem.clear();
        p.Failing = false;
    }
    status.Problem = p.Problem;
    emit StatusChanged(status);
    // Until the settings change (which starts forwarding anew), every try
    // would go to the wrong address.
    if (!report.Stopped.empty()) return;

    // Look again after the poll interval, or when the pause after a failure is over.
    std::int64_t wait = pollMs_;
    std::optional<std::int64_t> next;
    // An empty string from NextTry means success. With a poll interval of 60000 ms, a try due in
    // 5000 ms gives a wait of 5000, an overdue one 0, and one due in ten minutes 60000.
    if (failed.empty() && p.Queue.NextTry(next).empty() && next) {
        wait = std::clamp<std::int64_t>(*next - archive::SystemNowMs(), 0, pollMs_);
    }
    timer_->start(static_cast<int>(wait));
}

ForwardingPanel::ForwardingPanel(QSettings* settings, std::string archiveLocation, QWidget* statusRow, QObject* parent)
    : QObject(parent), settings_(settings), location_(std::move(archiveLocation)),
      values_(LoadForwardingSettings(*settings)), label_(new QLabel(statusRow))
{
    // Lets the status travel in a queued signal from the worker's thread to this one.
    qRegisterMetaType<tolvrin::ForwardingStatus>();
    label_->setObjectName(QStringLiteral("ForwardCount"));
    label_->hide();
    // Settings edited by hand in the file are checked as the dialog checks them.
    if (values_.Enabled && ForwardingProblems(values_).isEmpty()) {
        Start();
    } else if (values_.Enabled) {
        lastProblem_ = QStringLiteral("Forwarding is off: ") +
                       ForwardingProblems(values_).replace('\n', QStringLiteral("; "));
        // Put off until the event loop runs, since nobody can have connected to the signal while
        // the constructor is still at work.
        QTimer::singleShot(0, this, [this] { emit Problem(lastProblem_); });
    }
}

ForwardingPanel::~ForwardingPanel() { Stop(); }

void ForwardingPanel::EditSettings(QWidget* parent)
{
    ForwardingSettingsDialog dialog(values_, parent);
    if (dialog.exec() == QDialog::Accepted) Apply(dialog.Values());
}

void ForwardingPanel::Apply(const ForwardingSettings& values)
{
    // Values that fail the checks are still saved, but forwarding then stays off.
    Stop();
    values_ = values;
    SaveForwardingSettings(*settings_, values_);
    if (values_.Enabled && ForwardingProblems(values_).isEmpty()) Start();
}

void ForwardingPanel::Start()
{
    // A fresh flag for this run, since the last one was left set by Stop.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = new QThread(this);
    // Has no parent, because Qt refuses to move an object with a parent to another thread.
    worker_ = new ForwardingWorker(location_, values_, QCoreApplication::applicationVersion().toStdString(), stop_,
                                   pollMs_);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, &ForwardingWorker::Begin);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &ForwardingWorker::StatusChanged, this, &ForwardingPanel::Show);
    label_->setText(QStringLiteral("DB …"));
    label_->setToolTip(QStringLiteral("Forwarding to SatNOGS DB: starting"));
    label_->show();
    thread_->start();
}

void ForwardingPanel::Stop()
{
    if (thread_ == nullptr) return;
    // Set before quit, which takes effect only once the worker returns to its event loop; wait
    // then blocks the caller until the current round is over.
    stop_->store(true);
    thread_->quit();
    thread_->wait();
    delete thread_;  // the worker went with the thread's last events
    thread_ = nullptr;
    worker_ = nullptr;
    label_->hide();
}

void ForwardingPanel::SetArchiveLocation(const std::string& location)
{
    if (location == location_) return;
    // Read before Stop, so that forwarding that was off is not turned on by a new location.
    const bool running = Running();
    Stop();
    location_ = location;
    if (running) Start();
}

void ForwardingPanel::Wake()
{
    // Queued so that the timer is restarted on the worker's own thread.
    if (worker_ != nullptr) QMetaObject::invokeMethod(worker_, &ForwardingWorker::Wake, Qt::QueuedConnection);
}

void ForwardingPanel::Show(const ForwardingStatus& status)
{
    if (thread_ == nullptr) return;  // a count that arrived after forwarding was turned off
    // With 12 sent, 3 waiting and 1 refused the label reads "DB 12 / 3 / 1", and a problem adds "
    // !".
    QString text = QStringLiteral("DB %1 / %2 / %3").arg(status.Sent).arg(status.Waiting).arg(status.Refused);
    QString tip = QStringLiteral("Forwarded to SatNOGS DB: %1 sent, %2 waiting, %3 refused")
                      .arg(status.Sent)
                      .arg(status.Waiting)
                      .arg(status.Refused);
    if (status.Unconfirmed > 0) {
        tip += QStringLiteral(
                   "\n%1 cut off while being sent: not sent again (tolvrin-archive forward "
                   "--resend-unconfirmed sends them)")
                   .arg(status.Unconfirmed);
    }
    if (!status.Problem.isEmpty()) {
        text += QStringLiteral(" !");
        tip += QStringLiteral("\n") + status.Problem;
    }
    label_->setText(text);
    label_->setToolTip(tip);
    // Statuses arrive round after round, so only a changed problem is passed on.
    if (status.Problem != lastProblem_) {
        const bool over = status.Problem.isEmpty();
        lastProblem_ = status.Problem;
        // The status line must not go on showing a failure that is over.
        emit Problem(over ? QStringLiteral("SatNOGS DB takes frames again") : lastProblem_);
    }
}

}  // namespace tolvrin
