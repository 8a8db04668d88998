// Recordings of passes into the archive: start times from names and metadata,
// the import of observation folders on both engines, and storing that waits out
// a failing archive.

#include "observations/observation_import.h"
#include "archive/archive_writer.h"
#include "audio/testing/recording_writer.h"
#include "cli/batch_decoder.h"
#include "morse/testing/test_signal.h"
#include "time/recording_time.h"
#include "time/utc_time.h"

#include "support/archive_engine.h"
#include "support/batch_run.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace tolvrin::archive {
namespace {

using testing::TempDir;

// Milliseconds since the Unix epoch: 20,800 days of 86,400 s plus 36,902 s for 10:15:02. The other
// expected times are written as distances from it, so changing it means changing the dates in file
// names, tags and log lines as well.
constexpr std::int64_t T0 = 1'797'156'902'000;  // 2026-12-13 10:15:02 UTC

// An absent value and a wrong one are different results here: a name that fails a range or digit
// check must give nullopt, not a time moved into range. February 30th, for example, may not turn
// into March 2nd.
TEST(RecordingTime, StartAndObservationFromTheName)
{
    struct Case {
        const char* Name;
        std::optional<std::int64_t> StartMs;
        std::optional<std::int64_t> Observation;
    } cases[] = {
        {"satnogs_1234567_2026-12-13T10-15-02.ogg", T0, 1234567},
        {"/srv/obs/satnogs_99_2026-12-13T10-15-02.ogg", T0, 99},
        // The number is no date, even when its digits would read as one.
        {"satnogs_20261213_2026-12-13T10-15-02.ogg", T0, 20261213},
        {"satnogs_abc_2026-12-13T10-15-02.ogg", T0, std::nullopt},
        {"satnogs_1234567.ogg", std::nullopt, std::nullopt},
        {"gqrx_20261213_101502_145900000.wav", T0, std::nullopt},
        {"HDSDR_20261213_101502Z_145900kHz_AF.wav", T0, std::nullopt},
        {"pass 2026-12-13_10-15-02.flac", T0, std::nullopt},
        {"20261213T101502.wav", T0, std::nullopt},
        {"2026-12-13T10-15-02Z.ogg", T0, std::nullopt},
        {"/2026-12-13_10-15-02/recording.ogg", std::nullopt, std::nullopt},  // the folder's name is not the file's
        {"rec_20261332_101502.wav", std::nullopt, std::nullopt},  // month 13
        {"rec_20260230_101502.wav", std::nullopt, std::nullopt},  // February 30th
        {"rec_2026-12-13T25-15-02.wav", std::nullopt, std::nullopt},  // hour 25
        {"rec_120261213_101502.wav", std::nullopt, std::nullopt},  // digits run together
        {"rec_20261213_1015023.wav", std::nullopt, std::nullopt},
        {"rec_19001213_101502.wav", std::nullopt, std::nullopt},  // before any recorder
        {"recording.ogg", std::nullopt, std::nullopt},
    };
    // EXPECT rather than ASSERT, with the name in the trace, lets the rows after a failing one
    // still run and tells which name failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const RecordingName read = ReadRecordingName(c.Name);
        EXPECT_EQ(read.StartMs, c.StartMs);
        EXPECT_EQ(read.Observation, c.Observation);
    }
    // The number must survive the trip into a source name and back, because an import recognises
    // an observation by that source name. A plain file name used as a source yields no number.
    EXPECT_EQ(ObservationOfSource(ObservationSource(1234567)), 1234567);
    EXPECT_EQ(ObservationOfSource("pass.ogg"), std::nullopt);
}

// A tag without a zone is read as UTC, and one with an offset is converted: 12:15:02 at +02:00 is
// 10:15:02 UTC, which is T0. Blanks around the tag do no harm, and the fraction .250 adds 250 ms.
// A date alone would leave the hour open, so it gives nothing.
TEST(RecordingTime, StartFromTheDateTagNeedsADateAndATime)
{
    struct Case {
        const char* Tag;
        std::optional<std::int64_t> StartMs;
    } cases[] = {
        {"2026-12-13T10:15:02Z", T0},
        {"2026-12-13 10:15:02", T0},
        {" 2026-12-13T12:15:02+02:00 ", T0},
        {"2026-12-13T10:15:02.250Z", T0 + 250},
        {"2026-12-13", std::nullopt},
        {"13.12.2026 10:15", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tag);
        EXPECT_EQ(StartFromDateTag(c.Tag), c.StartMs);
    }
}

TEST(RecordingTime, OriginPrefersTheNameThenTheMetadataThenTheGivenStart)
{
    // All three sources offer a different start here (T0 in the name, a day in 2020 in the tag, 5
    // ms as the given one), so the result shows which one wins.
    const RecordingOrigin named = OriginOf("satnogs_77_2026-12-13T10-15-02.ogg", "2020-01-01T00:00:00Z", 5);
    EXPECT_EQ(named.Source, "satnogs:77");
    EXPECT_EQ(named.StartMs, T0);
    EXPECT_EQ(named.Start, StartFrom::Name);
    const RecordingOrigin tagged = OriginOf("pass.ogg", "2026-12-13T10:15:02Z", 5);
    EXPECT_EQ(tagged.Source, "pass.ogg");
    EXPECT_EQ(tagged.StartMs, T0);
    EXPECT_EQ(tagged.Start, StartFrom::Metadata);
    // The tag holds only a date, which counts as no start at all, so the choice falls through to
    // the given value instead of stopping at the metadata.
    EXPECT_EQ(OriginOf("pass.ogg", "2026-12-13", 5).Start, StartFrom::Given);
    EXPECT_EQ(OriginOf("pass.ogg", "", std::nullopt).Start, StartFrom::Unknown);
}

