// Recordings read through libsndfile and decoded to the lines heard.

#include "audio/audio_file.h"
#include "audio/recording_decoder.h"
#include "audio/testing/recording_writer.h"
#include "decoder/frame_decoding.h"
#include "morse/testing/test_signal.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

namespace tolvrin::audio {
namespace {

using morse::testing::RenderBeacon;
using morse::testing::SignalOptions;
using tolvrin::testing::TempDir;
namespace testing = tolvrin::audio::testing;

// Returns void because ASSERT_EQ needs it. A failure here leaves this helper but not the calling
// test, which goes on with whatever file there is.
void WriteRecording(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate, int format,
                    int channels = 1)
{
    // The qualified name picks the writer from the testing namespace rather than this function. An
    // empty string from it means success.
    ASSERT_EQ(testing::WriteRecording(path.string(), samples, sampleRate, format, channels), "");
}

// Results are compared after NormaliseLine on both sides, so that a difference in layout which
// normalising removes does not count as a misheard frame.
const std::string Frame =
    "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT";

// Puts the lowest byte first: 8000 is 0x1F40, so with 4 bytes it gives 40 1F 00 00. Higher bytes
// that do not fit are dropped, and `bytes` must not exceed 4, or the shift would reach the width
// of the value.
std::string LittleEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A 16-bit PCM WAV header as a recorder or an attacker may write it.
std::string WavHeader(std::uint32_t sampleRate, std::uint16_t channels, std::uint32_t dataBytes)
{
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's head make 36. The byte rate is unsigned and wraps for extreme headers:
    // 50000000 Hz with 1024 channels needs 102400000000 and is written as 3615752192.
    return "RIFF" + LittleEndian(36 + dataBytes, 4) + "WAVEfmt " + LittleEndian(16, 4) + LittleEndian(1, 2) +
           LittleEndian(channels, 2) + LittleEndian(sampleRate, 4) + LittleEndian(sampleRate * channels * 2u, 4) +
           LittleEndian(channels * 2u, 2) + LittleEndian(16, 2) + "data" + LittleEndian(dataBytes, 4);
}

// Repeatable filler: the state starts at 1 in each call, so the same length gives the same bytes
// on every run.
std::string Noise(std::size_t bytes)
{
    std::string noise(bytes, '\0');
    std::uint32_t state = 1;
    // Takes the top byte of the 32-bit state, as the low bits of such a generator repeat after
    // short periods. The first state is 1015568748, which gives the byte 60.
    for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    return noise;
}

TEST(LooksLikeAudio, KnowsTheContainersFromText)
{
    // The length is given because the size field holds NULs, which would end the view before
    // "WAVE".
    EXPECT_TRUE(LooksLikeAudio(std::string_view("RIFF\x24\0\0\0WAVEfmt ", 16)));
    // Without a length, a literal ends at its first NUL. For "fLaC", "OggS" and ".snd" the four
    // letters alone must therefore be enough.
    EXPECT_TRUE(LooksLikeAudio("fLaC\0\0\0\x22"));
    EXPECT_TRUE(LooksLikeAudio("OggS\0\x02"));
    // The literal is split after \x90, as the A and the Fs that follow are hex digits and would be
    // taken into the escape.
    EXPECT_TRUE(
        LooksLikeAudio(std::string_view("FORM\0\0\x06\x90"
                                        "AIFFCOMT",
                                        16)));
    EXPECT_TRUE(LooksLikeAudio(".snd\0\0\0\x2c"));
    // MP3: an ID3v2 tag, or straight an MPEG-1 and an MPEG-2 layer III frame header.
    EXPECT_TRUE(LooksLikeAudio(std::string_view("ID3\x04\0\0\0\0\x01\x7f", 10)));
    EXPECT_TRUE(LooksLikeAudio("\xff\xfb\x90\x64"));
    EXPECT_TRUE(LooksLikeAudio("\xff\xf3\x80\xc4"));
    EXPECT_FALSE(LooksLikeAudio("RIFF\x24\0\0\0AVI "));
    EXPECT_FALSE(LooksLikeAudio(Frame));
    // A start too short to hold the form type at offset 8 is not audio, and must not be read past
    // its end.
    EXPECT_FALSE(LooksLikeAudio("RIFF"));
    EXPECT_FALSE(LooksLikeAudio(""));
    // Other binary files that begin with 0xFF or "ID3"-like bytes.
    EXPECT_FALSE(LooksLikeAudio("\xff\xd8\xff\xe0\0\x10JFIF"));  // JPEG
    EXPECT_FALSE(LooksLikeAudio("\xff\xf1\x50\x80"));  // AAC in ADTS: layer 0
    EXPECT_FALSE(LooksLikeAudio("\xff\xff\xff\xff"));
    // The letters "ID3" do not decide alone: here a space stands where a tag has its version
    // number.
    EXPECT_FALSE(LooksLikeAudio("ID3 tags are described in id3.org"));
    EXPECT_FALSE(LooksLikeAudio("\x89PNG\r\n\x1a\n"));
    EXPECT_FALSE(LooksLikeAudio("PK\x03\x04"));
}

TEST(DecodeRecording, HearsTheFrameInEveryFormatRateAndChannelCount)
{
    struct Case {
        const char* Name;
        // A libsndfile format: the container in the high bits, joined with the sample encoding in
        // the low ones.
        int Format;
        int SampleRate;
        int Channels;
    };
    const Case cases[] = {
        {"wav.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2},
        {"pass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 11025, 1},
        {"pass.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1},
        {"pass.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1},
        {"lowest rate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        // The signal must be rendered at the rate written to the file. Otherwise the tone and the
        // keying speed would shift on reading.
        options.SampleRate = c.SampleRate;
        options.SnrDb = 10;
        const auto path = dir.Path() / c.Name;
        WriteRecording(path, RenderBeacon({Frame}, options), c.SampleRate, c.Format, c.Channels);
        double lastProgress = 0;
        // Progress may stand still but not go back, and returning true lets the decoding continue.
        // The checks inside are EXPECTs because an ASSERT can't be used in a lambda that returns a
        // value.
        const RecordingResult result = DecodeRecording(path.string(), [&](double done) {
            EXPECT_GE(done, lastProgress);
            lastProgress = done;
            return true;
        });
        EXPECT_EQ(result.Error, "");
        // Guards the index below. Being an ASSERT, it ends the whole test, so the formats after a
        // failing one are not tried.
        ASSERT_EQ(result.Lines.size(), 1u);
        EXPECT_TRUE(result.Lines[0].IsFrame);
        EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
        // A recording read to its end must report completion as 1, not stop at the last block
        // before it.
        EXPECT_DOUBLE_EQ(lastProgress, 1.0);
    }
}

TEST(DecodeRecording, StopsWhenCancelled)
{
    TempDir dir;
    const auto path = dir.Path() / "pass.wav";
    WriteRecording(path, RenderBeacon({Frame, Frame}, {}), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    int calls = 0;
    // The first call gives 1 < 2 and continues, the second gives 2 < 2 and cancels. A count of
    // exactly 2 afterwards shows that the progress is not called again once it has said stop.
    const RecordingResult result = DecodeRecording(path.string(), [&](double) { return ++calls < 2; });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(calls, 2);
}

TEST(DecodeRecording, BadFilesGiveAClearError)
{
    TempDir dir;
    const auto garbage = dir.Write("garbage.wav", std::string("RIFF\x24\0\0\0WAVEnot really", 20));
    const auto text = dir.Write("notes.wav", Frame);
    // An Ogg Vorbis cut inside its header packets (libvorbis leaks its setup then).
    const auto ogg = dir.Path() / "headers.ogg";
    WriteRecording(ogg, RenderBeacon({Frame}, {}), 8000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const std::string oggBytes = tolvrin::testing::ReadAll(ogg);
    // The first page starts at offset 0, so searching from 4 finds the second. An Ogg page header
    // takes at least 27 bytes, so 30 more leave barely the beginning of the comment and setup
    // packets.
    dir.Write("headers.ogg", oggBytes.substr(0, oggBytes.find("OggS", 4) + 30));
    struct Case {
        const char* Name;
        std::string Path;
    };
    const Case cases[] = {
        {"missing", (dir.Path() / "missing.wav").string()},
        {"garbage behind a WAV header", garbage.string()},
        {"text named .wav", text.string()},
        {"a directory", dir.Path().string()},
        {"Ogg Vorbis cut inside its headers", ogg.string()},
        {"a device that never ends, of no recording", "/dev/zero"},
    };
    // The device case passes only if the decoder gives up by itself, since no progress function is
    // there to cancel it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const RecordingResult result = DecodeRecording(c.Path);
        EXPECT_TRUE(result.Lines.empty());
        // Only the part up to the colon is compared, as the reason after it differs from case to
        // case.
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
    // The header still promises the full length, so the reader meets the end of the file earlier
    // than announced.
    std::filesystem::resize_file(path, size * 3 / 4);
    const RecordingResult result = DecodeRecording(path.string());
    // The rest of the second frame may or may not give a line of its own, so just the first line
    // is compared.
    ASSERT_GE(result.Lines.size(), 1u);
    EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
}

TEST(DecodeRecording, Mp3BehindAnId3TagIsHeard)
{
    TempDir dir;
    SignalOptions options;
    options.SnrDb = 10;
    const auto bare = dir.Path() / "bare.mp3";
    WriteRecording(bare, RenderBeacon({Frame}, options), 8000, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    // An ID3v2.4 tag of 16 bytes: its header and a padding of zeros.
    const std::string tag = std::string("ID3\x04\0\0\0\0\0\x10", 10) + std::string(16, '\0');
    const std::string mp3 = tolvrin::testing::ReadAll(bare);
    // Both beginnings must be recognised from 12 bytes: the bare file by its frame header, the
    // tagged one by its ID3 header.
    ASSERT_TRUE(LooksLikeAudio(std::string_view(mp3).substr(0, 12)));
    // A tag's size field leaves out the 10 bytes of its header. With 16 in it, the first MPEG
    // frame starts at offset 26.
    const auto tagged = dir.Write("tagged.mp3", tag + mp3);
    ASSERT_TRUE(LooksLikeAudio(tag.substr(0, 12)));
    const RecordingResult result = DecodeRecording(tagged.string());
    EXPECT_EQ(result.Error, "");
    ASSERT_EQ(result.Lines.size(), 1u);
    EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
}

// ebook2cw writes MP3s without a Xing tag, whose length libsndfile can only
// estimate from the file size: the file is whole, though fewer samples come out.
TEST(DecodeRecording, Mp3WithoutALengthTagIsNotCalledShort)
{
    TempDir dir;
    const auto text = dir.Write("frame.txt", Frame + "\n");
    // The command runs inside the temporary directory, so the relative input and output names stay
    // there. The quotes keep a path with blanks together.
    const std::string make = "cd '" + dir.Path().string() +
                             "' && ebook2cw -w 20 -f 700 -s 22050 -o keyed frame.txt >/dev/null 2>&1";
    // A missing ebook2cw also gives a status other than 0, so the test then fails with the command
    // shown and is not skipped.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const auto mp3 = dir.Path() / "keyed0000.mp3";
    const std::string bytes = tolvrin::testing::ReadAll(mp3);
    // Checks the premise of the test. A Xing tag begins at most 36 bytes into the first frame, so
    // 64 bytes would show it.
    ASSERT_EQ(bytes.substr(0, 64).find("Xing"), std::string::npos);
    const RecordingResult result = DecodeRecording(mp3.string());
    EXPECT_EQ(result.Error, "");
    // The notice is where a shortfall against the header would be told, so it must be empty as
    // well as the error.
    EXPECT_EQ(result.Notice, "");
    ASSERT_EQ(result.Lines.size(), 1u);
    EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
}

// The lines heard in a recording, normalised; the recording must read without error.
std::vector<std::string> HeardLines(const std::filesystem::path& recording)
{
    const RecordingResult result = DecodeRecording(recording.string());
    EXPECT_EQ(result.Error, "");
    std::vector<std::string> heard;
    for (const auto& line : result.Lines) heard.push_back(NormaliseLine(line.Text));
    return heard;
}

// Frames keyed by ebook2cw 3.6 s apart, without noise: in each pause the lane
// holding the tone lost it and another lane took it when the keying came back,
// while the first still listened on for the tone's return, so the next frame's
// first letter came out again as a line of its own ("D").
TEST(DecodeRecording, AToneTakenByAnotherLaneAfterAPauseIsReadOnce)
{
    TempDir dir;
    dir.Write("frames.txt",
              "BJ1SK 6UHQSA HR6 TED VXW B4A LZX 67Z C28 AQW 93B UQY W2C H SY 041 F6I ML8 D7S JLO 9VR CAMSAT CAMSAT\n"
              "|S3600\n"
              "BJ1SK OCEP6U VU1 A7J 8FA NC3 V50 3YR XB4 HSO JXW SIO OHX T N0 PLK ZP4 P3W JXU OAM KKW CAMSAT CAMSAT\n"
              "|S3600\n"
              "BJ1SK WY5LXY 9JE C5U N3B 1RA JTT IXU NRS 8RC 3KZ E0A 5BL D PF WFQ KIW B2M X6T APR RDJ CAMSAT CAMSAT\n");
    const std::string make = "cd '" + dir.Path().string() +
                             "' && ebook2cw -w 20 -f 800 -s 11025 -c - -p -o keyed frames.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::vector<std::string> heard = HeardLines(dir.Path() / "keyed.mp3");
    ASSERT_EQ(heard.size(), 3u) << ::testing::PrintToString(heard);
    for (const std::string& line : heard) EXPECT_EQ(line.size(), 77u) << line;
}

// Frames keyed by ebook2cw, with noise at 0 dB in 2500 Hz, through a receiver's
// SSB filter and fast-attack AGC (sox): the AGC's pumping shortens the gaps as
// measured, which asked for a finer slot grid than the keyer uses. Read on it,
// the first frame slipped element by element; the last two read as frames on
// both grids, but on the finer one, 1-2 % off the keyer's speed, with a
// character or two misread.
TEST(DecodeRecording, KeyingThroughAReceiversAgcIsReadOnTheKeyersOwnGrid)
{
    struct Case {
        const char* Frame;
        int Skip;  // the second of the noise it starts from
    };
    const Case cases[] = {
        {"BJ1SK 501990 929 047 216 152 675 466 276 407 739 723 826 6 49 EA0 0DA 5BC AB3 F11 448 CAMSAT CAMSAT", 0},
        {"BJ1SK 501990 929 047 216 152 675 466 276 407 739 723 826 6 49 EA0 0DA 5BC AB3 F11 448 CAMSAT CAMSAT", 7},
        {"BJ1SK 501990 929 047 216 152 675 466 276 407 739 723 826 6 49 EA0 0DA 5BC AB3 F11 448 CAMSAT CAMSAT", 84},
        {"BJ1SL 074291 321 925 579 213 929 015 651 424 977 348 492 5 B6 FAD 334 CA4 699 71E 816 CAMSAT CAMSAT", 7},
        {"BJ1SK 663712 382 802 090 863 731 289 859 698 407 149 533 6 27 A7F 086 F13 6A7 D85 001 CAMSAT CAMSAT", 0},
    };
    for (const Case& c : cases) {
        const std::string frame = c.Frame;
        const int skip = c.Skip;
        SCOPED_TRACE(frame + ", noise from second " + std::to_string(skip));
        TempDir dir;
        const auto text = dir.Write("frame.txt", frame + "\n");
        // The noise's gain gives 0 dB against this keying's key-down power, as
        // bench/outside_judge.sh measures it; sox -R makes the same noise on every run.
        const std::string key =
            "cd '" + dir.Path().string() +
            "' && ebook2cw -w 20 -f 800 -s 11025 -o keyed frame.txt >/dev/null 2>&1"
            " && sox -R -V1 keyed0000.mp3 -r 11025 -c 1 -e floating-point -b 32 key.wav pad 3 3 gain -n -50";
        ASSERT_EQ(std::system(key.c_str()), 0) << key;
        const std::string impair =
            "cd '" + dir.Path().string() +
            "' && sox -R -V1 -m -v 1 key.wav -v 0.01689 \"|sox -R -V1 -n -r 11025 -c 1 -p synth " +
            std::to_string(90 + skip) + " whitenoise trim " + std::to_string(skip) +
            "\" -b 16 row.wav trim 0 85 gain -n -10 sinc 300-2700 compand 0.005,0.4 6:-70,-60,-20 -5 -90 0.005 gain -n -1";
        ASSERT_EQ(std::system(impair.c_str()), 0) << impair;
        EXPECT_EQ(HeardLines(dir.Path() / "row.wav"), std::vector<std::string>{NormaliseLine(frame)});
    }
}

// Headers that crashed the decoder, exhausted the memory or took minutes: each is
// refused at once, naming the file and the value.
TEST(DecodeRecording, RatesAndChannelCountsNotServedAreRefused)
{
    struct Case {
        const char* Name;
        std::uint32_t SampleRate;
        std::uint16_t Channels;
        // How the reason begins. The first case spells out the range served, the later rates just
        // the value refused.
        const char* Says;
    };
    const Case cases[] = {
        {"rate 1 Hz (segfault)", 1, 1, "its sample rate of 1 Hz is outside the 4000 to 768000 Hz"},
        {"rate 2 Hz (SEGV in the tone tracker)", 2, 1, "its sample rate of 2 Hz"},
        {"rate 100 Hz (use after free in the tone tracker)", 100, 1, "its sample rate of 100 Hz"},
        {"rate 226 Hz (highest that read freed memory)", 226, 1, "its sample rate of 226 Hz"},
        {"rate 3999 Hz", 3999, 1, "its sample rate of 3999 Hz"},
        {"rate 768001 Hz", 768001, 1, "its sample rate of 768001 Hz"},
        {"rate 2147483647 Hz (8.5 GB)", 2147483647, 1, "its sample rate of 2147483647 Hz"},
        {"rate 50 MHz, 1024 channels (bad_alloc)", 50000000, 1024, "its sample rate of 50000000 Hz"},
        {"65 channels", 8000, 65, "it has 65 channels; 1 to 64 are read"},
        {"1024 channels", 48000, 1024, "it has 1024 channels"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rounds 200 KiB down to whole sample frames: 65 channels take 130 bytes a frame, so
        // 204800 becomes 1575 * 130 = 204750. The data size then fits the channel count, and the
        // rate or the count is what gets refused.
        const std::string data = Noise(200 * 1024 / (2u * c.Channels) * (2u * c.Channels));
        const auto path = dir.Write(
            "hostile.wav", WavHeader(c.SampleRate, c.Channels, static_cast<std::uint32_t>(data.size())) + data);
        const RecordingResult result = DecodeRecording(path.string());
        EXPECT_TRUE(result.Lines.empty());
        // Found at position 0, so the message has nothing before it and names the offending value
        // right after the path.
        EXPECT_EQ(result.Error.find("cannot read the recording " + path.string() + ": " + c.Says), 0u) << result.Error;
    }
    // The edges of what is served are read.
    const std::string data = Noise(64 * 2 * 1000);
    // 64 channels of 2 bytes make 128 bytes a frame, so the 128000 bytes are 1000 frames. Both
    // upper limits are tried in one file.
    const auto edge = dir.Write("edge.wav", WavHeader(768000, 64, static_cast<std::uint32_t>(data.size())) + data);
    const RecordingResult result = DecodeRecording(edge.string());
    EXPECT_EQ(result.Error, "");
    EXPECT_DOUBLE_EQ(result.Seconds, 1000.0 / 768000);
}

// The stream decoder is a public interface of its own: at a rate it does not
// serve it hears nothing, and never reads outside its filter bank.
TEST(StreamDecoder, HearsNothingAtARateItDoesNotServe)
{
    // Values around and far outside the limits. NaN matters by itself: every ordered comparison
    // with it is false, so a check for "too low or too high" would let it through.
    const double rates[] = {0,
                            1,
                            2,
                            100,
                            226,
                            3999.5,
                            768001,
                            2147483647.0,
                            5e7,
                            -8000,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    SignalOptions options;
    options.SnrDb = 10;
    // A clear frame is fed at each rate, so silence comes from the refused rate and not from an
    // empty signal.
    const std::vector<float> samples = RenderBeacon({Frame}, options);
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(morse::StreamDecoder::ServesSampleRate(rate));
        // Constructing, feeding and finishing must all work at a refused rate, giving no lines
        // rather than an error.
        morse::StreamDecoder decoder(rate);
        std::vector<morse::HeardLine> lines;
        decoder.Feed(samples.data(), samples.size(), lines);
        decoder.Finish(lines);
        EXPECT_TRUE(lines.empty());
    }
    EXPECT_TRUE(morse::StreamDecoder::ServesSampleRate(8000));
    EXPECT_TRUE(morse::StreamDecoder::ServesSampleRate(384000));
}

// A recorder stopped before it wrote the sizes leaves a data size of 0.
TEST(DecodeRecording, WavWithADataSizeOfZeroIsReadToItsEnd)
{
    TempDir dir;
    SignalOptions options;
    options.SnrDb = 10;
    const auto path = dir.Path() / "unfinished.wav";
    WriteRecording(path, RenderBeacon({Frame}, options), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string bytes = tolvrin::testing::ReadAll(path);
    // The size field follows the four letters of the chunk's name, hence the + 4 below. The
    // samples begin 8 bytes after the name.
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    bytes.replace(data + 4, 4, std::string(4, '\0'));
    bytes.replace(4, 4, std::string(4, '\0'));  // the RIFF size, too
    dir.Write("unfinished.wav", bytes);
    // What follows the 8 bytes of the chunk's head, at 2 bytes a sample and 8000 samples a second:
    // 160000 bytes would be 10 s. The cast comes first so that the divisions keep the fraction.
    const double seconds = static_cast<double>(bytes.size() - data - 8) / 2 / 8000;

    const RecordingResult result = DecodeRecording(path.string());
    EXPECT_EQ(result.Error, "");
    ASSERT_EQ(result.Lines.size(), 1u);
    EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
    EXPECT_NEAR(result.Seconds, seconds, 0.001);
    char expected[64];
    std::snprintf(expected, sizeof expected, "read %.1f s to the end of the file", seconds);
    // The notice is compared whole, so the seconds must be rounded to one decimal here just as
    // they are there.
    EXPECT_EQ(result.Notice, "the recording " + path.string() + ": its header says 0 samples; " + expected);
}

TEST(DecodeRecording, OggCutShortNeverGivesTheLargestCountAsItsLength)
{
    TempDir dir;
    SignalOptions options;
    options.SnrDb = 10;
    const auto path = dir.Path() / "cut.ogg";
    WriteRecording(path, RenderBeacon({Frame, Frame}, options), 8000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 3 / 4);
    const RecordingResult result = DecodeRecording(path.string());
    // Whether the cut is told as an error or as a notice is left open, so both are searched
    // together.
    const std::string said = result.Error + result.Notice;
    // This is the largest signed 64-bit number, which libsndfile uses as the frame count when it
    // can't tell the length.
    EXPECT_EQ(said.find("9223372036854775807"), std::string::npos) << said;
    EXPECT_NE(said.find(path.string()), std::string::npos) << said;
    ASSERT_GE(result.Lines.size(), 1u);
    EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
}

// Writes everything, or stops at `stallAfter` bytes and keeps the pipe open
// until told to close it.
void WriteAll(int fd, const std::string& bytes, std::size_t stallAfter, const std::atomic<bool>& release)
{
    // With `stallAfter` at or beyond the size, everything is written and the wait is skipped
    // whatever `release` says.
    const std::size_t end = std::min(stallAfter, bytes.size());
    for (std::size_t at = 0; at < end;) {
        // A pipe may take fewer bytes than offered, so the next write goes on from where this one
        // ended.
        const ssize_t written = ::write(fd, bytes.data() + at, end - at);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
    }
    while (end < bytes.size() && !release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(fd);
}

// Gives the bytes of a whole WAV, for tests that send them through a pipe rather than open the
// file.
std::string BeaconWav(const TempDir& dir)
{
    SignalOptions options;
    options.SnrDb = 10;
    const auto path = dir.Path() / "pass.wav";
    WriteRecording(path, RenderBeacon({Frame}, options), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return tolvrin::testing::ReadAll(path);
}

TEST(DecodeRecording, FifoWithAStalledWriterIsCancelledThroughTheProgress)
{
    TempDir dir;
    const std::string wav = BeaconWav(dir);
    const auto fifo = dir.Path() / "live.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const bool writerComes : {false, true}) {
        SCOPED_TRACE(writerComes ? "a writer that stalls after the header" : "no writer at all");
        std::atomic<bool> release{false};
        std::thread writer;
        if (writerComes) {
            // Opening a FIFO for writing blocks until a reader opens it, so it happens in the
            // thread; here it would wait for a decoder that has not started. The 4096 bytes hold
            // the header and about a quarter of a second of sound.
            writer = std::thread([&] { WriteAll(::open(fifo.c_str(), O_WRONLY), wav, 4096, release); });
        }
        int calls = 0;
        const RecordingResult result = DecodeRecording(fifo.string(), [&](double done) {
            EXPECT_EQ(done, 0);  // a FIFO's length is not known until it ends
            // Four calls continue and the fifth cancels. They must come while no data arrives, or
            // the decoder would wait forever on the silent FIFO.
            return ++calls < 5;
        });
        EXPECT_TRUE(result.Cancelled);
        EXPECT_EQ(calls, 5);
        EXPECT_TRUE(result.Lines.empty());
        EXPECT_EQ(result.Error, "");
        // Must come before the join: the writer keeps the FIFO open until it sees this, and the
        // join would never return.
        release = true;
        // In the other branch O_NONBLOCK keeps the open from blocking: if nobody reads any more,
        // it fails at once and close merely refuses the -1.
        if (writer.joinable()) {
            writer.join();
        } else {
            // Nobody opened it for writing: open and close it, as a writer would.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
    }
}

TEST(DecodeRecording, FifoAndPipeAreReadToTheirEnd)
{
    TempDir dir;
    const std::string wav = BeaconWav(dir);
    const std::atomic<bool> release{true};
    {
        SCOPED_TRACE("a FIFO given by its path");
        const auto fifo = dir.Path() / "live.wav";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened in the thread because each side's open waits for the other. The writer closes its
        // end when done, which is how the decoder learns that the recording is over.
        std::thread writer([&] { WriteAll(::open(fifo.c_str(), O_WRONLY), wav, wav.size(), release); });
        const RecordingResult result = DecodeRecording(fifo.string());
        writer.join();
        EXPECT_EQ(result.Error, "");
        ASSERT_EQ(result.Lines.size(), 1u);
        EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
    }
    {
        SCOPED_TRACE("a pipe open as a stream, its first bytes already read");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The thread owns the writing end and closes it. While that end stayed open, the reader
        // would wait for more and not see an end.
        std::thread writer([&] { WriteAll(ends[1], wav, wav.size(), release); });
        std::FILE* stream = ::fdopen(ends[0], "rb");
        char first[12];
        ASSERT_EQ(std::fread(first, 1, sizeof first, stream), sizeof first);
        // A pipe can't be rewound, so the 12 bytes already taken are handed over along with the
        // stream. The name stands in for a path in messages.
        const RecordingResult result = DecodeRecording(stream, std::string_view(first, sizeof first), "the pipe");
        // The stream stays with the caller after decoding, and closing it also closes the reading
        // end of the pipe.
        std::fclose(stream);
        writer.join();
        EXPECT_EQ(result.Error, "");
        ASSERT_EQ(result.Lines.size(), 1u);
        EXPECT_EQ(NormaliseLine(result.Lines[0].Text), NormaliseLine(Frame));
    }
}

}  // namespace
}  // namespace tolvrin::audio
