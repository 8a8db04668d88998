// tolvrin-decode given recordings: decoded to frames as a text file would be.

#include "audio/testing/recording_writer.h"
#include "cli/batch_decoder.h"
#include "morse/testing/test_signal.h"

#include "support/batch_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace tolvrin::cli {
namespace {

using tolvrin::testing::Decode;
using tolvrin::testing::DecodeRun;
using tolvrin::testing::TempDir;

// With its 22 blanks the line has 99 characters, and 77 without them, which is the length a frame
// must have. Changing one character count breaks every test below that expects a frame.
const std::string Frame =
    "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT";

// Renders the lines as keyed audio at a signal-to-noise ratio of 10 dB and writes them at the rate
// they were rendered at, so pitch and keying speed stay true.
std::filesystem::path WriteWav(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines)
{
    morse::testing::SignalOptions options;
    options.SnrDb = 10;
    const std::vector<float> samples = morse::testing::RenderBeacon(lines, options);
    const auto path = dir.Path() / name;
    // EXPECT, because ASSERT returns without a value and so does not compile in a function that
    // returns a path. After a failed write the caller goes on with the path.
    EXPECT_EQ(audio::testing::WriteRecording(path.string(), samples, static_cast<int>(options.SampleRate)), "");
    return path;
}

TEST(RecordingInput, DecodesToTheSameRowsAsTheTextHeard)
{
    TempDir dir;
    // The second line is heard but is no frame, so it must add no CSV row; the text file it is
    // compared with leaves it out.
    const auto wav = WriteWav(dir, "pass.wav", {Frame, "CQ DE BJ1SK"});
    const auto text = dir.Write("pass.txt", Frame + "\n");

    const DecodeRun fromAudio = Decode({OutputFormat::Csv, false, {wav.string()}});
    const DecodeRun fromText = Decode({OutputFormat::Csv, false, {text.string()}});
    EXPECT_EQ(fromAudio.Status, ExitFramesDecoded);
    EXPECT_EQ(fromAudio.Err, "");
    // Same row but for the file name.
    const auto row = [](const std::string& csv, const std::string& file) {
        // Skips the header by cutting after the first CR LF and keeps all that follows, so an
        // extra row would also show up as a difference. The file name must occur in it, or replace
        // throws.
        std::string second = csv.substr(csv.find("\r\n") + 2);
        return second.replace(second.find(file), file.size(), "FILE");
    };
    EXPECT_EQ(row(fromAudio.Out, wav.string()), row(fromText.Out, text.string()));
}

TEST(RecordingInput, TextFormatPrintsTheLinesHeardAndExplainTellsHow)
{
    TempDir dir;
    const auto wav = WriteWav(dir, "pass.wav", {Frame, "CQ DE BJ1SK"});
    const DecodeRun run = Decode({OutputFormat::Text, true, {wav.string()}});
    // Unlike CSV, the text format prints the line that is no frame as well; the explanations go to
    // the error stream and leave this output unchanged.
    EXPECT_EQ(run.Out, Frame + "\nCQ DE BJ1SK\n");
    EXPECT_NE(run.Err.find(wav.string() + ":1: heard "), std::string::npos) << run.Err;
    // WriteWav sets only the signal-to-noise ratio, so the speed is not chosen in this test.
    EXPECT_NE(run.Err.find("Hz, 20.0 WPM, confidence"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(", a frame\n"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(wav.string() + ":2: heard "), std::string::npos) << run.Err;
}

TEST(RecordingInput, ExplainNamesTheKeyedToneAndTheCarrierBesideIt)
{
    TempDir dir;
    morse::testing::SignalOptions options;
    options.SnrDb = 10;
    // WriteWav has no setting for a carrier, so this test renders and writes its own recording.
    options.CarrierPowerDb = 10;
    const auto wav = dir.Path() / "birdie.wav";
    ASSERT_EQ(audio::testing::WriteRecording(wav.string(), morse::testing::RenderBeacon({Frame}, options),
                                             static_cast<int>(options.SampleRate)),
              "");
    const DecodeRun run = Decode({OutputFormat::Text, true, {wav.string()}});
    // The carrier must show up only in the explanation, never as an extra line of text.
    EXPECT_EQ(run.Out, Frame + "\n");
    EXPECT_NE(run.Err.find(wav.string() + ": keyed tone "), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(wav.string() + ": steady carrier "), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(", not decoded\n"), std::string::npos) << run.Err;
}

TEST(RecordingInput, RecordingOnStandardInputOrThroughAPipeIsDecoded)
{
    TempDir dir;
    const auto wav = WriteWav(dir, "pass.wav", {Frame});
    // Both halves of the test feed these same bytes, so a difference can only come from the way
    // they arrive.
    const std::string bytes = tolvrin::testing::ReadAll(wav);
    {
        SCOPED_TRACE("standard input");
        const DecodeRun run = Decode({OutputFormat::Text, false, {"-"}}, bytes);
        EXPECT_EQ(run.Status, ExitFramesDecoded);
        EXPECT_EQ(run.Out, Frame + "\n");
        EXPECT_EQ(run.Err, "");
    }
    {
        SCOPED_TRACE("a pipe given as a path, as the shell's <(cat pass.wav) does");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // A pipe holds only a limited amount, so a long write blocks until someone reads; writing
        // on this thread before decoding could hang. The thread also closes the write end, without
        // which the reader would never see the end of the input.
        std::thread writer([&] {
            // A write to a pipe may take only part of the bytes, so the loop goes on from where
            // the last one stopped.
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t written = ::write(ends[1], bytes.data() + at, bytes.size() - at);
                if (written <= 0) break;
                at += static_cast<std::size_t>(written);
            }
            ::close(ends[1]);
        });
        const std::string path = "/dev/fd/" + std::to_string(ends[0]);
        const DecodeRun run = Decode({OutputFormat::Text, false, {path}});
        // Joined before the read end is closed: a write to a pipe without a reader raises SIGPIPE,
        // which by default ends the process.
        writer.join();
        ::close(ends[0]);
        EXPECT_EQ(run.Status, ExitFramesDecoded);
        EXPECT_EQ(run.Out, Frame + "\n");
        EXPECT_EQ(run.Err, "");
    }
}

TEST(RecordingInput, Mp3IsDecodedLikeTheOthers)
{
    TempDir dir;
    morse::testing::SignalOptions options;
    options.SnrDb = 10;
    const auto mp3 = dir.Path() / "pass.mp3";
    // The rate is a literal here, so it has to agree with the rate the samples are rendered at.
    ASSERT_EQ(audio::testing::WriteRecording(mp3.string(), morse::testing::RenderBeacon({Frame}, options), 8000,
                                             SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III),
              "");
    const DecodeRun run = Decode({OutputFormat::Text, false, {mp3.string()}});
    EXPECT_EQ(run.Status, ExitFramesDecoded);
    EXPECT_EQ(run.Out, Frame + "\n");
    EXPECT_EQ(run.Err, "");
}

TEST(RecordingInput, HostileHeaderIsRefusedWithStatus2AndTheOtherFilesStillDecode)
{
    TempDir dir;
    // 16-bit PCM, 1 channel, 2147483647 samples a second, 200 KB of data.
    std::string header = std::string("RIFF\x24\x20\x03\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) +
                         std::string("\xff\xff\xff\x7f\xfe\xff\xff\xff\x02\0\x10\0data\0\x20\x03\0", 20);
    // The data is as long as the header says, 200 * 1024 bytes, which leaves the sample rate as
    // the reason to refuse the file.
    const auto hostile = dir.Write("hostile.wav", header + std::string(200 * 1024, '\x55'));
    const auto text = dir.Write("pass.txt", Frame + "\n");
    const DecodeRun run = Decode({OutputFormat::Csv, false, {hostile.string(), text.string()}});
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_EQ(run.Err, "tolvrin-decode: cannot read the recording " + hostile.string() +
                           ": its sample rate of 2147483647 Hz is outside the 4000 to 768000 Hz that are decoded\n");
    // The refused file uses up no record number: the first row after the header is record 1 and
    // belongs to the text file.
    EXPECT_NE(run.Out.find("\r\n1," + text.string() + ",1,"), std::string::npos);
}

TEST(RecordingInput, UnfinishedWavIsReadToItsEndAndSaysSo)
{
    TempDir dir;
    const auto wav = WriteWav(dir, "pass.wav", {Frame});
    std::string bytes = tolvrin::testing::ReadAll(wav);
    // The four bytes after the "data" tag hold the size of the samples; zero is what remains there
    // when a writer never comes back to fill it in.
    bytes.replace(bytes.find("data") + 4, 4, std::string(4, '\0'));
    dir.Write("pass.wav", bytes);
    const DecodeRun run = Decode({OutputFormat::Text, false, {wav.string()}});
    // The wrong size is only a warning, so the status is that of a normal run.
    EXPECT_EQ(run.Status, ExitFramesDecoded);
    EXPECT_EQ(run.Out, Frame + "\n");
    EXPECT_NE(run.Err.find("tolvrin-decode: the recording " + wav.string() + ": its header says 0 samples; read "),
              std::string::npos)
        << run.Err;
}

TEST(RecordingInput, CorruptRecordingIsNamedAndTheOtherFilesStillDecode)
{
    TempDir dir;
    // The explicit length keeps the zero bytes; without it the string would end at the first of
    // them.
    const auto bad = dir.Write("bad.wav", std::string("RIFF\x24\0\0\0WAVEnot really", 20));
    const auto text = dir.Write("pass.txt", Frame + "\n");
    const DecodeRun run = Decode({OutputFormat::Csv, false, {bad.string(), text.string()}});
    EXPECT_EQ(run.Status, ExitTrouble);
    // Only the start of the message is compared; the reason after the colon is left open.
    EXPECT_NE(run.Err.find("tolvrin-decode: cannot read the recording " + bad.string() + ": "), std::string::npos);
    EXPECT_NE(run.Out.find("\r\n1," + text.string() + ",1,"), std::string::npos);
}

}  // namespace
}  // namespace tolvrin::cli
