// The stages of the Morse chain, each on its own: input conditioning, the
// decimator, the FFT, the tone tracker with its mixer, the keying speed and
// weight estimates, the slot likelihoods on slot amplitudes made by hand, and
// the character search and frame reading on slot likelihoods made by hand.

#include "decoder/channels.h"
#include "morse/carrier_notch.h"
#include "morse/character_search.h"
#include "morse/decimator.h"
#include "morse/fft.h"
#include "morse/frame_reader.h"
#include "morse/front_end.h"
#include "morse/input_conditioner.h"
#include "morse/keying_decoder.h"
#include "morse/keying_grid.h"
#include "morse/line_copies.h"
#include "morse/morse_code.h"
#include "morse/phase_rotation.h"
#include "morse/slot_likelihoods.h"
#include "morse/testing/test_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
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
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = 3e-25f * static_cast<float>(std::sin(2 * std::numbers::pi * 700 * static_cast<double>(n) / Rate));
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

// The noise blanker takes out impulses far above the noise (1 ms clicks at 20
// times its RMS, also two 3 ms apart) and nothing else: the noise between them,
// and a keyed tone that rises as far above the noise before it, pass unchanged.
TEST(InputConditioner, BlanksImpulsesButNotAToneThatRisesAsHigh)
{
    constexpr double Rate = 8000;
    const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * Rate); };
    std::mt19937 random(5);
    std::normal_distribution<float> gauss;
    std::vector<float> in(at(2));
    for (float& x : in) x = gauss(random);
    const std::vector<std::size_t> clicks = {at(0.3), at(0.5), at(0.7), at(0.9), at(0.903)};
    for (const std::size_t c : clicks)
        for (std::size_t n = c; n < c + at(0.001); ++n) in[n] = 20 * gauss(random);
    // Key-down 1.205 to 1.265 s and 1.325 to 1.5 s: the first starts inside a block.
    std::vector<bool> keyDown(in.size(), false);
    for (const auto& [from, to] : {std::pair{1.205, 1.265}, std::pair{1.325, 1.5}})
        for (std::size_t n = at(from); n < at(to); ++n) {
            in[n] += 30 * static_cast<float>(std::sin(2 * std::numbers::pi * 700 * static_cast<double>(n) / Rate));
            keyDown[n] = true;
        }
    InputConditioner conditioner(Rate);
    std::vector<float> out;
    conditioner.Feed(in.data(), in.size(), out);
    conditioner.Finish(out);
    ASSERT_EQ(out.size(), in.size());
    const float gain = out[10] / in[10];
    for (const std::size_t c : clicks)
        for (std::size_t n = c; n < c + at(0.001); ++n) ASSERT_EQ(out[n], 0.0f) << n;
    const auto nearClick = [&](std::size_t n) {
        return std::any_of(clicks.begin(), clicks.end(),
                           [&](std::size_t c) { return n + at(0.001) >= c && n < c + at(0.006); });
    };
    std::size_t kept = 0;
    for (std::size_t n = 0; n < in.size(); ++n)
        if (!nearClick(n)) {
            ASSERT_EQ(out[n], in[n] * gain) << n;
            kept += keyDown[n];
        }
    EXPECT_EQ(kept, static_cast<std::size_t>(std::count(keyDown.begin(), keyDown.end(), true)));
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
            expected[k] += std::complex<double>(real[n], imag[n]) *
                           std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * n % Size) / Size);
    Fft(Size).Transform(real.data(), imag.data());
    for (std::size_t k = 0; k < Size; ++k) {
        EXPECT_NEAR(real[k], expected[k].real(), 1e-4) << k;
        EXPECT_NEAR(imag[k], expected[k].imag(), 1e-4) << k;
    }
}

