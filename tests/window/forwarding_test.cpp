// Forwarding from the window, against a real HTTP server on 127.0.0.1: nothing
// goes out while it is off; the settings dialog, typed into, turns it on and off.

#include "archive/archive.h"
#include "forward/forward_queue.h"
#include "window/form1.h"
#include "window/forwarding_panel.h"
#include "window/forwarding_settings.h"

#include "support/frames.h"
#include "support/sids_server.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

namespace tolvrin {
namespace {

// 1'797'156'902'000 ms is 2026-12-13 10:15:02 UTC. A fixed time keeps the stored frames the same
// in each run.
constexpr std::int64_t T0 = 1'797'156'902'000;

// Frames with different instruction counters, heard a second apart.
std::vector<archive::FrameToStore> Frames(int from, int to)
{
    // Covers the half-open range from..to, so Frames(0, 2) followed by Frames(2, 3) continues the
    // series without a repeat. The counter is what tells the frames apart, and its three hex
    // digits hold the low 12 bits of n, so 4096 would read like 0.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::vector<archive::FrameToStore> frames;
    for (int n = from; n < to; ++n) {
        archive::FrameToStore frame;
        // For n = 2 the text put at 48 is "002"; for n = 26 it would be "01A".
        frame.Record.RawLine = testing::FrameWith(
            {{48, std::string{Hex[(n >> 8) & 15], Hex[(n >> 4) & 15], Hex[n & 15]}}});
        DecodeFrame(NormaliseLine(frame.Record.RawLine), frame.Record);
        // Counter and time run together: n = 2 is heard at T0 + 2'000 ms, which places later
        // batches after earlier ones.
        frame.Heard.ReceivedMs = T0 + n * 1'000;
        frame.Heard.From = {archive::SourceKind::Paste, "paste", std::nullopt};
        frames.push_back(frame);
    }
    return frames;
}

// Runs the steps on the settings dialog once it is open and modal.
void OnDialog(std::function<void(ForwardingSettingsDialog&)> steps)
{
    // Must be called before the dialog is opened, because opening blocks in the dialog's own event
    // loop. The zero timer fires inside that loop, when the dialog is the active modal widget. The
    // steps are moved into the lambda since it runs after OnDialog has returned. A failing QVERIFY
    // here leaves the lambda, not the test slot.
    QTimer::singleShot(0, [steps = std::move(steps)] {
        auto* dialog = qobject_cast<ForwardingSettingsDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        steps(*dialog);
    });
}

// Goes through key events rather than setText, so the box reacts as it does to a user. The old
// text is selected and erased first; otherwise the new text would be added to it.
void Type(QLineEdit* box, const QString& text)
{
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
}

void PressOk(ForwardingSettingsDialog& dialog)
{
    // Clicks the real button, so the dialog's own checks decide whether it closes.
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

}  // namespace

// Each test prepares an archive or settings in a folder of its own, then drives the panel, the
// dialog or the whole window and looks at the results from outside: the requests that reached the
// local server, the count label and the saved settings. Test and panel share the archive through
// its path, each opening it for itself.
class ForwardingTest : public QObject {
    Q_OBJECT
private slots:
    void NothingIsSentWhileOffAndTheDialogTurnsItOnAndOff()
    {
        // Declared first and so destroyed last, after the panel and the settings that use files in
        // it.
        testing::TempDir folder;
        const std::string location = (folder.Path() / "archive.sqlite").string();
        {
            // Frames already queued: a run elsewhere had forwarding on.
            archive::Archive store(location);
            archive::ForwardQueue queue(store);
            // The queue is started before the frames are stored, at the time of the first one, so
            // both frames belong to it. An empty string means success here.
            QCOMPARE(queue.Start(T0), std::string());
            QCOMPARE(store.Store(Frames(0, 2)), std::string());
        }
        testing::SidsServer server("");
        QVERIFY(server.Listening());
        // An ini file in the test folder keeps the user's own settings out of the test.
        QSettings settings(QString::fromStdString((folder.Path() / "tolvrin.ini").string()), QSettings::IniFormat);
        SaveForwardingSettings(settings, {false, QStringLiteral("DL1ABC"), QStringLiteral("45.6"),
                                          QStringLiteral("-12.3"), QString::fromStdString(server.Url())});
        // The row outlives the panel, which is declared after it and destroyed first.
        QWidget row;
        ForwardingPanel panel(&settings, location, &row);
        panel.SetPollInterval(50);
        // 500 ms covers ten poll intervals of 50 ms, long enough for a wrongly running panel to
        // send something.
        QTest::qWait(500);
        QVERIFY(!panel.Running());
        QVERIFY(panel.CountLabel()->isHidden());
        QVERIFY(server.Requests().empty());

        // On, by clicking the box and OK: the waiting frames go out.
        OnDialog([](ForwardingSettingsDialog& dialog) {
            // Clicks 5 pixels from the left edge, where the tick box is; the middle of a wide
            // check box can lie outside the part that reacts to the mouse.
            QTest::mouseClick(dialog.EnabledBox(), Qt::LeftButton, {}, QPoint(5, dialog.EnabledBox()->height() / 2));
            QVERIFY(dialog.EnabledBox()->isChecked());
            Type(dialog.CallSignBox(), QStringLiteral("dl2xyz/p"));
            PressOk(dialog);
        });
        // Returns when the dialog has closed, so the queued steps have run and the new state can
        // be checked at once.
        panel.EditSettings(&row);
        QVERIFY(panel.Running());
        // Sending goes on in the event loop, so the count is polled for up to 5 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), std::size_t{2}, 5000);
        QCOMPARE(server.Requests()[0].Fields.at("source"), std::string("DL2XYZ/P"));
        // The first figure counts frames sent, here both; the second counts those waiting, now
        // none.
        QTRY_COMPARE(panel.CountLabel()->text(), QStringLiteral("DB 2 / 0 / 0"));
        // The row is not shown in this test, so isVisible would be false in any case; isVisibleTo
        // asks whether the label would show along with the row.
        QVERIFY(panel.CountLabel()->isVisibleTo(&row));
        QCOMPARE(LoadForwardingSettings(settings).Enabled, true);

        // A frame stored while on goes out too.
        {
            archive::Archive store(location);
            // One frame, n = 2, written through a second archive object while the panel is running
            // on the same file.
            QCOMPARE(store.Store(Frames(2, 3)), std::string());
        }
        panel.Wake();
        // Three in all: the two from before are not sent again.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), std::size_t{3}, 5000);

        // Off again: later frames stay in the archive.
        OnDialog([](ForwardingSettingsDialog& dialog) {
            // Switches off by keyboard, where switching on used the mouse.
            dialog.EnabledBox()->setFocus();
            QTest::keyClick(dialog.EnabledBox(), Qt::Key_Space);
            QVERIFY(!dialog.EnabledBox()->isChecked());
            PressOk(dialog);
        });
        panel.EditSettings(&row);
        QVERIFY(!panel.Running());
        {
            archive::Archive store(location);
            QCOMPARE(store.Store(Frames(3, 5)), std::string());
        }
        panel.Wake();
        QTest::qWait(500);
        // Five frames are stored by now, yet the count stays at three after a wake and ten poll
        // intervals.
        QCOMPARE(server.Requests().size(), std::size_t{3});
        QCOMPARE(LoadForwardingSettings(settings).Enabled, false);
    }

