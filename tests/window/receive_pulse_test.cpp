// The receive window recording from a real PulseAudio server (started by
// pulse_session.sh): generated beacon audio played into a null sink with paplay,
// recorded from the sink's monitor. The source goes away in the middle of a pass
// and comes back.

#include "form1.h"
#include "receive_window.h"
#include "recording_writer.h"
#include "test_signal.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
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
        return QStringLiteral("FAILED: ") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') +
               QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString Recording(const QTemporaryDir& folder, const QString& name, const std::vector<std::string>& frames, std::uint32_t seed)
{
    SignalOptions options;
    options.SampleRate = 48000;
    options.SnrDb = 15;
    options.WordsPerMinute = 30;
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
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("tolvrin"), QStringLiteral("receive")).clear();
        QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "PULSE_SERVER is not set: run this test through tests/window/pulse_session.sh, which starts the server");
    }

    void framesPlayedIntoTheSinkArriveAndListeningSurvivesTheSinkGoingAway()
    {
        QTemporaryDir folder;
        const std::vector<std::string> first = {RandomFrame(91)}, second = {RandomFrame(92, true)};
        const QString firstWav = Recording(folder, QStringLiteral("first.wav"), first, 1);
        const QString secondWav = Recording(folder, QStringLiteral("second.wav"), second, 2);
        QVERIFY(!firstWav.isEmpty() && !secondWav.isEmpty());

        Form1 form(PathInputs{folder.path(), folder.path(), folder.path()});
        ReceiveWindow receive(&form);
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

        QProcess play;
        play.start(QStringLiteral("paplay"), {QStringLiteral("--device=tolvrin_test"), firstWav});
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 1, 90000);
        QVERIFY(play.state() == QProcess::NotRunning || play.waitForFinished(30000));
        QCOMPARE(form.Text3()->Text(), QString::fromStdString(first[0]));

        // The sound system's only sink, with the source recorded from its monitor,
        // goes away in mid-pass: nothing is left to record from.
        const QStringList modules =
            Run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split(QLatin1Char('\n'));
        for (const char* name : {"module-remap-source", "module-null-sink"}) {
            const QString module = modules.filter(QLatin1String(name)).value(0).section(QLatin1Char('\t'), 0, 0);
            QVERIFY(!module.isEmpty());
            QCOMPARE(Run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}), QString());
        }
        QTRY_VERIFY_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("resumes when it comes back")) ||
                                     receive.StatusLine()->text().contains(QStringLiteral("no audio for")),
                                 15000);
        QVERIFY(receive.IsListening());

        // It comes back; listening goes on and the next frame arrives.
        QVERIFY(!Run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                              QStringLiteral("sink_name=tolvrin_test"), QStringLiteral("rate=48000")})
                     .startsWith(QStringLiteral("FAILED")));
        QVERIFY(!Run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                              QStringLiteral("master=tolvrin_test.monitor"),
                                              QStringLiteral("source_name=") + QLatin1String(Monitor)})
                     .startsWith(QStringLiteral("FAILED")));
        QTRY_VERIFY2_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("again")),
                                  qPrintable(receive.StatusLine()->text()), 15000);
        play.start(QStringLiteral("paplay"), {QStringLiteral("--device=tolvrin_test"), secondWav});
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 2, 90000);
        QVERIFY(play.state() == QProcess::NotRunning || play.waitForFinished(30000));
        QCOMPARE(form.Text3()->Text(), QString::fromStdString(first[0] + "\n" + second[0]));
        QCOMPARE(receive.Decoder()->Status().SamplesDropped, 0u);
        receive.Stop();
    }
};

QTEST_MAIN(ReceivePulseTest)
#include "receive_pulse_test.moc"