TEST(RecordingTime, FolderGivesItsRecordingsInTheOrderOfTheirNumbers)
{
    TempDir dir;
    // The length is given because the literal holds null bytes: built from the bare pointer, the
    // string would end after "RIFF" and the size byte. The 16 bytes are the 4 of "RIFF", 4 of
    // size, "WAVE" and "fmt ".
    const std::string wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    // The order of the numbers differs from the order of the text: as text "1000" comes before
    // "999", and "0998" before both. The WAV bytes under .ogg names also show that a recording is
    // accepted by its first bytes even when the extension says another format.
    for (const char* name : {"satnogs_1000_2026-12-13T10-15-02.ogg", "satnogs_999_2026-12-13T09-15-02.ogg",
                             "satnogs_0998_2026-12-13T08-15-02.ogg", "a.wav"}) {
        dir.Write(name, wav);
    }
    dir.Write("notes.txt", "BJ1SK\n");
    dir.Write("waterfall.png", "\x89PNG\r\n\x1a\n");
    // A directory with a recording's extension. It must show up neither among the paths, nor among
    // the bad files, nor in the count of other files.
    std::filesystem::create_directory(dir.Path() / "sub.ogg");
    // Named as recordings and none: each is named, none silently left out.
    dir.Write("satnogs_1001_2026-12-13T11-15-02.ogg", "");
    dir.Write("satnogs_1002_2026-12-13T12-15-02.ogg", "\x89PNG\r\n\x1a\n");
    // The target is never created, so this link leads nowhere; the next one points at itself.
    // Following either fails, and the two failures have messages of their own.
    std::filesystem::create_symlink(dir.Path() / "gone.ogg", dir.Path() / "dangling.ogg");
    std::filesystem::create_symlink(dir.Path() / "loop.ogg", dir.Path() / "loop.ogg");
    const FolderRecordings found = RecordingsInFolder(dir.Path().string());
    std::vector<std::string> bad = found.Bad;
    // Sorted here because the test relies on the contents of the list of bad files and not on its
    // order, unlike the list of paths below, whose order is checked as it comes.
    std::sort(bad.begin(), bad.end());
    const std::string at = dir.Path().string() + "/";
    EXPECT_EQ(bad, (std::vector<std::string>{
                       at + "dangling.ogg is a link to nothing",
                       at + "loop.ogg is a link that loops or cannot be followed",
                       at + "satnogs_1001_2026-12-13T11-15-02.ogg is empty",
                       at + "satnogs_1002_2026-12-13T12-15-02.ogg is named as a recording but is none (its first bytes "
                            "are no sound format)",
                   }));
    EXPECT_EQ(found.Error, "");
    std::vector<std::string> names;
    for (const std::string& path : found.Paths) names.push_back(std::filesystem::path(path).filename().string());
    // a.wav has no observation number and comes before the numbered ones, which follow as 998,
    // 999, 1000.
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "satnogs_0998_2026-12-13T08-15-02.ogg",
                                               "satnogs_999_2026-12-13T09-15-02.ogg",
                                               "satnogs_1000_2026-12-13T10-15-02.ogg"}));
    // These two are notes.txt and waterfall.png. The PNG bytes named .ogg are reported as bad
    // instead, since that name claims to be a recording.
    EXPECT_EQ(found.OtherFiles, 2u);
    // A folder that cannot be read must be told apart from an empty one, so it sets the error
    // text.
    EXPECT_NE(RecordingsInFolder((dir.Path() / "none").string()).Error.find("cannot read the folder"),
              std::string::npos);
}

// Observation recordings made once for the whole suite: the same files serve
// both engines.
struct Observation {
    std::string Path;
    // Runs in parallel with StartSeconds: entry k of one belongs to entry k of the other, and the
    // checks index both with the same k.
    std::vector<std::string> Frames;
    std::vector<double> StartSeconds;  // of each frame in the recording
};

// Renders the frames into one recording and works out where each begins, by adding up the lead,
// the keyed length of each frame and the gap after it. With a lead of 1 s, a first frame of 20 s
// and a gap of 2 s, the second would begin at 23 s. The sum must follow the layout RenderBeacon
// uses, or the offsets expected later are wrong.
Observation WriteObservation(const std::filesystem::path& path, std::vector<std::string> frames, int sampleRate,
                             int format, const std::string& dateTag = {})
{
    morse::testing::SignalOptions options;
    options.SnrDb = 10;
    // The signal must be rendered at the same rate that is written into the file. With two
    // different rates the tone and the keying would be stretched, and the offsets would no longer
    // fit StartSeconds.
    options.SampleRate = sampleRate;
    Observation observation{path.string(), frames, {}};
    double at = options.LeadSeconds;
    for (const std::string& frame : frames) {
        observation.StartSeconds.push_back(at);
        at += morse::testing::KeyedSeconds(frame, options.WordsPerMinute) + options.GapSeconds;
    }
    EXPECT_EQ(audio::testing::WriteRecording(path.string(), morse::testing::RenderBeacon(frames, options), sampleRate,
                                             format, 1, dateTag),
              "");
    return observation;
}

// An archive on either engine, and what it holds.
class ArchiveImportTest : public testing::ArchiveEngineTest {
protected:
    // Reads through an Archive object of its own, so it sees what has reached the storage and not
    // what another object still holds pending. The checks inside are EXPECT because an ASSERT
    // needs a function that returns void.
    std::vector<StoredFrame> Stored()
    {
        Archive archive(location_);
        std::vector<StoredFrame> frames;
        EXPECT_EQ(archive.Read({},
                               [&](const StoredFrame& frame) {
                                   frames.push_back(frame);
                                   return true;
                               }),
                  "");
        return frames;
    }
};

