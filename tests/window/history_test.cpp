// The archive from the window: what the main window stores, and the History
// window driven through its real widgets on the offscreen platform.

#include "archive/history.h"
#include "archive/archive_writer.h"
#include "audio/testing/recording_writer.h"
#include "forward/forward_queue.h"
#include "morse/testing/test_signal.h"
#include "support/frames.h"
#include "time/utc_time.h"
#include "window/form1.h"
#include "window/history_dialogs.h"
#include "window/history_plot.h"
#include "window/history_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

using tolvrin::Form1;
using tolvrin::HistoryWindow;
using tolvrin::testing::FrameWith;
namespace archive = tolvrin::archive;

namespace {

// A frame whose instruction counter (channel 14) reads n; hex digits above 9
// would be read as cut numbers, so tests keep to counters written in 0 to 9.
std::string CounterFrame(int n, char satellite = 'K')
{
    // The mask with 15 keeps one hex digit per character, highest first, so 0x209 becomes the text
    // 209 and bits above the lowest twelve are dropped. FrameWith overwrites in place, so the
    // counter must stay exactly three characters or it would run into channel 15.
    static constexpr char Hex[] = "0123456789ABCDEF";
    const std::string counter{Hex[(n >> 8) & 15], Hex[(n >> 4) & 15], Hex[n & 15]};
    // Position 5 completes the call sign as BJ1SL, position 48 is where channel 14 starts, and
    // position 64 turns channel 22 from 1 into 2, so the frame agrees with itself about which
    // satellite sent it.
    if (satellite == 'L') return FrameWith({{48, counter}, {5, "L"}, {64, "2"}});
    return FrameWith({{48, counter}});
}

// Frames as a log writes them, each after the time it was heard (a minute
// apart, the last one now), so that pasting them asks no question.
QString Logged(const std::vector<std::string>& frames)
{
    // The clock is read once, so the gaps between the stamps are exact minutes however long the
    // loop takes.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    QStringList lines;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // With three frames, index 0 is stamped two minutes ago, index 1 one minute ago and index
        // 2 now. An empty list never enters the loop, so the unsigned subtraction cannot wrap.
        const auto ago = static_cast<std::int64_t>(frames.size() - 1 - i) * 60'000;
        lines << QString::fromStdString(archive::FormatUtcTime(now - ago) + " " + frames[i]);
    }
    return lines.join(QLatin1Char('\n'));
}

// The frames forwarding would send from the archive (it was started on it).
std::int64_t WaitingToForward(const std::string& location)
{
    // This opens an archive object of its own instead of borrowing the window's, so the count
    // shows what was really written to the archive.
    archive::Archive archive(location);
    archive::ForwardQueue queue(archive);
    archive::ForwardCounts counts;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Both calls return an empty text on success, so the joined text is empty only when neither
    // failed.
    if (const std::string failed = queue.Collect(now) + queue.Counts(now, counts); !failed.empty()) {
        qWarning("%s", failed.c_str());
        // A failure gives -1, which equals none of the counts the tests expect (0 or 2), so it
        // cannot pass for an empty queue.
        return -1;
    }
    return counts.Waiting;
}

// Reads through an archive object separate from the window's and collects the frames in the order
// the archive hands them over. Tests index the result and expect it in order of time.
std::vector<archive::StoredFrame> ReadAll(const std::string& location)
{
    archive::Archive reader(location);
    std::vector<archive::StoredFrame> frames;
    const std::string failed = reader.Read({}, [&](const archive::StoredFrame& f) {
        frames.push_back(f);
        return true;
    });
    // A failed read is only logged, and the frames collected until then are returned, so a caller
    // notices it through its check of the size.
    if (!failed.empty()) qWarning("%s", failed.c_str());
    return frames;
}

// Empty parts are skipped, so a newline at the end adds no extra line to the count. A carriage
// return before the newline stays on the line, and the CSV test checks for it. A file that cannot
// be opened gives an empty list.
QStringList FileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\n"), Qt::SkipEmptyParts);
}

constexpr std::int64_t MinuteMs = 60'000;
constexpr std::int64_t HourMs = 60 * MinuteMs;

// Replaces a box's text by typing, as a person does.
void Retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    // Ctrl+A selects the old text, so the first key typed replaces it. An empty text would type
    // nothing and leave the old one standing.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

}  // namespace