TEST(Decimator, PassesTheBandAndStopsWhatWouldFoldIntoIt)
{
    struct Case {
        double Rate, ToneHz, LowestGain, HighestGain;
    };
    // At 48 kHz the work rate is 8 kHz: 3.5 kHz is in the band searched (up to
    // 0.44 of it), 9 kHz would fold onto 1 kHz and 20.5 kHz onto 3.5 kHz.
    for (const Case c : {Case{48000, 3500, 0.97, 1.03}, Case{48000, 9000, 0, 0.01}, Case{48000, 20500, 0, 0.01},
                         Case{96000, 3000, 0.97, 1.03}, Case{96000, 44500, 0, 0.01}, Case{44100, 3000, 0.97, 1.03},
                         Case{44100, 5500, 0, 0.01}, Case{22050, 800, 0.97, 1.03}, Case{22050, 8000, 0, 0.01},
                         Case{8000, 3000, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, tone " + std::to_string(c.ToneHz));
        Decimator decimator(c.Rate);
        std::vector<float> in(static_cast<std::size_t>(c.Rate)), out;
        for (std::size_t n = 0; n < in.size(); ++n)
            in[n] = static_cast<float>(std::sin(HzToRadiansPerSample(c.ToneHz, c.Rate) * static_cast<double>(n)));
        decimator.Feed(in.data(), 1000, out);
        decimator.Feed(in.data() + 1000, in.size() - 1000, out);
        ASSERT_EQ(out.size(), in.size() / static_cast<std::size_t>(decimator.Factor()));
        EXPECT_GE(decimator.WorkRate(), 8000);
        EXPECT_LT(decimator.WorkRate(), 16000);
        // The amplitude after the filter has filled.
        const float peak = *std::max_element(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 2), out.end(),
                                             [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_GE(std::abs(peak), c.LowestGain);
        EXPECT_LE(std::abs(peak), c.HighestGain);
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

// The ticks of the first lane while it holds a keyed tone, of one frame rendered with options.
std::vector<Tick> KeyedTicks(const std::string& frame, const SignalOptions& options, double& tickSeconds)
{
    const LaneTicks ticks = FrontEndTicks(RenderBeacon({frame}, options), options.SampleRate, tickSeconds);
    std::vector<Tick> keyed;
    for (const Tick& tick : ticks[0])
        if (tick.Locked) keyed.push_back(tick);
    return keyed;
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

// At the weak ends of a pass the tracker must hold the tone through fades, not
// follow noise peaks away from it; and the same at every work rate, whose
// analysis frames last 46 ms (11025 Hz) to 64 ms (8000 Hz).
TEST(FrontEnd, TrackerHoldsAWeakFadingToneAtEveryWorkRate)
{
    for (const double rate : {22050.0, 48000.0}) {
        SignalOptions options;
        options.SampleRate = rate;
        options.SnrDb = -9;
        options.FadeDepthDb = 6;
        options.FadePeriodSeconds = 15;
        options.ToneHz = 3200;
        double squares = 0;
        std::size_t count = 0;
        for (std::uint32_t frame = 1; frame <= 4; ++frame) {
            options.Seed = frame;
            double tickSeconds = 0;
            const LaneTicks ticks = FrontEndTicks(RenderBeacon({RandomFrame(frame)}, options), options.SampleRate,
                                                  tickSeconds);
            for (const auto& lane : ticks)
                for (const Tick& tick : lane)
                    if (tick.Locked) squares += std::pow(tick.ToneHz - options.ToneHz, 2), ++count;
        }
        EXPECT_LT(std::sqrt(squares / static_cast<double>(count)), 3.5) << rate << " Hz: root mean square, Hz";
    }
}

TEST(FrontEnd, LanesStayOnTheirStationsBesideANeighbour100HzAway)
{
    // When both stations pause at once, a lane whose drift rate was set by the
    // noisy peaks of its fading tone coasts off, and the two lanes can trade
    // stations, which cuts both streams.
    SignalOptions options;
    options.SampleRate = 22050;
    options.SnrDb = 0;
    options.ToneHz = 800;
    options.Seed = 69;
    options.Others.push_back({100, 0, 18, 76});
    std::vector<std::string> frames;
    for (std::uint32_t f = 0; f < 10; ++f) frames.push_back(RandomFrame(69000 + f));
    double tickSeconds = 0;
    const LaneTicks ticks = FrontEndTicks(RenderBeacon(frames, options), options.SampleRate, tickSeconds);
    for (std::size_t l = 0; l < ticks.size(); ++l) {
        SCOPED_TRACE(l);
        // A lane's tone, once settled, stays on one station: near 800 or near 900 Hz.
        double station = 0;
        for (std::size_t k = 0; k < ticks[l].size(); ++k) {
            const Tick& tick = ticks[l][k];
            if (!tick.Locked) continue;
            const double nearest = tick.ToneHz < 850 ? 800 : 900;
            if (std::abs(tick.ToneHz - nearest) > 15) continue;
            if (station == 0) station = nearest;
            ASSERT_EQ(nearest, station) << static_cast<double>(k) * tickSeconds << " s";
        }
    }
}

// A steady carrier beside the keyed tone, in the lane's ticks: taken out from
// 50 Hz away on, up to 20 dB above the tone, and the keying left as it was.
TEST(CarrierNotch, TakesOutASteadyCarrierAndLeavesTheKeying)
{
    std::mt19937 random(9);
    std::normal_distribution<float> gauss(0, 0.1f);
    std::bernoulli_distribution keyDown(0.5);
    constexpr std::size_t DotTicks = 30;  // 20 WPM
    std::vector<Tick> keyed(10000);
    for (std::size_t k = 0; k < keyed.size(); k += DotTicks) {
        const float on = keyDown(random) ? 1.0f : 0.0f;
        for (std::size_t i = k; i < std::min(keyed.size(), k + DotTicks); ++i)
            keyed[i] = {{on + gauss(random), gauss(random)}, 700, true, true, true};
    }
    const auto error = [&](const std::vector<Tick>& out) {
        double e = 0, p = 0;
        for (std::size_t k = 0; k < keyed.size(); ++k) {
            e += std::norm(out[k].Z - keyed[k].Z);
            p += std::norm(keyed[k].Z);
        }
        return e / p;
    };
    EXPECT_LT(error(RemoveSteadyCarriers(keyed)), 1e-3);
    for (const double hz : {50.0, -75.0, 150.0, 240.0})
        for (const double db : {10.0, 20.0}) {
            SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(db) + " dB");
            std::vector<Tick> ticks = keyed;
            const double amplitude = std::pow(10.0, db / 20) / std::sqrt(2.0);  // against the tone's mean power
            for (std::size_t k = 0; k < ticks.size(); ++k)
                ticks[k].Z += std::polar(
                    static_cast<float>(amplitude),
                    static_cast<float>(2 * std::numbers::pi * hz * static_cast<double>(k) / TickRateHz + 1));
            EXPECT_LT(error(RemoveSteadyCarriers(ticks)), 0.01);
        }
    // The mixer follows the tracked tone, which noise pulls by a few hertz: the
    // carrier then wanders in the ticks by as much, the other way.
    std::vector<Tick> wandering = keyed;
    double mixPhase = 0, carrierPhase = 0;
    for (std::size_t k = 0; k < wandering.size(); ++k) {
        const double toneHz = 700 + 4 * std::sin(2 * std::numbers::pi * 0.7 * static_cast<double>(k) / TickRateHz);
        wandering[k].ToneHz = static_cast<float>(toneHz);
        const double amplitude = std::pow(10.0, 10.0 / 20) / std::sqrt(2.0);
        wandering[k].Z += std::polar(static_cast<float>(amplitude), static_cast<float>(carrierPhase - mixPhase));
        carrierPhase += 2 * std::numbers::pi * 750 / TickRateHz;
        mixPhase += 2 * std::numbers::pi * toneHz / TickRateHz;
    }
    EXPECT_LT(error(RemoveSteadyCarriers(wandering)), 0.01) << "a carrier 50 Hz away, the tone wandering by 4 Hz";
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
        const std::vector<Tick> keyed = KeyedTicks(RandomFrame(81), options, tickSeconds);
        const double dotSeconds = EstimateDotTicks(keyed, tickSeconds) * tickSeconds;
        EXPECT_NEAR(dotSeconds, 1.2 / wpm, 0.01 * 1.2 / wpm);
    }
}

// At -12 dB a keyer's comb line over half a minute may stand no clearer than
// noise's; over a minute it does, as the noise's falls with the time searched.
// The frame's first half minute was lost where its speed waited for it.
TEST(KeyingDecoder, FindsAWeakKeyersSpeedOverAMinuteWhereHalfAMinuteShowsNone)
{
    SignalOptions options;
    options.SnrDb = -12;
    options.WordsPerMinute = 16;
    int unclearOverHalfAMinute = 0;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        options.Seed = seed;
        double tickSeconds = 0;
        const std::vector<Tick> keyed = KeyedTicks(RandomFrame(seed) + " " + RandomFrame(seed + 10), options,
                                                   tickSeconds);
        const auto first = [&](double seconds) {
            return std::span(keyed).first(std::min(keyed.size(), static_cast<std::size_t>(seconds / tickSeconds)));
        };
        unclearOverHalfAMinute += EstimateDotTicks(first(30), tickSeconds) == 0;
        EXPECT_NEAR(EstimateDotTicks(first(60), tickSeconds) * tickSeconds, 1.2 / 16, 0.01 * 1.2 / 16);
    }
    EXPECT_GE(unclearOverHalfAMinute, 1);
}

// A dah of 2.5 dots puts every key edge on a grid of half the dot, whose comb
// line may then stand out over the dot's; the dit must still be found from a
// frame's first 20 seconds, on which its speed is first decided.
TEST(KeyingDecoder, FindsTheDitOfKeyingOnHalfDotsInAFramesFirstSeconds)
{
    SignalOptions options;
    options.SnrDb = 0;
    options.DahDots = 2.5;
    const double dot = 1.2 / options.WordsPerMinute;
    for (std::uint32_t frame = 1; frame <= 12; ++frame) {
        SCOPED_TRACE(frame);
        options.Seed = frame;
        double tickSeconds = 0;
        std::vector<Tick> keyed = KeyedTicks(RandomFrame(frame), options, tickSeconds);
        keyed.resize(std::min(keyed.size(), static_cast<std::size_t>(20 / tickSeconds)));
        const KeyingWeight weight = EstimateKeyingWeight(keyed, tickSeconds, EstimateDotTicks(keyed, tickSeconds));
        EXPECT_NEAR(weight.DitTicks * tickSeconds / dot, 1, 0.08);
        EXPECT_NEAR(weight.DahTicks / weight.DitTicks, options.DahDots, 0.2);
    }
}

// Where noise hides the key edges, the comb of them may lie a percent or two off
// a fast keyer's dot, and a frame's grid slips a slot every few characters; the
// slots' energy shows the keyer's clock. Where the comb is right, it stays,
// hand keying's jitter or not.
TEST(KeyingDecoder, FindsAFastKeyersClockWhereNoiseHidesItsEdges)
{
    struct Case {
        double Wpm, SnrDb, WeightDots, CombOff, Jitter = 0;
    };
    for (const Case c : {Case{40, -6, 0, 1.018}, Case{40, -6, -0.1, 0.985}, Case{30, -6, 0, 1.02}, Case{40, 6, 0, 1.01},
                         Case{40, -6, 0, 1}, Case{20, 0, 0, 1, 0.03}}) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(c.Wpm) + " WPM at " + std::to_string(c.SnrDb) + " dB, weight " +
                         std::to_string(c.WeightDots) + ", seed " + std::to_string(seed));
            SignalOptions options;
            options.WordsPerMinute = c.Wpm;
            options.SnrDb = c.SnrDb;
            options.WeightDots = c.WeightDots;
            options.Jitter = c.Jitter;
            options.Seed = seed;
            double tickSeconds = 0;
            const std::vector<Tick> keyed = KeyedTicks(RandomFrame(seed + 40), options, tickSeconds);
            const double dot = 1.2 / c.Wpm / tickSeconds;
            EXPECT_NEAR(KeyerDotTicks(keyed, tickSeconds, c.CombOff * dot) / dot, 1, 0.002);
        }
    }
}

