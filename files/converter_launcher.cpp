/*
 * Finds the converter and runs it as a child process for one capture, turning the process's events
 * into the launcher's signals. Start creates a process, a timer and a shared RunState for each
 * call, so parallel runs don't mix. The handlers collect error output and enforce the time limit;
 * the finished handler then picks the one outcome to report.
 */
#include "files/converter_launcher.h"

#include "files/screenshot_naming.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace tolvrin {
namespace {

// Enough for the converter's message; a chatty one must not fill our memory.
constexpr qsizetype MaxErrorBytes = 4096;

const QString ConverterName = QString::fromUtf8(ConverterProgram.data(),
                                                static_cast<qsizetype>(ConverterProgram.size()));

// One run's state, shared by its handlers. Stopped tells a kill by the time limit from a crash.
struct RunState {
    QByteArray Errors;
    bool Stopped = false;
};

void KeepErrors(QProcess& process, RunState& state)
{
    // Reads everything waiting but keeps only what still fits: with 4000 bytes held, 96 more are
    // added and the rest is dropped.
    state.Errors += process.readAllStandardError().left(MaxErrorBytes - state.Errors.size());
}

// Stops the converter and whatever it started: it runs as the leader of a process
// group of its own, so the group's id is its process id. Only while it runs: the
// id of a process already reaped may belong to another one by now.
void StopConverter(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) return;
#ifdef Q_OS_UNIX
    // A negative id addresses the whole process group, not just its leader.
    if (const qint64 id = process.processId(); id > 0) ::kill(-static_cast<pid_t>(id), SIGKILL);
#endif
    // Stops the converter itself on systems without process groups.
    process.kill();
}

QString ErrorDetail(const QByteArray& errors)
{
    // simplified() folds line breaks and runs of blanks into single spaces, so a message of
    // several lines fits into one sentence.
    const QString text = QString::fromLocal8Bit(errors).simplified();
    return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
}

}  // namespace

QString FindConverter(const QString& programDir)
{
    const QString onPath = QStandardPaths::findExecutable(ConverterName);
    if (!onPath.isEmpty()) return onPath;
    // With a folder list given, findExecutable searches only there and not the PATH.
    return QStandardPaths::findExecutable(ConverterName, {programDir});
}

ConverterLauncher::ConverterLauncher(QObject* parent, std::chrono::milliseconds timeLimit)
    : QObject(parent), timeLimit_(timeLimit)
{
}

void ConverterLauncher::Start(const QString& converterPath, const QString& bmpPath)
{
    const QString shownBmp = QDir::toNativeSeparators(bmpPath);
    if (converterPath.isEmpty()) {
        const QString message = QStringLiteral(
                                    "Cannot convert %1: %2 was found neither on the PATH nor beside the program.")
                                    .arg(shownBmp, ConverterName);
        // Queued, so that every outcome arrives after Start has returned.
        QMetaObject::invokeMethod(
            this, [this, message] { emit CannotStart(message); }, Qt::QueuedConnection);
        return;
    }
    const QString shownConverter = QDir::toNativeSeparators(converterPath);

    QStringList arguments;
    // The child is given no working directory of its own, so it inherits this one.
    const std::string workingDir = QDir::toNativeSeparators(QDir::currentPath()).toStdString();
    for (const std::string& argument : ConverterArguments(bmpPath.toStdString(), workingDir)) {
        arguments << QString::fromStdString(argument);
    }

    // The launcher owns the process and the process owns the clock, so deleting the process
    // removes both.
    auto* process = new QProcess(this);
    auto* clock = new QTimer(process);
    auto state = std::make_shared<RunState>();
    process->setProgram(converterPath);
    process->setArguments(arguments);
    // With the null device as input, a converter that asks for input reads end of file instead of
    // waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    // A group of its own, so that stopping it stops the programs it started too.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    clock->setSingleShot(true);

    connect(clock, &QTimer::timeout, process, [process, state] {
        // Set before the kill, so that the finished handler sees it. Nothing is reported here.
        state->Stopped = true;
        StopConverter(*process);
    });
    connect(process, &QProcess::readyReadStandardError, process, [process, state] { KeepErrors(*process, *state); });
    connect(process, &QProcess::started, this, [this, clock, bmpPath] {
        // The limit counts from the moment the process runs, not from the call to Start.
        clock->start(timeLimit_);
        emit Started(bmpPath);
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, shownBmp, shownConverter](QProcess::ProcessError error) {
                // The other errors end in finished(), which reports them.
                if (error != QProcess::FailedToStart) return;
                emit CannotStart(QStringLiteral("Cannot convert %1: %2 cannot be started: %3.")
                                     .arg(shownBmp, shownConverter, process->errorString()));
                // A process that failed to start never emits finished(), so it is released here.
                process->deleteLater();
            });
    connect(
        process, &QProcess::finished, this,
        [this, process, clock, state, bmpPath, shownBmp, shownConverter](int exitCode, QProcess::ExitStatus status) {
            clock->stop();
            // Picks up error output not read yet, before ErrorDetail uses it below.
            KeepErrors(*process, *state);
            // Tested before the crash case, because a killed process also ends as CrashExit and
            // would be reported as crashed.
            if (state->Stopped) {
                // Dividing by 1000.0 keeps fractions: 60000 ms shows as 60, 1500 ms as 1.5.
                emit Failed(
                    QStringLiteral("The conversion of %1 failed: %2 did not finish within %3 s and was stopped.")
                        .arg(shownBmp, shownConverter, QString::number(timeLimit_.count() / 1000.0)));
            } else if (status == QProcess::CrashExit) {
                emit Failed(QStringLiteral("The conversion of %1 failed: %2 crashed%3.")
                                .arg(shownBmp, shownConverter, ErrorDetail(state->Errors)));
            } else if (exitCode != 0) {
                emit Failed(QStringLiteral("The conversion of %1 failed: %2 exited with status %3%4.")
                                .arg(shownBmp, shownConverter, QString::number(exitCode), ErrorDetail(state->Errors)));
            } else {
                emit Converted(bmpPath);
            }
            // Deferred, because the process is still emitting the signal that runs this handler.
            process->deleteLater();
        });

    // Comes last, so that every handler is connected before the first signal can arrive.
    process->start();
}

}  // namespace tolvrin
