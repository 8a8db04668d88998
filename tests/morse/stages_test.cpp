// The stages of the Morse chain, each on its own: input conditioning, the FFT,
// the tone tracker with its mixer, and the keying speed and weight estimates.

#include "fft.h"
#include "front_end.h"
#include "input_conditioner.h"
#include "keying_grid.h"
#include "morse_code.h"
#include "phase_rotation.h"
#include "test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tolvrin::morse {
namespace {

using testing::RandomFrame;
using testing::RenderBeacon;
using testing::SignalOptions;

TEST(InputConditioner, DropsNonNumbersLimitsImpulsesAndScalesByAPowerOfTwo)
{
    constexpr double Rate = 8000;
    std::vector<float> in(static_cast<std::size_t>(Rate));
    for (std::size_t n = 0; n < in.size(); ++n) in[n] = 3e-25f * static_cast<float>(std::sin(2 * std::numbers::pi * 700 * static_cast<double>(n) / Rate));
    in[1000] = std::numeric_limits<float>::quiet_NaN();
    in[2000] = std::numeric_limits<float>::infinity();
    in[3000] = 1e20f;
    InputConditioner conditioner(Rate);
    std::vector<float> out;
    conditioner.Feed(in.data(), 1234, out);
    conditioner.Feed(in.data() + 1234, in.size() - 1234, out);
    conditioner.Finish(out);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[1000], 0.0f);
    EXPECT_EQ(out[2000], 0.0f);
    // The impulse is held to a few times the tone's level; the tone itself is
    // brought near unity, every sample by the same power of two.
    const float gain = out[10] / in[10];
    EXPECT_EQ(std::exp2(std::round(std::log2(gain))), gain);
    EXPECT_LT(out[3000], 2 * InputConditioner::LimitTimesLevel * 3e-25f * gain);
    for (std::size_t n = 3000 + 200; n < in.size(); ++n) ASSERT_EQ(out[n], in[n] * gain) << n;
    EXPECT_GT(3e-25f * gain, 0.25f);
    EXPECT_LT(3e-25f * gain, 4.0f);
}

TEST(Fft, MatchesAPlainDft)
{
    constexpr std::size_t Size = 64;
    std::mt19937 random(3);
    std::normal_distribution<float> gauss;
    std::vector<float> real(Size), imag(Size);
    for (std::size_t i = 0; i < Size; ++i) real[i] = gauss(random), imag[i] = gauss(random);
    std::vector<std::complex<double>> expected(Size);
    for (std::size_t k = 0; k < Size; ++k)
        for (std::size_t n = 0; n < Size; ++n)
            expected[k] += std::complex<double>(real[n], imag[n]) * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * n % Size) / Size);
    Fft(Size).Transform(real.data(), imag.data());
    for (std::size_t k = 0; k < Size; ++k) {
        EXPECT_NEAR(real[k], expected[k].real(), 1e-4) << k;
        EXPECT_NEAR(imag[k], expected[k].imag(), 1e-4) << k;
    }
}

TEST(PhaseRotation, TurnsBySteps)
{
    EXPECT_DOUBLE_EQ(HzToRadiansPerSample(1000, 8000), std::numbers::pi / 4);
    std::complex<double> z(1, 0);
    const std::complex<double> step = std::polar(1.0, HzToRadiansPerSample(1000, 8000));
    for (int i = 0; i < 4; ++i) z = Rotate(z, step);
    EXPECT_NEAR(z.real(), -1, 1e-12);
    EXPECT_NEAR(z.imag(), 0, 1e-12);
}

// The lane ticks of a recording through the front end alone.
LaneTicks FrontEndTicks(const std::vector<float>& samples, double rate, double& tickSeconds)
{
    FrontEnd front(rate);
    LaneTicks ticks;
    front.Feed(samples.data(), samples.size(), ticks);
    front.Finish(ticks);
    tickSeconds = front.TickSeconds();
    return ticks;
}