// A beacon's keyer runs from a crystal: its slots lie on one straight grid, and
// in deep noise the grid must lie where it lies on the same keying without
// noise, or a mark leaks into the gap beside it and loses that much of its own slot.
TEST(KeyingGrid, HoldsAMachineKeyersPhaseInDeepNoise)
{
    double worstWander = 0, worstPhase = 0;
    for (const double wpm : {20.0, 40.0}) {
        for (std::uint32_t frame = 1; frame <= 4; ++frame) {
            SCOPED_TRACE(std::to_string(wpm) + " WPM, frame " + std::to_string(frame));
            SignalOptions options;
            options.WordsPerMinute = wpm;
            options.Seed = frame;
            const double dot = 1.2 / wpm;
            const auto grid = [&](double snrDb, double& tickSeconds) {
                options.SnrDb = snrDb;
                // All ticks of the lane, locked or not, so that both grids count from the same tick.
                const LaneTicks ticks = FrontEndTicks(RenderBeacon({RandomFrame(frame)}, options), options.SampleRate,
                                                      tickSeconds);
                const int window = EdgeWindowTicks(dot / tickSeconds, tickSeconds);
                const std::vector<std::complex<double>> sums = PrefixSums(RemoveResidualFrequency(ticks[0]));
                return SlotBoundaries(Transitions(sums, window), window, sums, dot / tickSeconds, 1);
            };
            double tickSeconds = 0;
            const std::vector<double> clean = grid(std::numeric_limits<double>::infinity(), tickSeconds);
            // At 40 WPM and -8 dB the key edges of some frames never look steady.
            const std::vector<double> bounds = grid(wpm > 30 ? -8 : -9, tickSeconds);
            // In the middle of the frame, where both see keying on either side:
            // each boundary's distance from the straight grid through them, and
            // from the clean grid's boundary nearest it.
            const std::size_t first = bounds.size() / 4, last = 3 * bounds.size() / 4;
            const double period = dot / tickSeconds;
            double sumJ = 0, sumT = 0, sumJJ = 0, sumJT = 0;
            const auto n = static_cast<double>(last - first);
            for (std::size_t j = first; j < last; ++j) {
                const auto x = static_cast<double>(j);
                sumJ += x, sumT += bounds[j], sumJJ += x * x, sumJT += x * bounds[j];
            }
            const double slope = (n * sumJT - sumJ * sumT) / (n * sumJJ - sumJ * sumJ),
                         offset = (sumT - slope * sumJ) / n;
            double squares = 0, phaseSquares = 0;
            for (std::size_t j = first; j < last; ++j) {
                squares += std::pow(bounds[j] - offset - slope * static_cast<double>(j), 2);
                const auto nearest = std::lower_bound(clean.begin(), clean.end(), bounds[j] - period / 2);
                phaseSquares += std::pow(bounds[j] - (nearest == clean.end() ? clean.back() : *nearest), 2);
            }
            worstWander = std::max(worstWander, std::sqrt(squares / n) / period);
            worstPhase = std::max(worstPhase, std::sqrt(phaseSquares / n) / period);
        }
    }
    EXPECT_LT(worstWander, 0.032) << "of a dot, root mean square";
    EXPECT_LT(worstPhase, 0.08) << "of a dot, root mean square";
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
        const std::vector<Tick> keyed = KeyedTicks(RandomFrame(81), options, tickSeconds);
        const double dot = 1.2 / c.Wpm / tickSeconds;
        // The comb may take a fraction of the dot at an odd weight; the weight tells the dit.
        const KeyingWeight weight = EstimateKeyingWeight(keyed, tickSeconds, EstimateDotTicks(keyed, tickSeconds));
        EXPECT_NEAR(weight.DitTicks / dot, 1, 0.08);
        EXPECT_NEAR(weight.DahTicks / weight.DitTicks, c.Dah, 0.2);
        EXPECT_NEAR(weight.ElementGapTicks / weight.DitTicks, c.Gap, 0.12);
        EXPECT_NEAR(weight.CharacterGapTicks / weight.DitTicks, CharacterGapUnits, 0.3);
    }
}

