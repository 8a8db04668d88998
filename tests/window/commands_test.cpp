// The window's commands that reach outside it: the configuration read at start,
// the text report, the screenshot with its converter, the about box and Exit.

#include "audio/testing/recording_writer.h"
#include "morse/testing/test_signal.h"
#include "support/frames.h"
#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using tolvrin::Form1;
using tolvrin::PathInputs;

namespace {

// One message the window wanted to show. The sink set in Open appends them in order, so tests
// check both their number and their texts.
struct ShownMessage {
    QMessageBox::Icon Icon;
    QString Title;
    QString Text;
};

// Replaces what the file held. Empty permissions leave the default ones; the converter scripts
// pass owner execute so that they can be started.
void WriteFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (permissions) file.setPermissions(permissions);
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A long recording of a steady tone (about a second's work for the decoder), so
// that the test acts while it is still being decoded.
QString LongToneRecording(const QTemporaryDir& folder)
{
    constexpr int rate = 48000;
    constexpr double pi = 3.14159265358979;
    // Six minutes at 48000 samples a second make 17,280,000 samples.
    std::vector<float> samples(static_cast<std::size_t>(rate) * 60 * 6);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * pi * 700 * static_cast<double>(i) / rate));
    }
    const QString path = folder.filePath(QStringLiteral("long.wav"));
    // WriteRecording returns an error text, empty on success. A failure becomes an empty path
    // here, which callers must check before opening it.
    const std::string error = tolvrin::audio::testing::WriteRecording(QFile::encodeName(path).toStdString(), samples,
                                                                      rate);
    return error.empty() ? path : QString();
}

// The file name a capture made today gets, with day and month as two digits and the year as four.
// Tests put their own folder in front of it.
QString TodaysCapture()
{
    return QStringLiteral("kelvo_%1.bmp").arg(QDate::currentDate().toString(QStringLiteral("ddMMyyyy")));
}

}  // namespace