// With recordings of observations, made once for all its tests.
class ObservationImportTest : public ArchiveImportTest {
protected:
    // Runs before any test object exists, so what it makes has to live in static members. The
    // tests share these files and must not change them; one that needs an altered file makes a
    // copy.
    static void SetUpTestSuite()
    {
        files_ = new TempDir;
        const auto& dir = files_->Path();
        // libsndfile takes the container and the codec as one value, joined with a bitwise or.
        constexpr int Ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        // As SatNOGS records them: 48 kHz Ogg Vorbis.
        first_ = new Observation(WriteObservation(dir / "satnogs_1001_2026-12-13T10-15-02.ogg",
                                                  {morse::testing::RandomFrame(1)}, 48000, Ogg));
        second_ = new Observation(
            WriteObservation(dir / "satnogs_1003_2026-12-13T11-47-30.ogg",
                             {morse::testing::RandomFrame(2, true), morse::testing::RandomFrame(3)}, 8000, Ogg));
        // Cut short in its header: it cannot be read at all.
        std::string damaged = testing::ReadAll(second_->Path).substr(0, 40);
        // Its number lies between those of the two good recordings, so a test that passes all
        // three in that order shows that a failure in the middle does not stop the file after it.
        files_->Write("satnogs_1002_2026-12-13T11-00-00.ogg", damaged);
        // The name carries no date, so the tag is the only thing that can give a start. The
        // untimed recording below has neither.
        tagged_ = new Observation(
            WriteObservation(dir / "tagged.ogg", {morse::testing::RandomFrame(4)}, 8000, Ogg, "2026-12-13T12:00:00Z"));
        untimed_ = new Observation(WriteObservation(dir / "untimed.wav", {morse::testing::RandomFrame(5)}, 8000,
                                                    SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    static void TearDownTestSuite()
    {
        delete first_;
        delete second_;
        delete tagged_;
        delete untimed_;
        delete files_;
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite, since files_ is null before the
    // first and dangles after the second.
    static std::string File(const char* name) { return (files_->Path() / name).string(); }

    static TempDir* files_;
    static Observation *first_, *second_, *tagged_, *untimed_;
};

TempDir* ObservationImportTest::files_ = nullptr;
Observation *ObservationImportTest::first_ = nullptr, *ObservationImportTest::second_ = nullptr,
            *ObservationImportTest::tagged_ = nullptr, *ObservationImportTest::untimed_ = nullptr;

TEST_P(ObservationImportTest, FramesAreTimedFromTheStartInTheNameAndSecondImportSkipsThem)
{
    const std::vector<std::string> paths{first_->Path, File("satnogs_1002_2026-12-13T11-00-00.ogg"), second_->Path};
    Archive archive(location_);
    ImportOptions options;
    options.By = {"DL1ABC", "JO62qm"};
    std::vector<std::string> told;
    double lastShare = 0;
    // The first callback hears the share done and decides whether to go on; the second hears of
    // each file. Both can be left out, as the later calls in this test do.
    const ImportSummary summary = ImportObservations(
        archive, paths, options,
        [&](double done) {
            // The share may stand still but never fall back, even while several files are in work.
            EXPECT_GE(done, lastShare);
            lastShare = done;
            return true;
        },
        [&](const ImportedFile& file) { told.push_back(file.Path); });
    EXPECT_EQ(told, paths);  // in the order given, whichever finished first
    ASSERT_EQ(summary.Files.size(), 3u);
    EXPECT_EQ(summary.Files[0].Outcome, ImportOutcome::Stored);
    EXPECT_EQ(summary.Files[2].Frames, 2u);
    // The damaged file is named, and the rest go on.
    EXPECT_EQ(summary.Files[1].Outcome, ImportOutcome::Failed);
    EXPECT_NE(summary.Files[1].Message.find("satnogs_1002_2026-12-13T11-00-00.ogg"), std::string::npos)
        << summary.Files[1].Message;
    EXPECT_EQ(summary.Files[2].Outcome, ImportOutcome::Stored);
    // One frame from the first recording, none from the damaged one and two from the last.
    EXPECT_EQ(summary.FramesStored, 3);
    EXPECT_EQ(summary.FramesWaiting, 0u);
    EXPECT_EQ(summary.ArchiveFault, "");

    const std::vector<StoredFrame> frames = Stored();
    ASSERT_EQ(frames.size(), 3u);
    // Frame k of a recording is compared with what was keyed into it. The ASSERTs guard the
    // optionals before they are read; a failing one leaves only this lambda, so the remaining
    // frames are still checked.
    const auto expect = [&](const StoredFrame& frame, const Observation& from, std::size_t k, std::int64_t startMs,
                            const std::string& source) {
        SCOPED_TRACE(source + " frame " + std::to_string(k));
        EXPECT_EQ(frame.Record.RawLine, from.Frames[k]);
        const auto expectedOffset = static_cast<std::int64_t>(from.StartSeconds[k] * 1000);
        ASSERT_TRUE(frame.First.From.OffsetMs);
        // The decoder finds the start of a frame in a noisy signal, so its offset is allowed 300
        // ms of error. The received time on the next line gets no such room: it must be exactly
        // the start of the recording plus the offset found.
        EXPECT_NEAR(static_cast<double>(*frame.First.From.OffsetMs), static_cast<double>(expectedOffset), 300);
        EXPECT_EQ(frame.First.ReceivedMs, startMs + *frame.First.From.OffsetMs);
        EXPECT_EQ(frame.First.From.Kind, SourceKind::Recording);
        EXPECT_EQ(frame.First.From.Name, source);
        EXPECT_EQ(frame.First.By.CallSign, "DL1ABC");
        ASSERT_TRUE(frame.First.Confidence);
        EXPECT_GT(*frame.First.Confidence, 0.5);
        EXPECT_LE(*frame.First.Confidence, 1.0);
    };
    expect(frames[0], *first_, 0, T0, "satnogs:1001");
    // 10:15:02 to 11:47:30 is 1 h 32 min 28 s, hence 92 minutes and 28 seconds after T0.
    expect(frames[1], *second_, 0, T0 + (92 * 60 + 28) * 1000, "satnogs:1003");
    expect(frames[2], *second_, 1, T0 + (92 * 60 + 28) * 1000, "satnogs:1003");

    // Again: the two imported observations are skipped by their numbers; the
    // damaged one is tried again.
    const ImportSummary again = ImportObservations(archive, paths, options);
    EXPECT_EQ(again.Files[0].Outcome, ImportOutcome::AlreadyImported);
    // A failed file leaves no mark in the archive, so a repaired copy would not be skipped.
    EXPECT_EQ(again.Files[1].Outcome, ImportOutcome::Failed);
    EXPECT_EQ(again.Files[2].Outcome, ImportOutcome::AlreadyImported);
    EXPECT_EQ(again.FramesStored, 0);
    // Asked to decode them again, nothing is stored twice.
    options.Again = true;
    // The outcome is Stored because the file was decoded and handed over, not because something
    // new came in: the count of frames stays at 3, and so does the single sighting of the first.
    EXPECT_EQ(ImportObservations(archive, paths, options).Files[0].Outcome, ImportOutcome::Stored);
    const std::vector<StoredFrame> after = Stored();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].Sightings, 1);
}

// The same call mixes a recording with a known start and one without. The unknown one is refused
// with a reason, and this neither stops nor delays the other.
TEST_P(ObservationImportTest, StartComesFromTheMetadataOrTheUserAndIsNeverGuessed)
{
    Archive archive(location_);
    const std::vector<std::string> paths{tagged_->Path, untimed_->Path};
    const ImportSummary summary = ImportObservations(archive, paths, {});
    EXPECT_EQ(summary.Files[0].Outcome, ImportOutcome::Stored);
    EXPECT_EQ(summary.Files[0].Origin.Start, StartFrom::Metadata);
    EXPECT_EQ(summary.Files[1].Outcome, ImportOutcome::NoStartTime);
    EXPECT_NE(summary.Files[1].Message.find("the start of the recording " + untimed_->Path + " is not known"),
              std::string::npos)
        << summary.Files[1].Message;
    std::vector<StoredFrame> frames = Stored();
    ASSERT_EQ(frames.size(), 1u);
    // The tag says 12:00:00, which is 1 h 44 min 58 s after T0, or 105 minutes less 2 seconds.
    EXPECT_EQ(frames[0].First.ReceivedMs, T0 + (105 * 60 - 2) * 1000 + *frames[0].First.From.OffsetMs);

    ImportOptions given;
    given.StartMs = T0;
    const ImportSummary second = ImportObservations(archive, {untimed_->Path}, given);
    EXPECT_EQ(second.Files[0].Outcome, ImportOutcome::Stored);
    EXPECT_EQ(second.Files[0].Origin.Start, StartFrom::Given);
    frames = Stored();
    ASSERT_EQ(frames.size(), 2u);
    // Stored last but read first, because the frames come back in the order of their times: this
    // one counts from T0, the tagged one from 12:00:00. With no observation number in the name,
    // the path itself serves as the source.
    EXPECT_EQ(frames[0].First.From.Name, untimed_->Path);
    EXPECT_EQ(frames[0].First.ReceivedMs, T0 + *frames[0].First.From.OffsetMs);
}

TEST_P(ObservationImportTest, CancelledImportMarksNothingAndIsDoneWholeNextTime)
{
    Archive archive(location_);
    const std::vector<std::string> paths{first_->Path, second_->Path};
    // Returning false from the progress callback cancels the import.
    const ImportSummary cancelled = ImportObservations(archive, paths, {}, [](double) { return false; });
    EXPECT_TRUE(cancelled.Cancelled);
    for (const ImportedFile& file : cancelled.Files) EXPECT_EQ(file.Outcome, ImportOutcome::Cancelled);
    const ImportSummary whole = ImportObservations(archive, paths, {});
    // Stored and not AlreadyImported: had the cancelled run marked this file, its frames would be
    // skipped for good.
    EXPECT_EQ(whole.Files[0].Outcome, ImportOutcome::Stored);
    EXPECT_EQ(whole.Files[1].Outcome, ImportOutcome::Stored);
    EXPECT_EQ(Stored().size(), 3u);
}

// More frames than memory holds wait in a journal file while the archive is
// locked; a program that ends first leaves them there, and the next one that
// stores into the archive takes them over and stores each once.
TEST_P(ArchiveImportTest, FramesThatWaitGoToAJournalAndOutliveTheProgram)
{
    // Both writers below get this folder; the second can find what the first left only by looking
    // in the same place.
    TempDir journals;
    Options quick;
    // Short, because each attempt against the locked archive waits this long before it gives up.
    quick.BusyTimeoutMs = 50;
    const std::size_t count = ArchiveWriter::MostHeldFrames * 2 + 500;
    std::vector<FrameToStore> frames;
    for (std::size_t n = 0; n < count; ++n) {
        FrameToStore& frame = frames.emplace_back();
        // Three hex digits hold 4096 values, so frames n and n + 4096 have the same text. The
        // times, one second apart from frame to frame, are what keeps them distinct: those two lie
        // 4096 s apart.
        frame.Record.RawLine = testing::FrameWith(
            {{48,
              (std::ostringstream() << std::hex << std::uppercase << std::setw(3) << std::setfill('0') << (n % 4096))
                  .str()}});
        DecodeFrame(NormaliseLine(frame.Record.RawLine), frame.Record);
        frame.Heard = {
            T0 + static_cast<std::int64_t>(n) * 1000, {SourceKind::Live, "udp:7355", std::nullopt}, {}, 0.75};
    }
    Archive locker(location_);
    ASSERT_EQ(locker.Open(), "");
    // SQLite locks the whole file with BEGIN EXCLUSIVE. A plain BEGIN in PostgreSQL blocks nobody,
    // so the table is locked explicitly below, and that lock holds until the transaction ends.
    // ROLLBACK therefore frees either engine.
    ASSERT_EQ(locker.RunStatement(Postgres() ? "BEGIN" : "BEGIN EXCLUSIVE"), "");
    if (Postgres()) {
        ASSERT_EQ(locker.RunStatement("LOCK TABLE frames IN ACCESS EXCLUSIVE MODE"), "");
    }
    std::string journal;
    {
        Archive archive(location_, quick);
        // A pause of zero makes the writer try the archive again without waiting between attempts,
        // so the frames pile up because of the lock alone and not because of a pause.
        ArchiveWriter writer(archive, {}, std::chrono::milliseconds(0), 1, journals.Path().string());
        for (std::size_t at = 0; at < count; at += 5000) {
            // The last batch is usually shorter; the minimum keeps the end iterator inside the
            // vector.
            std::vector<FrameToStore> batch(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                            frames.begin() + static_cast<std::ptrdiff_t>(std::min(at + 5000, count)));
            writer.Add(batch);
            // Memory holds at most a batch beyond the bound; the rest is on disk.
            EXPECT_LE(archive.Pending(), ArchiveWriter::MostHeldFrames + 5000);
        }
        EXPECT_FALSE(writer.Flush());
        // Counts the frames in memory and those in the journal together, so none has been lost on
        // the way to disk.
        EXPECT_EQ(writer.Waiting(), count);
        // Taken while the writer lives, since the path is needed after it is gone to see that the
        // journal was removed.
        journal = writer.JournalPath();
        EXPECT_TRUE(std::filesystem::exists(journal));
    }
    // The lock is released only after the first writer has been destroyed. Released earlier, that
    // writer could store the frames itself, and nothing would be left to take over.
    ASSERT_EQ(locker.RunStatement("ROLLBACK"), "");
    Archive archive(location_);
    std::vector<std::string> reports;
    ArchiveWriter next(
        archive, [&](const std::string& message) { reports.push_back(message); }, std::chrono::milliseconds(0), 1,
        journals.Path().string());
    next.Open();
    // Open finds the journal left behind, and a successful Flush means that its frames are now in
    // the archive.
    EXPECT_TRUE(next.Flush());
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].find(std::to_string(count) + " frames left waiting for archive"), std::string::npos)
        << reports[0];
    EXPECT_FALSE(std::filesystem::exists(journal));
    const std::vector<StoredFrame> stored = Stored();
    ASSERT_EQ(stored.size(), count);
    // The frames were made in rising time, so the last one stored is the last one made. Its text,
    // source and confidence show that a frame comes through the journal complete.
    EXPECT_EQ(stored[count - 1].Record.RawLine, frames[count - 1].Record.RawLine);
    EXPECT_EQ(stored[count - 1].First.From.Name, "udp:7355");
    EXPECT_EQ(stored[count - 1].First.Confidence, 0.75);
}