TEST(SlotLikelihoods, AFadedStretchIsReadKeyDownWithLessCertaintyAndAShortGapBetweenStrongMarksStaysKeyUp)
{
    // Thirds of a dot, noise energy 1 per slot: strong marks 150 (22 dB), faded
    // marks 10 dB lower, and one gap of two thirds of a dot between strong dahs
    // that holds a little leaked signal (6 dB over the noise).
    constexpr int PerDot = 3;
    constexpr double Strong = 150, Faded = 15, Leak = 4;
    std::vector<double> amplitude;
    std::vector<int> kind;  // 0 key-up, 1 strong mark, 2 faded mark, 3 leaked gap, 4 key-up in the fade
    const auto key = [&](int slots, double energy, int k) {
        amplitude.insert(amplitude.end(), static_cast<std::size_t>(slots), std::sqrt(energy + 1));
        kind.insert(kind.end(), static_cast<std::size_t>(slots), k);
    };
    const auto keying = [&](int dots, double mark, int k) {
        for (int i = 0; i < dots / 8; ++i) {  // a dit and a dah, 8 dots
            key(3, mark, k), key(3, 0, 0), key(9, mark, k), key(9, 0, 0);
        }
    };
    keying(40, Strong, 1);
    key(9, Strong, 1), key(2, Leak, 3), key(9, Strong, 1), key(9, 0, 0);
    keying(40, Strong, 1);
    const std::size_t dip = amplitude.size();
    keying(16, Faded, 2);  // a dip of one second at 20 WPM
    // Key-up slots within two dots of a faded mark are judged by the faded level.
    for (std::size_t j = dip - 2 * PerDot; j < kind.size(); ++j) kind[j] = kind[j] == 0 ? 4 : kind[j];
    keying(40, Strong, 1);
    const std::vector<double> noise((amplitude.size() + 32 * PerDot - 1) / (32 * PerDot), 1.0);
    const std::vector<double> llr = SlotLlrs(amplitude, noise, PerDot);
    ASSERT_EQ(llr.size(), amplitude.size());
    double weakestStrong = std::numeric_limits<double>::infinity(), strongestFaded = 0;
    for (std::size_t j = 0; j < llr.size(); ++j) {
        SCOPED_TRACE("slot " + std::to_string(j) + " of kind " + std::to_string(kind[j]));
        switch (kind[j]) {
        case 0:
            EXPECT_LT(llr[j], -5);
            break;
        case 1:
            weakestStrong = std::min(weakestStrong, llr[j]);
            break;
        case 2:
            EXPECT_GT(llr[j], 5);
            strongestFaded = std::max(strongestFaded, llr[j]);
            break;
        case 3:
            EXPECT_LT(llr[j], -20);
            break;
        case 4:
            EXPECT_LT(llr[j], -2);
            break;
        }
    }
    EXPECT_GT(weakestStrong, 0);
    EXPECT_LT(strongestFaded, 0.75 * weakestStrong);
}

// Whole-dot slot amplitudes of a dit and a dah with their gaps (8 dots),
// repeated, with complex noise of energy 1 a slot and marks of energy `mark`;
// kind gets 0 for key-up, 1 for key-down, 2 more in a stretch marked `apart`
// (a dip or a null).
struct NoisyKeying {
    std::mt19937 Random;
    std::normal_distribution<double> Gauss{0.0, std::sqrt(0.5)};
    std::vector<double> Amplitude;
    std::vector<int> Kind;

    explicit NoisyKeying(std::uint32_t seed) : Random(seed) {}

    void Key(int repeats, double mark, bool apart)
    {
        for (int i = 0; i < repeats; ++i) {
            for (int slot = 0; slot < 8; ++slot) {
                const bool down = slot == 0 || (slot >= 2 && slot < 5);
                const std::complex<double> z = std::complex<double>(down ? std::sqrt(mark) : 0.0, 0.0) +
                                               std::complex<double>(Gauss(Random), Gauss(Random));
                Amplitude.push_back(std::abs(z));
                Kind.push_back((down ? 1 : 0) + (apart ? 2 : 0));
            }
        }
    }

    // A lone dit (an E) at `mark`, then a word gap.
    void LoneDit(double mark)
    {
        Amplitude.push_back(std::abs(std::complex<double>(std::sqrt(mark) + Gauss(Random), Gauss(Random))));
        Kind.push_back(1);
        for (int slot = 0; slot < 7; ++slot) {
            Amplitude.push_back(std::abs(std::complex<double>(Gauss(Random), Gauss(Random))));
            Kind.push_back(0);
        }
    }

    // A word gap: four more dots key-up after the last repeat's three.
    void WordGap()
    {
        for (int slot = 0; slot < 4; ++slot) {
            Amplitude.push_back(std::abs(std::complex<double>(Gauss(Random), Gauss(Random))));
            Kind.push_back(0);
        }
    }
};

TEST(SlotLikelihoods, MarksInTheLongDipOfASlowFadeAtLowSnrStillReadKeyDown)
{
    // Whole-dot slots with noise energy 1, as a weak pass gives them: marks at
    // 12 (11 dB over the noise of a slot) fading for 30 s to a quarter of that,
    // too weak for the strongest slots of a few dots to show the level, yet
    // plain over dozens of dots of keying.
    constexpr int PerDot = 1;
    constexpr double Strong = 12, Faded = 3;
    NoisyKeying keyed(7);
    keyed.Key(60, Strong, false);
    keyed.Key(60, Faded, true);  // 480 dots: 29 s at 20 WPM
    keyed.Key(60, Strong, false);
    const std::vector<double>& amplitude = keyed.Amplitude;
    const std::vector<int>& kind = keyed.Kind;  // 0 key-up, 1 key-down, in the dip 2 key-up and 3 key-down
    const std::vector<double> noise((amplitude.size() + 32 * PerDot - 1) / (32 * PerDot), 1.0);
    const std::vector<double> llr = SlotLlrs(amplitude, noise, PerDot);
    ASSERT_EQ(llr.size(), amplitude.size());
    std::array<double, 4> sum{};
    std::array<int, 4> count{}, right{};
    for (std::size_t j = 0; j < llr.size(); ++j) {
        sum[static_cast<std::size_t>(kind[j])] += llr[j];
        ++count[static_cast<std::size_t>(kind[j])];
        right[static_cast<std::size_t>(kind[j])] += (llr[j] > 0) == (kind[j] % 2 == 1);
    }
    // Judged against the level outside the dip, nearly half the faded marks
    // read key-up; against their own, most read key-down and most gaps key-up.
    EXPECT_GT(sum[3] / count[3], 1.0);
    EXPECT_LT(sum[2] / count[2], -1.0);
    EXPECT_GT(right[3], count[3] * 7 / 10);
    EXPECT_GT(right[2], count[2] * 7 / 10);
    EXPECT_GT(right[1], count[1] * 95 / 100);
    EXPECT_GT(right[0], count[0] * 95 / 100);
}

