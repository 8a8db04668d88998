// File → Import observations: SatNOGS observation recordings decoded in the
// background into the archive, timed from their names, skipped when imported
// before, a damaged one named while the rest go on, and a cancel that stops it.

#include "archive/archive.h"
#include "audio/testing/recording_writer.h"
#include "morse/testing/test_signal.h"
#include "window/form1.h"

#include "support/frames.h"
#include "support/temp_dir.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

#include <cmath>

namespace tolvrin {
namespace {

// Milliseconds since the Unix epoch, agreeing with the time in the first observation's file name:
// 1'797'156'900 seconds are 20,800 whole days and 36,900 seconds, which is 10:15:00.
constexpr std::int64_t Start1 = 1'797'156'900'000;  // 2026-12-13 10:15:00 UTC
constexpr std::int64_t Start2 = 1'797'160'830'000;  // 2026-12-13 11:20:30 UTC

// One message as the window's sink received it; the title is dropped, since the tests look only at
// the icon and the text.
struct Shown {
    QMessageBox::Icon Icon;
    QString Text;
};

// An observation as SatNOGS records it: 48 kHz Ogg Vorbis, the frame keyed after
// two seconds of noise.
void WriteObservation(const std::filesystem::path& path, const std::string& frame)
{
    morse::testing::SignalOptions options;
    options.SampleRate = 48000;
    options.WordsPerMinute = 30;
    options.ToneHz = 1130;
    options.SnrDb = 20;
    // The import test adds these two seconds to the time in the file name, so a different lead
    // here needs different expected times there.
    options.LeadSeconds = 2;
    const std::vector<float> samples = morse::testing::RenderBeacon({frame}, options);
    // QCOMPARE returns from the function it stands in, so a failed write ends only this helper:
    // the test is marked as failed but runs on.
    QCOMPARE(audio::testing::WriteRecording(path.string(), samples, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS), "");
}

// Opens the archive itself instead of asking the window, so the tests see what was really stored.
// A failed read gives no frames at all, not the part read so far, and the size checks then fail.
std::vector<archive::StoredFrame> Stored()
{
    archive::Archive store(archive::DefaultLocation());
    std::vector<archive::StoredFrame> frames;
    const std::string failed = store.Read({}, [&](const archive::StoredFrame& f) {
        frames.push_back(f);
        return true;
    });
    return failed.empty() ? frames : std::vector<archive::StoredFrame>{};
}

}  // namespace

class ImportTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        data_ = std::make_unique<testing::TempDir>();
        // Settings and archive of this test alone: the settings name the archive.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data_->Path().string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((data_->Path() / "config").string()));
        // The tests wait for an exact number of messages, so one left from the test before would
        // end the wait too early.
        shown_.clear();
        // Built only after both variables are set, so that the paths it takes from the environment
        // lie in the temporary folder.
        window_ = std::make_unique<Form1>();
        window_->SetMessageSink([this](QMessageBox::Icon icon, const QString&, const QString& text) {
            shown_.push_back({icon, text});
        });
    }
    // Members are destroyed in reverse order, shown_ before window_. Dropping the window here
    // means its sink can't write to a vector that is already gone, and the folder outlives the
    // window.
    void cleanup() { window_.reset(); }

    void ImportsAFolderWithTimesFromTheNamesAndSkipsItTheSecondTime()
    {
        testing::TempDir folder;
        // Differs from BaseFrame, so the two recordings give two distinct frames and their order
        // can be checked.
        const std::string other = testing::FrameWith({{5, "L"}, {64, "2"}});
        WriteObservation(folder.Path() / "satnogs_1001_2026-12-13T10-15-00.ogg", std::string(testing::BaseFrame));
        WriteObservation(folder.Path() / "satnogs_1002_2026-12-13T11-20-30.ogg", other);
        // Cut off after its first page: the rest must go on.
        folder.Write("satnogs_1003_2026-12-13T12-00-00.ogg", std::string("OggS\0\2", 6) + std::string(300, '\x5a'));

        // The folder is passed, not its files. The work goes on after the call returns, so the
        // test waits for the closing message.
        window_->ImportObservations({QString::fromStdString(folder.Path().string())});
        QTRY_COMPARE_WITH_TIMEOUT(shown_.size(), std::size_t{1}, 120'000);
        QCOMPARE(shown_[0].Icon, QMessageBox::Warning);
        QVERIFY2(shown_[0].Text.startsWith(QStringLiteral("2 recordings imported: 2 frames stored")),
                 qPrintable(shown_[0].Text));
        QVERIFY2(shown_[0].Text.contains(QStringLiteral("satnogs_1003_2026-12-13T12-00-00.ogg")),
                 qPrintable(shown_[0].Text));
        QVERIFY(window_->MnuImportObservations()->isEnabled());

        const std::vector<archive::StoredFrame> frames = Stored();
        QCOMPARE(frames.size(), std::size_t{2});
        QCOMPARE(frames[0].Record.RawLine, std::string(testing::BaseFrame));
        QCOMPARE(frames[1].Record.RawLine, other);
        // Keyed two seconds into the recording.
        QVERIFY2(std::llabs(frames[0].First.ReceivedMs - (Start1 + 2'000)) < 500,
                 qPrintable(QString::number(frames[0].First.ReceivedMs - Start1)));
        // Under half a second either way: ReceivedMs must lie from 1'797'160'831'501 to
        // 1'797'160'832'499.
        QVERIFY(std::llabs(frames[1].First.ReceivedMs - (Start2 + 2'000)) < 500);
        QCOMPARE(frames[0].First.From.Kind, archive::SourceKind::Recording);

        window_->ImportObservations({QString::fromStdString(folder.Path().string())});
        QTRY_COMPARE_WITH_TIMEOUT(shown_.size(), std::size_t{2}, 120'000);
        // Two, not three: the damaged recording doesn't count as imported before.
        QVERIFY2(shown_[1].Text.contains(QStringLiteral("2 observations were imported before and skipped")),
                 qPrintable(shown_[1].Text));
        QCOMPARE(Stored().size(), std::size_t{2});
    }

    void CancelStopsTheImportAndSaysSo()
    {
        testing::TempDir folder;
        // Long recordings of a steady tone: seconds of work each.
        constexpr int rate = 48000;
        // Six minutes at 48 kHz are 17,280,000 samples. The import must still be running when the
        // test reaches the button, so shorter recordings could finish before the click.
        std::vector<float> tone(static_cast<std::size_t>(rate) * 60 * 6);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 700 * static_cast<double>(i) / rate));
        }
        QStringList paths;
        for (int n = 0; n < 4; ++n) {
            const auto path = folder.Path() / ("satnogs_20" + std::to_string(n) + "_2026-12-13T10-15-00.wav");
            QCOMPARE(audio::testing::WriteRecording(path.string(), tone, rate), "");
            paths << QString::fromStdString(path.string());
        }
        window_->ImportObservations(paths);
        // The null check comes first because the dialog need not exist yet; the macro repeats the
        // whole condition while events are handled.
        QTRY_VERIFY_WITH_TIMEOUT(window_->ImportProgress() != nullptr && window_->ImportProgress()->isVisible(),
                                 30'000);
        QVERIFY(!window_->MnuImportObservations()->isEnabled());
        // Clicks the dialog's own button, so the way from the button to the import is tested too.
        QTest::mouseClick(window_->ImportProgress()->findChild<QPushButton*>(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shown_.size(), std::size_t{1}, 30'000);
        QVERIFY2(shown_[0].Text.contains(QStringLiteral("left when the import was cancelled")),
                 qPrintable(shown_[0].Text));
        // By the time the message is out, the dialog must be gone.
        QVERIFY(window_->ImportProgress() == nullptr);
    }

private:
    std::unique_ptr<testing::TempDir> data_;
    std::unique_ptr<Form1> window_;
    std::vector<Shown> shown_;
};

}  // namespace tolvrin

QTEST_MAIN(tolvrin::ImportTest)
#include "import_test.moc"