// A journal belongs to the archive itself, not to the name it was given: the same
// relative name in another folder is another archive, and never takes its frames.
TEST(Journal, BelongsToTheArchiveNotToItsName)
{
    TempDir journals, here, there;
    const std::filesystem::path start = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back even when an ASSERT
    // leaves the test early. Being declared after the temporary folders, this object is destroyed
    // before them, and the process has left them by then.
    struct Back {
        std::filesystem::path To;
        ~Back() { std::filesystem::current_path(To); }
    } back{start};
    FrameToStore frame;
    frame.Record.RawLine = std::string(testing::BaseFrame);
    DecodeFrame(NormaliseLine(frame.Record.RawLine), frame.Record);
    frame.Heard = {T0, {SourceKind::Import, "old.log", std::nullopt}, {}, std::nullopt};
    // Opens the archive by its relative name from inside the given folder and returns what the
    // writer reported. An empty result means that no journal was taken over.
    const auto adopted = [&](const std::filesystem::path& folder) {
        std::filesystem::current_path(folder);
        Archive archive("archive.sqlite");
        std::vector<std::string> reports;
        ArchiveWriter writer(
            archive, [&](const std::string& message) { reports.push_back(message); }, std::chrono::milliseconds(0), 1,
            journals.Path().string());
        writer.Open();
        EXPECT_TRUE(writer.Flush());
        return reports;
    };
    std::filesystem::current_path(here.Path());
    {
        Options quick;
        quick.BusyTimeoutMs = 50;
        Archive locker("archive.sqlite");
        ASSERT_EQ(locker.Open(), "");
        ASSERT_EQ(locker.RunStatement("BEGIN EXCLUSIVE"), "");
        // The same file as the locker's, under its absolute path. The journal written through this
        // name must later be found through the relative one, so it cannot depend on how the
        // location is spelled.
        Archive archive((here.Path() / "archive.sqlite").string(), quick);
        ArchiveWriter writer(archive, {}, std::chrono::milliseconds(0), 1, journals.Path().string());
        std::vector<FrameToStore> one{frame};
        writer.Add(one);
        EXPECT_FALSE(writer.Flush());  // kept in the journal, the archive being locked
    }
    // This has to come before the call for the right folder: once the rightful archive has taken
    // the journal, an empty result here would prove nothing.
    EXPECT_TRUE(adopted(there.Path()).empty());
    const std::vector<std::string> said = adopted(here.Path());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("1 frame left waiting for archive archive.sqlite by an earlier run is stored now"),
              std::string::npos)
        << said[0];
}