TEST(SlotLikelihoods, SlotsInTheNullOfADeepFadeReadAsUnknownNotKeyUp)
{
    // Whole-dot slots with noise energy 1 and marks at 100 (20 dB), but for
    // nulls of 16 dots (a Rayleigh fade's, 1 s at 20 WPM) where the marks sink
    // 25 dB, below the noise. Nothing in a null tells key-down from key-up. The
    // first sets in at once; into the second the marks fade 6 dB first, as a
    // Rayleigh fade's do: there a mark is as likely as not. Word gaps between
    // marks at full strength stay key-up, one after a lone dit too (-4: a slot
    // with no mark in its window holds -4.5 to -4.8 at this level); those
    // beside a null may be a faded mark's.
    constexpr int PerDot = 1;
    const double sunk = 100 * std::pow(10, -2.5);
    NoisyKeying keyed(11);
    keyed.Key(10, 100, false);
    keyed.WordGap();
    keyed.Key(10, 100, false);
    keyed.Key(2, sunk, true);
    keyed.Key(10, 100, false);
    keyed.WordGap();
    keyed.Key(10, 100, false);
    const std::size_t gradual = keyed.Kind.size();
    keyed.Key(1, 25, false);
    keyed.Key(2, sunk, true);
    keyed.Key(1, 25, false);
    keyed.Key(20, 100, false);
    keyed.LoneDit(100);
    keyed.Key(5, 100, false);
    const std::vector<double>& amplitude = keyed.Amplitude;
    const std::vector<int>& kind = keyed.Kind;  // 0 key-up, 1 key-down, in the null 2 key-up and 3 key-down
    const std::vector<double> noise((amplitude.size() + 32 * PerDot - 1) / (32 * PerDot), 1.0);
    const std::vector<double> llr = SlotLlrs(amplitude, noise, PerDot);
    ASSERT_EQ(llr.size(), amplitude.size());
    const auto besideNull = [&](std::size_t j) {
        for (std::size_t k = j >= 2 ? j - 2 : 0; k < std::min(kind.size(), j + 3); ++k)
            if (kind[k] >= 2) return true;
        return false;
    };
    for (std::size_t j = 0; j < llr.size(); ++j) {
        SCOPED_TRACE("slot " + std::to_string(j) + " of kind " + std::to_string(kind[j]));
        if (kind[j] == 0 && !besideNull(j)) {
            EXPECT_LT(llr[j], -4);
        } else if (kind[j] == 1) {
            EXPECT_GT(llr[j], 10);
        } else if (kind[j] == 3) {
            // The marks sunk in a null are no evidence of key-up: the frame
            // and the timing may fill them.
            EXPECT_GT(llr[j], j > gradual ? -2 : -9);
        }
    }
}

// Slot likelihoods made by hand for text keyed on `keying`'s grid: `on` for a
// key-down slot, `off` for a key-up one; blanks are word gaps.
std::vector<double> HandMadeLlrs(std::string_view text, const Keying& keying, double on = 4, double off = -4)
{
    std::vector<double> llr(static_cast<std::size_t>(keying.WordGap), off);
    for (char c : text) {
        if (c == ' ') {
            llr.insert(llr.end(), static_cast<std::size_t>(keying.WordGap - keying.CharacterGap), off);
            continue;
        }
        const auto symbol = std::find_if(MorseAlphabet.begin(), MorseAlphabet.end(),
                                         [&](const MorseSymbol& m) { return m.Character == c; });
        for (const Keying::Element& e : keying.Elements(symbol->Code)) {
            if (e.Offset > 0) llr.insert(llr.end(), static_cast<std::size_t>(keying.ElementGap), off);
            llr.insert(llr.end(), static_cast<std::size_t>(e.Length), on);
        }
        llr.insert(llr.end(), static_cast<std::size_t>(keying.CharacterGap), off);
    }
    llr.insert(llr.end(), static_cast<std::size_t>(keying.WordGap), off);
    return llr;
}

std::string TextOf(const Path& path)
{
    std::string text;
    for (const Token& t : path.Tokens) text += MorseAlphabet[static_cast<std::size_t>(t.Symbol)].Character;
    return text;
}

// Hand-made likelihoods read as the decoder reads them: the best text, its
// lines, and the frame the one line reads as; empty when there is more than one
// line or the line reads as no frame.
std::string ReadOneFrame(const std::vector<double>& llr, const Keying& keying)
{
    const CharacterScores scores(llr, keying);
    std::vector<double> forward, backward;
    const Path path = BestText(scores, 0, scores.Slots() + scores.Gap(), &forward, &backward);
    std::vector<LineTokens> lines = SplitLines(path, Confidences(scores, path, forward, backward), 40, 7);
    if (lines.size() != 1 || !ReadAsFrame(scores, lines[0])) return {};
    std::string read;
    for (const Token& t : lines[0].Tokens) read += MorseAlphabet[static_cast<std::size_t>(t.Symbol)].Character;
    return read;
}

TEST(CharacterSearch, ReadsHandMadeLikelihoodsOnEveryGrid)
{
    Keying light;  // thirds of a dot: dah 2.67 dots, element gap 1.33 dots
    light.PerDot = 3;
    light.Dah = 8;
    light.ElementGap = 4;
    light.CharacterGap = 9;
    light.WordGap = 21;
    Keying heavy;  // fifths of a dot: dah 3.4 dots, element gap 0.8 dot
    heavy.PerDot = 5;
    heavy.Dah = 17;
    heavy.ElementGap = 4;
    heavy.CharacterGap = 15;
    heavy.WordGap = 35;
    for (const Keying& keying : {Keying{}, light, heavy}) {
        SCOPED_TRACE("slots per dot " + std::to_string(keying.PerDot));
        const std::string text = "BJ1SK 0H5E 09TT";
        const CharacterScores scores(HandMadeLlrs(text, keying), keying);
        std::vector<double> forward, backward;
        const Path path = BestText(scores, 0, scores.Slots() + scores.Gap(), &forward, &backward);
        std::string plain = text;
        std::erase(plain, ' ');
        EXPECT_EQ(TextOf(path), plain);
        const std::vector<float> confidence = Confidences(scores, path, forward, backward);
        ASSERT_EQ(confidence.size(), plain.size());
        for (float c : confidence) EXPECT_GT(c, 0.9f);
    }
}

