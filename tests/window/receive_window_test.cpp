// The receive window with real inputs: generated beacon audio over UDP on
// 127.0.0.1, and a small XML-RPC server speaking as fldigi does.

#include "window/receive_window.h"
#include "archive/archive.h"
#include "live/live_support.h"
#include "morse/testing/test_signal.h"
#include "window/fldigi_feed.h"
#include "window/form1.h"
#include "window/waterfall.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tolvrin;
using morse::testing::RandomFrame;
using morse::testing::RenderBeacon;
using morse::testing::SignalOptions;

namespace {

// A port nobody listens on just now.
quint16 FreePort(int type)
{
    // Binding with port 0 lets the system pick a port that is free for this socket type.
    // getsockname then tells which one it was, and closing the socket gives it up for the test to
    // use. UDP and TCP ports are counted apart, so the type must be the one the test will open.
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the room it has and writes back the length it used, so it must be
    // set before the call.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The program's files in the folder, the module from the build tree.
PathInputs Inputs(const QTemporaryDir& folder)
{
    // The first three paths are all the test's temporary folder; the last is ModuleDir, where the
    // Receive window's module is looked for.
    return {folder.path(), folder.path(), folder.path(), QStringLiteral(TOLVRIN_TEST_MODULE_DIR)};
}

// The Receive window the main window opened, with all its controls.
ReceiveWindow* Opened(const Form1& form) { return static_cast<ReceiveWindow*>(form.Receiver()); }

// Enters text through key events, as an operator does. Ctrl+A selects what the box holds, so the
// typed keys replace it instead of being added to the old value. Tab then leaves the box, which
// ends the editing.
void TypeInto(QWidget* box, const QString& text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Tab);
}

// Frames go where the main window's archive settings say.
void UseArchive(Form1& form, const QString& path)
{
    // Starts from the settings in force, so that only Location changes and the others are applied
    // as they were.
    ArchiveSettings settings = form.ArchiveStore().Settings();
    settings.Location = path;
    form.ArchiveStore().Apply(settings);
}

// The frames stored in the archive, oldest first, with their times.
std::vector<std::pair<std::string, std::int64_t>> Stored(const std::string& location)
{
    // Opens the file a second time, apart from the main window's own archive, so the result shows
    // what has reached the file and not what a window holds in memory.
    archive::Archive store(location);
    std::vector<std::pair<std::string, std::int64_t>> frames;
    const std::string failed = store.Read({}, [&](const archive::StoredFrame& frame) {
        frames.emplace_back(frame.Record.RawLine, frame.First.ReceivedMs);
        return true;
    });
    // A failed read only warns and hands back the frames read so far. A caller that polls for a
    // number of frames then sees too few and tries again.
    if (!failed.empty()) qWarning("%s", failed.c_str());
    return frames;
}

// The Receive window opened from the menu, reading fldigi, its frames going to
// an archive in the folder.
ReceiveWindow& FldigiReceive(Form1& form, const QTemporaryDir& folder)
{
    form.MnuReceive()->trigger();
    // This helper owes its caller a reference, so it cannot return early as a failed QVERIFY does
    // in a test. A missing window ends the whole test program here, with the reason that Label2
    // shows.
    if (form.Receiver() == nullptr) qFatal("no Receive window: %s", qPrintable(form.Label2()->text()));
    ReceiveWindow& receive = *Opened(form);
    // Set before the test presses Start, so that the first frame heard already goes to the test's
    // folder.
    UseArchive(form, folder.path() + QStringLiteral("/archive.sqlite"));
    receive.show();
    receive.InputChooser()->setCurrentIndex(ReceiveWindow::FldigiInput);
    return receive;
}

// The fldigi stand-in on the port, going through the steps.
bool StartFldigiStandIn(QProcess& server, quint16 port, const QJsonArray& steps, const QTemporaryDir& folder)
{
    QFile stepsFile(folder.filePath(QStringLiteral("steps.json")));
    if (!stepsFile.open(QIODevice::WriteOnly)) return false;
    stepsFile.write(QJsonDocument(steps).toJson());
    // Closed here so that the whole list is in the file before the script, which is given only its
    // name, opens it.
    stepsFile.close();
    // The script's errors appear among the test's own, while its standard output stays readable
    // here as the sign that it is up.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("python3"), {QStringLiteral(TOLVRIN_TESTS_DIR "/window/xmlrpc_rx_server.py"),
                                             QString::number(port), stepsFile.fileName()});
    // The first output of the script counts as ready. The result is false if python3 cannot start
    // or nothing is printed within 10 seconds.
    return server.waitForReadyRead(10000);
}

}  // namespace