TEST_P(ArchiveImportTest, WriterKeepsFramesWhileTheArchiveIsLockedAndStoresThemLater)
{
    Options quick;
    quick.BusyTimeoutMs = 100;
    Archive archive(location_, quick);
    // Opened before the lock is taken, so the later failure comes from storing and not from
    // opening.
    ASSERT_EQ(archive.Open(), "");
    std::vector<std::string> reports;
    // With a pause of an hour, no second attempt falls due during the test; only an explicit Flush
    // makes one.
    ArchiveWriter writer(
        archive, [&](const std::string& message) { reports.push_back(message); }, std::chrono::hours(1));

    Archive locker(location_);
    ASSERT_EQ(locker.Open(), "");
    ASSERT_EQ(locker.RunStatement(Postgres() ? "BEGIN" : "BEGIN EXCLUSIVE"), "");
    if (Postgres()) {
        ASSERT_EQ(locker.RunStatement("LOCK TABLE frames IN ACCESS EXCLUSIVE MODE"), "");
    }

    const auto heard = [](int n) {
        FrameToStore frame;
        const std::string line = testing::FrameWith({{48, std::to_string(100 + n)}});
        DecodeFrame(NormaliseLine(line), frame.Record);
        frame.Record.RawLine = line;
        // The time and the offset agree on a recording that starts at T0: frame 1 is heard at
        // 60,000 ms into it and at T0 + 60,000.
        frame.Heard = {T0 + n * 60'000, {SourceKind::Recording, "satnogs:5", n * 60'000}, {}, 0.9};
        return frame;
    };
    std::vector<FrameToStore> batch{heard(1), heard(2)};
    writer.Add(batch);
    // The mark for the recording waits along with its frames. Its last argument is the file's
    // size, which the lookup at the end compares.
    writer.AddImported("satnogs:5", 3, 1000);
    // One report for the whole spell of trouble, though both calls before it met the locked
    // archive.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("is locked"), std::string::npos) << reports[0];
    EXPECT_EQ(writer.Waiting(), 2u);

    // Within the pause the writer does not try again: the frames only wait.
    ASSERT_EQ(locker.RunStatement("ROLLBACK"), "");
    batch = {heard(3)};
    writer.Add(batch);
    EXPECT_EQ(writer.Waiting(), 3u);
    EXPECT_EQ(reports.size(), 1u);

    // Flush does not wait for the pause to run out. It stores all three frames and leads to the
    // second report, that the archive works again.
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(writer.Stored(), 3);
    EXPECT_EQ(writer.Waiting(), 0u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("works again"), std::string::npos) << reports[1];
    EXPECT_EQ(Stored().size(), 3u);
    std::set<std::string> imported;
    // Only the first was ever marked, so the second must not come back as imported.
    const std::vector<Archive::SourceFile> sources{{"satnogs:5", 1000}, {"satnogs:6", 1000}};
    EXPECT_EQ(archive.Imported(sources, imported), "");
    EXPECT_EQ(imported, std::set<std::string>{"satnogs:5"});
    // The file has another size now (it was cut short then): imported again.
    const std::vector<Archive::SourceFile> grown{{"satnogs:5", 4000}};
    // The set still holds the earlier answer at this point. That it is empty afterwards shows the
    // call replaces the contents instead of adding to them.
    EXPECT_EQ(archive.Imported(grown, imported), "");
    EXPECT_TRUE(imported.empty());
}