TEST(CharacterSearch, NoiseInAWordGapDoesNotLengthenTheCharacterAfterIt)
{
    // A 5 after a word gap with a noise peak two slots before its first dit:
    // read as a dah with that dit, it makes a 6 and leaves a gap of five dots,
    // which a keyer does not make. Both the free reading and the frame's.
    const Keying keying;
    const std::string before = "BJ1SL 843520 852 ";
    const std::string text = before +
                             "564 N69 414 484 201 536 4T6 639 T15 350 F AB EDF C59 71N 5A8 5A8 214 CAMSAT CAMSAT";
    std::vector<double> llr = HandMadeLlrs(text, keying);
    const std::size_t five = HandMadeLlrs(before, keying).size() - static_cast<std::size_t>(keying.WordGap);
    llr[five - 2] = 2;
    llr[five - 1] = 0;
    std::string plain = text;
    std::erase(plain, ' ');
    const CharacterScores scores(llr, keying);
    EXPECT_EQ(TextOf(BestText(scores, 0, scores.Slots() + scores.Gap())), plain);
    EXPECT_EQ(ReadOneFrame(llr, keying), plain);
}

TEST(CharacterSearch, AFadedCharacterGetsALowConfidenceAndItsNeighboursKeepTheirs)
{
    const Keying keying;
    std::vector<double> llr = HandMadeLlrs("ABC", keying);
    // B (-...) begins after the word gap, A's 5 slots and a character gap.
    const std::size_t b = static_cast<std::size_t>(keying.WordGap) + 5 + static_cast<std::size_t>(keying.CharacterGap);
    std::fill(llr.begin() + static_cast<std::ptrdiff_t>(b), llr.begin() + static_cast<std::ptrdiff_t>(b + 9), 0.0);
    const CharacterScores scores(llr, keying);
    std::vector<double> forward, backward;
    const Path path = BestText(scores, 0, scores.Slots() + scores.Gap(), &forward, &backward);
    const std::vector<float> confidence = Confidences(scores, path, forward, backward);
    ASSERT_GE(path.Tokens.size(), 2u);
    EXPECT_EQ(TextOf(path).front(), 'A');
    EXPECT_EQ(TextOf(path).back(), 'C');
    EXPECT_GT(confidence.front(), 0.9f);
    EXPECT_GT(confidence.back(), 0.9f);
    // Whatever fills the faded stretch is not sure.
    for (std::size_t i = 1; i + 1 < confidence.size(); ++i) EXPECT_LT(confidence[i], 0.9f) << i;
}

TEST(FrameReader, TheFrameStructureFillsAStretchLostInAFade)
{
    const Keying keying;
    const std::string keyed = RandomFrame(17);
    std::string frame = keyed;
    std::erase(frame, ' ');
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(FrameLength));
    std::vector<double> llr = HandMadeLlrs(keyed, keying);
    // The call sign's last letter and the next characters say nothing.
    const std::size_t from = llr.size() / 20, to = llr.size() / 20 + 30;
    std::fill(llr.begin() + static_cast<std::ptrdiff_t>(from), llr.begin() + static_cast<std::ptrdiff_t>(to), 0.0);
    const std::string read = ReadOneFrame(llr, keying);
    ASSERT_EQ(read.size(), static_cast<std::size_t>(FrameLength));
    EXPECT_EQ(read.substr(0, FramePrefix.size()), FramePrefix);
    EXPECT_TRUE(read[FramePrefix.size()] == 'K' || read[FramePrefix.size()] == 'L') << read;
    EXPECT_EQ(read.substr(FrameLength - FrameSuffix.size()), FrameSuffix);
    // Everything heard clearly is kept.
    EXPECT_EQ(read.substr(20), frame.substr(20));
}

// At a weak pass's edge a fade may take a frame's end: its suffix is read as
// whatever the noise there suggests, not as heard. Where the frame's beginning
// was heard, the line is still the frame; other text is not made one.
TEST(FrameReader, AFrameWhoseSuffixFadedIsStillAFrame)
{
    const Keying keying;
    const std::string frame = RandomFrame(17);
    const struct {
        const char* What;
        std::string Keyed;
        bool CallSignInDoubt;
        bool Frame;
    } cases[] = {
        {"the frame", frame, false, true},
        {"the frame, its call sign letter in doubt too", frame, true, false},
        {"other text", "BJ1SK DE DL1ABC TNX FER QSO UR RST 599 NAME HANS QTH BERLIN CAMSAT CAMSAT", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<double> llr = HandMadeLlrs(c.Keyed, keying);
        const auto slotOf = [&](std::size_t at) {
            return HandMadeLlrs(c.Keyed.substr(0, at), keying).size() - static_cast<std::size_t>(keying.WordGap);
        };
        std::mt19937 random(5);
        std::uniform_real_distribution<double> doubt(-1.5, 1.5);
        // All but the suffix's first three characters in doubt.
        for (std::size_t j = slotOf(c.Keyed.size() - 10); j + static_cast<std::size_t>(keying.WordGap) < llr.size();
             ++j)
            llr[j] = doubt(random);
        if (c.CallSignInDoubt)
            for (std::size_t j = slotOf(FramePrefix.size()); j < slotOf(FramePrefix.size() + 1); ++j)
                llr[j] = doubt(random);
        std::string sent = c.Keyed;
        std::erase(sent, ' ');
        EXPECT_EQ(ReadOneFrame(llr, keying), c.Frame ? sent : "");
    }
}

TEST(FrameReader, TheFrameStructureOverrulesAFewSlotsMisreadWithCertainty)
{
    // At a fade's edge a whole dah can be read key-up with full certainty: the
    // middle dah of a 0 (-----) in a field makes it MM letter by letter.
    const Keying keying;
    const std::string keyed = RandomFrame(17);
    const std::size_t zero = keyed.find('0', 6);
    ASSERT_NE(zero, std::string::npos);
    constexpr double Certain = 30;
    std::vector<double> llr = HandMadeLlrs(keyed, keying, Certain, -Certain);
    const auto dah = static_cast<std::ptrdiff_t>(HandMadeLlrs(keyed.substr(0, zero), keying).size()) - keying.WordGap +
                     2 * (keying.Dah + keying.ElementGap);
    std::fill(llr.begin() + dah, llr.begin() + dah + keying.Dah, -Certain);
    std::string frame = keyed;
    std::erase(frame, ' ');
    EXPECT_EQ(ReadOneFrame(llr, keying), frame);
}

TEST(FrameReader, TheFieldDecidesOnlyACharacterLeftInDoubt)
{
    // One character of a frame set by hand at a position (counted from 1, as in
    // the frame's field table) and its slots made doubtful.
    struct Case {
        const char* Name;
        int Position;
        char Keyed;
        std::vector<std::pair<int, double>> Slots;  // from the character's start
        char Read;
        double Certainty = 4;  // nats of every other slot
    };
    const Case cases[] = {
        // The last dah of a 3 (...--) faded to nothing leaves its cut letter V (...-).
        {"faded dah, decimal field", 12, '3', {{10, -0.2}, {11, -0.2}, {12, -0.2}}, '3'},
        // A 5 (.....) whose first gap holds a little signal reads B (-...) letter by letter.
        {"filled gap, decimal field", 12, '5', {{1, 2}}, '5'},
        {"filled gap, hex field", 48, '5', {{1, 2}}, 'B'},
        // Keyed clearly, a letter that is no digit stays as heard: the field is damaged.
        {"clear letter, decimal field", 12, 'B', {}, 'B', 6},
        {"clear letter, hex field", 48, 'X', {}, 'X', 6},
    };
    const Keying keying;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string keyed = RandomFrame(17);
        std::size_t at = 0;  // index of the character in the keyed text, blanks included
        for (int seen = 0;; ++at)
            if (keyed[at] != ' ' && ++seen == c.Position) break;
        keyed[at] = c.Keyed;
        std::vector<double> llr = HandMadeLlrs(keyed, keying, c.Certainty, -c.Certainty);
        const auto start = static_cast<std::ptrdiff_t>(HandMadeLlrs(keyed.substr(0, at), keying).size()) -
                           keying.WordGap;
        for (const auto& [slot, value] : c.Slots) llr[static_cast<std::size_t>(start + slot)] = value;
        const std::string read = ReadOneFrame(llr, keying);
        ASSERT_EQ(read.size(), static_cast<std::size_t>(FrameLength));
        EXPECT_EQ(read[static_cast<std::size_t>(c.Position - 1)], c.Read);
    }
}