    // A server that answers from another address stops forwarding: it says
    // where, and no further frame goes out until the settings change.
    void ARedirectStopsForwardingAndSaysWhere()
    {
        testing::TempDir folder;
        const std::string location = (folder.Path() / "archive.sqlite").string();
        {
            archive::Archive store(location);
            archive::ForwardQueue queue(store);
            QCOMPARE(queue.Start(T0), std::string());
            QCOMPARE(store.Store(Frames(0, 3)), std::string());
        }
        testing::SidsServer server("302");
        QVERIFY(server.Listening());
        std::string url = server.Url();
        // Without its last character the URL differs from the server's own, which is the one the
        // message must name.
        url.pop_back();
        QSettings settings(QString::fromStdString((folder.Path() / "tolvrin.ini").string()), QSettings::IniFormat);
        SaveForwardingSettings(settings, {true, QStringLiteral("DL1ABC"), QStringLiteral("45.6"),
                                          QStringLiteral("-12.3"), QString::fromStdString(url)});
        QWidget row;
        ForwardingPanel panel(&settings, location, &row);
        // Forwarding is enabled in the settings from the start, so the spy is attached before the
        // event loop runs and can't miss the report.
        QSignalSpy problems(&panel, &ForwardingPanel::Problem);
        panel.SetPollInterval(50);
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 5000);
        QCOMPARE(problems[0][0].toString(),
                 QStringLiteral("Forwarding stopped: HTTP 302: the server takes frames at %1; correct the URL")
                     .arg(QString::fromStdString(server.Url())));
        panel.Wake();
        QTest::qWait(500);
        // One request although three frames wait: neither the wake nor the polling led to another.
        QCOMPARE(server.Requests().size(), std::size_t{1});
        // Nothing counts as sent and all three frames are still waiting; the exclamation mark goes
        // with the stop.
        QCOMPARE(panel.CountLabel()->text(), QStringLiteral("DB 0 / 3 / 0 !"));
    }

