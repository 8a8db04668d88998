// The parts that touch the file system and start processes, run against temporary
// folders and small shell scripts that stand in for the converter.

#include "files/converter_launcher.h"
#include "files/program_paths.h"
#include "files/report_writer.h"
#include "files/screenshot_saver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

namespace tolvrin {
namespace {

// Generous: a process start on a loaded machine; no test waits for it to pass.
constexpr int SignalWaitMs = 30'000;

// Writes the bytes unchanged, as the file is not opened in text mode, and closes it on return. A
// failed check leaves only this function: the test is marked as failed, but its caller runs on.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // The marker text makes a comparison fail with the path in its message, where an empty result
    // could pass for an empty file.
    if (!file.open(QIODevice::ReadOnly)) return "<cannot read " + path.toUtf8() + ">";
    return file.readAll();
}

// A read-only folder, or none when this process may write into it anyway (root).
bool MakeReadOnly(const QString& dir)
{
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // QFileInfo caches what it reads, so it is created after the permissions have changed. On
    // false the caller makes the folder writable again and skips the test.
    return !QFileInfo(dir).isWritable();
}

// Needed before a test ends: the temporary folder removes its content on destruction, which takes
// write permission.
void MakeWritable(const QString& dir)
{
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A shell script standing in for the converter.
QString MakeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Whether the process runs: a zombie left to a parent that does not reap has
// ended as well.
bool IsAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The line reads like 123 (sleep) S 1, with the state two characters after the closing
    // bracket. The name may itself contain brackets and blanks, so the last bracket is the one to
    // look for.
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) != "Z";
}

}  // namespace

// Qt Test runs the private slots as tests, and calls a slot with the ending _data first to build
// the rows that QFETCH then reads. The class has no members: each test makes its own temporary
// folders. The environment, the current folder and the file size limit belong to the whole
// process, so the tests that change them save the old value first and set it again.
class FilesQtTest : public QObject {
    Q_OBJECT

private slots:
    void PathsBesideAWritableProgram()
    {
        QTemporaryDir program, config, data;
        const PathInputs inputs{program.path(), config.path(), data.path() + "/tolvrin"};

        ProgramPaths paths = WorkOutPaths(inputs);
        QCOMPARE(paths.ImagePath, program.path() + "/");
        QCOMPARE(paths.ReportPath, program.filePath("kel_tlm.txt"));
        QCOMPARE(paths.ConfigPath, config.filePath("conf.ini"));
        // The data folder is only a fallback: while the program's own folder can be written,
        // working out the paths must not create it.
        QVERIFY(!QFileInfo::exists(inputs.UserDataDir));

        WriteFile(program.filePath("conf.ini"), "");
        paths = WorkOutPaths(inputs);
        QCOMPARE(paths.ConfigPath, program.filePath("conf.ini"));

        // A link in a loop is read, and reported, rather than passed over for the
        // user's folder in silence.
        QVERIFY(QFile::remove(program.filePath("conf.ini")));
        QVERIFY(QFile::link(program.filePath("conf.ini"), program.filePath("conf.ini")));
        // A link that points to itself cannot be followed, and an existence check that follows
        // links calls it missing. The lookup still has to choose it, so that reading it gives the
        // error checked below.
        paths = WorkOutPaths(inputs);
        QCOMPARE(paths.ConfigPath, program.filePath("conf.ini"));
        QVERIFY(!ReadConfig(paths.ConfigPath).Error.isEmpty());
    }

    void PathsFallBackWhenTheProgramFolderIsNotWritable_data()
    {
        QTest::addColumn<bool>("fileInPlaceOfFolder");
        // This row also works for root, who may write into read-only folders but cannot create
        // anything below a plain file.
        QTest::newRow("a file in place of the folder") << true;
        QTest::newRow("a read-only folder") << false;
    }