TEST(FrameReader, TextThatIsNoFrameIsNotForcedIntoOne)
{
    const Keying keying;
    // Another station's text, also one that ends as a frame does.
    for (const std::string text :
         {"CQ CQ DE DL1ABC DL1ABC K TNX FER CALL UR RST 599 599 NAME IS HANS QTH BERLIN HW CPY",
          "CQ DE DL1ABC TNX FER QSO UR RST 599 NAME HANS QTH BERLIN RIG HOMEBREW CAMSAT CAMSAT"}) {
        for (const double certainty : {4.0, 30.0}) {
            SCOPED_TRACE(text + " at " + std::to_string(certainty) + " nats a slot");
            const CharacterScores scores(HandMadeLlrs(text, keying, certainty, -certainty), keying);
            const Path path = BestText(scores, 0, scores.Slots() + scores.Gap());
            std::vector<LineTokens> lines = SplitLines(path, std::vector<float>(path.Tokens.size(), 1.0f), 40, 7);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_FALSE(ReadAsFrame(scores, lines[0]));
        }
    }
}

// A keyer's prosign or a word sent a word gap before a frame is a line of its
// own: glued to the frame, it would make the frame no frame until the tone ends.
TEST(FrameReader, WordSentJustBeforeAFrameIsALineOfItsOwn)
{
    const Keying keying;
    for (const std::string before : {"NA", "DE DL1ABC"}) {
        SCOPED_TRACE(before);
        const std::string frame = RandomFrame(23);
        const CharacterScores scores(HandMadeLlrs(before + " " + frame, keying, 4, -4), keying);
        const Path path = BestText(scores, 0, scores.Slots() + scores.Gap());
        std::vector<LineTokens> lines = SplitLines(path, std::vector<float>(path.Tokens.size(), 1.0f), 40, 7);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(ReadAsFrame(scores, lines[1]));
        std::string read;
        for (const Token& t : lines[1].Tokens) read += MorseAlphabet[static_cast<std::size_t>(t.Symbol)].Character;
        std::string sent = frame;
        std::erase(sent, ' ');
        EXPECT_EQ(read, sent);
    }
}