// Drives the Receive window through its controls and checks what reaches the main window, the
// archive and the status line. The window tests each build their own folder and Form1, but saved
// settings outlive a window, so init clears them before every test. Without that, the UDP choice
// saved by one test would be the starting point of the next, and a Key_Down meant to reach
// UdpInput would land elsewhere.
class ReceiveWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Settings go to the test's own folder (XDG_CONFIG_HOME, set by the test's
    // definition): Qt's test mode would share one folder with every other test
    // run on the machine, such as the PulseAudio test beside this one.
    void init() { QSettings(QStringLiteral("tolvrin"), QStringLiteral("receive")).clear(); }

    // Follows two frames all the way: rendered to audio, sent as datagrams, decoded by the window,
    // shown in the main window's paste box and stored in the archive. Afterwards the sender falls
    // silent, the window is stopped, and a second window must come up with the same input
    // settings.
    void udpFramesReachThePasteBoxAndTheArchiveInOrder()
    {
        QTemporaryDir folder;
        Form1 form(Inputs(folder));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
        form.MnuReceive()->trigger();
        ReceiveWindow* receive = Opened(form);
        QVERIFY(receive != nullptr && receive->isVisible());
        const std::string archivePath = (folder.path() + QStringLiteral("/archive.sqlite")).toStdString();
        UseArchive(form, QString::fromStdString(archivePath));

        receive->InputChooser()->setFocus();
        // With cleared settings the chooser stands one entry above UdpInput, so a single Key_Down
        // reaches it; the next check would catch a changed order of entries.
        QTest::keyClick(receive->InputChooser(), Qt::Key_Down);
        QCOMPARE(receive->InputChooser()->currentIndex(), int(ReceiveWindow::UdpInput));
        const quint16 port = FreePort(SOCK_DGRAM);
        TypeInto(receive->UdpAddress(), QStringLiteral("127.0.0.1"));
        TypeInto(receive->UdpPort(), QString::number(port));
        TypeInto(receive->UdpRate(), QStringLiteral("8000"));
        QCOMPARE(receive->UdpRate()->value(), 8000);
        QTest::mouseClick(receive->StartButton(), Qt::LeftButton);
        QVERIFY2(receive->IsListening(), qPrintable(receive->StatusLine()->text()));
        QCOMPARE(receive->StartButton()->text(), QStringLiteral("Stop"));

        // The main window stays in use while listening: the operator pastes a line.
        form.Text3()->setFocus();
        // Typed without a line end. The check on the pasted text below expects "QRV" and then a
        // line break, so the first frame must open a new line by itself and leave the operator's
        // text alone. The record count stays at 2, as QRV is no frame.
        QTest::keyClicks(form.Text3(), "QRV");

        SignalOptions options;
        // Must equal the rate typed into UdpRate above, which is what the window is told about the
        // samples.
        options.SampleRate = 8000;
        options.SnrDb = 12;
        options.TailSeconds = 6;
        const std::vector<std::string> frames = {RandomFrame(61), RandomFrame(62, true)};
        // Sending runs on its own thread because the window needs this one: the QTRY wait below
        // keeps the event loop turning so that datagrams are taken in while they arrive. The
        // lambda refers to frames, options and port, which must live until the join.
        std::thread sender([&] {
            testing::UdpSender udp(port);
            udp.Send(RenderBeacon(frames, options), options.SampleRate, 25);
        });
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 2, 30000);
        sender.join();
        QCOMPARE(receive->FramesReceived(), 2);
        const QString pasted = form.Text3()->Text();
        QVERIFY2(pasted.startsWith(QStringLiteral("QRV\n") + QString::fromStdString(frames[0]) + QLatin1Char('\n') +
                                   QString::fromStdString(frames[1])),
                 qPrintable(pasted));
        QVERIFY2(receive->StatusLine()->text().contains(QStringLiteral("2 frames")),
                 qPrintable(receive->StatusLine()->text()));
        // Only the whole part of the measured speed is fixed: 20.0 and 20.4 pass, 19.9 does not.
        // The tone check below is as loose, taking 700 or 704 but not 698.
        QVERIFY(receive->SpeedLabel()->text().startsWith(QStringLiteral("20.")));
        QVERIFY2(receive->ToneLabel()->text().contains(QStringLiteral("70")), qPrintable(receive->ToneLabel()->text()));
        QVERIFY(!receive->WaterfallView()->Image().isNull());
        QVERIFY(receive->HeardText()->toPlainText().contains(QString::fromStdString(frames[1])));
        // The main window follows the newest frame.
        QCOMPARE(form.HScroll1()->value(), 2);
        QCOMPARE(form.Text3()->textCursor().position(), form.Text3()->toPlainText().size());

        // The archive may be written a little after the frame is shown, so the file is polled for
        // up to 5 seconds before its contents are compared.
        QTRY_VERIFY_WITH_TIMEOUT(Stored(archivePath).size() == 2, 5000);
        const auto stored = Stored(archivePath);
        QCOMPARE(stored[0].first, frames[0]);
        QCOMPARE(stored[1].first, frames[1]);
        // Strictly earlier: the two frames need different times of receipt, in the order they were
        // sent.
        QVERIFY(stored[0].second < stored[1].second);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The times are wall-clock milliseconds since 1970 and must fall within the last minute,
        // none of them ahead of the clock.
        QVERIFY(stored[1].second > now - 60000 && stored[1].second <= now);
        // Heard once, live, with the decoder's confidence: showing it in the
        // paste box is no second hearing.
        int wrong = 0;
        archive::Archive reader(archivePath);
        const std::string failed = reader.Read({}, [&](const archive::StoredFrame& frame) {
            // Mismatches are counted and not checked on the spot, because the callback has to
            // return a bool and a failing QCOMPARE would return without one.
            if (frame.Sightings != 1 || frame.First.From.Kind != archive::SourceKind::Live || !frame.First.Confidence) {
                qWarning("stored as %s, %d sightings",
                         std::string(archive::SourceKindName(frame.First.From.Kind)).c_str(), frame.Sightings);
                ++wrong;
            }
            return true;
        });
        // Checked before the count: if the read had failed before the first frame, the count would
        // be 0 as well and prove nothing.
        QCOMPARE(QString::fromStdString(failed), QString());
        QCOMPARE(wrong, 0);

        // The sender stops: the status says so.
        QTRY_VERIFY_WITH_TIMEOUT(receive->StatusLine()->text().contains(QStringLiteral("no audio for")), 10000);
        QCOMPARE(receive->findChild<QLabel*>(QStringLiteral("LevelLabel"))->text(), QStringLiteral("Level: no audio"));
        // The same button starts and stops, depending on whether the window is listening, so this
        // click stops it.
        QTest::mouseClick(receive->StartButton(), Qt::LeftButton);
        QVERIFY(!receive->IsListening());
        QCOMPARE(receive->StartButton()->text(), QStringLiteral("Start"));

        // The choice is remembered for the next window.
        ReceiveWindow next(&form);
        // This window was given no input of its own, so the values can only come from the saved
        // settings.
        QCOMPARE(next.InputChooser()->currentIndex(), int(ReceiveWindow::UdpInput));
        QCOMPARE(next.UdpPort()->value(), int(port));
        QCOMPARE(next.UdpRate()->value(), 8000);
    }

    // A flood of datagrams on the port: the window keeps taking audio (never "no
    // audio" while it floods in) and its status says how much was lost.
    void udpFloodIsCountedNotTakenForSilence()
    {
        QTemporaryDir folder;
        Form1 form(Inputs(folder));
        ReceiveWindow receive(&form);
        receive.show();
        QVERIFY(QTest::qWaitForWindowExposed(&receive));
        receive.InputChooser()->setFocus();
        QTest::keyClick(receive.InputChooser(), Qt::Key_Down);
        const quint16 port = FreePort(SOCK_DGRAM);
        TypeInto(receive.UdpAddress(), QStringLiteral("127.0.0.1"));
        TypeInto(receive.UdpPort(), QString::number(port));
        TypeInto(receive.UdpRate(), QStringLiteral("8000"));
        QTest::mouseClick(receive.StartButton(), Qt::LeftButton);
        QVERIFY2(receive.IsListening(), qPrintable(receive.StatusLine()->text()));

        // Shared by all the flooding threads, which look at it between two calls of Flood;
        // clearing it lets each of them finish its loop and be joined.
        std::atomic<bool> flooding{true};
        std::vector<std::thread> flooders;
        for (int i = 0; i < 3; ++i) {
            flooders.emplace_back([&] {
                // Each thread has a sender of its own, all aimed at the one port, so no sender is
                // shared between threads.
                testing::UdpSender sender(port);
                while (flooding.load()) sender.Flood(100);
            });
        }
        const QLabel* level = receive.findChild<QLabel*>(QStringLiteral("LevelLabel"));
        // Keeps the status text of each moment at which the level claimed silence, so that a
        // failure prints what the window said then.
        QStringList silent;
        // Half a second for the first datagrams to be taken in. The loop then looks 30 times, 100
        // ms apart, which makes 3 seconds under flood; qWait runs the event loop meanwhile, so the
        // window can work and update its labels.
        QTest::qWait(500);
        for (int i = 0; i < 30; ++i) {
            QTest::qWait(100);
            if (level->text() == QStringLiteral("Level: no audio")) silent << receive.StatusLine()->text();
        }
        // Copied while the flood is still on, since the text may change once the datagrams stop.
        const QString status = receive.StatusLine()->text();
        flooding.store(false);
        // Joined before the checks below: a failing QVERIFY returns from the test, and destroying
        // a thread that is still joinable ends the program.
        for (std::thread& t : flooders) t.join();
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(QLatin1Char('\n'))));
        QVERIFY2(status.contains(QStringLiteral(" lost")), qPrintable(status));
        QVERIFY2(!status.contains(QStringLiteral("waiting for audio")), qPrintable(status));
        QTest::mouseClick(receive.StartButton(), Qt::LeftButton);
        QVERIFY(!receive.IsListening());
    }

    // Holds a UDP port with a plain socket while the window tries to open the same one. Start must
    // then leave the window not listening and pass on the system's own reason.
    void udpPortInUseIsSaidAndNothingStarts()
    {
        QTemporaryDir folder;
        Form1 form(Inputs(folder));
        ReceiveWindow receive(&form);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is 0 here, so the system chooses one; it stays taken until the socket is closed
        // after Start.
        QCOMPARE(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        receive.InputChooser()->setCurrentIndex(ReceiveWindow::UdpInput);
        receive.UdpPort()->setValue(ntohs(address.sin_port));
        receive.Start();
        ::close(s);
        // The socket is closed by now, so a failing check cannot leave the port taken for the
        // tests that follow.
        QVERIFY(!receive.IsListening());
        QVERIFY2(receive.StatusLine()->text().contains(QStringLiteral("Address already in use")),
                 qPrintable(receive.StatusLine()->text()));
    }

    // fldigi's text comes in pieces: a frame split across two polls, frames
    // without line ends between them, a cleared window, answers that are no
    // XML-RPC, and a server that is not running at first.
    void fldigiTextFeedsThePasteBox()
    {
        const std::string a = RandomFrame(71), b = RandomFrame(72, true), c = RandomFrame(73), d = RandomFrame(74);
        const QString q = QString::fromStdString(a), r = QString::fromStdString(b), s = QString::fromStdString(c),
                      t = QString::fromStdString(d);
        // The first frame, q, comes as 30 characters behind other text, then the rest, followed by
        // a blank and 20 characters of r. After the clear, 10 characters of s must be read as new
        // text although the pane is now shorter. So three frames are complete before the garbage
        // answers and the fourth, t, comes after them, which is the order of the waits below.
        QJsonArray steps{
            QJsonObject{{"append", ""}},
            QJsonObject{{"append", "CQ DE BJ1SK  " + q.left(30)}},
            QJsonObject{{"append", q.mid(30) + " " + r.left(20)}},
            QJsonObject{{"append", r.mid(20) + " E E"}},
            QJsonObject{{"clear", true}, {"append", s.left(10)}},
            QJsonObject{{"append", s.mid(10) + "\n"}},
            QJsonObject{{"garbage", 2}},
            QJsonObject{{"append", t + "\n"}},
        };
        QTemporaryDir folder;
        Form1 form(Inputs(folder));
        ReceiveWindow& receive = FldigiReceive(form, folder);
        const quint16 port = FreePort(SOCK_STREAM);
        TypeInto(receive.FldigiPort(), QString::number(port));
        QTest::mouseClick(receive.StartButton(), Qt::LeftButton);
        // Nothing answers on the port yet, still the window counts as listening: with this input a
        // missing server is a state to wait out and not a failed start.
        QVERIFY(receive.IsListening());
        QTRY_VERIFY_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("does not answer")), 5000);

        QProcess server;
        QVERIFY(StartFldigiStandIn(server, port, steps, folder));
        QTRY_VERIFY_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("reading fldigi")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 3, 15000);
        // This wait must stand between those for 3 and 4 records, because the error text is gone
        // again once a proper answer arrives, as checked below.
        QTRY_VERIFY_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("no XML-RPC response")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 4, 10000);
        QVERIFY2(!receive.StatusLine()->text().contains(QStringLiteral("no XML-RPC")),
                 qPrintable(receive.StatusLine()->text()));
        // Only the frames arrive, one to a line; the call in front of q and the stray letters
        // after r are left out.
        QCOMPARE(form.Text3()->Text(), q + QLatin1Char('\n') + r + QLatin1Char('\n') + s + QLatin1Char('\n') + t);
        server.kill();
        server.waitForFinished();
        // Losing the server does not end listening; the window returns to the status it had before
        // the server started, until Stop is called.
        QTRY_VERIFY_WITH_TIMEOUT(receive.StatusLine()->text().contains(QStringLiteral("does not answer")), 5000);
        receive.Stop();
    }

    // As fldigi really speaks: its pane wraps a frame with line ends, counts
    // bytes of UTF-8 (a read may end inside its Ü), and its text shrinks on a
    // backspace and when its line limit drops the oldest lines: none of which
    // is a clear, so no frame is read twice.
    void fldigiWrapsCountsBytesAndTrims()
    {
        const QString a = QString::fromStdString(RandomFrame(81)), b = QString::fromStdString(RandomFrame(82)),
                      c = QString::fromStdString(RandomFrame(83));
        // Position 14 is a digit of the first decimal field; 50 is inside a group.
        const QString heard = a.left(14) + QStringLiteral("\u00DC") + a.mid(15);
        // The first piece ends with the Ü, one character but two bytes in UTF-8, so a count of
        // bytes runs ahead of a count of characters. The next piece puts a line end at position 50
        // (15 + 35), in the middle of the frame. TESTX and its backspace shorten the text by one,
        // and trim_lines shortens it from the front before c is added.
        QJsonArray steps{
            QJsonObject{{"append", ""}},
            QJsonObject{{"append", heard.left(15)}, {"hide", 1}},
            QJsonObject{{"append", heard.mid(15, 35) + "\n" + heard.mid(50) + "\n"}},
            QJsonObject{{"append", b + "\n"}},
            QJsonObject{{"append", "TESTX"}},
            QJsonObject{{"backspace", 1}},
            QJsonObject{{"append", "\n"}},
            QJsonObject{{"trim_lines", 2}},
            QJsonObject{{"append", c + "\n"}},
        };
        QTemporaryDir folder;
        Form1 form(Inputs(folder));
        ReceiveWindow& receive = FldigiReceive(form, folder);
        const quint16 port = FreePort(SOCK_STREAM);
        QProcess server;
        QVERIFY(StartFldigiStandIn(server, port, steps, folder));
        TypeInto(receive.FldigiPort(), QString::number(port));
        QTest::mouseClick(receive.StartButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form.Records().RecordCount, 3, 20000);
        // Two more polling periods after the third frame: had the shrinking text been taken for a
        // clear, an older frame would be read again and the count would pass 3.
        QTest::qWait(2 * FldigiFeed::PollMs);
        QCOMPARE(form.Records().RecordCount, 3);
        // What should be left of the first frame: the Ü at position 14 becomes a question mark,
        // and the line end inside the group at position 50 becomes a blank. The frame is kept with
        // its damage and not dropped.
        const QString damaged = a.left(14) + QLatin1Char('?') + a.mid(15, 35) + QLatin1Char(' ') + a.mid(50);
        QCOMPARE(form.Text3()->Text(), damaged + QLatin1Char('\n') + b + QLatin1Char('\n') + c);
        server.kill();
        server.waitForFinished();
        receive.Stop();
    }

    // Without its module the Receive window cannot open: the operator is told
    // which file and why, and the main window goes on.
    void aModuleThatCannotBeLoadedIsNamedWithTheReason()
    {
        struct Case {
            const char* Name;
            // Null and not merely empty stands for no file; the loop tells the cases apart with
            // isNull.
            QByteArray Content;  // of the module's file; none: no file
            const char* Reason;
        };
        // The text is repeated to 130 bytes so that it is longer than an ELF header. The loader
        // would call a shorter file too short and never get as far as finding the header invalid.
        const Case cases[] = {
            {"missing", {}, "No such file or directory"},
            {"not a library", QByteArray("not a module\n").repeated(10), "invalid ELF header"},
        };
        for (const Case& c : cases) {
            QTemporaryDir folder, modules;
            const QString file = modules.filePath(QLatin1String(ReceiveModuleFile));
            if (!c.Content.isNull()) {
                QFile module(file);
                // The file is closed when this block ends, so its content is complete before the
                // main window tries to load it.
                QVERIFY(module.open(QIODevice::WriteOnly) && module.write(c.Content) == c.Content.size());
            }
            PathInputs inputs = Inputs(folder);
            inputs.ModuleDir = modules.path();
            Form1 form(inputs);
            QStringList messages;
            // Takes the place of the message box, which would wait for a click. The form calls it
            // from within trigger, so messages is already filled when trigger returns.
            form.SetMessageSink([&](QMessageBox::Icon icon, const QString&, const QString& text) {
                QCOMPARE(icon, QMessageBox::Warning);
                messages << text;
            });
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
            form.MnuReceive()->trigger();
            QVERIFY2(form.Receiver() == nullptr, c.Name);
            QCOMPARE(messages.size(), 1);
            // The message must hold the full path as well as the system's reason, so that the
            // operator can find the file.
            QVERIFY2(messages[0].contains(file) && messages[0].contains(QLatin1String(c.Reason)),
                     qPrintable(messages[0]));
            QCOMPARE(form.Label2()->text(), messages[0]);

            // Asked again, it says the same.
            form.MnuReceive()->trigger();
            // A second request must report again, so the first failure may not turn later ones
            // into silence.
            QCOMPARE(messages.size(), 2);
            QCOMPARE(messages[1], messages[0]);
        }
    }

    void xmlRpcAnswersAreReadOrRefused()
    {
        struct Case {
            const char* Name;
            QByteArray Body;
            std::optional<qint64> Integer;
            std::optional<QByteArray> Text;
            const char* Error;
        };
        // Blanks around a number are accepted (" 7 " gives 7), but a number with anything else in
        // it is refused whole: 4x does not give 4. In base64 the line end is skipped, while the
        // blank that ends the decoded text is kept. A fault carries its faultString into the
        // error.
        const Case cases[] = {
            {"int",
             "<methodResponse><params><param><value><int>42</int></value></param></params></methodResponse>",
             42,
             {},
             ""},
            {"i4 with blanks",
             "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><i4> 7 </i4></value>\n</param>\n</params>\n</methodResponse>",
             7,
             {},
             ""},
            {"base64",
             "<methodResponse><params><param><value><base64>QkoxU0sg\n</base64></value></param></params></methodResponse>",
             {},
             QByteArray("BJ1SK "),
             ""},
            {"untyped string",
             "<methodResponse><params><param><value>CQ CQ</value></param></params></methodResponse>",
             {},
             QByteArray("CQ CQ"),
             ""},
            {"empty string",
             "<methodResponse><params><param><value><string></string></value></param></params></methodResponse>",
             {},
             QByteArray(""),
             ""},
            {"fault",
             "<methodResponse><fault><value><struct><member><name>faultString</name><value><string>no such method</string></value></member></struct></value></fault></methodResponse>",
             {},
             {},
             "a fault: no such method"},
            {"html", "<html><body>502 Bad Gateway</body></html>", {}, {}, "no XML-RPC response"},
            {"not xml", "garbage", {}, {}, "no XML-RPC response"},
            {"bad number",
             "<methodResponse><params><param><value><int>4x</int></value></param></params></methodResponse>",
             {},
             {},
             "no number"},
        };
        for (const Case& c : cases) {
            const XmlRpcValue value = ParseXmlRpcResponse(c.Body);
            // Comparing the optionals also checks that the other kind of value is absent: an int
            // answer must leave Text unset, and a refused one must leave both unset.
            QVERIFY2(value.Integer == c.Integer, c.Name);
            QVERIFY2(value.Text == c.Text, c.Name);
            QVERIFY2(value.Error.contains(QLatin1String(c.Error)),
                     qPrintable(QLatin1String(c.Name) + ": " + value.Error));
        }
    }
};

// Creates the QApplication that widgets need before any test runs. The moc file is included after
// it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ReceiveWindowTest)
#include "receive_window_test.moc"