    void DialogKeepsWrongSettingsFromBeingTurnedOn_data()
    {
        // Each row spoils one field and leaves the others valid, so the message can be put down to
        // that field. The column names must match those fetched in the test.
        QTest::addColumn<QString>("callSign");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("says");
        QTest::newRow("digits for a call sign") << "12345"
                                                << "45.6"
                                                << "https://db.satnogs.org/api/telemetry/"
                                                << "is no amateur call sign";
        QTest::newRow("latitude beyond the pole") << "DL1ABC"
                                                  << "-91"
                                                  << "https://db.satnogs.org/api/telemetry/"
                                                  << "lies outside -90 to 90";
        QTest::newRow("plain http to another host") << "DL1ABC"
                                                    << "45.6"
                                                    << "http://db.satnogs.org/api/telemetry/"
                                                    << "plain http:// is only for a test server";
    }
    void DialogKeepsWrongSettingsFromBeingTurnedOn()
    {
        QFETCH(QString, callSign);
        QFETCH(QString, latitude);
        QFETCH(QString, url);
        QFETCH(QString, says);
        // The longitude is valid from the start, as the rows don't vary it.
        ForwardingSettingsDialog dialog({false, {}, {}, QStringLiteral("12.3"), QString()});
        // Shown without a nested event loop, so the steps can follow directly instead of going
        // through OnDialog.
        dialog.show();
        QTest::mouseClick(dialog.EnabledBox(), Qt::LeftButton, {}, QPoint(5, dialog.EnabledBox()->height() / 2));
        Type(dialog.CallSignBox(), callSign);
        Type(dialog.LatitudeBox(), latitude);
        Type(dialog.UrlBox(), url);
        PressOk(dialog);
        QVERIFY(dialog.isVisible());
        QVERIFY2(dialog.ProblemLine()->text().contains(says), qPrintable(dialog.ProblemLine()->text()));
        // Rejected is also the result a dialog begins with; together with its still being visible
        // this shows that OK did not accept it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void WindowStartsWithForwardingOff()
    {
        testing::TempDir folder;
        // Both variables are set before Form1 is built, so that the default settings and archive
        // paths lead into the test folder.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder.Path().string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder.Path().string()));
        Form1 window;
        QVERIFY(window.MnuForwarding() != nullptr);
        QVERIFY(!window.Forwarding()->Running());
        QTest::qWait(200);
        // Without an archive file there is nothing forwarding could have begun on, and opening one
        // here just to look is spared.
        if (std::filesystem::exists(archive::DefaultLocation())) {
            archive::Archive store(archive::DefaultLocation());
            archive::ForwardQueue queue(store);
            // Begins as true, so the check passes only if Started really writes false.
            bool started = true;
            QCOMPARE(queue.Started(started), std::string());
            QVERIFY2(!started, "forwarding began on the archive while it was off");
        }
    }
};

}  // namespace tolvrin

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here as well.
QTEST_MAIN(tolvrin::ForwardingTest)
#include "forwarding_test.moc"
