#include "morse/stream_decoder.h"
#include "morse/frame_reader.h"
#include "morse/testing/test_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvrin::morse {
namespace {

using testing::EditDistance;
using testing::RandomFrame;
using testing::RenderBeacon;
using testing::SignalOptions;

std::vector<HeardLine> DecodeInBlocks(const std::vector<float>& samples, double sampleRate, std::size_t block)
{
    StreamDecoder decoder(sampleRate);
    std::vector<HeardLine> lines;
    for (std::size_t i = 0; i < samples.size(); i += block)
        decoder.Feed(samples.data() + i, std::min(block, samples.size() - i), lines);
    decoder.Finish(lines);
    return lines;
}

std::vector<HeardLine> Decode(const std::vector<float>& samples, double sampleRate)
{
    return DecodeInBlocks(samples, sampleRate, 4096);
}

std::vector<std::string> Texts(const std::vector<HeardLine>& lines)
{
    std::vector<std::string> texts;
    for (const HeardLine& line : lines) texts.push_back(line.Text);
    return texts;
}

TEST(StreamDecoder, CleanSignalsDecodeExactlyAtEverySpeedAndRate)
{
    struct Case {
        const char* Name;
        double WordsPerMinute;
        double SampleRate;
        double ToneHz;
        bool CutNumbers;
    };
    const Case cases[] = {
        {"15 WPM at 8000 Hz", 15, 8000, 600, false},
        {"20 WPM at 11025 Hz, cut numbers", 20, 11025, 1200, true},
        {"25 WPM at 44100 Hz", 25, 44100, 2500, false},
        {"30 WPM at 48000 Hz", 30, 48000, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.WordsPerMinute = c.WordsPerMinute;
        options.SampleRate = c.SampleRate;
        options.ToneHz = c.ToneHz;
        const std::string frame = RandomFrame(static_cast<std::uint32_t>(c.WordsPerMinute), c.CutNumbers);
        const std::vector<HeardLine> lines = Decode(RenderBeacon({frame}, options), c.SampleRate);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(Texts(lines));
        const HeardLine& line = lines[0];
        EXPECT_EQ(line.Text, frame);
        EXPECT_TRUE(line.IsFrame);
        ASSERT_EQ(line.Confidence.size(), line.Text.size());
        EXPECT_GT(*std::min_element(line.Confidence.begin(), line.Confidence.end()), 0.9f);
        EXPECT_NEAR(line.WordsPerMinute, c.WordsPerMinute, 0.02 * c.WordsPerMinute);
        EXPECT_NEAR(line.ToneHz, c.ToneHz, 5);
        EXPECT_NEAR(line.StartSeconds, options.LeadSeconds, 0.05);
        EXPECT_NEAR(line.EndSeconds, options.LeadSeconds + testing::KeyedSeconds(frame, c.WordsPerMinute), 0.05);
    }
}

TEST(StreamDecoder, FollowsDriftAndLevelChanges)
{
    struct Case {
        const char* Name;
        double LinearDriftHz;
        double SCurveHz;
        double FadeDepthDb;
        double PeakDbfs;
        double SnrDb;
    };
    const Case cases[] = {
        {"linear drift of 50 Hz at 0 dB", 50, 0, 0, -6, 0},
        // From 1900 Hz down to 300 Hz, 100 Hz/s in the middle of the first frame.
        {"S-shaped swing of 1600 Hz", 0, -1600, 0, -6, 10},
        {"fading by 15 dB", 0, 0, 15, -6, 10},
        {"input at -40 dBFS", 0, 0, 0, -40, 5},
        {"input at 0 dBFS", 0, 0, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.WordsPerMinute = 25;
        options.ToneHz = 1100;
        options.LinearDriftHz = c.LinearDriftHz;
        options.SCurveHz = c.SCurveHz;
        options.SCurveCentreSeconds = 30;
        options.FadeDepthDb = c.FadeDepthDb;
        options.FadePeriodSeconds = 30;
        options.PeakDbfs = c.PeakDbfs;
        options.SnrDb = c.SnrDb;
        options.Seed = 7;
        const std::vector<std::string> frames = {RandomFrame(11), RandomFrame(12)};
        const std::vector<HeardLine> lines = Decode(RenderBeacon(frames, options), options.SampleRate);
        EXPECT_EQ(Texts(lines), frames);
        for (const HeardLine& line : lines) EXPECT_TRUE(line.IsFrame) << line.Text;
    }
}

TEST(StreamDecoder, PureNoiseGivesNoFrameAndClicksNoLine)
{
    for (const double rate : {8000.0, 48000.0}) {
        SCOPED_TRACE(rate);
        SignalOptions options;
        options.SampleRate = rate;
        options.SnrDb = 0;
        options.LeadSeconds = 60;
        options.TailSeconds = 60;
        options.Seed = static_cast<std::uint32_t>(rate);
        const std::vector<HeardLine> lines = Decode(RenderBeacon({}, options), rate);
        for (const HeardLine& line : lines) {
            EXPECT_FALSE(line.IsFrame) << line.Text;
            EXPECT_LT(line.Text.size(), 20u) << line.Text;
        }
    }
    // 5 clicks a second, 1 ms bursts 20 times the noise's RMS and more: they
    // gave a dozen lines of E and T a minute before the noise blanker.
    SignalOptions options;
    options.SampleRate = 48000;
    options.SnrDb = 10;
    options.ClicksPerSecond = 5;
    options.ClickPeakDb = 33;
    options.LeadSeconds = 60;
    options.Seed = 3;
    EXPECT_EQ(Texts(Decode(RenderBeacon({}, options), options.SampleRate)), std::vector<std::string>{});
}

// Noise between frames is often read as a dit or two: a line of two elements
// at most tells the operator nothing and is not given; a K (three) is.
TEST(StreamDecoder, LinesOfTwoElementsAtMostAreNotGiven)
{
    SignalOptions options;
    options.SnrDb = 10;
    const std::string frame = RandomFrame(61);
    const std::vector<HeardLine> lines = Decode(RenderBeacon({frame, "I", "E T", "M", "K"}, options),
                                                options.SampleRate);
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{frame, "K"}));
}

TEST(StreamDecoder, TextThatIsNoFrameIsStillGiven)
{
    SignalOptions options;
    options.WordsPerMinute = 20;
    options.SnrDb = 15;
    const std::string text = "CQ CQ CQ DE BJ1SK BJ1SK PSE K";
    const std::vector<HeardLine> lines = Decode(RenderBeacon({text}, options), options.SampleRate);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(Texts(lines));
    EXPECT_EQ(lines[0].Text, text);
    EXPECT_FALSE(lines[0].IsFrame);
}

// Audio driven into clipping carries the beacon again at three and five times
// its tone, keyed in step with it: each harmonic was read as a station of its
// own, and every frame came out three times. With noise a harmonic may still
// take a lane; what it reads is the same frame at the same time.
TEST(StreamDecoder, AClippedBeaconIsReadOnceNotAgainAtItsHarmonics)
{
    for (const double snr : {10.0, 15.0, 20.0, 30.0, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE("SNR " + std::to_string(snr) + " dB");
        SignalOptions options;
        options.SampleRate = 22050;
        options.SnrDb = snr;
        const std::vector<std::string> frames = {RandomFrame(71), RandomFrame(72, true)};
        std::vector<float> samples = RenderBeacon(frames, options);
        for (float& x : samples) x = std::clamp(8 * x, -0.5f, 0.5f);
        EXPECT_EQ(Texts(Decode(samples, options.SampleRate)), frames);
    }
}

// Both satellites heard at once, one tone three times the other's: two beacons,
// though the tones are as a clipped beacon's harmonic would be.
TEST(StreamDecoder, TwoBeaconsHeardAtOnceAtAMultipleOfTheToneAreBothRead)
{
    SignalOptions options;
    options.SampleRate = 22050;
    options.SnrDb = 20;
    const std::vector<std::string> low = {RandomFrame(81), RandomFrame(82)};
    const std::vector<std::string> high = {RandomFrame(83, true), RandomFrame(84, true)};
    std::vector<float> samples = RenderBeacon(low, options);
    options.ToneHz *= 3;
    const std::vector<float> other = RenderBeacon(high, options);
    samples.resize(std::max(samples.size(), other.size()));
    for (std::size_t i = 0; i < other.size(); ++i) samples[i] = 0.5f * (samples[i] + other[i]);
    std::vector<std::string> texts = Texts(Decode(samples, options.SampleRate));
    std::vector<std::string> sent = {low[0], low[1], high[0], high[1]};
    std::ranges::sort(texts);
    std::ranges::sort(sent);
    EXPECT_EQ(texts, sent);
}

// A fade just after the call sign, longer than the silence that ends a line,
// parted the frame's first characters from the rest; neither part read as a
// frame. The frame structure keeps the characters heard and fills those lost.
TEST(StreamDecoder, AFrameWhoseStartAFadePartedIsStillOneFrame)
{
    SignalOptions options;
    options.SnrCourse = {{0, 6}, {6.0, 6}, {6.1, -40}, {9.0, -40}, {9.1, 6}, {200, 6}};
    const std::string frame = RandomFrame(61);
    const std::vector<HeardLine> lines = Decode(RenderBeacon({frame}, options), options.SampleRate);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(Texts(lines));
    EXPECT_TRUE(lines[0].IsFrame);
    std::string heard = lines[0].Text, sent = frame;
    std::erase(heard, ' ');
    std::erase(sent, ' ');
    ASSERT_EQ(heard.size(), sent.size()) << lines[0].Text;
    EXPECT_EQ(heard.substr(0, 5), sent.substr(0, 5));
    EXPECT_EQ(heard.substr(20), sent.substr(20)) << lines[0].Text;
}

// Frames a pause shorter than a line gap apart, also after one whose end was
// lost: the text heard comes out as a line of its own, and every whole frame as
// a frame, not glued to the text before it.
TEST(StreamDecoder, FramesCloseTogetherComeOutAsSeparateLines)
{
    struct Case {
        const char* Name;
        double WordsPerMinute;
        double GapSeconds;
        bool FirstCutShort;
    };
    const Case cases[] = {
        {"30 WPM, 0.7 s apart (a word gap is 0.28 s)", 30, 0.7, false},
        {"after a frame cut short, 20 WPM, 1 s apart", 20, 1, true},
        {"after a frame cut short, 10 WPM, 4 s apart", 10, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.WordsPerMinute = c.WordsPerMinute;
        options.SnrDb = 10;
        options.GapSeconds = c.GapSeconds;
        std::vector<std::string> frames = {RandomFrame(21), RandomFrame(22), RandomFrame(23)};
        if (c.FirstCutShort) frames[0].resize(frames[0].size() - std::string(" CAMSAT").size());
        const std::vector<HeardLine> lines = Decode(RenderBeacon(frames, options), options.SampleRate);
        EXPECT_EQ(Texts(lines), frames);
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].IsFrame, i > 0 || !c.FirstCutShort) << lines[i].Text;
    }
}

// A live listener sees a frame within two seconds of its last character, whether silence
// or the next frame follows, without waiting for the end of the stream. Measured
// in audio fed, so a slow machine cannot change the outcome.
TEST(StreamDecoder, GivesOutAFrameSoonAfterItsLastCharacter)
{
    struct Case {
        const char* Name;
        double WordsPerMinute;
        double SampleRate;
        double GapSeconds;
    };
    const Case cases[] = {
        {"40 WPM at 48000 Hz, frames back to back", 40, 48000, 0.7},
        {"20 WPM at 8000 Hz, pauses between frames", 20, 8000, 4},
        {"12 WPM at 11025 Hz", 12, 11025, 4},
    };
    constexpr double MostSecondsLate = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.WordsPerMinute = c.WordsPerMinute;
        options.SampleRate = c.SampleRate;
        options.SnrDb = 3;
        options.GapSeconds = c.GapSeconds;
        options.TailSeconds = 10;
        const std::vector<std::string> frames = {RandomFrame(41, true), RandomFrame(42)};
        const std::vector<float> samples = RenderBeacon(frames, options);
        StreamDecoder decoder(c.SampleRate);
        std::vector<HeardLine> lines;
        std::vector<double> givenAt;  // seconds of audio fed when each line came out
        const auto block = static_cast<std::size_t>(0.05 * c.SampleRate);
        for (std::size_t i = 0; i < samples.size(); i += block) {
            decoder.Feed(samples.data() + i, std::min(block, samples.size() - i), lines);
            givenAt.resize(lines.size(), static_cast<double>(std::min(i + block, samples.size())) / c.SampleRate);
        }
        ASSERT_EQ(Texts(lines), frames);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].IsFrame);
            EXPECT_LE(givenAt[i], lines[i].EndSeconds + MostSecondsLate) << "line " << i;
        }
        decoder.Finish(lines);
        EXPECT_EQ(lines.size(), frames.size());
    }
}