// A download cut short gives no frame, and is marked imported all the same; the
// whole file, downloaded again, is decoded again and gives its frames.
TEST_P(ObservationImportTest, AnObservationCutShortIsImportedAgainOnceWhole)
{
    TempDir dir;
    // The copy keeps the file name, and with it the observation number and the start, so the two
    // imports differ only in the size of the file.
    const std::string path = (dir.Path() / std::filesystem::path(first_->Path).filename()).string();
    std::ifstream whole(first_->Path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the import reads it. A twentieth is enough to open the recording but holds no whole
    // frame, unlike the 40 bytes of the damaged one, which fail outright.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 20);
    Archive archive(location_);
    const ImportSummary cut = ImportObservations(archive, {path}, {});
    ASSERT_EQ(cut.Files.size(), 1u);
    EXPECT_EQ(cut.Files[0].Outcome, ImportOutcome::Stored) << cut.Files[0].Message;
    EXPECT_EQ(cut.FramesStored, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const ImportSummary again = ImportObservations(archive, {path}, {});
    EXPECT_EQ(again.Files[0].Outcome, ImportOutcome::Stored);
    EXPECT_EQ(again.FramesStored, 1);
    EXPECT_EQ(ImportObservations(archive, {path}, {}).Files[0].Outcome, ImportOutcome::AlreadyImported);
}

// tolvrin-decode --archive: the same import from the command line.

std::vector<std::string> CsvRows(const std::string& csv)
{
    // Splits at line feeds and leaves a carriage return at the end of a row. A header counts as a
    // row, so CSV output with 3 frames gives 4; JSON Lines output has none.
    std::vector<std::string> rows;
    std::istringstream in(csv);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    return rows;
}

std::string LastField(const std::string& row)
{
    // With no comma, rfind gives npos, and adding 1 wraps it to 0, so the whole row is the field.
    // The carriage return of a CSV line end is cut off, or the comparison with a time would fail.
    const std::string field = row.substr(row.rfind(',') + 1);
    return field.ends_with('\r') ? field.substr(0, field.size() - 1) : field;
}

TEST_P(ObservationImportTest, CommandLineImportsAFolderPrintsTheFramesInOrderAndSkipsThemNextTime)
{
    TempDir folder;
    // Copied with the higher number first, so that the order of copying cannot pass for the order
    // of the numbers.
    for (const Observation* observation : {second_, first_}) {
        std::filesystem::copy_file(observation->Path,
                                   folder.Path() / std::filesystem::path(observation->Path).filename());
    }
    cli::Options options;
    options.Format = cli::OutputFormat::Csv;
    options.Archive = location_;
    // Given in lower case and expected in the archive as DL1ABC.
    options.CallSign = "dl1abc";
    options.Files = {folder.Path().string(), File("satnogs_1002_2026-12-13T11-00-00.ogg")};
    const testing::DecodeRun run = testing::Decode(options);
    // The damaged file is named and makes the status 2; the folder's frames are
    // printed in the order of the observations' numbers, and stored.
    EXPECT_EQ(run.Status, cli::ExitTrouble);
    EXPECT_NE(run.Err.find("satnogs_1002_2026-12-13T11-00-00.ogg"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("tolvrin-decode: 3 frames stored in "), std::string::npos) << run.Err;
    const auto rows = CsvRows(run.Out);
    ASSERT_EQ(rows.size(), 4u) << run.Out;
    const std::vector<StoredFrame> frames = Stored();
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Row 0 is the header, so frame i stands in row i + 1.
        EXPECT_NE(rows[i + 1].find(frames[i].Record.RawLine), std::string::npos);
        EXPECT_EQ(LastField(rows[i + 1]), FormatUtcTime(frames[i].First.ReceivedMs));
        EXPECT_EQ(frames[i].First.By.CallSign, "DL1ABC");
    }
    EXPECT_EQ(frames[0].First.From.Name, "satnogs:1001");
    EXPECT_EQ(frames[1].First.From.Name, "satnogs:1003");

    options.Files = {folder.Path().string()};
    const testing::DecodeRun again = testing::Decode(options);
    // Nothing new to store is no trouble: the status is that of a good run, and the output is just
    // the header.
    EXPECT_EQ(again.Status, cli::ExitFramesDecoded) << again.Err;
    EXPECT_EQ(CsvRows(again.Out).size(), 1u);
    EXPECT_NE(
        again.Err.find("0 frames stored in " + MaskedLocation(location_) + "; 2 observations already there skipped"),
        std::string::npos)
        << again.Err;
}

TEST_P(ObservationImportTest, CommandLinePrintsButNeverStoresARecordingOfUnknownStart)
{
    cli::Options options;
    options.Format = cli::OutputFormat::Jsonl;
    options.Archive = location_;
    options.Files = {untimed_->Path};
    const testing::DecodeRun run = testing::Decode(options);
    EXPECT_EQ(run.Status, cli::ExitTrouble);
    EXPECT_EQ(CsvRows(run.Out).size(), 1u);
    // The frame is still printed, with null in place of a time, so the decoding is not lost along
    // with the storing.
    EXPECT_NE(run.Out.find("\"received\":null"), std::string::npos) << run.Out;
    EXPECT_NE(run.Err.find("the start of the recording " + untimed_->Path +
                           " is not known (neither its name nor its metadata gives it), so its 1 frame was not "
                           "stored; give it with --start-time"),
              std::string::npos)
        << run.Err;
    EXPECT_TRUE(Stored().empty());

    // Two hours ahead of UTC, so this is 10:15:02 UTC, or T0.
    options.StartTime = "2026-12-13T12:15:02+02:00";
    const testing::DecodeRun given = testing::Decode(options);
    EXPECT_EQ(given.Status, cli::ExitFramesDecoded) << given.Err;
    const std::vector<StoredFrame> frames = Stored();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].First.ReceivedMs, T0 + *frames[0].First.From.OffsetMs);
    EXPECT_NE(given.Out.find("\"received\":\"" + FormatUtcTime(frames[0].First.ReceivedMs) + "\""), std::string::npos);
}