    void PathsFallBackWhenTheProgramFolderIsNotWritable()
    {
        QFETCH(bool, fileInPlaceOfFolder);
        QTemporaryDir root;
        const QString program = root.filePath("bin");
        if (fileInPlaceOfFolder) {
            WriteFile(program, "");
        } else {
            QVERIFY(QDir(root.path()).mkdir("bin"));
            WriteFile(program + "/conf.ini", "SCREENSHOT=NO\n");
            if (!MakeReadOnly(program)) {
                MakeWritable(program);
                QSKIP("this user may write into read-only folders");
            }
        }
        const PathInputs inputs{program, root.filePath("config"), root.filePath("data/tolvrin")};

        const ProgramPaths paths = WorkOutPaths(inputs);
        // Comes before the comparisons, because a failed one returns from the test and would leave
        // a folder that cannot be cleared.
        MakeWritable(program);
        QCOMPARE(paths.ImagePath, inputs.UserDataDir + "/");
        QCOMPARE(paths.ReportPath, inputs.UserDataDir + "/kel_tlm.txt");
        // Its parent, data, did not exist either, so the whole path has to be made.
        QVERIFY2(QFileInfo(inputs.UserDataDir).isDir(), "the data folder is created");
        // A conf.ini beside the installed program is still read from there.
        QCOMPARE(paths.ConfigPath, fileInPlaceOfFolder ? inputs.UserConfigDir + "/conf.ini" : program + "/conf.ini");
    }

    void ReadConfigAppliesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("conf.ini");
        WriteFile(path, "# shots\r\nImage_Path = /home/Op/Shots/ \r\nSCREENSHOT=no");

        const ConfigReadResult read = ReadConfig(path);
        QCOMPARE(read.Error, QString());
        QCOMPARE(read.Settings.ImagePath, std::optional<std::string>("/home/Op/Shots/"));
        QCOMPARE(read.Settings.ScreenshotVisible, std::optional<bool>(false));