// A temporary folder stands for the program's directory. A test first puts conf.ini, nconvert or a
// recording into it as needed, then calls Open, because the configuration is read at start. It
// then triggers actions and checks the status line in Label2, the collected messages and the files
// left in the folder.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Numbers formatted with the default locale then do not depend on the machine; the
        // expected texts, such as 3.56, have a decimal point.
        QLocale::setDefault(QLocale::c());
        // Assigning a new folder deletes the previous test's one, so no configuration or converter
        // carries over. The window that used it was already destroyed in cleanup.
        program_ = std::make_unique<QTemporaryDir>();
        messages_.clear();
        // No converter of the machine's: only the one a test puts beside the program.
        qputenv("PATH", program_->filePath(QStringLiteral("no-such-dir")).toLocal8Bit());
    }

    void cleanup()
    {
        // The window goes first, while the folder and the message list its sink writes to still
        // exist. This also ends a window left open by a test that failed midway.
        window_.reset();
        qputenv("PATH", savedPath_);
    }

    void configurationHidesTheButtonAndSetsTheImagePath()
    {
        // The text mixes a comment line, keys in both cases, blanks around the equals sign and CR
        // LF ends, all of which the reader has to accept.
        WriteFile(program_->filePath(QStringLiteral("conf.ini")),
                  "# screenshots\r\nimage_path = /tmp/Shots/\r\nSCREENSHOT = no\r\n");
        Open();
        QCOMPARE(window_->Paths().ImagePath, QStringLiteral("/tmp/Shots/"));
        // isHidden tells that the button itself was hidden, whereas isVisible would also be false
        // if just its window were not shown.
        QVERIFY(window_->Command1()->isHidden());
    }

    void withoutConfigurationTheButtonShowsAndCapturesGoBesideTheProgram()
    {
        Open();
        QVERIFY(window_->Command1()->isVisible());
        QCOMPARE(window_->Paths().ImagePath, program_->path() + QLatin1Char('/'));
    }

    void unreadableConfigurationIsNamedInTheStatusLine()
    {
        // A directory with the file's name exists but cannot be read as a file. Unlike removed
        // permissions, this also fails for the root user.
        QVERIFY(QDir(program_->path()).mkdir(QStringLiteral("conf.ini")));
        Open();
        QVERIFY(window_->Label2()->text().contains(program_->filePath(QStringLiteral("conf.ini"))));
        QVERIFY(window_->Command1()->isVisible());
    }

    void reportHoldsTheShownRecord()
    {
        Open();
        window_->Text3()->setPlainText(QString::fromLatin1(tolvrin::testing::BaseFrame));
        window_->MnuWriteTextfile()->trigger();
        const QString report = program_->filePath(QStringLiteral("kel_tlm.txt"));
        QCOMPARE(window_->Label2()->text(), report + QStringLiteral(" has been written"));
        const QList<QByteArray> lines = ReadFile(report).split('\n');
        QCOMPARE(lines.size(), 18);  // 17 lines, each ending with CR LF
        // Splitting at LF leaves the CR on each line, so it belongs to the expected text. The
        // fourth line must hold the 77 characters of the frame unchanged.
        QCOMPARE(lines[3], QByteArray(tolvrin::testing::BaseFrame.data(), 77) + '\r');
        QVERIFY(lines[5].startsWith("Current Operating Mode          Mode 4: CW Beacon and Telemetry"));
        // 45 and 3.56 are the values of channels 2 and 3 in BaseFrameValues. The blanks before the
        // CR are compared too, so the column padding is part of the check.
        QVERIFY(lines[6].contains("45        mA         |  DC/DC Converter Voltage         3.56      V       \r"));
        QVERIFY(messages_.isEmpty());
    }

    void reportThatCannotBeWrittenSaysSoAndKeepsTheOldOne()
    {
        Open();
        const QString report = program_->filePath(QStringLiteral("kel_tlm.txt"));
        // A directory takes the report's name, so writing must fail; the last check shows that it
        // was not replaced.
        QVERIFY(QDir(program_->path()).mkdir(QStringLiteral("kel_tlm.txt")));
        window_->MnuWriteTextfile()->trigger();
        QVERIFY(!window_->Label2()->text().contains(QStringLiteral("has been written")));
        QVERIFY(window_->Label2()->text().contains(report));
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].Text.contains(report));
        QVERIFY(QFileInfo(report).isDir());
    }

    void screenshotWithoutConverterShowsTheMessageAndKeepsTheBmp()
    {
        Open();
        window_->Command1()->click();
        const QString bmp = program_->filePath(TodaysCapture());
        // The status line is compared right after the click, so the BMP must be saved before the
        // click returns. The converter's message may come later through the event loop, hence the
        // retrying comparison below.
        QCOMPARE(window_->Label2()->text(), bmp + QStringLiteral(" saved"));
        QTRY_COMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].Icon, QMessageBox::Information);
        QCOMPARE(messages_[0].Title, QStringLiteral("Error"));
        QCOMPARE(messages_[0].Text, QStringLiteral("nconvert.exe not found"));
        QCOMPARE(window_->Label2()->text(), bmp + QStringLiteral(" saved"));
        const QImage image(bmp);
        // The capture is measured in device pixels: a client area of 600 by 400 at a ratio of 2
        // gives an image of 1200 by 800.
        QCOMPARE(image.size(), window_->ClientArea()->size() * window_->devicePixelRatio());
    }

    void screenshotStartsTheConverterWithThePathAsOneArgument_data()
    {
        // Qt Test runs the test of the same name once for each row. In the second folder name a
        // shell would split at the blanks and the semicolon and run the part in $( ).
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("shots");
        QTest::newRow("blanks and shell characters") << QStringLiteral("my shots; $(touch x)");
    }

    void screenshotStartsTheConverterWithThePathAsOneArgument()
    {
        QFETCH(QString, folder);
        const QString shots = program_->filePath(folder) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(shots));
        // This line has no line end, so the last line of the configuration must count without one.
        WriteFile(program_->filePath(QStringLiteral("conf.ini")), "IMAGE_PATH=" + shots.toUtf8());
        const QString argsFile = program_->filePath(QStringLiteral("args.txt"));
        WriteFile(program_->filePath(QStringLiteral("nconvert")),
                  // Written aside and renamed, so the test never reads half of the list (by
                  // full path: the test empties PATH).
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.toUtf8() +
                      ".part' && /bin/mv '" + argsFile.toUtf8() + ".part' '" + argsFile.toUtf8() + "'\n",
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Open();
        window_->Command1()->click();
        const QString bmp = shots + TodaysCapture();
        QString png = bmp;
        png.replace(QStringLiteral("bmp"), QStringLiteral("png"));
        // The script creates no PNG, so this message does not depend on the file being there.
        QTRY_COMPARE(window_->Label2()->text(), png + QStringLiteral(" converted and saved"));
        QTRY_VERIFY(QFileInfo::exists(argsFile));
        // The empty last entry comes from the line end after the final argument. The whole list is
        // compared, so order and number of arguments matter as well.
        QCOMPARE(QString::fromUtf8(ReadFile(argsFile)).split(QLatin1Char('\n')),
                 (QStringList{"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", bmp,
                              ""}));
        QVERIFY(!QFileInfo::exists(program_->filePath(QStringLiteral("x"))));
        QVERIFY(messages_.isEmpty());
    }

    void failedConversionIsReported()
    {
        // The script starts normally and ends with status 1, which has to be told apart from a
        // converter that is not found.
        WriteFile(program_->filePath(QStringLiteral("nconvert")), "#!/bin/sh\necho broken >&2\nexit 1\n",
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Open();
        window_->Command1()->click();
        QTRY_VERIFY(window_->Label2()->text().contains(QStringLiteral("failed")));
    }

    void missingScreenshotFolderSavesNothingAndSaysWhy()
    {
        // The folder is named in the configuration but never created here, and the path must
        // appear in the status line as the reason.
        const QString missing = program_->filePath(QStringLiteral("gone")) + QLatin1Char('/');
        WriteFile(program_->filePath(QStringLiteral("conf.ini")), "IMAGE_PATH=" + missing.toUtf8());
        Open();
        window_->Command1()->click();
        QVERIFY(!window_->Label2()->text().endsWith(QStringLiteral(" saved")));
        QVERIFY(window_->Label2()->text().contains(missing));
        QCOMPARE(messages_.size(), 1);
    }

    void infoShowsOneAboutBoxAndExitClosesEverything()
    {
        Open();
        window_->MnuInfo()->trigger();
        tolvrin::Info* box = window_->InfoBox().Current();
        QVERIFY(box && box->isVisible());
        window_->MnuInfo()->trigger();
        // The same pointer means that the second trigger reused the open box instead of making
        // another.
        QCOMPARE(window_->InfoBox().Current(), box);
        window_->MnuFileExit()->trigger();
        QVERIFY(!window_->isVisible());
        // The box may close a little later than the window, so this retries; a box already deleted
        // counts as closed too.
        QTRY_VERIFY(!window_->InfoBox().Current() || !window_->InfoBox().Current()->isVisible());
    }

    void recordingAddsTheLinesHeardToThePasteBox()
    {
        const std::string frame(tolvrin::testing::BaseFrame);
        tolvrin::morse::testing::SignalOptions options;
        options.SnrDb = 10;
        const std::vector<float> samples = tolvrin::morse::testing::RenderBeacon({frame}, options);
        const QString wav = program_->filePath(QStringLiteral("pass.wav"));
        QCOMPARE(tolvrin::audio::testing::WriteRecording(QFile::encodeName(wav).toStdString(), samples,
                                                         static_cast<int>(options.SampleRate)),
                 std::string());

        Open();
        window_->Text3()->setPlainText(QStringLiteral("typed before"));
        window_->OpenRecording(wav);
        // The signal arrives through the event loop, so a spy connected after OpenRecording still
        // catches it; the wait ends after 60 seconds at the latest.
        QVERIFY(QSignalSpy(window_.get(), &Form1::RecordingOpened).wait(60000));
        QVERIFY(window_->MnuOpenRecording()->isEnabled());
        // The heard line goes below the text already in the box. That text is no frame, so the
        // record count is 1 although the box has two lines.
        QCOMPARE(window_->Text3()->toPlainText(), QStringLiteral("typed before\n") + QString::fromStdString(frame));
        QCOMPARE(window_->Records().RecordCount, 1);
        QCOMPARE(window_->Label2()->text(), wav + QStringLiteral(": 1 line heard, 1 of them a frame"));
    }

    // A recorder stopped before it rewrote its header leaves a data size of 0: the
    // frame is still heard, and the status line says how the length was found.
    void unfinishedRecordingIsReadToItsEndAndSaysSo()
    {
        const std::string frame(tolvrin::testing::BaseFrame);
        tolvrin::morse::testing::SignalOptions options;
        options.SnrDb = 10;
        const QString wav = program_->filePath(QStringLiteral("unfinished.wav"));
        QCOMPARE(tolvrin::audio::testing::WriteRecording(QFile::encodeName(wav).toStdString(),
                                                         tolvrin::morse::testing::RenderBeacon({frame}, options),
                                                         static_cast<int>(options.SampleRate)),
                 std::string());
        QFile file(wav);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // In a WAV file the four bytes after the chunk name "data" hold its size. Position 0 is
        // ruled out because the file starts with its RIFF header, and -1 would mean that the name
        // was not found.
        const qsizetype data = bytes.indexOf("data");
        QVERIFY(data > 0);
        // Four bytes replace four, so the samples keep their place and only the stated size
        // changes.
        bytes.replace(data + 4, 4, QByteArray(4, '\0'));
        WriteFile(wav, bytes);

        Open();
        window_->OpenRecording(wav);
        QVERIFY(QSignalSpy(window_.get(), &Form1::RecordingOpened).wait(60000));
        QCOMPARE(window_->Records().RecordCount, 1);
        QVERIFY(window_->Label2()->text().startsWith(wav + QStringLiteral(": 1 line heard, 1 of them a frame; ")));
        QVERIFY(window_->Label2()->text().contains(QStringLiteral("its header says 0 samples")));
        QVERIFY(messages_.isEmpty());
    }

    void unreadableRecordingLeavesThePasteBoxAlone()
    {
        const QString bad = program_->filePath(QStringLiteral("bad.wav"));
        // The explicit length is needed because the literal contains zero bytes, the first of
        // which would otherwise end the array after 5 bytes. Behind the 12 bytes of RIFF and WAVE
        // header come 8 bytes of text where a chunk should start.
        WriteFile(bad, QByteArray("RIFF\x24\0\0\0WAVEnot really", 20));
        Open();
        window_->Text3()->setPlainText(QStringLiteral("kept"));
        window_->OpenRecording(bad);
        // RecordingOpened is also emitted when reading fails, so it marks the end of the attempt
        // and not its success.
        QVERIFY(QSignalSpy(window_.get(), &Form1::RecordingOpened).wait(60000));
        QCOMPARE(window_->Text3()->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].Text.contains(bad));
        QVERIFY(window_->Label2()->text().contains(bad));
    }

    void decodingLeavesTheWindowLiveAndRefusesASecondRecording()
    {
        const QString recording = LongToneRecording(*program_);
        QVERIFY(!recording.isEmpty());
        Open();
        // This spy is connected before the start because the test counts the signals: 0 while the
        // first recording is still decoded, 1 after it is cancelled.
        QSignalSpy opened(window_.get(), &Form1::RecordingOpened);
        window_->OpenRecording(recording);
        QVERIFY(window_->IsDecodingRecording());
        QVERIFY(!window_->MnuOpenRecording()->isEnabled());
        // The box takes a paste meanwhile, and a second recording waits its turn.
        window_->Text3()->setPlainText(QString::fromLatin1(tolvrin::testing::BaseFrame));
        // The paste is decoded at once, without returning to the event loop, even while the
        // recording is being worked on.
        QCOMPARE(window_->Records().RecordCount, 1);
        window_->OpenRecording(recording);
        QVERIFY(window_->Label2()->text().contains(QStringLiteral("again when it has ended")));
        QCOMPARE(opened.size(), 0);
        // The progress dialog's Cancel stops it; the box keeps the paste.
        QVERIFY(window_->RecordingProgress());
        // Wide enough that the window manager need not cut its title.
        QProgressDialog& progress = *window_->RecordingProgress();
        QVERIFY(progress.minimumWidth() > 2 * progress.fontMetrics().horizontalAdvance(progress.windowTitle()));
        auto* cancel = window_->RecordingProgress()->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        QVERIFY(opened.wait(30000));
        // Two calls of OpenRecording give one signal: the refused one emits none, and a cancelled
        // one ends with the same signal as a finished one.
        QCOMPARE(opened.size(), 1);
        QVERIFY2(window_->Label2()->text().contains(QStringLiteral("cancelled")),
                 qPrintable(window_->Label2()->text()));
        QCOMPARE(window_->Text3()->toPlainText(), QString::fromLatin1(tolvrin::testing::BaseFrame));
        QVERIFY(window_->MnuOpenRecording()->isEnabled());
        QVERIFY(!window_->IsDecodingRecording());
    }

    void exitDuringDecodingStopsItAtOnce()
    {
        const QString recording = LongToneRecording(*program_);
        QVERIFY(!recording.isEmpty());
        Open();
        window_->OpenRecording(recording);
        QVERIFY(window_->IsDecodingRecording());
        QElapsedTimer clock;
        clock.start();
        window_->MnuFileExit()->trigger();
        // No events are processed between the trigger and this check, so Exit itself must have
        // ended the decoding before it returned.
        QVERIFY(!window_->IsDecodingRecording());
        QVERIFY(!window_->isVisible());
        QVERIFY2(clock.elapsed() < 5000, "the decoding was not stopped");
        // The same for a window closed with its close box, then deleted.
        Open();
        window_->OpenRecording(recording);
        window_->close();
        // Closing the window must stop the decoding in the same way, before close returns; the
        // reset then deletes a window with no work left running.
        QVERIFY(!window_->IsDecodingRecording());
        window_.reset();
    }

    void windowTitlesAreTheProgramsOwnTexts()
    {
        // The platform adds an application display name to every window's title.
        tolvrin::SetUpApplication(QStringLiteral("0.0"));
        // Qt returns the application name here when no display name has been set, so equality is
        // what an unset display name gives.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        Open();
        window_->Command1()->click();
        // The new folder holds no converter, so the screenshot command is a simple way to get a
        // message whose title can be compared.
        QTRY_COMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].Title, QStringLiteral("Error"));
    }

private:
    void Open()
    {
        // The new window is built before the one it replaces is deleted, so for a moment both
        // exist when a test calls Open twice. The test folder serves as all three paths.
        window_ = std::make_unique<Form1>(PathInputs{program_->path(), program_->path(), program_->path()});
        window_->SetMessageSink([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            messages_.append({icon, title, text});
        });
        window_->show();
        // Visibility and screenshots depend on the window really being on the screen, which show
        // alone does not guarantee.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Read when the test object is created, before init first changes PATH, so that cleanup can
    // put back the real value.
    QByteArray savedPath_ = qgetenv("PATH");
    std::unique_ptr<QTemporaryDir> program_;
    std::unique_ptr<Form1> window_;
    QList<ShownMessage> messages_;
};

// Supplies main with an application object, which the widgets need, and runs the private slots in
// order with init and cleanup around each test. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