TEST_P(ArchiveImportTest, CommandLineStoresTextLinesWithTheirTimeStamps)
{
    TempDir dir;
    const std::string a(testing::BaseFrame), b = testing::FrameWith({{48, "0FE"}}),
                                             c = testing::FrameWith({{48, "0FD"}});
    // The lines cover a stamp with a blank and a CRLF ending, a line that is no frame, a stamp
    // with T, fraction and Z, and a frame with no stamp.
    const auto log = dir.Write(
        "pass.log", "2026-12-13 10:15:02 " + a + "\r\nnoise\n2026-12-13T10:15:22.250Z " + b + "\n" + c + "\n");
    cli::Options options;
    options.Format = cli::OutputFormat::Csv;
    options.Archive = location_;
    options.Locator = "JO62qm";
    options.Files = {log.string(), "-"};
    // The second argument is what "-" reads as standard input: the first frame again, 58 s after
    // its time in the log.
    const testing::DecodeRun run = testing::Decode(options, "2026-12-13T10:16:00Z " + a + "\n");
    // The frame without a time is not stored (no time is made up for it), and the
    // summary says so and how to give one.
    EXPECT_EQ(run.Status, cli::ExitTrouble) << run.Err;
    EXPECT_NE(run.Err.find("2 frames stored in " + location_ + "; 1 seen again"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("1 frame was not stored: the text gives no time for it; give the time it was heard with "
                           "--start-time"),
              std::string::npos)
        << run.Err;
    std::vector<StoredFrame> frames = Stored();
    ASSERT_EQ(frames.size(), 2u);  // the frame heard again on standard input is a second sighting
    EXPECT_EQ(frames[0].First.ReceivedMs, T0);
    EXPECT_EQ(frames[0].Sightings, 2);
    EXPECT_EQ(frames[0].First.From.Kind, SourceKind::Import);
    EXPECT_EQ(frames[0].First.From.Name, log.string());
    EXPECT_EQ(frames[0].First.By.Locator, "JO62qm");
    EXPECT_EQ(frames[0].Record.RawLine, a);
    EXPECT_EQ(frames[1].First.ReceivedMs, T0 + 20'250);

    // With --start-time it is stored at that time; a run again later adds nothing.
    options.StartTime = "2026-12-13T09:00:00Z";
    // Only the frame without a stamp takes the given time; the other two keep their own and are
    // recognised. So the first run stores 1 and finds 2, and the second finds all 3.
    for (const std::string& said : {"1 frame stored in " + location_ + "; 2 stored before",
                                    "0 frames stored in " + location_ + "; 3 stored before"}) {
        const testing::DecodeRun again = testing::Decode(options, "");
        EXPECT_EQ(again.Status, cli::ExitFramesDecoded) << again.Err;
        EXPECT_NE(again.Err.find(said), std::string::npos) << again.Err;
    }
    frames = Stored();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Record.RawLine, c);
    // 09:00:00 is 1 h 15 min 2 s before T0, which also makes this frame the earliest and puts it
    // first.
    EXPECT_EQ(frames[0].First.ReceivedMs, T0 - 4'502'000);
}

TEST_P(ArchiveImportTest, CommandLineKeepsDecodingWhenTheArchiveIsLockedAndSaysWhatWasNotStored)
{
    Archive locker(location_);
    ASSERT_EQ(locker.Open(), "");
    ASSERT_EQ(locker.RunStatement(Postgres() ? "BEGIN" : "BEGIN EXCLUSIVE"), "");
    if (Postgres()) {
        ASSERT_EQ(locker.RunStatement("LOCK TABLE frames IN ACCESS EXCLUSIVE MODE"), "");
    }
    TempDir dir;
    const auto log = dir.Write("pass.log", "2026-12-13 10:15:02 " + std::string(testing::BaseFrame) + "\n" +
                                               "2026-12-13 10:15:32 " + testing::FrameWith({{48, "0FE"}}) + "\n");
    cli::Options options;
    options.Format = cli::OutputFormat::Csv;
    options.Archive = location_;
    options.Files = {log.string()};
    options.ArchiveBusyTimeoutMs = 500;  // a lock that outlasts the wait
    const testing::DecodeRun run = testing::Decode(options);
    EXPECT_EQ(run.Status, cli::ExitTrouble);
    // The header and both frames: the locked archive must not cost any output.
    EXPECT_EQ(CsvRows(run.Out).size(), 3u);  // the output is whole
    EXPECT_NE(run.Err.find("archive " + MaskedLocation(location_) + " is locked by another program"), std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("2 frames were not stored in "), std::string::npos) << run.Err;
    ASSERT_EQ(locker.RunStatement("ROLLBACK"), "");

    // Decoded again once the archive is free, every frame is stored once.
    EXPECT_EQ(testing::Decode(options).Status, cli::ExitFramesDecoded);
    // The second run hands over the same two frames at the same times, and the single sighting
    // below shows that this does not count as hearing them again.
    EXPECT_EQ(testing::Decode(options).Status, cli::ExitFramesDecoded);
    const std::vector<StoredFrame> frames = Stored();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Sightings, 1);
}

