#include "files/program_paths.h"

#include "files/text_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvrin {
namespace {

const QString ConfigFileName = QStringLiteral("conf.ini");

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

QString Join(const QString& dir, const QString& name) { return Native(dir) + QDir::separator() + name; }

// Whether there is an entry of that name, even a symbolic link that leads nowhere.
bool EntryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool IsWritableDirectory(const QString& dir)
{
    const QFileInfo info(dir);
    return info.isDir() && info.isWritable();
}

// Keeps the complete lines only, so a line cut by a failed read is not applied.
QByteArray CompleteLines(QByteArray bytes)
{
    bytes.truncate(bytes.lastIndexOf('\n') + 1);
    return bytes;
}

}  // namespace

PathInputs SystemPathInputs()
{
    return {
        Native(QCoreApplication::applicationDirPath()),
        Native(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)),
        Native(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" TOLVRIN_MODULE_DIR)),
    };
}

ProgramPaths WorkOutPaths(const PathInputs& inputs)
{
    ProgramPaths paths;

    // An empty user folder (no home directory) must not turn into the root folder.
    const QString besideProgram = Join(inputs.ProgramDir, ConfigFileName);
    // A broken link there is the operator's choice too; reading it says what is wrong.
    const bool useProgramConfig = EntryExists(besideProgram) || inputs.UserConfigDir.isEmpty();
    paths.ConfigPath = useProgramConfig ? besideProgram : Join(inputs.UserConfigDir, ConfigFileName);

    QString outputDir = inputs.ProgramDir;
    if (!IsWritableDirectory(outputDir) && !inputs.UserDataDir.isEmpty()) {
        outputDir = inputs.UserDataDir;
        // A failure here shows later, when writing into it names the path.
        QDir().mkpath(outputDir);
    }
    paths.ImagePath = Native(outputDir) + QDir::separator();
    paths.ReportPath = Join(outputDir, QString::fromUtf8(ReportFileName.data(), ReportFileName.size()));
    return paths;
}

ConfigReadResult ReadConfig(const QString& path, qint64 maxBytes)
{
    ConfigReadResult result;
    const QFileInfo info(path);
    if (!EntryExists(path)) return result;
    const QString shown = Native(path);
    if (!info.exists()) {
        // A link in a loop or to a missing file: opening it names the reason.
        QFile file(path);
        const QString reason = file.open(QIODevice::ReadOnly) ? QStringLiteral("it cannot be followed")
                                                              : file.errorString();
        result.Error = QStringLiteral(
                           "Cannot read the configuration %1: it is a symbolic link that leads nowhere (%2).")
                           .arg(shown, reason);
        return result;
    }
    if (info.isDir()) {
        result.Error = QStringLiteral("Cannot read the configuration %1: it is a folder.").arg(shown);
        return result;
    }
    // A pipe or device in its place could block or never end.
    if (!info.isFile()) {
        result.Error = QStringLiteral("Cannot read the configuration %1: it is not a regular file.").arg(shown);
        return result;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.Error = QStringLiteral("Cannot read the configuration %1: %2.").arg(shown, file.errorString());
        return result;
    }
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.Error = QStringLiteral("Reading the configuration %1 failed: %2.").arg(shown, file.errorString());
        bytes = CompleteLines(bytes);
    } else if (bytes.size() > maxBytes) {
        result.Error = QStringLiteral(
                           "The configuration %1 is larger than %2 bytes; only its first %2 bytes were read.")
                           .arg(shown, QString::number(maxBytes));
        bytes = CompleteLines(bytes.left(maxBytes));
    }
    result.Settings = ParseConfig(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return result;
}

}  // namespace tolvrin
