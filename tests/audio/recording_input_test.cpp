// tolvrin-decode given recordings: decoded to frames as a text file would be.

#include "batch_decoder.h"
#include "recording_writer.h"
#include "test_signal.h"

#include "support/batch_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>


namespace tolvrin::cli {
namespace {

using tolvrin::testing::Decode;
using tolvrin::testing::DecodeRun;
using tolvrin::testing::TempDir;

const std::string Frame = "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT";

std::filesystem::path WriteWav(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines)
{
    morse::testing::SignalOptions options;
    options.SnrDb = 10;
    const std::vector<float> samples = morse::testing::RenderBeacon(lines, options);
    const auto path = dir.Path() / name;
    EXPECT_EQ(audio::testing::WriteRecording(path.string(), samples, static_cast<int>(options.SampleRate)), "");
    return path;
}

TEST(RecordingInput, DecodesToTheSameRowsAsTheTextHeard)
{
    TempDir dir;
    const auto wav = WriteWav(dir, "pass.wav", {Frame, "CQ DE BJ1SK"});
    const auto text = dir.Write("pass.txt", Frame + "\n");

    const DecodeRun fromAudio = Decode({OutputFormat::Csv, false, {wav.string()}});
    const DecodeRun fromText = Decode({OutputFormat::Csv, false, {text.string()}});
    EXPECT_EQ(fromAudio.Status, ExitFramesDecoded);
    EXPECT_EQ(fromAudio.Err, "");
    // Same row but for the file name.
    const auto row = [](const std::string& csv, const std::string& file) {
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
    EXPECT_EQ(run.Out, Frame + "\nCQ DE BJ1SK\n");
    EXPECT_NE(run.Err.find(wav.string() + ":1: heard "), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("Hz, 20.0 WPM, confidence"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(", a frame\n"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(wav.string() + ":2: heard "), std::string::npos) << run.Err;
}

TEST(RecordingInput, RecordingOnStandardInputIsRefusedClearly)
{
    TempDir dir;
    const auto wav = WriteWav(dir, "pass.wav", {Frame});
    const DecodeRun run = Decode({OutputFormat::Csv, false, {"-"}}, tolvrin::testing::ReadAll(wav));
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_EQ(run.Err, "tolvrin-decode: standard input holds a recording: give its file name instead\n");
}

TEST(RecordingInput, CorruptRecordingIsNamedAndTheOtherFilesStillDecode)
{
    TempDir dir;
    const auto bad = dir.Write("bad.wav", std::string("RIFF\x24\0\0\0WAVEnot really", 20));
    const auto text = dir.Write("pass.txt", Frame + "\n");
    const DecodeRun run = Decode({OutputFormat::Csv, false, {bad.string(), text.string()}});
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_NE(run.Err.find("tolvrin-decode: cannot read the recording " + bad.string() + ": "), std::string::npos);
    EXPECT_NE(run.Out.find("\r\n1," + text.string() + ",1,"), std::string::npos);
}

}  // namespace
}  // namespace tolvrin::cli