TEST(FrontEnd, TrackerFollowsAToneOfKnownDrift)
{
    SignalOptions options;
    options.SnrDb = 6;
    options.ToneHz = 1000;
    options.LinearDriftHz = 300;  // over about a minute: 5 Hz/s
    const std::vector<float> samples = RenderBeacon({RandomFrame(71)}, options);
    const double duration = static_cast<double>(samples.size()) / options.SampleRate;
    double tickSeconds = 0;
    const LaneTicks ticks = FrontEndTicks(samples, options.SampleRate, tickSeconds);
    std::size_t locked = 0;
    for (const Tick& tick : ticks[0]) locked += tick.Locked;
    EXPECT_GT(static_cast<double>(locked) * tickSeconds, 0.9 * (duration - options.LeadSeconds - options.TailSeconds));
    // While the beacon keys (noise before it may hold a lane for a moment).
    for (std::size_t k = 0; k < ticks[0].size(); ++k) {
        const double t = static_cast<double>(k) * tickSeconds;
        if (!ticks[0][k].Locked || t < options.LeadSeconds + 1 || t > duration - options.TailSeconds) continue;
        ASSERT_NEAR(ticks[0][k].ToneHz, options.ToneHz + options.LinearDriftHz * t / duration, 6) << t;
    }
}

TEST(KeyingDecoder, EstimatesTheDotAtEverySpeed)
{
    for (const double wpm : {10.0, 14.0, 20.0, 32.0, 40.0}) {
        SCOPED_TRACE(wpm);
        SignalOptions options;
        options.SnrDb = 0;
        options.WordsPerMinute = wpm;
        options.Seed = static_cast<std::uint32_t>(wpm);
        double tickSeconds = 0;
        const LaneTicks ticks = FrontEndTicks(RenderBeacon({RandomFrame(81)}, options), options.SampleRate, tickSeconds);
        std::vector<Tick> keyed;
        for (const Tick& tick : ticks[0])
            if (tick.Locked) keyed.push_back(tick);
        const double dotSeconds = EstimateDotTicks(keyed, tickSeconds) * tickSeconds;
        EXPECT_NEAR(dotSeconds, 1.2 / wpm, 0.01 * 1.2 / wpm);
    }
}

TEST(KeyingDecoder, MeasuresTheWeightOfHeavyAndLightKeying)
{
    struct Case {
        double Wpm, Dah, Gap;
    };
    for (const Case c : {Case{20, 3.3, 0.8}, Case{20, 2.5, 1.3}, Case{14, 4, 0.7}, Case{32, 3, 1}}) {
        SCOPED_TRACE(std::to_string(c.Wpm) + " WPM, dah " + std::to_string(c.Dah) + ", gap " + std::to_string(c.Gap));
        SignalOptions options;
        options.SnrDb = 0;
        options.WordsPerMinute = c.Wpm;
        options.DahDots = c.Dah;
        options.ElementGapDots = c.Gap;
        options.Seed = 7;
        double tickSeconds = 0;
        const LaneTicks ticks = FrontEndTicks(RenderBeacon({RandomFrame(81)}, options), options.SampleRate, tickSeconds);
        std::vector<Tick> keyed;
        for (const Tick& tick : ticks[0])
            if (tick.Locked) keyed.push_back(tick);
        const double dot = 1.2 / c.Wpm / tickSeconds;
        // The comb may take a fraction of the dot at an odd weight; the weight tells the dit.
        const KeyingWeight weight = EstimateKeyingWeight(keyed, tickSeconds, EstimateDotTicks(keyed, tickSeconds));
        EXPECT_NEAR(weight.DitTicks / dot, 1, 0.08);
        EXPECT_NEAR(weight.DahTicks / weight.DitTicks, c.Dah, 0.2);
        EXPECT_NEAR(weight.ElementGapTicks / weight.DitTicks, c.Gap, 0.12);
        EXPECT_NEAR(weight.CharacterGapTicks / weight.DitTicks, CharacterGapUnits, 0.3);
    }
}

}  // namespace
}  // namespace tolvrin::morse