TEST(StreamDecoder, BlockSizeDoesNotChangeTheLines)
{
    SignalOptions options;
    options.WordsPerMinute = 30;
    options.SnrDb = 3;
    options.LinearDriftHz = 50;
    const std::vector<float> samples = RenderBeacon({RandomFrame(31)}, options);
    const std::vector<HeardLine> whole = DecodeInBlocks(samples, options.SampleRate, samples.size());
    ASSERT_FALSE(whole.empty());
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(block);
        const std::vector<HeardLine> lines = DecodeInBlocks(samples, options.SampleRate, block);
        ASSERT_EQ(lines.size(), whole.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].Text, whole[i].Text);
            EXPECT_EQ(lines[i].Confidence, whole[i].Confidence);
            EXPECT_EQ(lines[i].StartSeconds, whole[i].StartSeconds);
            EXPECT_EQ(lines[i].EndSeconds, whole[i].EndSeconds);
        }
    }
}

// A float recording may hold samples no sound card gives: a NaN or an infinity
// from a broken converter, one huge value, or a level far outside the usual.
// None of them may cost a frame.
TEST(StreamDecoder, HostileSamplesCostNoFrame)
{
    struct Case {
        const char* Name;
        float Sample;  // written once in the middle of the first frame; 0: none
        float Scale;  // of the whole recording
    };
    const Case cases[] = {
        {"one NaN", std::numeric_limits<float>::quiet_NaN(), 1},
        {"one infinity", std::numeric_limits<float>::infinity(), 1},
        {"one minus infinity", -std::numeric_limits<float>::infinity(), 1},
        {"one sample of 1e20", 1e20f, 1},
        {"one sample of the largest float", std::numeric_limits<float>::max(), 1},
        {"the whole file times 1e30", 0, 1e30f},
        {"the whole file times 1e-30", 0, 1e-30f},
    };
    SignalOptions options;
    options.WordsPerMinute = 25;
    options.SnrDb = 5;
    options.Seed = 3;
    const std::vector<std::string> frames = {RandomFrame(41), RandomFrame(42)};
    const std::vector<float> clean = RenderBeacon(frames, options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<float> samples = clean;
        for (float& x : samples) x *= c.Scale;
        if (c.Sample != 0) samples[static_cast<std::size_t>(options.SampleRate * 20)] = c.Sample;
        EXPECT_EQ(Texts(Decode(samples, options.SampleRate)), frames);
    }
}