// How much of the suffix a line heard so far still lacks sets when the decoder
// looks for the frame's end again: too little, and it decodes in vain; too
// much, and the frame comes out late.
TEST(FrameReader, TellsHowMuchOfTheSuffixALineStillLacks)
{
    const struct {
        const char* Text;
        std::size_t Lacking;
    } cases[] = {
        {"BJ1SK603610215564CAMSATCAMSAT", 0},
        {"BJ1SK603610215564CAMSATCAM", 3},
        {"BJ1SK603610215564CAMSATCAN", 3},  // the character being keyed, read short
        {"BJ1SK603610215564C", 11},
        {"BJ1SK603610215564", 12},
        {"BJ1SK6036102155T", 12},
        {"", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(SuffixLacking(c.Text), c.Lacking) << c.Text;
}

// Between two frames of a weak pass, noise read as characters can bridge the
// silence, and a fade blur the first's suffix and the second's prefix: one
// line of both, cut nowhere, was read as no frame at all.
TEST(FrameReader, TwoFramesNoiseRanTogetherAreReadAsTwo)
{
    const Keying keying;
    std::string first = RandomFrame(17);
    // The first's last CAMSAT misheard as CNRSNT (the same slots).
    first.replace(first.size() - 6, 6, "CNRSNT");
    std::string sentFirst = RandomFrame(17), sentSecond = RandomFrame(18);
    std::erase(sentFirst, ' ');
    std::erase(sentSecond, ' ');
    // The second's B in doubt; or its BJ1 heard clearly as LY9 (the same
    // slots): a frame may not be cut off where its beginning was not heard, as
    // the suffix alone makes a frame of the characters before it.
    for (const bool misheard : {false, true}) {
        SCOPED_TRACE(misheard ? "BJ1 heard as LY9" : "B in doubt");
        std::string second = RandomFrame(18);
        if (misheard) second.replace(0, 3, "LY9");
        const std::string keyed = first + " E I E " + second;
        // Weak slots, as a weak pass gives them, let the frame structure overrule the misheard ones.
        std::vector<double> llr = misheard ? HandMadeLlrs(keyed, keying, 1.5, -1.5) : HandMadeLlrs(keyed, keying);
        if (!misheard) {
            const std::size_t b = HandMadeLlrs(keyed.substr(0, keyed.size() - second.size()), keying).size() -
                                  static_cast<std::size_t>(keying.WordGap);
            std::mt19937 random(5);
            std::uniform_real_distribution<double> doubt(-1.5, 1.5);
            for (std::size_t j = b; j < b + 9; ++j) llr[j] = doubt(random);
        }
        const CharacterScores scores(llr, keying);
        const Path path = BestText(scores, 0, scores.Slots() + scores.Gap());
        std::vector<LineTokens> lines = SplitLines(path, std::vector<float>(path.Tokens.size(), 1.0f), 40, 7);
        ASSERT_EQ(lines.size(), 1u);
        const bool split = SplitOffEndFrame(scores, lines, 0);
        EXPECT_EQ(split, !misheard);
        if (!split) continue;
        ASSERT_EQ(lines.size(), 2u);
        std::vector<std::string> read;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            EXPECT_TRUE(ReadAsFrame(
                scores, lines[l], l > 0 ? lines[l - 1].Tokens.back().End : 0,
                l + 1 < lines.size() ? lines[l + 1].Tokens.front().Start : std::numeric_limits<int>::max()));
            read.emplace_back();
            for (const Token& t : lines[l].Tokens)
                read.back() += MorseAlphabet[static_cast<std::size_t>(t.Symbol)].Character;
        }
        EXPECT_EQ(read, (std::vector<std::string>{sentFirst, sentSecond}));
    }
}

// A frame read on a grid that slips reads letters where its fields hold digits.
TEST(FrameReader, CountsTheCharactersAFramesFieldsCannotHold)
{
    std::string frame = RandomFrame(17);
    std::erase(frame, ' ');
    const struct {
        int Position;  // counted from 1
        char Put;
        std::size_t Damaged;
    } cases[] = {
        {0, 0, 0},  // as keyed
        {12, 'X', 1},  // decimal field: no cut number
        {12, 'T', 0},  // a cut number (0)
        {48, 'A', 0},  // hex field
        {48, 'G', 1}, {8, 'Q', 0},  // the serial, not read
        {5, 'X', 1},  // no call sign
    };
    for (const auto& c : cases) {
        std::string read = frame;
        if (c.Position > 0) read[static_cast<std::size_t>(c.Position - 1)] = c.Put;
        EXPECT_EQ(DamagedCharacters(read), c.Damaged) << read;
    }
}

// Lines a clipped beacon's harmonic lane reads: the same characters at the
// same time on a multiple of the tone. Hand-made lines, one frame at 800 Hz.
TEST(LineCopies, KnowsAHarmonicsCopyAndNeverTakesAFrameForOne)
{
    const auto line = [](const std::string& text, double hz, double start, double end, bool frame, double wpm = 20,
                         float confidence = 0.9f) {
        HeardLine made;
        made.Text = text;
        made.Confidence.assign(text.size(), confidence);
        made.ToneHz = hz;
        made.StartSeconds = start;
        made.EndSeconds = end;
        made.WordsPerMinute = wpm;
        made.IsFrame = frame;
        return made;
    };
    const std::string text = RandomFrame(91);
    const HeardLine frame = line(text, 800, 10, 50, true);
    // A weak harmonic's reading: hardly a character of the frame in its place.
    const std::string garbled = "4VEXQZGGX2003 60V77TV6TRM281 QZY Q KR3LZ 1AT 7XKGTCMCYM 812 CAMUYCAMAAAS L";
    std::string misread = text;
    for (std::size_t i = 8; i < misread.size(); i += 9) misread[i] = misread[i] == 'E' ? 'T' : 'E';
    const std::string tail = text.substr(text.size() / 2);
    struct Case {
        const char* what;
        HeardLine Line;
        bool Copy;
    };
    const std::vector<Case> cases = {
        {"the frame at 3 times the tone", line(text, 2400, 10, 50, true), true},
        {"misread there, one character in nine", line(misread, 2402, 10.2, 50.1, false), true},
        {"its second half there", line(tail, 2395, 30, 50, false), true},
        {"on a lane beside it", line(text, 810, 10, 50, true), true},
        {"another frame at 3 times the tone", line(RandomFrame(92), 2400, 10, 50, true), false},
        {"at 2.5 times the tone", line(text, 2000, 10, 50, true), false},
        {"at 3 times, a minute later", line(text, 2400, 70, 110, true), false},
        {"a few of its characters at 3 times", line(text.substr(0, 12), 2400, 10, 16, false), false},
        {"garbled at 3 times, at its speed", line(garbled, 2400, 12, 48, false, 20.2, 0.6f), true},
        {"garbled at 3 times, at another speed", line(garbled, 2400, 12, 48, false, 24, 0.6f), false},
        {"at 3 times, at its speed, heard more surely", line(garbled, 2400, 12, 48, false, 20, 0.95f), false},
        {"garbled beside it, at its speed", line(garbled, 810, 12, 48, false, 20, 0.6f), false},
        {"another station at 3 times, at its speed, read well", line(garbled, 2400, 12, 48, false, 20, 0.98f), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsCopyOf(c.Line, frame), c.Copy) << c.what;
    EXPECT_FALSE(IsCopyOf(frame, line(tail, 2400, 30, 50, false))) << "a frame as a copy of a harmonic's half";

    // Given out in either order, or together: the frame stays, and the copy
    // only where it came with or after the frame.
    const HeardLine half = line(tail, 2400, 30, 50, false);
    CopyFilter together;
    std::vector<HeardLine> lines = {half, frame};
    together.Drop(lines, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, text);
    CopyFilter frameFirst;
    lines = {frame};
    frameFirst.Drop(lines, 0);
    lines.push_back(half);
    frameFirst.Drop(lines, 1);
    EXPECT_EQ(lines.size(), 1u);
    CopyFilter halfFirst;
    lines = {half};
    halfFirst.Drop(lines, 0);
    lines.push_back(frame);
    halfFirst.Drop(lines, 1);
    EXPECT_EQ(lines.size(), 2u) << "the frame is not lost to a copy given out before it";

    // A harmonic's frame read no better, given out while the tone at a third of it
    // is still keyed, waits for that lane's reading, and gives way to it; with
    // none, it comes out a few seconds later.
    const HeardLine harmonic = line(misread, 2400, 10, 50, true);
    const HeardTone fundamental{5, 51, 795, 805, true};
    CopyFilter waits;
    lines = {harmonic};
    waits.Drop(lines, 0, {fundamental}, 51);
    EXPECT_TRUE(lines.empty());
    lines = {frame};
    waits.Drop(lines, 0, {fundamental}, 51.5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, text);
    CopyFilter alone;
    lines = {harmonic};
    alone.Drop(lines, 0, {fundamental}, 51);
    EXPECT_TRUE(lines.empty());
    alone.Drop(lines, 0, {fundamental}, 54);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, misread);
}

}  // namespace
}  // namespace tolvrin::morse