// Each private slot is one test. Those ending in _data supply the rows for the test of the same
// name, and init gives each run an archive path of its own. The temporary folder and the stored
// QSettings are shared by the whole run, so a test that saves settings through the dialog or needs
// particular ones has to see to them itself.
class HistoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Only a path: init chooses it, and the file appears when something stores to it, which
    // archiveIsMadeWithTheFirstFrame depends on.
    std::string location_;
    // Counts up across the whole run, so the rows of one data-driven test get different archives
    // although they share the function name.
    int archives_ = 0;
    // Now, as the History window takes it: a whole minute, for round numbers.
    const std::int64_t now_ = QDateTime::currentMSecsSinceEpoch() / MinuteMs * MinuteMs;
    // 0x900 is 2304, far above pass B's other counters of 0x200 to 0x209 (512 to 521), so it is
    // the maximum beyond doubt. It is also written with the digits 0 to 9 only.
    static constexpr int Spike = 0x900;
    // Pass A a day and more ago, pass B three hours ago with a spike in
    // its sixth frame and one frame whose counter is damaged; CAS-4B between them.
    std::int64_t passA_ = 0, passB_ = 0, spike_ = 0;

    // An archive in a folder that is a file, so that nothing can be stored
    // until Unblock; empty when the file cannot be made.
    QString BlockedArchive(const QString& name)
    {
        // The name has to be a new one for each test, because the folder dir_ outlives them.
        const QString folder = QDir(dir_.path()).filePath(name);
        QFile blocker(folder);
        // Opening for writing creates the empty file, and the QFile closes it on return. As long
        // as a plain file has the folder's name, no archive.sqlite can be made below it.
        if (!blocker.open(QIODevice::WriteOnly)) return {};
        return folder + QStringLiteral("/archive.sqlite");
    }
    static bool Unblock(const QString& location)
    {
        const QString folder = QFileInfo(location).path();
        // The file has to go before a folder can take its name, and mkdir is tried only if the
        // removal worked. The archive itself is not made here; that is left to the store under
        // test.
        return QFile::remove(folder) && QDir().mkdir(folder);
    }

    // Started as the program starts: the archive settings read from where the
    // settings dialog saves them.
    std::unique_ptr<Form1> OpenWindow(const QString& location)
    {
        // The station set here is the one the tests expect back with each stored frame, DL1ABC in
        // JO62qm. An empty location is allowed and is used by the tests that type one into the
        // dialog.
        tolvrin::ArchiveSettings settings;
        settings.Location = location;
        settings.CallSign = QStringLiteral("DL1ABC");
        settings.Locator = QStringLiteral("JO62qm");
        {
            // The block ends the QSettings object, which writes out its pending changes, before
            // the window is built and reads them.
            QSettings stored;
            settings.Save(stored);
        }
        // The window's three paths all lead into the temporary folder, so a test does not touch
        // the folders of the person running it. The caller owns the window, and several tests
        // destroy it early to see what is left behind.
        auto window = std::make_unique<Form1>(tolvrin::PathInputs{dir_.path(), dir_.path(), dir_.path()});
        window->show();
        return window;
    }

    // Stores 22 frames: ten of pass A, ten of pass B, one with a damaged counter, and one of
    // CAS-4B. CAS-4A therefore has 21 in all and 11 within the last 24 hours, the numbers that the
    // period, table and export tests compare with.
    void FillArchive()
    {
        // At 26 hours ago, and lasting four and a half minutes, pass A lies wholly outside the 24
        // hour period but inside the 7 day one, so the two periods give different counts.
        passA_ = now_ - 26 * HourMs;
        passB_ = now_ - 3 * HourMs;
        // The frames are 30 seconds apart, so the sixth, at index 5, is heard 150 seconds into the
        // pass.
        spike_ = passB_ + 5 * 30'000;
        std::vector<archive::FrameToStore> frames;
        // The new element is filled through a reference, which holds only until the next
        // emplace_back may move the vector's contents. That is why it stays inside this lambda.
        const auto add = [&](const std::string& line, std::int64_t t) {
            archive::FrameToStore& f = frames.emplace_back();
            // The decoder gets the normalised line, while the record keeps the line as it was
            // given, which is the text the hover line is later searched for.
            tolvrin::DecodeFrame(tolvrin::NormaliseLine(line), f.Record);
            f.Record.RawLine = line;
            f.Heard.ReceivedMs = t;
            f.Heard.From = {archive::SourceKind::Import, "log.txt", std::nullopt};
        };
        for (int i = 0; i < 10; ++i) add(CounterFrame(0x100 + i), passA_ + i * 30'000);
        // The counters run from 0x200 to 0x209, except that the frame at spike_ carries Spike in
        // place of 0x205. The last value is then 0x209 and the lowest 0x200, as the table test
        // expects.
        for (int i = 0; i < 10; ++i)
            add(CounterFrame(passB_ + i * 30'000 == spike_ ? Spike : 0x200 + i), passB_ + i * 30'000);
        // The question mark damages the counter and leaves the other channels readable, so this
        // frame adds a value to those but not to channel 14. At 95 seconds it falls between the
        // frames at 90 and 120 seconds and shares its time with neither.
        add(FrameWith({{48, "0?1"}}), passB_ + 95'000);
        // Four hours ago is inside the 24 hour period, so this frame would show up in CAS-4A's
        // counts if the satellites were not kept apart.
        add(CounterFrame(4095, 'L'), passB_ - HourMs);
        archive::Archive archive(location_);
        // A failed comparison returns from this helper only. The test that called it goes on with
        // an empty archive and fails at its own checks.
        QCOMPARE(QString::fromStdString(archive.Store(frames)), QString());
    }

    std::unique_ptr<HistoryWindow> OpenHistory()
    {
        auto history = std::make_unique<HistoryWindow>(location_);
        // The clock is set before the window is shown and refreshed, so its periods end exactly at
        // now_ and can be compared to the millisecond.
        history->SetClock([this] { return now_; });
        history->show();
        // Gives null when the window does not appear in time, so each caller verifies the pointer
        // before using it.
        if (!QTest::qWaitForWindowExposed(history.get())) return nullptr;
        history->Refresh();
        return history;
    }

private slots:
    // QTest runs this before each test, and again before each row of a data-driven one.
    void init()
    {
        // Numbers and dates are compared as text, so the default locale must not depend on the
        // machine that runs the tests.
        QLocale::setDefault(QLocale::c());
        location_ = QDir(dir_.path())
                        .filePath(QStringLiteral("archive-%1-%2.sqlite")
                                      .arg(QTest::currentTestFunction(), QString::number(++archives_)))
                        .toStdString();
    }

    // An old log pasted with its time stamps: 100 frames (cut-number letters and
    // damaged fields among them) read as the batch decoder reads them, stored
    // with their own times and the station, never forwarded; editing the box
    // around them, or pasting them again, stores no frame twice.
    void pasteOfAnOldLogKeepsItsTimes()
    {
        {
            archive::Archive archive(location_);
            archive::ForwardQueue queue(archive);
            // Forwarding is started before anything is stored, so the zero checked at the end
            // means that pasted frames are left out, not that nothing was being collected. The
            // block closes this archive before the window uses it.
            QCOMPARE(QString::fromStdString(queue.Start(0)), QString());
        }
        auto window = OpenWindow(QString::fromStdString(location_));
        const std::int64_t firstMs = 1'763'166'075'000;  // 2025-11-15T00:34:35Z
        QStringList lines;
        for (int i = 0; i < 100; ++i) {
            // Counters 0 to 99 make each frame's text different. Those with a hex letter, such as
            // 10 written 00A, are also read by way of cut numbers.
            std::string frame = CounterFrame(i);
            // The index counts from 0, so 14 is position 15, where channel 1 starts, and 17 is the
            // start of channel 2. Each kind of change meets ten of the hundred frames.
            if (i % 10 == 3) frame.replace(14, 3, "1T3");  // cut numbers
            if (i % 10 == 7) frame.replace(17, 3, "0?5");  // a damaged field
            // Two blanks follow the time here, where Logged writes one, so the paste must accept
            // more than one blank after a stamp.
            lines << QString::fromStdString(archive::FormatUtcTime(firstMs + i * 30'000) + "  " + frame);
        }
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
        // The spy is made before the paste, because wait counts only signals that arrive after it
        // begins and the store may answer at any time once the frames are handed over.
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        window->Text3()->setFocus();
        QTest::keyClick(window->Text3(), Qt::Key_V, Qt::ControlModifier);
        // Checked without waiting: the box is decoded while the key press is handled, and only the
        // storing comes later.
        QCOMPARE(window->Text4()->text(), QStringLiteral("#1 / 100"));
        QVERIFY(window->PasteTimeQuestion() == nullptr);
        QVERIFY(attempted.wait(10000));
        // The signal's first argument is the error text, and an empty one means that the try
        // succeeded.
        QCOMPARE(attempted.last().at(0).toString(), QString());

        std::vector<archive::StoredFrame> stored = ReadAll(location_);
        QCOMPARE(stored.size(), std::size_t{100});
        for (std::size_t i = 0; i < stored.size(); ++i) {
            QCOMPARE(stored[i].First.ReceivedMs, firstMs + static_cast<std::int64_t>(i) * 30'000);
            // The source has to say that the frames were pasted although the times come from the
            // log, since the time alone does not tell how a frame reached the archive.
            QCOMPARE(stored[i].First.From.Kind, archive::SourceKind::Paste);
            QCOMPARE(stored[i].First.By.CallSign, std::string("DL1ABC"));
            QCOMPARE(stored[i].First.By.Locator, std::string("JO62qm"));
        }
        // The lines with 0?5 must stay marked as damaged in the archive. Without this check, a
        // store that dropped the marks would still pass on count and times.
        QVERIFY(std::any_of(stored.begin(), stored.end(), [](const auto& f) { return f.Record.Garbled.any(); }));

        // Typing after the frames, and the same text pasted again.
        QTest::keyClick(window->Text3(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(window->Text3(), Qt::Key_Return);
        QTest::keyClicks(window->Text3(), QStringLiteral("note"));
        QTest::keyClick(window->Text3(), Qt::Key_Return);
        // The clipboard still holds the log, so the box now contains each line twice with the note
        // between them.
        QTest::keyClick(window->Text3(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(attempted.wait(10000));
        stored = ReadAll(location_);
        QCOMPARE(stored.size(), std::size_t{100});
        // A sighting count of 1 shows more than the unchanged number of frames does: the repeated
        // lines were not even counted as the same frame heard once more.
        for (const archive::StoredFrame& f : stored) QCOMPARE(f.Sightings, 1);

        QCOMPARE(WaitingToForward(location_), std::int64_t{0});
    }

    // Pasted frames without a time stamp: the operator is asked once; dismissing
    // the question stores nothing, a time entered stores them at it, not to be
    // forwarded unless ticked.
    void pasteWithoutTimesAsksWhenTheyWereHeard()
    {
        {
            archive::Archive archive(location_);
            archive::ForwardQueue queue(archive);
            // With forwarding already started, the count of 2 at the end can come only from the
            // ticked box in the second question.
            QCOMPARE(QString::fromStdString(queue.Start(0)), QString());
        }
        auto window = OpenWindow(QString::fromStdString(location_));
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        window->Text3()->setFocus();
        QApplication::clipboard()->setText(QString::fromStdString(CounterFrame(1) + "\n" + CounterFrame(2)));
        QTest::keyClick(window->Text3(), Qt::Key_V, Qt::ControlModifier);
        // The QPointer turns null when the dialog is destroyed, so the wait below shows that a
        // dismissed question is really gone and not merely hidden.
        QPointer<tolvrin::PasteTimeDialog> question = window->PasteTimeQuestion();
        QVERIFY(question != nullptr);
        QTest::keyClick(question, Qt::Key_Escape);
        QTRY_VERIFY(question == nullptr);
        QVERIFY(
            window->Label2()->text().contains(QStringLiteral("2 pasted frames have no time stamp and are not stored")));
        // Proving that nothing happens takes a fixed wait. Half a second without a try stands for
        // no store, and the read that follows confirms it.
        QVERIFY(!attempted.wait(500));
        QCOMPARE(ReadAll(location_).size(), std::size_t{0});

        // Two more frames; heard at a time the operator gives, and to be forwarded.
        QTest::keyClick(window->Text3(), Qt::Key_End, Qt::ControlModifier);
        // The leading line break puts the third frame on a line of its own after the second. The
        // box then holds four frames without a time, of which the two dismissed ones must not come
        // back.
        QApplication::clipboard()->setText(QString::fromStdString("\n" + CounterFrame(3) + "\n" + CounterFrame(4)));
        QTest::keyClick(window->Text3(), Qt::Key_V, Qt::ControlModifier);
        question = window->PasteTimeQuestion();
        QVERIFY(question != nullptr);
        // The time editor is enabled only once this choice is made, so the click has to come
        // before a time is set.
        question->AtChoice()->click();
        QVERIFY(question->AtEdit()->isEnabled());
        // The instant is 2025-11-15 00:34:35 UTC, long past, so it cannot be mistaken for the time
        // of the paste.
        const std::int64_t heardMs = 1'763'166'075'000;
        question->AtEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(heardMs, QTimeZone::utc()));
        question->ForwardBox()->click();
        question->StoreButton()->click();
        QVERIFY(attempted.wait(10000));
        const std::vector<archive::StoredFrame> stored = ReadAll(location_);
        QCOMPARE(stored.size(), std::size_t{2});
        // Both frames get the very same time and are still two entries, because their counters
        // make their texts different.
        for (const archive::StoredFrame& f : stored) QCOMPARE(f.First.ReceivedMs, heardMs);
        // Only the two frames stored with the box ticked wait to be forwarded; the pair dismissed
        // earlier is neither stored nor counted.
        QCOMPARE(WaitingToForward(location_), std::int64_t{2});
    }

    // Each row names a file and says where its start should come from. The first three lead to the
    // same instant by different routes, so the test can use one expected start for them; only the
    // last has neither a telling name nor a tag.
    void recordingIsStoredAtItsStartPlusTheOffset_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QString>("source");  // empty: the path
        QTest::addColumn<QString>("dateTag");
        QTest::newRow("SatNOGS name") << "satnogs_4321_2026-12-13T10-15-02.wav" << false << "satnogs:4321"
                                      << "";
        QTest::newRow("plain name") << "20261213_101502.wav" << false << ""
                                    << "";
        // The tag gives local time an hour ahead of UTC, so 11:15:02+01:00 must come out as
        // 10:15:02 UTC, the start that the other rows take from the name. Dropping the offset
        // would put the frames an hour late.
        QTest::newRow("date tag") << "pass-tagged.wav" << false << ""
                                  << "2026-12-13T11:15:02+01:00";
        QTest::newRow("no time in the name") << "pass.wav" << true << ""
                                             << "";
    }
    void recordingIsStoredAtItsStartPlusTheOffset()
    {
        QFETCH(QString, name);
        QFETCH(bool, asks);
        QFETCH(QString, source);
        QFETCH(QString, dateTag);
        const std::vector<std::string> frames{CounterFrame(1), CounterFrame(2)};
        tolvrin::morse::testing::SignalOptions options;
        options.SnrDb = 15;
        const QString wav = QDir(dir_.path()).filePath(name);
        // The path lies in the temporary folder, which the row cannot know, so an empty source
        // column is filled in here.
        if (source.isEmpty()) source = wav;
        // WriteRecording returns an error text, empty when the file was written. The beacon is
        // rendered from the same frames that are later compared with the stored lines.
        QCOMPARE(tolvrin::audio::testing::WriteRecording(
                     QFile::encodeName(wav).toStdString(), tolvrin::morse::testing::RenderBeacon(frames, options),
                     static_cast<int>(options.SampleRate), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, dateTag.toStdString()),
                 std::string());
        const std::int64_t nameStart =
            QDateTime(QDate(2026, 12, 13), QTime(10, 15, 2), QTimeZone::utc()).toMSecsSinceEpoch();

        auto window = OpenWindow(QString::fromStdString(location_));
        window->Text3()->setPlainText(QStringLiteral("typed before"));
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        window->OpenRecording(wav);
        // This spy is made after OpenRecording returns, so the test relies on RecordingOpened
        // being emitted later from the event loop and not inside the call.
        QVERIFY(QSignalSpy(window.get(), &Form1::RecordingOpened).wait(60000));
        std::int64_t start = nameStart;
        if (asks) {
            tolvrin::RecordingStartDialog* question = window->RecordingStartQuestion();
            QVERIFY(question && question->isVisible());
            // With no time in the name and no tag, the dialog proposes the file's modification
            // time. The comparison is in whole seconds, which leaves out the milliseconds a file
            // system may keep.
            const QDateTime modified = QFileInfo(wav).lastModified().toUTC();
            QCOMPARE(question->StartEdit()->dateTime().toSecsSinceEpoch(), modified.toSecsSinceEpoch());
            // The operator moves the start back a day, then stores.
            question->StartEdit()->setFocus();
            // The Down key steps only the section that is current, so the day has to be chosen
            // first; one step is 86,400 seconds.
            question->StartEdit()->setCurrentSection(QDateTimeEdit::DaySection);
            QTest::keyClick(question->StartEdit(), Qt::Key_Down);
            QCOMPARE(question->StartEdit()->dateTime().toSecsSinceEpoch(), modified.toSecsSinceEpoch() - 86'400);
            // Taken before the click, while the dialog is certain to exist, and from the dialog
            // itself, so the expected start is exact to the millisecond.
            start = question->StartMs();
            QTest::mouseClick(question->StoreButton(), Qt::LeftButton);
        } else {
            QVERIFY(!window->RecordingStartQuestion());
        }
        QVERIFY(attempted.wait(10000));
        const std::vector<archive::StoredFrame> stored = ReadAll(location_);
        QCOMPARE(stored.size(), frames.size());  // none again as a paste
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const archive::StoredFrame& f = stored[i];
            QCOMPARE(f.Record.RawLine, frames[i]);
            QCOMPARE(f.First.From.Kind, archive::SourceKind::Recording);
            QCOMPARE(QString::fromStdString(f.First.From.Name), source);
            // The offset is optional, so its presence is tested before its value is read, here and
            // for the confidence below.
            QVERIFY(f.First.From.OffsetMs && *f.First.From.OffsetMs > 0);
            // The time heard is the start of the recording plus the place within it: a frame 5,000
            // ms into a recording begun at 10:15:02 would be stored at 10:15:07.
            QCOMPARE(f.First.ReceivedMs, start + *f.First.From.OffsetMs);
            QVERIFY(f.First.Confidence && *f.First.Confidence > 0.5);
        }
        // Both frames could pass the checks above with the same offset, so their order is checked
        // as well.
        QVERIFY(*stored[1].First.From.OffsetMs > *stored[0].First.From.OffsetMs);
    }

    // The archive's folder is a file at first: nothing can be stored, the status
    // line says how many frames wait; once it can be, the timer stores them.
    void failingArchiveKeepsFramesAndStoresThemWhenItWorks()
    {
        const QString location = BlockedArchive(QStringLiteral("blocked"));
        QVERIFY(!location.isEmpty());
        auto window = OpenWindow(location);
        // The interval is shortened before the first failure, so the retry that should follow the
        // unblocking falls within the test's wait.
        window->ArchiveStore().SetRetryInterval(100);
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        window->Text3()->setPlainText(Logged({CounterFrame(1), CounterFrame(2), CounterFrame(3)}));
        QVERIFY(attempted.wait(10000));
        // The text must not be empty: this first try has to fail, or the rest would prove nothing
        // about keeping frames.
        QVERIFY(!attempted.last().at(0).toString().isEmpty());
        QVERIFY2(window->Label2()->text().contains(location), qPrintable(window->Label2()->text()));
        QVERIFY2(window->Label2()->text().contains(QStringLiteral("3 frames wait")),
                 qPrintable(window->Label2()->text()));
        QCOMPARE(window->ArchiveStore().Waiting(), 3);

        QVERIFY(Unblock(location));
        // Nothing is pasted or clicked after the unblocking. QTRY only keeps the event loop
        // running, so it must be the timer that brings the count to zero.
        QTRY_COMPARE_WITH_TIMEOUT(window->ArchiveStore().Waiting(), 0, 10000);
        QVERIFY(window->Label2()->text().contains(QStringLiteral("waiting frames are stored")));
        QCOMPARE(ReadAll(location.toStdString()).size(), std::size_t{3});
    }

    // Frames heard while the archive cannot be reached wait in the journal when
    // the window closes; the next program to open the archive stores them with
    // their times, source and station, and the journal goes, so that none is
    // stored again.
    void framesLeftAtCloseWaitInTheJournal_data()
    {
        // The two rows cover both engines and both ways of taking the journal over, without
        // running all four combinations.
        QTest::addColumn<bool>("server");  // a PostgreSQL server the test stops, else a locked SQLite file
        QTest::addColumn<bool>("tool");  // taken over by tolvrin-archive, else by the next window
        QTest::newRow("server stopped, next window") << true << false;
        QTest::newRow("file locked, tolvrin-archive") << false << true;
    }
    void framesLeftAtCloseWaitInTheJournal()
    {
        QFETCH(bool, server);
        QFETCH(bool, tool);
        // The server runs as nobody when the tests run as root: its folder must be open to it.
        QTemporaryDir serverDir;
        QVERIFY(QFile::setPermissions(serverDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                            QFile::ReadOther | QFile::ExeOther));
        const QString pg = serverDir.filePath(QStringLiteral("pg"));
        const auto script = [&](const char* action) {
            // QProcess::execute waits for the script and gives its exit code, or a negative number
            // if it could not start or crashed, so comparing with 0 covers those failures too.
            return QProcess::execute(QStringLiteral(TOLVRIN_TEST_PG_SCRIPT), {QString::fromLatin1(action), pg}) == 0;
        };
        // A failed check returns from the test at once, so the server is removed by a guard and
        // not by a last line. The guard is declared after the script and the folder it uses, and
        // so runs before they are destroyed.
        const auto removeServer = qScopeGuard([&] {
            if (server) script("remove");
        });
        QString location = QString::fromStdString(location_);
        // An optional, so that the lock can be let go in the middle of the test by destroying the
        // archive that holds it.
        std::optional<archive::Archive> locker;
        if (server) {
            QVERIFY(script("start"));
            location = QStringLiteral("postgresql://tolvrin@/postgres?host=") + pg;
        } else {
            locker.emplace(location_);
            // The open transaction keeps the exclusive lock, and other connections cannot write to
            // the file until this one is closed. Both error texts are joined, and both must be
            // empty.
            QCOMPARE(QString::fromStdString(locker->Open() + locker->RunStatement("BEGIN EXCLUSIVE")), QString());
        }
        const std::vector<std::string> frames{CounterFrame(7), CounterFrame(8)};
        // Logged stamps the first of two frames a minute before now, so the lower bound is set
        // back by the same minute.
        const std::int64_t before = QDateTime::currentMSecsSinceEpoch() - MinuteMs;
        QString said;
        {
            auto window = OpenWindow(location);
            // The server is stopped only after the window has opened, so it is reachable at the
            // start and lost while the program runs.
            if (server) QVERIFY(script("stop"));
            // The sink takes the message in place of a message box, which would wait for someone
            // to close it.
            window->SetMessageSink([&](QMessageBox::Icon, const QString&, const QString& text) { said = text; });
            window->Text3()->setPlainText(Logged(frames));
            QTRY_VERIFY2_WITH_TIMEOUT(window->Label2()->text().contains(QStringLiteral("2 frames wait to be stored")),
                                      qPrintable(window->Label2()->text()), 20000);
            // Closing hands the waiting frames to the journal, and the status line must then say
            // the same as the message.
            window->close();
            QCOMPARE(window->Label2()->text(), said);
        }
        QVERIFY2(said.startsWith(QStringLiteral("2 frames could not be stored in archive")), qPrintable(said));
        // The pattern takes the path up to the next white space, and the captured path is used
        // again below to see that the journal is gone.
        const QRegularExpressionMatch journal = QRegularExpression(QStringLiteral("They wait in (\\S+)")).match(said);
        QVERIFY2(journal.hasMatch() && QFile::exists(journal.captured(1)), qPrintable(said));
        // The log file beside the archive is the last resort, for when the journal cannot be
        // written. Here the journal took the frames, so a log would be a second copy.
        QVERIFY(QDir(dir_.path()).entryList({QStringLiteral("tolvrin-unstored-*.log")}).isEmpty());

        if (server) {
            QVERIFY(script("resume"));
        } else {
            // Destroying the archive closes its connection and so ends the exclusive transaction.
            locker.reset();
        }
        if (tool) {
            const QString none = QDir(dir_.path()).filePath(QStringLiteral("nothing.log"));
            // The import needs a file to read, so it gets an empty one. Whatever it stores must
            // then come from the journal. The temporary QFile creates the file and closes it
            // again.
            QFile(none).open(QIODevice::WriteOnly);
            QProcess import;
            import.start(QStringLiteral(TOLVRIN_ARCHIVE_TOOL),
                         {QStringLiteral("import"), QStringLiteral("--archive"), location, none});
            QVERIFY(import.waitForFinished(30000));
            const QString told = QString::fromUtf8(import.readAllStandardError());
            // The tool reports the takeover on its error stream, and the number must be that of
            // the frames left at close.
            QVERIFY2(told.contains(QStringLiteral("2 frames left waiting for archive")), qPrintable(told));
        } else {
            auto next = OpenWindow(location);
            QTRY_VERIFY2_WITH_TIMEOUT(next->Label2()->text().contains(QStringLiteral("2 frames left waiting")),
                                      qPrintable(next->Label2()->text()), 20000);
        }
        // A journal left in place would be read again at the next opening and could store the
        // frames a second time.
        QVERIFY(!QFile::exists(journal.captured(1)));
        const std::vector<archive::StoredFrame> stored = ReadAll(location.toStdString());
        QCOMPARE(stored.size(), frames.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            QCOMPARE(stored[i].Record.RawLine, frames[i]);
            QCOMPARE(stored[i].Sightings, 1);
            // The source is still Paste although the import command may have done the storing: the
            // journal keeps where each frame came from.
            QCOMPARE(stored[i].First.From.Kind, archive::SourceKind::Paste);
            QCOMPARE(stored[i].First.By.CallSign, std::string("DL1ABC"));
            QVERIFY(stored[i].First.ReceivedMs >= before);
        }
    }

    // More frames wait than memory holds: the status line names the journal they
    // are in, and they are stored from it once the archive works.
    void framesBeyondTheBoundWaitInTheJournal()
    {
        const QString location = BlockedArchive(QStringLiteral("not-yet"));
        QVERIFY(!location.isEmpty());
        auto window = OpenWindow(location);
        // One frame more than the writer holds in memory is the smallest number that must go to
        // the journal.
        const int count = static_cast<int>(archive::ArchiveWriter::MostHeldFrames) + 1;
        std::vector<archive::FrameToStore> frames(count);
        for (int i = 0; i < count; ++i) {
            frames[i].Record.RawLine = CounterFrame(1);
            tolvrin::DecodeFrame(tolvrin::NormaliseLine(frames[i].Record.RawLine), frames[i].Record);
            // The frames share one text and differ only in time, ten minutes apart. The first is
            // heard count times ten minutes ago and the last ten minutes ago, and the final count
            // expects each as an entry of its own.
            frames[i].Heard.ReceivedMs = now_ - static_cast<std::int64_t>(count - i) * 10 * MinuteMs;
        }
        // The frames go straight to the store, since typing so many into the box would test the
        // box instead. The vector is moved from and not used again.
        window->ArchiveStore().Store(std::move(frames));
        // The journal's folder is expected below XDG_DATA_HOME, so the variable has to be set when
        // the test runs.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/tolvrin/waiting/");
        // One arg fills both places marked %1, so the text demands that all the waiting frames are
        // in the journal and not just the one beyond the bound.
        QTRY_VERIFY2_WITH_TIMEOUT(
            window->Label2()->text().contains(
                QStringLiteral("%1 frames wait to be stored, %1 of them in %2").arg(count).arg(data)),
            qPrintable(window->Label2()->text()), 10000);
        // Copied while it still names the journal, because the status line changes once storing
        // works. The retries are hurried only after this.
        const QString line = window->Label2()->text();

        window->ArchiveStore().SetRetryInterval(100);
        QVERIFY(Unblock(location));
        QTRY_COMPARE_WITH_TIMEOUT(window->ArchiveStore().Waiting(), 0, 20000);
        QCOMPARE(ReadAll(location.toStdString()).size(), std::size_t(count));
        // Everything after the words before the path is taken as the journal's file name.
        const QString journal = line.section(QStringLiteral(" of them in "), 1);
        QVERIFY2(!QFile::exists(journal), qPrintable(journal));
    }

    // The window starts without opening its archive: nothing is made on disk
    // until a frame is stored.
    void archiveIsMadeWithTheFirstFrame()
    {
        const QString location = QString::fromStdString(location_);
        auto window = OpenWindow(location);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The store's thread has taken the settings once it answers a try.
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        // With no frame waiting, a try still ends in the signal. So the store is known to have its
        // settings by then, and the missing file shows that it held back, not that it had not
        // begun.
        window->ArchiveStore().RetryNow();
        QVERIFY(attempted.wait(10000));
        QVERIFY(!QFile::exists(location));
        window->Text3()->setPlainText(Logged({CounterFrame(1)}));
        QVERIFY(attempted.wait(10000));
        QCOMPARE(attempted.last().at(0).toString(), QString());
        QCOMPARE(ReadAll(location_).size(), std::size_t{1});
    }

    // Frames that wait for an archive when another is chosen stay with the first:
    // not stored into the new one, kept in the first one's journal, and stored
    // into it when it is chosen again and works.
    void framesWaitingWhenTheArchiveIsSwitchedStayWithIt()
    {
        const QString first = BlockedArchive(QStringLiteral("switched"));
        QVERIFY(!first.isEmpty());
        auto window = OpenWindow(first);
        window->Text3()->setPlainText(Logged({CounterFrame(3), CounterFrame(4)}));
        // Both frames must be waiting for the first archive before the switch, or there would be
        // nothing to leave behind.
        QTRY_COMPARE_WITH_TIMEOUT(window->ArchiveStore().Waiting(), 2, 10000);

        // Triggering the menu entry below runs the modal dialog and returns only when it closes.
        // The zero timer fires inside the dialog's own event loop and works it from there, so it
        // has to be set first and has to end by closing the dialog.
        QTimer::singleShot(0, [this] {
            auto* dialog = qobject_cast<tolvrin::ArchiveSettingsDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            Retype(dialog->LocationEdit(), QString::fromStdString(location_));
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        window->MnuArchiveSettings()->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(
            window->Label2()->text().startsWith(QStringLiteral("2 frames could not be stored in archive ") + first),
            qPrintable(window->Label2()->text()), 10000);
        QVERIFY(window->Label2()->text().contains(QStringLiteral("They wait in ")));
        // The count drops to zero although the frames are not stored: it covers only the archive
        // now chosen, and they have moved to the first one's journal.
        QTRY_COMPARE(window->ArchiveStore().Waiting(), 0);
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        window->Text3()->setPlainText(Logged({CounterFrame(5)}));
        QVERIFY(attempted.wait(10000));
        const std::vector<archive::StoredFrame> second = ReadAll(location_);
        // A single frame in the new archive shows that the two waiting ones did not follow the
        // switch.
        QCOMPARE(second.size(), std::size_t{1});
        QCOMPARE(second[0].Record.RawLine, CounterFrame(5));

        QVERIFY(Unblock(first));
        // A copy of the present settings in which only the location changes, so the station stays
        // as it was. Applying it directly takes the same switch without the dialog.
        tolvrin::ArchiveSettings settings = window->ArchiveStore().Settings();
        settings.Location = first;
        window->ArchiveStore().Apply(settings);
        QTRY_VERIFY2_WITH_TIMEOUT(window->Label2()->text().contains(QStringLiteral("2 frames left waiting")),
                                  qPrintable(window->Label2()->text()), 10000);
        const std::vector<archive::StoredFrame> stored = ReadAll(first.toStdString());
        QCOMPARE(stored.size(), std::size_t{2});
        QCOMPARE(stored[1].Record.RawLine, CounterFrame(4));
        // The dialog saved its location in QSettings, which the whole run shares, so the entries
        // are cleared for the tests that follow.
        QSettings().clear();
    }

    // A journal that cannot be written (the data folder is a file): the frames
    // left at close are written, with their times, to a log that tolvrin-archive
    // import reads, and the message says where.
    void framesNoJournalTakesAreWrittenToALog()
    {
        const QString folder = QDir(dir_.path()).filePath(QStringLiteral("closing"));
        QVERIFY(QDir().mkdir(folder));
        QFile blocker(folder + QStringLiteral("/archive.sqlite"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The archive's path is taken by a file with other contents, so opening it as a database
        // fails, and its text can be compared at the end.
        QVERIFY(blocker.write("not an archive, and not to be overwritten") > 0);
        blocker.close();
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        // The variable belongs to the whole process and other tests need it, so the guard puts it
        // back even when a check ends this test early.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", data); });
        QFile noFolder(QDir(dir_.path()).filePath(QStringLiteral("data-is-a-file")));
        QVERIFY(noFolder.open(QIODevice::WriteOnly));
        noFolder.close();
        // Set before the window opens. With the data folder's path naming a plain file, no folder
        // for journals can be made below it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(noFolder.fileName()));

        auto window = OpenWindow(blocker.fileName());
        QString said;
        window->SetMessageSink([&](QMessageBox::Icon, const QString&, const QString& text) { said = text; });
        const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
        window->Text3()->setPlainText(Logged({CounterFrame(7), CounterFrame(8)}));
        QTRY_COMPARE_WITH_TIMEOUT(window->ArchiveStore().Waiting(), 2, 10000);
        window->close();
        QVERIFY2(said.startsWith(QStringLiteral("2 frames could not be stored")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("They wait in")), qPrintable(said));
        QCOMPARE(window->Label2()->text(), said);
        // The log is expected in the archive's own folder, and there must be exactly one.
        const QStringList logs = QDir(folder).entryList({QStringLiteral("tolvrin-unstored-*.log")});
        QCOMPARE(logs.size(), 1);
        QVERIFY(said.contains(logs[0]));
        const QStringList lines = FileLines(QDir(folder).filePath(logs[0]));
        QCOMPARE(lines.size(), 2);
        const std::string last = lines[1].toStdString();  // the split points into it
        const auto stamped = archive::SplitTimeStamp(last);
        // Logged stamps its last frame with the current time, read after the lower bound was
        // taken. A log that gave some other, earlier time would fail here.
        QVERIFY(stamped && stamped->Ms >= before);
        QCOMPARE(std::string(stamped->Rest), CounterFrame(8));
        QFile untouched(blocker.fileName());
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        // A failed store must leave a file it does not recognise exactly as it was.
        QCOMPARE(untouched.readAll(), QByteArray("not an archive, and not to be overwritten"));
    }

    // A call sign or locator that is none keeps the dialog open and says why;
    // accepted ones are kept as they are stored with each frame.
    void settingsRefuseAStationThatIsNone()
    {
        auto window = OpenWindow(QString());
        // The lambda plays the operator inside the dialog's event loop, as the menu call below
        // does not return until the last Return is accepted.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<tolvrin::ArchiveSettingsDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Both boxes are wrong at once, which shows the order of the checks: the call sign is
            // reported first and gets the focus, and the locator only when the call sign is right.
            Retype(dialog->CallSignEdit(), QStringLiteral("not a call"));
            Retype(dialog->LocatorEdit(), QStringLiteral("ZZ99zz"));
            QTest::keyClick(dialog, Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            QVERIFY(dialog->ProblemLine()->isVisible());
            QCOMPARE(dialog->ProblemLine()->text(),
                     QStringLiteral("\u201Cnot a call\u201D is no call sign; write it as DL1ABC or DL1ABC/P"));
            QCOMPARE(dialog->focusWidget(), dialog->CallSignEdit());
            // Typed without Ctrl+A, so the refused text has to be selected already. Otherwise the
            // new letters would be added to it and refused again.
            QTest::keyClicks(dialog->CallSignEdit(), QStringLiteral("dl1abc/p"));
            QTest::keyClick(dialog, Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->ProblemLine()->text(),
                     QStringLiteral("\u201CZZ99zz\u201D is no Maidenhead locator; write it as JO62 or JO62qm"));
            QTest::keyClicks(dialog->LocatorEdit(), QStringLiteral("jo62QM"));
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        window->MnuArchiveSettings()->trigger();
        // The call sign is kept in capitals, and the locator with capitals for the first pair and
        // small letters for the last, whatever case was typed.
        QCOMPARE(window->ArchiveStore().Settings().CallSign, QStringLiteral("DL1ABC/P"));
        QCOMPARE(window->ArchiveStore().Settings().Locator, QStringLiteral("JO62qm"));
    }

    // The archive and the station typed into the settings dialog are used at
    // once, by the History window too, and kept for the next start.
    void settingsAreTypedAndKept()
    {
        FillArchive();
        auto window = OpenWindow(QString());
        QTimer::singleShot(0, [this] {
            auto* dialog = qobject_cast<tolvrin::ArchiveSettingsDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            Retype(dialog->LocationEdit(), QString::fromStdString(location_));
            Retype(dialog->CallSignEdit(), QStringLiteral("BG2XYZ"));
            Retype(dialog->LocatorEdit(), QStringLiteral("PN11"));
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        window->MnuArchiveSettings()->trigger();
        QCOMPARE(window->ArchiveStore().Settings().CallSign, QStringLiteral("BG2XYZ"));
        QCOMPARE(window->ArchiveStore().ShownLocation(), QString::fromStdString(location_));

        window->MnuHistory()->trigger();
        QVERIFY(window->History());
        QVERIFY(QTest::qWaitForWindowExposed(window->History()));
        // Two entries, for CAS-4A and CAS-4B, show that the History window reads the archive just
        // typed and not the empty location the program started with.
        QCOMPARE(window->History()->SatelliteBox()->count(), 2);
        QCOMPARE(window->History()->SatelliteBox()->currentText(), QStringLiteral("CAS-4A (BJ1SK)"));

        // A paste now is stored as BG2XYZ's, and shows in the History when it reads again.
        QSignalSpy attempted(&window->ArchiveStore(), &tolvrin::HistoryStore::Attempted);
        window->Text3()->setPlainText(Logged({CounterFrame(0x300)}));
        QVERIFY(attempted.wait(10000));
        const std::vector<archive::StoredFrame> stored = ReadAll(location_);
        // The pasted frame is stamped now, later than anything FillArchive stores, so it is the
        // last one read.
        QCOMPARE(stored.back().First.By.CallSign, std::string("BG2XYZ"));
        QCOMPARE(stored.back().First.By.Locator, std::string("PN11"));
        QTest::mouseClick(window->History()->RefreshButton(), Qt::LeftButton);
        // Column 7 counts the values. The second row had 11 from pass B within the 24 hours, and
        // the new frame makes 12.
        QCOMPARE(window->History()->Table()->item(1, 7)->text(), QStringLiteral("12"));

        // The first window has to be gone before another is built, so that the second can know the
        // settings only from where they were saved.
        window.reset();
        Form1 again(tolvrin::PathInputs{dir_.path(), dir_.path(), dir_.path()});
        QCOMPARE(again.ArchiveStore().Settings().CallSign, QStringLiteral("BG2XYZ"));
        QCOMPARE(again.ArchiveStore().Settings().Locator, QStringLiteral("PN11"));
        QCOMPARE(again.ArchiveStore().ShownLocation(), QString::fromStdString(location_));
        QSettings().clear();
    }

    // Periods chosen with the keys: the last pass, 24 hours, 7 days, then from-to
    // with the end moved back two hours in its editor.
    void periodsAreChosenWithTheKeys()
    {
        FillArchive();
        auto history = OpenHistory();
        QVERIFY(history);
        QComboBox* period = history->PeriodBox();
        QCOMPARE(period->currentText(), QStringLiteral("24 hours"));
        QCOMPARE(*history->CurrentPeriod().FromMs, now_ - 24 * HourMs);
        QCOMPARE(*history->CurrentPeriod().ToMs, now_);

        period->setFocus();
        QTest::keyClick(period, Qt::Key_Up);
        QCOMPARE(period->currentText(), QStringLiteral("Last pass"));
        const archive::Period last = history->CurrentPeriod();
        // The period may begin some time before the pass, but by less than an hour, which still
        // leaves out pass A and the CAS-4B frame. Its end must take in the tenth frame, 270
        // seconds after the first.
        QVERIFY(*last.FromMs <= passB_ && *last.FromMs > passB_ - HourMs);
        QVERIFY(*last.ToMs >= passB_ + 9 * 30'000 && *last.ToMs < passB_ + HourMs);

        // Two steps down, since the first only returns to 24 hours.
        QTest::keyClick(period, Qt::Key_Down);
        QTest::keyClick(period, Qt::Key_Down);
        QCOMPARE(period->currentText(), QStringLiteral("7 days"));
        QCOMPARE(*history->CurrentPeriod().FromMs, now_ - 7 * 24 * HourMs);
        QVERIFY(!history->ToEdit()->isEnabled());

        // End goes to the last entry. The editors are enabled there alone and begin with the
        // bounds of the 7 days chosen before, which is why the start below is reckoned from a week
        // ago.
        QTest::keyClick(period, Qt::Key_End);
        QCOMPARE(period->currentText(), QStringLiteral("From - to"));
        QVERIFY(history->ToEdit()->isEnabled());
        history->FromEdit()->setFocus();
        history->FromEdit()->setCurrentSection(QDateTimeEdit::YearSection);
        QTest::keyClick(history->FromEdit(), Qt::Key_Down);
        const QDateTime weekAgo = QDateTime::fromMSecsSinceEpoch(now_ - 7 * 24 * HourMs, QTimeZone::utc());
        // The expected start is worked out with calendar years and not a number of days, so a leap
        // year makes no difference.
        QCOMPARE(*history->CurrentPeriod().FromMs, weekAgo.addYears(-1).toMSecsSinceEpoch());
        QCOMPARE(*history->CurrentPeriod().ToMs, now_);
        QVERIFY(history->Table()->item(0, 7)->text().toInt() == 21);  // both passes

        // An end before the start is said, not drawn.
        history->ToEdit()->setFocus();
        history->ToEdit()->setCurrentSection(QDateTimeEdit::YearSection);
        // Two steps are needed. The start is a year and a week ago, so an end one year ago would
        // still lie a week after it, while two years ago lies before it.
        QTest::keyClick(history->ToEdit(), Qt::Key_Down);
        QTest::keyClick(history->ToEdit(), Qt::Key_Down);
        QVERIFY(history->StatusLine()->text().contains(QStringLiteral("ends before it begins")));
        QVERIFY(history->Plot()->Lanes().empty());
    }

    // Channels ticked with the keys; their lanes, the table, hover, zoom and pan.
    void channelsArePlottedWithTheirFigures()
    {
        FillArchive();
        auto history = OpenHistory();
        QVERIFY(history);
        QListWidget* list = history->ChannelList();
        list->setFocus();
        list->setCurrentRow(0);
        // The list has one row per channel in channel order, so 14 steps from row 0 reach channel
        // 14, and Space ticks it as it would for a person.
        for (int i = 0; i < 14; ++i) QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->item(14)->checkState(), Qt::Checked);

        // A reference to the plot's own list, so the checks after zooming see the lanes as they
        // are then.
        const auto& lanes = history->Plot()->Lanes();
        // Two channels are shown from the start, and the ticked one is added as the third.
        QCOMPARE(lanes.size(), std::size_t{3});
        QCOMPARE(lanes[2].Series.Channel, 14);
        QCOMPARE(lanes[2].Name, QStringLiteral("Instruction Counter 1"));
        double high = 0;
        // A span may stand for several frames, so its maximum has to keep the peak of a single
        // one. If values were averaged, the highest would fall short of 2304.
        for (const archive::PlotSpan& s : lanes[2].Series.Spans) high = std::max(high, s.Max);
        QCOMPARE(high, double{Spike});

        // Pass B only (24 hours): the counter's ten undamaged values.
        QTableWidget* table = history->Table();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("Instruction Counter 1"));
        QCOMPARE(table->item(2, 2)->text(), QString::number(0x209));
        // The latest value, 0x209 or 521, comes from the tenth frame, nine steps of 30 seconds
        // after the start of the pass.
        QCOMPARE(table->item(2, 3)->text(), QDateTime::fromMSecsSinceEpoch(passB_ + 9 * 30'000, QTimeZone::utc())
                                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                                QStringLiteral(" UTC"));
        QVERIFY(table->item(2, 3)->toolTip().startsWith(QStringLiteral("Local time: ")));
        QCOMPARE(table->item(2, 4)->text(), QString::number(0x200));
        QCOMPARE(table->item(2, 5)->text(), QString::number(Spike));
        QCOMPARE(table->item(2, 7)->text(), QStringLiteral("10"));
        QCOMPARE(table->item(1, 7)->text(),
                 QStringLiteral("11"));  // the damaged counter's frame counts for the current

        // The pointer at the spike names its time, value and frame; at the bottom
        // of the same column, the frame of the column's lowest value.
        tolvrin::HistoryPlot* plot = history->Plot();
        QVERIFY(QTest::qWaitForWindowExposed(plot));
        plot->repaint();
        // The height of the lowest value, 0x200, near the bottom of the lane; it also serves as
        // the height for the wheel and the drag below.
        const int laneY = static_cast<int>(plot->YOf(2, 0x200));
        QCOMPARE(plot->LaneAt(laneY), 2);
        const auto peak = std::find_if(lanes[2].Series.Spans.begin(), lanes[2].Series.Spans.end(),
                                       [](const archive::PlotSpan& s) { return s.Max == Spike; });
        QVERIFY(peak != lanes[2].Series.Spans.end());
        // Rounded up, because a plain cast could land one pixel before the span: a start at 210.4
        // needs column 211, not 210.
        const int peakX = static_cast<int>(std::ceil(plot->XOf(peak->StartMs)));
        QTest::mouseMove(plot, QPoint(peakX, static_cast<int>(plot->YOf(2, Spike))));
        // The text has to contain the frame's whole line, which proves that the pointer found the
        // frame of the maximum and not a neighbour in the same column.
        QTRY_VERIFY2(history->HoverLine()->text().contains(QString::fromStdString(CounterFrame(Spike))),
                     qPrintable(history->HoverLine()->text()));
        QVERIFY(history->HoverLine()->text().contains(QStringLiteral("Instruction Counter 1: %1").arg(Spike)));
        QVERIFY(history->HoverLine()->text().contains(
            QDateTime::fromMSecsSinceEpoch(spike_, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        QVERIFY(history->HoverLine()->toolTip().startsWith(QStringLiteral("Local time: ")));

        // Zoom with the wheel and a band, pan, and Home back to the period.
        const std::int64_t width = plot->ViewToMs() - plot->ViewFromMs();
        // 120 is the usual angle for one notch of a wheel, so this is three notches forward, with
        // the pointer on the spike.
        QWheelEvent wheel(QPointF(peakX, laneY), plot->mapToGlobal(QPointF(peakX, laneY)), QPoint(), QPoint(0, 120 * 3),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        // From 24 hours, or 1440 minutes, the view must shrink to less than 864 minutes, and the
        // spike under the pointer must still be in it.
        QVERIFY(plot->ViewToMs() - plot->ViewFromMs() < width * 6 / 10);
        QVERIFY(plot->ViewFromMs() < spike_ && spike_ < plot->ViewToMs());
        // The time covered by one column after the wheel zoom. Mouse positions are whole pixels,
        // so the band's edges can be checked only to within a couple of these.
        const std::int64_t pixel = (plot->ViewToMs() - plot->ViewFromMs()) / plot->PlotColumns();
        // The band runs from one minute before pass B to six minutes after its start, which takes
        // in the whole pass of four and a half minutes.
        const int a = static_cast<int>(plot->XOf(passB_ - 60'000)),
                  b = static_cast<int>(plot->XOf(passB_ + 6 * MinuteMs));
        QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, QPoint(a, laneY));
        QTest::mouseMove(plot, QPoint(b, laneY));
        QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, QPoint(b, laneY));
        QVERIFY(std::abs(plot->ViewFromMs() - (passB_ - 60'000)) <= 2 * pixel);
        QVERIFY(std::abs(plot->ViewToMs() - (passB_ + 6 * MinuteMs)) <= 2 * pixel);
        QVERIFY(lanes[2].Series.EachFrame);  // a few minutes: every frame of its own
        const std::int64_t from = plot->ViewFromMs();
        plot->setFocus();
        QTest::keyClick(plot, Qt::Key_Left);
        QVERIFY(plot->ViewFromMs() < from);
        QTest::keyClick(plot, Qt::Key_Home);
        // Home must restore the period's exact bounds, however the view was zoomed and moved
        // before.
        QCOMPARE(plot->ViewFromMs(), *history->CurrentPeriod().FromMs);
        QCOMPARE(plot->ViewToMs(), *history->CurrentPeriod().ToMs);
    }

    // On a small screen (the test platform's is 800 x 600) the window fits, with
    // room for its frame.
    void windowFitsTheScreen()
    {
        // FillArchive is not called, so the window also has to open on a path where no archive has
        // been made.
        auto history = OpenHistory();
        QVERIFY(history);
        const QRect room = history->screen()->availableGeometry();
        QVERIFY2(history->width() < room.width() && history->height() < room.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(history->width()).arg(history->height())));
    }

    // A long hover text leaves the channel list and the plot where they are.
    void longHoverTextMovesNothing()
    {
        FillArchive();
        auto history = OpenHistory();
        QVERIFY(history);
        // The two widgets are found by their object names, Channels and Hover, so renaming either
        // in the window breaks this test.
        auto* channels = history->findChild<QWidget*>(QStringLiteral("Channels"));
        const QRect list = channels->geometry(), plot = history->Plot()->geometry();
        history->findChild<QLabel*>(QStringLiteral("Hover"))->setText(QString(400, QLatin1Char('W')));
        QApplication::processEvents();
        // Layout changes are normally carried out later. Handling the events and activating the
        // layout makes any shift happen before the geometry is compared.
        history->layout()->activate();
        QCOMPARE(channels->geometry(), list);
        QCOMPARE(history->Plot()->geometry(), plot);
    }

    // The time axis names dates: a week gets a label for every day or two, and
    // an hour, labelled with times of day, names its day in the corner.
    void timeAxisNamesTheDays()
    {
        // The plot is neither shown nor given an archive: the axis depends only on the view, the
        // width passed in and the font.
        tolvrin::HistoryPlot plot;
        const std::int64_t from = 1'797'120'000'000;  // 2026-12-13 00:00 UTC
        const QFontMetricsF metrics(plot.font());
        plot.SetView(from, from + 7 * 86'400'000LL);
        const tolvrin::HistoryPlot::TimeAxis week = plot.TimeAxisFor(600, metrics);
        QVERIFY2(week.Labels.size() >= 3, qPrintable(week.Labels.join(QLatin1Char(' '))));
        // The prefix fits the 13th to the 19th, so the first label may fall on the first day or a
        // later one, depending on how many fit into 600 pixels.
        QVERIFY(week.Labels.first().startsWith(QStringLiteral("2026-12-1")));
        QCOMPARE(week.Corner, QStringLiteral("UTC"));
        // From 10:00 to 11:00 on the first day. Labels with times alone would not tell the date,
        // so the corner must.
        plot.SetView(from + 10 * 3'600'000, from + 11 * 3'600'000);
        const tolvrin::HistoryPlot::TimeAxis hour = plot.TimeAxisFor(600, metrics);
        QVERIFY(hour.Labels.first().contains(QLatin1Char(':')));
        QCOMPARE(hour.Corner, QStringLiteral("2026-12-13 UTC"));
        // From 23:00 to 01:00, across midnight, so the corner has to name both days.
        plot.SetView(from - 3'600'000, from + 3'600'000);
        QCOMPARE(plot.TimeAxisFor(600, metrics).Corner, QStringLiteral("2026-12-12 to 2026-12-13 UTC"));
    }

    // The period's frames exported, the plot saved, the table copied.
    void periodIsExportedAndThePlotSavedAndTheTableCopied()
    {
        FillArchive();
        auto history = OpenHistory();
        QVERIFY(history);
        history->PeriodBox()->setFocus();
        QTest::keyClick(history->PeriodBox(), Qt::Key_Down);  // 7 days: both passes of CAS-4A
        const QString csv = QDir(dir_.path()).filePath(QStringLiteral("period.csv"));
        // The flag chooses JSON lines when true and CSV when false. The returned text is empty on
        // success and says what went wrong otherwise.
        QCOMPARE(history->ExportPeriod(csv, false), QString());
        const QStringList rows = FileLines(csv);
        // One header row, then the ten frames of each pass and the one with the damaged counter.
        // The CAS-4B frame is not among them, as only the chosen satellite is exported.
        QCOMPARE(rows.size(), 1 + 21);
        // FileLines splits at the newline only, so the carriage return left at the end shows that
        // the rows end as CSV rows usually do.
        QVERIFY(rows[0].endsWith(QStringLiteral(",received,source,sightings\r")));
        QVERIFY(rows[1].contains(QString::fromStdString(archive::FormatUtcTime(passA_))));
        const QString jsonl = QDir(dir_.path()).filePath(QStringLiteral("period.jsonl"));
        QCOMPARE(history->ExportPeriod(jsonl, true), QString());
        const QStringList objects = FileLines(jsonl);
        QCOMPARE(objects.size(), 21);
        QVERIFY(objects.last().contains(QStringLiteral("\"received\":\"")));
        // The folder does not exist, so the export must come back with a message and not with
        // silence.
        QVERIFY(
            !history->ExportPeriod(QDir(dir_.path()).filePath(QStringLiteral("no/such/folder.csv")), false).isEmpty());

        const QString png = QDir(dir_.path()).filePath(QStringLiteral("plot.png"));
        QCOMPARE(history->SavePlot(png), QString());
        QCOMPARE(QImage(png).size(), history->Plot()->size());
        // The file says what it shows.
        const QString description = QImage(png).text(QStringLiteral("Description"));
        QVERIFY2(description.startsWith(QStringLiteral("CAS-4A (BJ1SK): Primary Power Supply Volt")) &&
                     description.contains(QStringLiteral(" UTC to ")),
                 qPrintable(description));
        const QString svg = QDir(dir_.path()).filePath(QStringLiteral("plot.svg"));
        // Called in the same way as for the PNG, so the ending of the file name decides the
        // format.
        QCOMPARE(history->SavePlot(svg), QString());
        QFile svgFile(svg);
        QVERIFY(svgFile.open(QIODevice::ReadOnly));
        const QByteArray drawing = svgFile.readAll();
        QVERIFY(drawing.contains("<svg"));
        QVERIFY(drawing.contains("Primary Power Supply Volt"));
        // The drawing carries the same description as the PNG, so either file says which
        // satellite, channels and period it shows.
        QVERIFY(drawing.contains("<desc>" + description.toUtf8()));

        // Cleared first, so that text left by an earlier test cannot pass for the copied table.
        QApplication::clipboard()->clear();
        QTest::mouseClick(history->CopyButton(), Qt::LeftButton);
        const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header and one row for each of the two channels shown from the start.
        QCOMPARE(copied.size(), 3);
        QCOMPARE(copied[0], QStringLiteral("Channel\tUnit\tLatest\tWhen (UTC)\tMinimum\tMaximum\tMean\tValues"));
        QVERIFY(copied[2].startsWith(QStringLiteral("Primary Power Supply Curr\tmA\t45\t")));
        // Means to one decimal finer than the readings: volts read to 0.01, milliamperes to 1.
        const QRegularExpression voltMean(QStringLiteral("^[0-9]+[.,][0-9]{3}$")),
            currentMean(QStringLiteral("^[0-9]+[.,][0-9]$"));
        // Column 6 is the mean: three decimals for volts, one for milliamperes. The patterns
        // accept a point or a comma, so only the number of digits is tested.
        QVERIFY2(voltMean.match(copied[1].split(QLatin1Char('\t')).at(6)).hasMatch(), qPrintable(copied[1]));
        QVERIFY2(currentMean.match(copied[2].split(QLatin1Char('\t')).at(6)).hasMatch(), qPrintable(copied[2]));
    }
};

// Makes the main function, with a QApplication for the widgets, and runs the slots. The moc file
// has to be included after it because a class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(HistoryTest)
#include "history_test.moc"