// Real passes are not white noise: each impairment of a pass, through the whole
// decoder, at a level where the beacon's frames must still come out exact and
// nothing else may be taken for a frame.
TEST(StreamDecoder, RealPassImpairmentsLeaveTheFramesExact)
{
    struct Case {
        const char* Name;
        void (*Set)(SignalOptions&);
        // At -6 dB fast keying is held to 1 % of characters: one of the two
        // frames' may come out either way by the noise's chance (a B and a
        // cut-number K 0.03 nats apart at 40 WPM).
        std::size_t MayMisread = 0;
    };
    const Case cases[] = {
        {"sine fading 10 dB deep at 0.2 Hz", [](SignalOptions& o) { o.FadeDepthDb = 10, o.FadePeriodSeconds = 5; }},
        {"a station of equal power 150 Hz above",
         [](SignalOptions& o) {
             o.Others.push_back({150, 0, 18, 5});
         }},
        {"a station 6 dB weaker 300 Hz below",
         [](SignalOptions& o) {
             o.Others.push_back({-300, -6, 25, 6});
         }},
        {"a carrier 10 dB stronger 300 Hz above", [](SignalOptions& o) { o.CarrierPowerDb = 10; }},
        {"a carrier 10 dB stronger 50 Hz below",
         [](SignalOptions& o) { o.CarrierPowerDb = 10, o.CarrierOffsetHz = -50; }},
        // At 11025 Hz a carrier 50 Hz away lay in the tone search's main lobe of the beacon.
        {"a carrier 10 dB stronger 50 Hz above at 11025 Hz",
         [](SignalOptions& o) { o.CarrierPowerDb = 10, o.CarrierOffsetHz = 50, o.SampleRate = 11025; }},
        // Eight harmonics in the band, each weak enough to look keyed now and then.
        {"mains hum 10 dB stronger, the beacon at -6 dB, at 11025 Hz",
         [](SignalOptions& o) { o.HumPowerDb = 10, o.SnrDb = -6, o.SampleRate = 11025; }},
        {"a carrier 20 dB stronger 100 Hz above",
         [](SignalOptions& o) { o.CarrierPowerDb = 20, o.CarrierOffsetHz = 100; }},
        {"10 WPM", [](SignalOptions& o) { o.WordsPerMinute = 10; }},
        {"40 WPM", [](SignalOptions& o) { o.WordsPerMinute = 40; }},
        // Noise makes fast keying's gaps look short: no finer grid may leave it unread.
        {"40 WPM at -6 dB", [](SignalOptions& o) { o.WordsPerMinute = 40, o.SnrDb = -6; }, 1},
        {"30 WPM at -6 dB", [](SignalOptions& o) { o.WordsPerMinute = 30, o.SnrDb = -6; }, 1},
        {"3 % timing jitter", [](SignalOptions& o) { o.Jitter = 0.03; }},
        {"heavy keying: dah 3.3 dots, element gap 0.8",
         [](SignalOptions& o) { o.DahDots = 3.3, o.ElementGapDots = 0.8; }},
        {"long dahs of 4 dots", [](SignalOptions& o) { o.DahDots = 4; }},
        {"short dahs of 2.5 dots", [](SignalOptions& o) { o.DahDots = 2.5; }},
        {"element gap 0.7 dot", [](SignalOptions& o) { o.ElementGapDots = 0.7; }},
        {"light weight: marks 0.1 dot short, gaps as much longer", [](SignalOptions& o) { o.WeightDots = -0.1; }},
        {"heavy weight: marks 0.15 dot long, gaps as much shorter", [](SignalOptions& o) { o.WeightDots = 0.15; }},
        {"5 clicks a second, 30 dB above the tone",
         [](SignalOptions& o) { o.ClicksPerSecond = 5, o.ClickPeakDb = 30; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.SnrDb = 3;
        options.ToneHz = 900;
        options.Seed = 17;
        c.Set(options);
        const std::vector<std::string> frames = {RandomFrame(51), RandomFrame(52, true)};
        const std::vector<HeardLine> lines = Decode(RenderBeacon(frames, options), options.SampleRate);
        std::vector<std::string> heard;
        for (const HeardLine& line : lines)
            if (line.IsFrame) heard.push_back(line.Text);
        std::size_t misread = 0;
        if (heard.size() == frames.size())
            for (std::size_t i = 0; i < frames.size(); ++i) misread += EditDistance(heard[i], frames[i]);
        if (misread <= c.MayMisread) heard = frames;
        EXPECT_EQ(heard, frames) << ::testing::PrintToString(Texts(lines));
        // Without another station, nothing but the frames: noise between them
        // gives no line. A weak harmonic of hum still shows keying now and then
        // by the noise's chance, and a moment of it may be read as a line.
        if (options.Others.empty() && std::isinf(options.HumPowerDb)) {
            EXPECT_EQ(lines.size(), frames.size()) << ::testing::PrintToString(Texts(lines));
            EXPECT_EQ(heard.size(), lines.size()) << "every line a frame";
        }
        // The beacon's lines carry its tone; any other line is another station's.
        for (const HeardLine& line : lines) {
            if (line.IsFrame) {
                EXPECT_NEAR(line.ToneHz, options.ToneHz, 20);
            }
        }
    }
}

// At a simulated pass's start (-9 dB, fading) the first frames are mostly
// digits, whose dahs and gaps put many key edges on a grid of two dots: the
// speed must still not be taken for half of it. Seed 121 lost four frames so,
// the comb taking a multiple of its strongest line for the dot; on seed 109
// the strongest line itself lay at twice the dot.
TEST(StreamDecoder, AWeakStartIsNotReadAtHalfTheSpeed)
{
    struct Case {
        std::uint32_t Seed;
        std::size_t Exact;  // frames of the nine
    };
    for (const Case c : {Case{121, 7}, Case{109, 6}}) {
        SCOPED_TRACE(c.Seed);
        SignalOptions options;
        const std::vector<std::string> frames = testing::SimulatedPass(c.Seed, options);
        options.SampleRate = 11025;
        const std::vector<HeardLine> lines = Decode(RenderBeacon(frames, options), options.SampleRate);
        std::size_t exact = 0;
        for (const HeardLine& line : lines) {
            EXPECT_NEAR(line.WordsPerMinute, options.WordsPerMinute, 0.1 * options.WordsPerMinute) << line.Text;
            exact += std::find(frames.begin(), frames.end(), line.Text) != frames.end();
        }
        EXPECT_GE(exact, c.Exact) << ::testing::PrintToString(Texts(lines));
    }
}

TEST(StreamDecoder, OtherStationsComeOutAsLinesOfTheirOwn)
{
    SignalOptions options;
    options.SnrDb = 10;
    options.ToneHz = 800;
    options.Others.push_back({250, 0, 20, 9});
    const std::vector<std::string> frames = {RandomFrame(61), RandomFrame(62), RandomFrame(63)};
    const std::vector<float> samples = RenderBeacon(frames, options);
    // Three minutes of the other station's text without a long pause: given out
    // as it comes, in lines of one to two frames' length and a little more, not
    // held until its tone ends, each at the station's speed.
    StreamDecoder decoder(options.SampleRate);
    std::vector<HeardLine> lines;
    for (std::size_t i = 0; i < samples.size(); i += 4096)
        decoder.Feed(samples.data() + i, std::min<std::size_t>(4096, samples.size() - i), lines);
    const std::size_t beforeFinish = lines.size();
    decoder.Finish(lines);
    std::size_t beacon = 0, other = 0, otherBeforeFinish = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const HeardLine& line = lines[i];
        if (std::find(frames.begin(), frames.end(), line.Text) != frames.end()) {
            ++beacon;
            EXPECT_NEAR(line.ToneHz, 800, 20);
        } else {
            EXPECT_FALSE(line.IsFrame) << line.Text;
            EXPECT_EQ(line.Text.find("CAMSAT"), std::string::npos) << line.Text;
            const auto characters = static_cast<std::size_t>(
                std::ranges::count_if(line.Text, [](char c) { return c != ' '; }));
            EXPECT_LE(characters, FrameLength + LongestFrameLine) << line.Text;
            const bool fromOther = std::abs(line.ToneHz - 1050) < 20;
            if (fromOther) {
                EXPECT_NEAR(line.WordsPerMinute, 20, 0.5) << line.Text;
            }
            other += fromOther;
            otherBeforeFinish += fromOther && i < beforeFinish;
        }
    }
    EXPECT_EQ(beacon, frames.size()) << ::testing::PrintToString(Texts(lines));
    EXPECT_GE(other, 2u) << ::testing::PrintToString(Texts(lines));
    EXPECT_GE(otherBeforeFinish, 1u) << ::testing::PrintToString(Texts(lines));
}

TEST(StreamDecoder, ListsTheTonesFoundKeyedOrSteady)
{
    SignalOptions options;
    options.SnrDb = 10;
    options.ToneHz = 800;
    options.Others.push_back({250, 0, 20, 9});
    options.CarrierOffsetHz = -400;
    options.CarrierPowerDb = 6;
    const std::vector<float> samples = RenderBeacon({RandomFrame(62)}, options);
    StreamDecoder decoder(options.SampleRate);
    std::vector<HeardLine> lines;
    decoder.Feed(samples.data(), samples.size(), lines);
    decoder.Finish(lines);
    const auto found = [&](double hz, bool keyed) {
        return std::any_of(decoder.Tones().begin(), decoder.Tones().end(), [&](const HeardTone& t) {
            // Steady tones: the range listed is the tone's, within the tracker's
            // wander, not the noise a lane held before it.
            return t.Keyed == keyed && t.LowestHz > hz - 20 && t.HighestHz < hz + 20 &&
                   t.EndSeconds - t.StartSeconds > 30;
        });
    };
    EXPECT_TRUE(found(800, true));
    EXPECT_TRUE(found(1050, true));
    EXPECT_TRUE(found(400, false));
}

TEST(StreamDecoder, ALoneCarrierOrHumGivesNoLine)
{
    // A harmonic of hum that looks keyed for a moment was read as a line of
    // dahs (000, 0O9) at 48 kHz: its amplitudes split in two like keying's.
    const struct {
        const char* Name;
        bool Hum;
        double SampleRate;
        double SnrDb;
        std::uint32_t Seed;
    } cases[] = {
        {"a carrier", false, 11025, 0, 1},
        {"mains hum", true, 11025, -6, 1},
        {"mains hum at 48 kHz", true, 48000, 0, 2},
        {"mains hum at 48 kHz, another noise", true, 48000, 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SignalOptions options;
        options.SampleRate = c.SampleRate;
        options.SnrDb = c.SnrDb;
        options.Seed = c.Seed;
        (c.Hum ? options.HumPowerDb : options.CarrierPowerDb) = 10;
        options.LeadSeconds = 60;
        options.TailSeconds = 60;
        EXPECT_EQ(Texts(Decode(RenderBeacon({}, options), options.SampleRate)), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvrin::morse