TEST_P(ArchiveImportTest, CommandLineWithAReadOnlyArchiveExitsTwoAfterPrintingEveryFrame)
{
    {
        // The archive is made while writing is still allowed, so that what fails later is the
        // storing and not the creation.
        Archive archive(location_);
        ASSERT_EQ(archive.Open(), "");
    }
    TempDir dir;
    const auto log = dir.Write("pass.log", "2026-12-13 10:15:02 " + std::string(testing::BaseFrame) + "\n");
    // Opens the way for the unprivileged user of the child process, who has to enter this folder
    // and read the log.
    chmod(dir.Path().c_str(), 0755);
    chmod(log.c_str(), 0644);
    cli::Options options;
    options.Format = cli::OutputFormat::Csv;
    options.Archive = location_;
    options.Files = {log.string()};
    if (Postgres()) {
        // The setting applies to sessions begun after it, so the connection made by the run below
        // is read-only. Only EXPECTs stand between here and the reset, so a failed check cannot
        // skip it.
        Admin("ALTER DATABASE " + database_ + " SET default_transaction_read_only = on");
        const testing::DecodeRun run = testing::Decode(options);
        EXPECT_EQ(run.Status, cli::ExitTrouble);
        EXPECT_EQ(CsvRows(run.Out).size(), 2u);
        EXPECT_NE(run.Err.find("is read-only"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("1 frame was not stored"), std::string::npos) << run.Err;
        Admin("ALTER DATABASE " + database_ + " SET default_transaction_read_only = off");
        return;
    }
    // Root writes any file, so the run is made as nobody in a child process.
    chmod(location_.c_str(), 0444);
    // The folder loses its write permission too, because SQLite creates its journal files beside
    // the database.
    chmod(folder_.Path().c_str(), 0555);
    // The block runs in a child process, so giving up root does not touch the test program. The
    // group goes first, since after setuid the process may no longer change it, and status 3 marks
    // a failure to do so. Only the status and standard error reach the parent, so the number of
    // rows is printed there.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            const testing::DecodeRun run = testing::Decode(options);
            std::fprintf(stderr, "%s[%zu rows]\n", run.Err.c_str(), CsvRows(run.Out).size());
            std::_Exit(run.Status);
        },
        ::testing::ExitedWithCode(2), "is read-only.*1 frame was not stored in .*\\[2 rows\\]");
    // Without write permission on the folder, a user other than root could not remove the files in
    // it afterwards.
    chmod(folder_.Path().c_str(), 0755);
    chmod(location_.c_str(), 0644);
}

TOLVRIN_ON_BOTH_ENGINES(ArchiveImportTest);
// Tests of the base fixture are not inherited by the derived one, so each fixture needs its own
// instantiation.
TOLVRIN_ON_BOTH_ENGINES(ObservationImportTest);

}  // namespace
}  // namespace tolvrin::archive