        // A missing file is the normal case without settings and gives no error, unlike a link
        // whose target is missing.
        const ConfigReadResult missing = ReadConfig(dir.filePath("none.ini"));
        QCOMPARE(missing.Error, QString());
        QVERIFY(!missing.Settings.ImagePath && !missing.Settings.ScreenshotVisible);
    }

    void ReadConfigNamesThePathOfABadFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a pipe, which would block") << "pipe";
        QTest::newRow("an unreadable file") << "unreadable";
        // Opens, then fails at the first read, as a failing disk does.
        QTest::newRow("a file whose reading fails") << "read error";
        QTest::newRow("a symbolic link loop") << "loop";
        QTest::newRow("a link to a missing file") << "dangling";
    }

    void ReadConfigNamesThePathOfABadFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("conf.ini");
        if (kind == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("conf.ini"));
        } else if (kind == "pipe") {
            // Opening a pipe for reading normally waits until someone opens it for writing. Nobody
            // does here, so ReadConfig has to come back with an error without that wait.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "read error") {
            // Reading this file starts at address 0 of the process, which is not mapped, so the
            // open succeeds and the read fails.
            QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
        } else if (kind == "loop") {
            QVERIFY(QFile::link(path, path));
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(dir.filePath("gone.ini"), path));
        } else {
            WriteFile(path, "SCREENSHOT=NO\n");
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            if (QFileInfo(path).isReadable()) QSKIP("this user may read any file");
        }

        const ConfigReadResult read = ReadConfig(path);
        QVERIFY2(read.Error.contains(path), qPrintable(read.Error));
        // The unreadable file does hold this setting, so the check shows that no value comes with
        // the error.
        QVERIFY(!read.Settings.ScreenshotVisible);
    }

    void ReadConfigStopsAtTheSizeLimitAfterTheLastWholeLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("conf.ini");
        // The limit falls inside the second setting line.
        WriteFile(path, "SCREENSHOT=NO\r\nIMAGE_PATH=/a/very/long/path/\r\n" + QByteArray(100, '#'));

        // The 24 bytes are the 15 of the first line, its CR LF included, and 9 of the second,
        // which is cut after IMAGE_PAT. The caller gets the error and the setting from the whole
        // line together.
        const ConfigReadResult read = ReadConfig(path, 24);
        QVERIFY2(read.Error.contains(path), qPrintable(read.Error));
        QCOMPARE(read.Settings.ScreenshotVisible, std::optional<bool>(false));
        QVERIFY2(!read.Settings.ImagePath, "a setting cut at the limit is not applied");
    }

    void WriteReportReplacesTheReport()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kel_tlm.txt");
        WriteFile(path, "an older and longer report\r\n\r\n\r\n");

        // The literal is split because a hex escape takes in all hex digits that follow: written
        // together, B0 and C would form one escape B0C.
        QCOMPARE(WriteReport(path,
                             "Temperature \xC2\xB0"
                             "C\r\n"),
                 QString());
        QCOMPARE(ReadFile(path), QByteArray("Temperature \xC2\xB0"
                                            "C\r\n"));
        // No second file may stay beside the report, whatever WriteReport used on its way.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kel_tlm.txt"});
    }

    void WriteReportFailsWithoutHarmingThePreviousReport_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder at the report's path") << "folder";
        QTest::newRow("the folder does not exist") << "missing";
        QTest::newRow("the disk takes no more bytes") << "full";
        QTest::newRow("a read-only folder") << "read-only";
    }

    void WriteReportFailsWithoutHarmingThePreviousReport()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("kel_tlm.txt");
        const QByteArray previous = "the previous report\r\n";
        const std::string report(4000, 'x');
        QString error;

        if (kind == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("kel_tlm.txt"));
            error = WriteReport(path, report);
            QVERIFY(QFileInfo(path).isDir());
        } else if (kind == "missing") {
            path = dir.filePath("gone/kel_tlm.txt");
            error = WriteReport(path, report);
            QVERIFY(!QFileInfo::exists(path));
        } else {
            WriteFile(path, previous);
            if (kind == "full") {
                // Files of this process may not grow past 100 bytes: a write fails
                // as on a full disk, even for root.
                rlimit old{};
                QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
                // Only the soft limit is lowered, since a process may raise it again up to the
                // hard limit without special rights.
                rlimit small = old;
                small.rlim_cur = 100;
                // Growing a file past the limit raises SIGXFSZ, which ends the process by default;
                // when it is ignored, the write returns an error instead.
                const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                const bool limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
                // No check stands between here and the restored limit, since a failed one would
                // return and leave the limit in force for later tests.
                if (limited) error = WriteReport(path, report);
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldHandler);
                QVERIFY(limited);
            } else {
                if (!MakeReadOnly(dir.path())) {
                    MakeWritable(dir.path());
                    QSKIP("this user may write into read-only folders");
                }
                // The old report itself may still be written here, only its folder may not be
                // changed, so the expected error shows that WriteReport does not fall back to
                // overwriting the file in place.
                error = WriteReport(path, report);
                MakeWritable(dir.path());
            }
            QCOMPARE(ReadFile(path), previous);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kel_tlm.txt"});
        }
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    void SaveScreenshotWritesABmp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kelvo_02072017.bmp");
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(240, 240, 240));
        image.setPixelColor(5, 7, Qt::red);

        QCOMPARE(SaveScreenshot(image, path), QString());
        QCOMPARE(ReadFile(path).left(2), QByteArray("BM"));
        const QImage saved(path);
        QCOMPARE(saved.size(), image.size());
        QCOMPARE(saved.pixelColor(5, 7), QColor(Qt::red));

        image.fill(Qt::blue);  // a second capture on the same day replaces the first
        QCOMPARE(SaveScreenshot(image, path), QString());
        QCOMPARE(QImage(path).pixelColor(5, 7), QColor(Qt::blue));
    }

    void SaveScreenshotNamesAMissingFolder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("NO_SUCH/kelvo_02072017.bmp");
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);

        const QString error = SaveScreenshot(image, path);
        QVERIFY2(error.contains(path) && error.contains("does not exist"), qPrintable(error));
        // A missing folder has to give an error and must not be created on the way.
        QVERIFY(!QFileInfo::exists(dir.filePath("NO_SUCH")));
    }

    void SaveScreenshotNamesAReadOnlyFolder()
    {
        QTemporaryDir dir;
        if (!MakeReadOnly(dir.path())) {
            MakeWritable(dir.path());
            QSKIP("this user may write into read-only folders");
        }
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QString path = dir.filePath("kelvo_02072017.bmp");
        const QString error = SaveScreenshot(image, path);
        MakeWritable(dir.path());
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    void LauncherPassesThePathAsOneArgument()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("arguments");
        // A for loop without a list goes through the script's arguments, and each is written on a
        // line of its own; an argument split at its blanks would show as several lines.
        const QString converter = MakeScript(dir, "nconvert",
                                             "for a; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8() + "'");
        const QString hacked = dir.filePath("hacked");
        // The path holds a blank, a semicolon and a command substitution. If a shell parsed it,
        // touch would create the file hacked, which the test looks for at the end; handed on as a
        // plain argument, it arrives character for character.
        const QString bmp = dir.filePath("my shots; $(touch " + hacked + ")/kelvo_02072017.bmp");

        ConverterLauncher launcher;
        QSignalSpy started(&launcher, &ConverterLauncher::Started);
        QSignalSpy converted(&launcher, &ConverterLauncher::Converted);
        QSignalSpy failed(&launcher, &ConverterLauncher::Failed);
        QSignalSpy cannotStart(&launcher, &ConverterLauncher::CannotStart);
        launcher.Start(converter, bmp);
        QTRY_COMPARE_WITH_TIMEOUT(converted.count(), 1, SignalWaitMs);

        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().toString(), bmp);
        QCOMPARE(converted.first().first().toString(), bmp);
        QCOMPARE(failed.count() + cannotStart.count(), 0);
        const QString expected =
            QStringList{"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", bmp}.join(
                '\n') +
            '\n';
        QCOMPARE(QString::fromUtf8(ReadFile(record)), expected);
        QVERIFY(!QFileInfo::exists(hacked));
    }

    void LauncherHandsOnARelativePathThatLooksLikeAnOption()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("-shots"));
        QImage image(16, 8, QImage::Format_RGB32);
        image.fill(QColor(240, 240, 240));
        image.setPixelColor(3, 3, Qt::red);
        QVERIFY(image.save(dir.filePath("-shots/kelvo_02072017.bmp"), "BMP"));
        const QString oldCurrent = QDir::currentPath();
        // The path given to Start is relative, so it names the image only while the temporary
        // folder is the current one.
        QVERIFY(QDir::setCurrent(dir.path()));

        ConverterLauncher launcher;
        QSignalSpy converted(&launcher, &ConverterLauncher::Converted);
        QSignalSpy failed(&launcher, &ConverterLauncher::Failed);
        // The path begins with a dash, which command line parsers take for an option. The launcher
        // has to make sure that it arrives as a file name, while the signal still carries it as
        // given. The converter set at build time runs here and no script, so that its own parsing
        // is put to use.
        launcher.Start(QStringLiteral(TOLVRIN_NCONVERT), QStringLiteral("-shots/kelvo_02072017.bmp"));
        QTRY_COMPARE_WITH_TIMEOUT(converted.count() + failed.count(), 1, SignalWaitMs);
        QDir::setCurrent(oldCurrent);

        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QCOMPARE(converted.first().first().toString(), QStringLiteral("-shots/kelvo_02072017.bmp"));
        QCOMPARE(QImage(dir.filePath("-shots/kelvo_02072017.png")).pixelColor(3, 3), QColor(Qt::red));
        // With the option -D the converter deletes its source once the PNG is written.
        QVERIFY(!QFileInfo::exists(dir.filePath("-shots/kelvo_02072017.bmp")));
    }

    void LauncherReportsAConverterThatCannotStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("none found") << "none";
        QTest::newRow("path that does not exist") << "missing";
        QTest::newRow("file that is not executable") << "plain";
    }

    void LauncherReportsAConverterThatCannotStart()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        // Stays empty for the kind none, the value that FindConverter returns when it finds
        // nothing.
        QString converter;
        if (kind == "missing") converter = dir.filePath("nconvert");
        if (kind == "plain") {
            converter = dir.filePath("nconvert");
            // Written without the execute permission that MakeScript sets, so the system refuses
            // to start it.
            WriteFile(converter, "not a program");
        }

        ConverterLauncher launcher;
        QSignalSpy started(&launcher, &ConverterLauncher::Started);
        QSignalSpy failed(&launcher, &ConverterLauncher::Failed);
        QSignalSpy converted(&launcher, &ConverterLauncher::Converted);
        QSignalSpy cannotStart(&launcher, &ConverterLauncher::CannotStart);
        const QString bmp = dir.filePath("kelvo_02072017.bmp");
        launcher.Start(converter, bmp);
        QCOMPARE(cannotStart.count(), 0);  // reported after Start has returned
        QTRY_COMPARE_WITH_TIMEOUT(cannotStart.count(), 1, SignalWaitMs);

        const QString message = cannotStart.first().first().toString();
        QVERIFY2(message.contains(bmp), qPrintable(message));
        // A converter that cannot start has a signal of its own; Failed is kept for one that did
        // start, as the next test shows with Started counted once.
        QCOMPARE(started.count() + failed.count() + converted.count(), 0);
    }

    void LauncherReportsAFailedConversion_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exit status 1") << QByteArray("echo 'cannot read the file' >&2; exit 1")
                                       << "exited with status 1: cannot read the file";
        // $$ is the script's own process, so it ends by a signal and has no exit status to report.
        QTest::newRow("crash") << QByteArray("kill -SEGV $$") << "crashed";
    }

    void LauncherReportsAFailedConversion()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString converter = MakeScript(dir, "nconvert", script);

        ConverterLauncher launcher;
        QSignalSpy started(&launcher, &ConverterLauncher::Started);
        QSignalSpy failed(&launcher, &ConverterLauncher::Failed);
        QSignalSpy converted(&launcher, &ConverterLauncher::Converted);
        QSignalSpy cannotStart(&launcher, &ConverterLauncher::CannotStart);
        const QString bmp = dir.filePath("kelvo_02072017.bmp");
        launcher.Start(converter, bmp);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, SignalWaitMs);

        const QString message = failed.first().first().toString();
        QVERIFY2(message.contains(bmp) && message.contains(expected), qPrintable(message));
        QCOMPARE(started.count(), 1);
        QCOMPARE(converted.count() + cannotStart.count(), 0);
    }

    void LauncherStopsAHangingConverter()
    {
        QTemporaryDir dir;
        // exec replaces the shell, so the sleep is the very process that the launcher started,
        // with no child beside it.
        const QString converter = MakeScript(dir, "nconvert", "exec sleep 600");

        ConverterLauncher launcher(nullptr, std::chrono::milliseconds(1));
        QSignalSpy failed(&launcher, &ConverterLauncher::Failed);
        launcher.Start(converter, dir.filePath("kelvo_02072017.bmp"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, SignalWaitMs);
        QVERIFY2(failed.first().first().toString().contains("was stopped"),
                 qPrintable(failed.first().first().toString()));
    }

    void LauncherStopsWhatTheConverterStarted()
    {
        QTemporaryDir dir;
        // The script writes the number of its helper under a second name and then renames that
        // file, so it appears with its content complete and cannot be read half written. The wait
        // at the end keeps the script running until it is stopped.
        const QString childFile = dir.filePath("child");
        // Forks a helper that would outlive a converter stopped on its own.
        MakeScript(dir, "nconvert",
                   "sleep 600 &\necho $! > '" + childFile.toUtf8() + ".new'\nmv '" + childFile.toUtf8() + ".new' '" +
                       childFile.toUtf8() + "'\nwait");
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ":" + oldPath);
        const QString converter = FindConverter(QStringLiteral("/nonexistent"));
        qputenv("PATH", oldPath);
        QCOMPARE(converter, dir.filePath("nconvert"));

        // Long enough for the script to start its helper on a loaded machine.
        ConverterLauncher launcher(nullptr, std::chrono::milliseconds(5'000));
        QSignalSpy failed(&launcher, &ConverterLauncher::Failed);
        launcher.Start(converter, dir.filePath("kelvo_02072017.bmp"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(childFile), SignalWaitMs);
        const pid_t child = ReadFile(childFile).trimmed().toInt();
        // toInt gives 0 for text that is no number, and kill with 0 would signal this whole
        // process group.
        QVERIFY(child > 0);
        // Leaves nothing behind when the test fails.
        const auto cleanUp = qScopeGuard([child] {
            if (IsAlive(child)) ::kill(child, SIGKILL);
        });
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, SignalWaitMs);
        QVERIFY2(failed.first().first().toString().contains("was stopped"),
                 qPrintable(failed.first().first().toString()));
        // The helper is not a child of this process, and its end may come shortly after the Failed
        // signal, so it is polled and not checked once.
        QTRY_VERIFY_WITH_TIMEOUT(!IsAlive(child), SignalWaitMs);
    }

    void FindConverterLooksOnThePathFirstThenBesideTheProgram()
    {
        QTemporaryDir onPath, program, emptyProgram;
        const QByteArray oldPath = qgetenv("PATH");
        // Replaces the search path outright, so that a converter installed on the machine cannot
        // be found.
        qputenv("PATH", QFile::encodeName(onPath.path()));
        const QString besideProgram = MakeScript(program, "nconvert", "exit 0");
        // The results are collected first and compared after the search path is back, since a
        // failed comparison leaves the test at once.
        const QString foundBeside = FindConverter(program.path());
        const QString onPathConverter = MakeScript(onPath, "nconvert", "exit 0");
        const QString foundOnPath = FindConverter(program.path());
        QFile::remove(onPathConverter);
        const QString foundNowhere = FindConverter(emptyProgram.path());
        qputenv("PATH", oldPath);

        QCOMPARE(foundBeside, besideProgram);
        QCOMPARE(foundOnPath, onPathConverter);
        QCOMPARE(foundNowhere, QString());
    }
};

}  // namespace tolvrin

// This main creates a QCoreApplication: QImage needs no window system, and the waits for the
// launcher's signals need the application's event handling.
QTEST_GUILESS_MAIN(tolvrin::FilesQtTest)
#include "files_qt_test.moc"
