// The receive window recording from a real PulseAudio server (started by
// pulse_session.sh): generated beacon audio played into a null sink with paplay,
// recorded from the sink's monitor. The source goes away in the middle of a frame
// and comes back.

#include "audio/testing/recording_writer.h"
#include "morse/testing/test_signal.h"
#include "window/form1.h"
#include "window/receive_window.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvrin;
using morse::testing::RandomFrame;
using morse::testing::RenderBeacon;
using morse::testing::SignalOptions;

namespace {

constexpr auto Monitor = "tolvrin_test_monitor";

QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("FAILED: ") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
               QLatin1Char(' ') + QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString Recording(const QTemporaryDir& folder, const QString& name, const std::vector<std::string>& frames,
                  std::uint32_t seed)
{
    SignalOptions options;
    options.SampleRate = 48000;
    options.SnrDb = 15;
    options.WordsPerMinute = 40;  // a short frame: the test plays in real time
    options.LeadSeconds = 1;
    options.TailSeconds = 1;
    options.Seed = seed;
    const QString path = folder.filePath(name);
    const std::string failed = audio::testing::WriteRecording(path.toStdString(), RenderBeacon(frames, options), 48000);
    return failed.empty() ? path : QString();
}

}  // namespace

class ReceivePulseTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Settings go to the test's own folder (XDG_CONFIG_HOME, set by the test's
        // definition): Qt's test mode would share one folder with every other
        // test run on the machine.
        QSettings(QStringLiteral("tolvrin"), QStringLiteral("receive")).clear();
        QVERIFY2(
            !qEnvironmentVariableIsEmpty("PULSE_SERVER"),
            "PULSE_SERVER is not set: run this test through tests/window/pulse_session.sh, which starts the server");
    }

    void listeningSurvivesTheSinkGoingAwayInMidPassAndTheNextFrameArrives()
    {
        QTemporaryDir folder;
        const std::vector<std::string> cut = {RandomFrame(91)}, whole = {RandomFrame(92, true)};
        const QString cutWav = Recording(folder, QStringLiteral("cut.wav"), cut, 1);
        const QString wholeWav = Recording(folder, QStringLiteral("whole.wav"), whole, 2);
        QVERIFY(!cutWav.isEmpty() && !wholeWav.isEmpty());

        Form1 form(PathInputs{folder.path(), folder.path(), folder.path(), QStringLiteral(TOLVRIN_TEST_MODULE_DIR)});
        form.MnuReceive()->trigger();
        QVERIFY2(form.Receiver() != nullptr, qPrintable(form.Label2()->text()));
        auto& receive = static_cast<ReceiveWindow&>(*form.Receiver());
        ArchiveSettings settings = form.ArchiveStore().Settings();
        settings.Location = folder.filePath(QStringLiteral("archive.sqlite"));
        form.ArchiveStore().Apply(settings);
        receive.show();
        QCOMPARE(receive.InputChooser()->currentIndex(), int(ReceiveWindow::SoundInput));
        // The sound system lists its devices a moment after the start.
        QTRY_VERIFY2_WITH_TIMEOUT(receive.DeviceChooser()->findData(QByteArray(Monitor)) >= 0,
                                  "the null sink's monitor is not among the sound inputs", 10000);
        const int monitor = receive.DeviceChooser()->findData(QByteArray(Monitor));
        receive.DeviceChooser()->setCurrentIndex(monitor);
        QTest::mouseClick(receive.StartButton(), Qt::LeftButton);
        QVERIFY2(receive.IsListening(), qPrintable(receive.StatusLine()->text()));

        // A frame begins to play and is heard for a few seconds...
        const std::uint64_t before = receive.Decoder()->Status().SamplesIn;
        QProcess play;
        play.start(QStringLiteral("paplay"), {QStringLiteral("--device=tolvrin_test"), cutWav});
        QTRY_VERIFY_WITH_TIMEOUT(receive.Decoder()->Status().SamplesIn > before + 5 * 48000, 20000);

        // ...when the sound system's only sink, with the source recorded from its
        // monitor, goes away: nothing is left to record from.
        const QStringList modules = Run(QStringLiteral("pactl"),
                                        {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
                                        .split(QLatin1Char('\n'));
        for (const char* name : {"module-remap-source", "module-null-sink"}) {
            const QString module = modules.filter(QLatin1String(name)).value(0).section(QLatin1Char('\t'), 0, 0);
            QVERIFY(!module.isEmpty());
            QCOMPARE(Run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}), QString());
        }
        QTRY_VERIFY_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("resumes when it comes back")) ||
                                     receive.StatusLine()->text().contains(QStringLiteral("no audio for")),
                                 15000);
        QVERIFY(receive.IsListening());
        QVERIFY(play.state() == QProcess::NotRunning || play.waitForFinished(10000));  // paplay ends with its sink

        // It comes back; listening goes on and the next frame arrives whole, the
        // cut one never as a frame.
        QVERIFY(!Run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                               QStringLiteral("sink_name=tolvrin_test"), QStringLiteral("rate=48000")})
                     .startsWith(QStringLiteral("FAILED")));
        QVERIFY(!Run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                               QStringLiteral("master=tolvrin_test.monitor"),
                                               QStringLiteral("source_name=") + QLatin1String(Monitor)})
                     .startsWith(QStringLiteral("FAILED")));
        QTRY_VERIFY2_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("again")),
                                  qPrintable(receive.StatusLine()->text()), 15000);
        play.start(QStringLiteral("paplay"), {QStringLiteral("--device=tolvrin_test"), wholeWav});
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 1, 90000);
        QVERIFY(play.state() == QProcess::NotRunning || play.waitForFinished(30000));
        QCOMPARE(form.Text3()->Text(), QString::fromStdString(whole[0]));
        QCOMPARE(receive.Decoder()->Status().SamplesDropped, 0u);
        receive.Stop();
        // The stopped sound source is deleted with the window, and its
        // destructor runs an event loop: an archive report queued meanwhile
        // must not reach the window half taken apart.
        QVERIFY(QMetaObject::invokeMethod(&form.ArchiveStore(), "Attempted", Qt::QueuedConnection,
                                          Q_ARG(QString, QStringLiteral("archive works again")), Q_ARG(int, 0)));
    }
};

QTEST_MAIN(ReceivePulseTest)
#include "receive_pulse_test.moc"
