// Recordings read through libsndfile and decoded to the lines heard.

#include "audio_file.h"
#include "frame_decoding.h"
#include "recording_decoder.h"
#include "recording_writer.h"
#include "test_signal.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvrin::audio {
namespace {

using morse::testing::RenderBeacon;
using morse::testing::SignalOptions;
using tolvrin::testing::TempDir;
namespace testing = tolvrin::audio::testing;

void WriteRecording(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate, int format,
                    int channels = 1)
{
    ASSERT_EQ(testing::WriteRecording(path.string(), samples, sampleRate, format, channels), "");
}

const std::string Frame = "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT";

TEST(LooksLikeAudio, KnowsTheContainersFromText)
{
    EXPECT_TRUE(LooksLikeAudio(std::string_view("RIFF\x24\0\0\0WAVEfmt ", 16)));
    EXPECT_TRUE(LooksLikeAudio("fLaC\0\0\0\x22"));
    EXPECT_TRUE(LooksLikeAudio("OggS\0\x02"));
    EXPECT_FALSE(LooksLikeAudio("RIFF\x24\0\0\0AVI "));
    EXPECT_FALSE(LooksLikeAudio(Frame));
    EXPECT_FALSE(LooksLikeAudio("RIFF"));
    EXPECT_FALSE(LooksLikeAudio(""));
}

TEST(DecodeRecording, HearsTheFrameInEveryFormatRateAndChannelCount)
{
    struct Case {
        const char* Name;
        int Format;
        int SampleRate;
        int Channels;
    };
    const Case cases[] = {
        {"wav.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2},
        {"pass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 11025, 1},
        {"pass.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.SampleRate = c.SampleRate;
        options.SnrDb = 10;
        const auto path = dir.Path() / c.Name;
        WriteRecording(path, RenderBeacon({Frame}, options), c.SampleRate, c.Format, c.Channels);
        double lastProgress = 0;
        const RecordingResult result = DecodeRecording(path.string(), [&](double done) {
            EXPECT_GE(done, lastProgress);
            lastProgress = done;
            return true;
        });
        EXPECT_EQ(result.Error, "");
        ASSERT_EQ(result.Lines.size(), 1u);
        EXPECT_TRUE(result.Lines[0].IsFrame);
        EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
        EXPECT_DOUBLE_EQ(lastProgress, 1.0);
    }
}

TEST(DecodeRecording, StopsWhenCancelled)
{
    TempDir dir;
    const auto path = dir.Path() / "pass.wav";
    WriteRecording(path, RenderBeacon({Frame, Frame}, {}), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    int calls = 0;
    const RecordingResult result = DecodeRecording(path.string(), [&](double) { return ++calls < 2; });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(calls, 2);
}

TEST(DecodeRecording, BadFilesGiveAClearError)
{
    TempDir dir;
    const auto garbage = dir.Write("garbage.wav", std::string("RIFF\x24\0\0\0WAVEnot really", 20));
    const auto text = dir.Write("notes.wav", Frame);
    struct Case {
        const char* Name;
        std::string Path;
    };
    const Case cases[] = {
        {"missing", (dir.Path() / "missing.wav").string()},
        {"garbage behind a WAV header", garbage.string()},
        {"text named .wav", text.string()},
        {"a directory", dir.Path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const RecordingResult result = DecodeRecording(c.Path);
        EXPECT_TRUE(result.Lines.empty());
        EXPECT_NE(result.Error.find("cannot read the recording " + c.Path + ": "), std::string::npos) << result.Error;
    }
}

TEST(DecodeRecording, TruncatedFileKeepsWhatWasHeard)
{
    TempDir dir;
    const auto path = dir.Path() / "cut.wav";
    SignalOptions options;
    options.GapSeconds = 4;
    WriteRecording(path, RenderBeacon({Frame, Frame}, options), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Cut the file in the second frame.
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size * 3 / 4);
    const RecordingResult result = DecodeRecording(path.string());
    ASSERT_GE(result.Lines.size(), 1u);
    EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
}

}  // namespace
}  // namespace tolvrin::audio
