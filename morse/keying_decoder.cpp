#include "keying_decoder.h"

#include "channels.h"
#include "field_conversion.h"
#include "morse_code.h"
#include "phase_rotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

namespace tolvrin::morse {
namespace {

using Complex = std::complex<double>;

// The dot of PARIS timing lasts 1.2 s / WPM. Keyers run from 10 to 40 WPM; the
// search reaches a little beyond both ends so that a peak at an end is a peak.
constexpr double SlowestDotSeconds = 1.2 / 9.5;
constexpr double FastestDotSeconds = 1.2 / 42;
// The transition detector compares the envelope over two windows: 20 ms finds
// the keying in deep noise; decoding uses a third of the dot, within 10 to 20 ms,
// so that a fast keyer's edges (a 30 ms dot at 40 WPM) are not blurred together.
constexpr double EnvelopeSeconds = 0.02;
constexpr double ShortestEnvelopeSeconds = 0.01;
constexpr double SpeedSearchSeconds = 30;   // enough dots for the speed, little work
// A comb line over a stretch of T seconds is about dot / T wide, relative: over
// 6 s, 0.5 % at 40 WPM, wider than the 0.2 % steps of the search.
constexpr double CombStretchSeconds = 6;
constexpr double KeyingStrength = 0.08;     // comb line against all transition energy
constexpr double SubmultipleLine = 0.75;    // a dot's comb line against its submultiples'
constexpr int LocalGridSlots = 12;         // slots the grid phase is measured over
constexpr double SteadyKeying = 0.25;       // comb line against edge energy in that window
constexpr double PhasePull = 0.1;           // of the grid error, per slot
constexpr int LevelBlockDots = 32;          // dots per on/off level fit
constexpr double MinimumSlotSnr = 6;        // on energy against noise energy per slot
// The key-down level of a slot is measured on this many dots of key-down slots nearest
// to it: half a second of keying at 20 WPM, shorter than the dip of a fade of
// 0.5 Hz, and still enough to average each slot's noise down by 5 dB (at 0 dB
// SNR in 2500 Hz a slot holds 20 dB of signal against its noise).
constexpr int NearestOnDots = 3;
constexpr int LevelPasses = 3;
constexpr double MaxLlr = 30;
constexpr double CharacterPenalty = 1.0;    // nats: a little against noise read as E or T
constexpr int LineGapDots = 40;
// Weight: runs are two classes of mark (dit, dah) and of space (element and
// character gaps, 2 dots apart at any usual weight); word gaps and pauses lie
// beyond 5 dots. The envelope is smoothed over a quarter dot, and its threshold
// set afresh every 2 s so that it follows fades.
constexpr double WeightSearchSeconds = 60;
constexpr double WeightThresholdSeconds = 2;
constexpr double ElementGapBelowDots = 2;
constexpr std::pair<double, double> DitAgainstComb{0.6, 1.6};  // heavy keying's comb: 0.8 dit
constexpr double ClearMark = 0.25;           // off a class's length, relative
constexpr double ClearMarks = 0.65;          // of all marks: most in clean keying, half in noise
constexpr double CharacterGapBelowDots = 5;
// A keyer within these of the standard lengths, in dots, is decoded on a grid of
// whole dots; a heavier or lighter one on a grid of a fraction of the dot that
// fits its lengths, so that no element or gap is rounded by more than a little.
constexpr double StandardDahTolerance = 0.3;
constexpr double StandardGapTolerance = 0.15;
// A long element gap (1.3 dots) falls on a grid of thirds as gaps of 3 and 4
// slots in turn, which the character search reads worse than whole dots.
constexpr double LongGapTolerance = 0.35;
constexpr int MostSlotsPerDot = 5;
constexpr double FitsGrid = 0.06;            // dots of rounding, weighted as below
constexpr double MaxFrameLoss = 40;         // nats the frame structure may overrule
constexpr int MinimumAnchorAgreement = 10;  // of the 16 characters of prefix and suffix

// |z| without std::abs, which goes through hypot and is several times slower.
double Magnitude(Complex z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); }

// The complex sum of ticks over a window, for all window starts.
std::vector<Complex> PrefixSums(const std::vector<Tick>& ticks)
{
    std::vector<Complex> sums(ticks.size() + 1);
    for (std::size_t k = 0; k < ticks.size(); ++k) sums[k + 1] = sums[k] + Complex(ticks[k].Z.real(), ticks[k].Z.imag());
    return sums;
}

// Transition strength: how much the envelope over the next window differs from
// the one over the previous window. Peaks a window's length before each key edge.
std::vector<double> Transitions(const std::vector<Complex>& sums, int window)
{
    const auto n = static_cast<int>(sums.size()) - 1;
    std::vector<double> d(static_cast<std::size_t>(std::max(0, n - 2 * window + 1)));
    for (std::size_t k = 0; k < d.size(); ++k) {
        const double before = Magnitude(sums[k + static_cast<std::size_t>(window)] - sums[k]);
        const double after = Magnitude(sums[k + 2 * static_cast<std::size_t>(window)] - sums[k + static_cast<std::size_t>(window)]);
        d[k] = std::abs(after - before);
    }
    return d;
}

// The line of the transitions at a period: its magnitude says how well the key
// edges fall on a grid of that period, its phase where the grid lies.
Complex Comb(const std::vector<double>& d, std::size_t begin, std::size_t end, double period, int stride = 1)
{
    // One cycle per period: the phase steps as a tone of `stride` cycles per `period` ticks.
    const double step = -HzToRadiansPerSample(stride, period);
    const Complex rotation(std::cos(step), std::sin(step));
    const double start = -HzToRadiansPerSample(static_cast<double>(begin), period);
    Complex phasor(std::cos(start), std::sin(start));
    Complex sum;
    for (std::size_t k = begin; k + static_cast<std::size_t>(stride) <= end; k += static_cast<std::size_t>(stride)) {
        double v = 0;
        for (int i = 0; i < stride; ++i) v += d[k + static_cast<std::size_t>(i)];
        sum += v * phasor;
        phasor = Rotate(phasor, rotation);
    }
    return sum;
}

double RefinePeriod(const std::vector<double>& d, double period)
{
    // A whole frame narrows the comb line to a few hundredths of a percent.
    double bestValue = -1;
    constexpr int Steps = 6;
    constexpr double Step = 0.0005;
    std::vector<double> values;
    for (int i = -Steps; i <= Steps; ++i) values.push_back(Magnitude(Comb(d, 0, d.size(), period * (1 + i * Step), 4)));
    int bestIndex = 0;
    for (int i = 0; i <= 2 * Steps; ++i)
        if (values[static_cast<std::size_t>(i)] > bestValue) {
            bestValue = values[static_cast<std::size_t>(i)];
            bestIndex = i;
        }
    double best = period * (1 + (bestIndex - Steps) * Step);
    if (bestIndex > 0 && bestIndex < 2 * Steps) {
        const double before = values[static_cast<std::size_t>(bestIndex - 1)], at = values[static_cast<std::size_t>(bestIndex)],
                     after = values[static_cast<std::size_t>(bestIndex + 1)];
        const double denominator = before - 2 * at + after;
        if (denominator < 0) best *= 1 + Step * 0.5 * (before - after) / denominator;
    }
    return best;
}

// The tracker leaves a few hertz of error; it is measured from the phase advance
// of the ticks over 16 ms, averaged over a second, and taken out so that a whole
// dot can be summed coherently.
std::vector<Tick> RemoveResidualFrequency(const std::vector<Tick>& ticks)
{
    constexpr std::size_t Lag = 8, Block = 64;
    constexpr int Smooth = 3;
    const std::size_t blocks = (ticks.size() + Block - 1) / Block;
    // The phase advance is taken of 10 ms sums of the ticks: a sum over 10 ms
    // has nulls at every multiple of 100 Hz, so a station 100 or 200 Hz away,
    // which the ticks still hold, does not pull the estimate towards its own tone.
    constexpr std::size_t Smoothing = 5;
    const std::vector<Complex> sums = PrefixSums(ticks);
    std::vector<Complex> advance(blocks);
    for (std::size_t k = 0; k + Lag + Smoothing <= ticks.size(); ++k) {
        const Complex a = sums[k + Lag + Smoothing] - sums[k + Lag];
        const Complex b = sums[k + Smoothing] - sums[k];
        advance[k / Block] += a * std::conj(b);
    }
    std::vector<double> radiansPerTick(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        Complex sum;
        for (int i = -Smooth; i <= Smooth; ++i) {
            const auto j = static_cast<std::ptrdiff_t>(b) + i;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(blocks)) sum += advance[static_cast<std::size_t>(j)];
        }
        radiansPerTick[b] = sum != Complex() ? std::arg(sum) / Lag : 0.0;
    }
    std::vector<Tick> out(ticks);
    Complex phasor(1, 0), rotation(1, 0);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        if (k % Block == 0) {
            rotation = std::polar(1.0, -radiansPerTick[k / Block]);
            phasor /= Magnitude(phasor);
        }
        const double re = ticks[k].Z.real(), im = ticks[k].Z.imag();
        const Complex turned = Rotate(Complex(re, im), phasor);
        out[k].Z = {static_cast<float>(turned.real()), static_cast<float>(turned.imag())};
        phasor = Rotate(phasor, rotation);
    }
    return out;
}

// Dot slot boundaries in ticks. The grid phase is measured around every slot,
// over a dozen slots of key edges, and the boundaries are pulled gently towards
// it, so that a small error in the dot length is followed. After a silence the
// grid jumps to the phase of the keying that follows: a keyer may restart its
// clock between frames.
std::vector<double> SlotBoundaries(const std::vector<double>& d, int window, double period, std::size_t tickCount)
{
    // Running sums of the transitions and of their comb line, so that any window costs two look-ups.
    std::vector<Complex> lineSums(d.size() + 1);
    std::vector<double> edgeSums(d.size() + 1);
    const Complex rotation = std::polar(1.0, -HzToRadiansPerSample(1, period));
    Complex phasor(1, 0);
    for (std::size_t k = 0; k < d.size(); ++k) {
        lineSums[k + 1] = lineSums[k] + d[k] * phasor;
        edgeSums[k + 1] = edgeSums[k] + d[k];
        phasor = Rotate(phasor, rotation);
        if (k % 1024 == 0) phasor /= Magnitude(phasor);
    }
    const double half = LocalGridSlots / 2.0 * period;
    // The grid phase around tick t, and whether the keying there is steady enough to trust it.
    const auto local = [&](double t, double& phase) {
        const auto begin = static_cast<std::size_t>(std::clamp(t - half, 0.0, static_cast<double>(d.size())));
        const auto end = static_cast<std::size_t>(std::clamp(t + half, 0.0, static_cast<double>(d.size())));
        const Complex sum = lineSums[end] - lineSums[begin];
        const double edges = edgeSums[end] - edgeSums[begin];
        const double p = -std::arg(sum) / (2 * std::numbers::pi) * period + window;
        phase = p - std::floor(p / period) * period;
        return edges > 0 && Magnitude(sum) > SteadyKeying * edges;
    };

    std::vector<double> bounds;
    double t = 0;
    double phase = 0;
    for (double probe = 0; probe < static_cast<double>(d.size()); probe += period) {
        if (local(probe, phase)) break;
    }
    t = phase;
    bool steady = false;
    while (t <= static_cast<double>(tickCount)) {
        bounds.push_back(t);
        t += period;
        const bool now = local(t, phase);
        if (now) {
            const double target = phase + std::round((t - phase) / period) * period;
            t += (steady ? PhasePull : 1.0) * (target - t);
        }
        steady = now;
    }
    return bounds;
}

// Noise energy per slot, for each block of LevelBlockDots dots. A keyed carrier hardly
// changes from one 2 ms tick to the next while noise is new in every tick, so the
// tick-to-tick differences measure the noise whether the key is up or down: their
// squared magnitude is exponential with the noise power per tick times the
// smoothing's difference gain as mean, and its median is that times ln 2.
std::vector<double> SlotNoise(const std::vector<Tick>& ticks, const std::vector<double>& bounds, double period, int perDot)
{
    const auto levelBlock = static_cast<std::size_t>(LevelBlockDots * perDot);
    const std::size_t slots = bounds.size() - 1;
    std::vector<double> noise;
    std::vector<double> differences;
    for (std::size_t first = 0; first < slots; first += levelBlock) {
        const auto begin = static_cast<std::size_t>(std::max(0.0, bounds[first]));
        const auto end = std::min(ticks.size(), static_cast<std::size_t>(bounds[std::min(slots, first + levelBlock)]));
        differences.clear();
        for (std::size_t k = begin + 1; k < end; ++k) {
            const std::complex<float> step = ticks[k].Z - ticks[k - 1].Z;
            differences.push_back(static_cast<double>(step.real()) * step.real() + static_cast<double>(step.imag()) * step.imag());
        }
        if (differences.empty()) {
            noise.push_back(noise.empty() ? 0.0 : noise.back());
            continue;
        }
        auto middle = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2);
        std::nth_element(differences.begin(), middle, differences.end());
        noise.push_back(*middle / (TickDifferenceNoiseGain * std::numbers::ln2) * period);
    }
    return noise;
}

double LogBesselI0(double x)
{
    if (x < 3.75) {
        const double y = (x / 3.75) * (x / 3.75);
        return std::log(1 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813))))));
    }
    const double y = 3.75 / x;
    return x - 0.5 * std::log(x) +
           std::log(0.39894228 + y * (0.01328592 + y * (0.00225319 + y * (-0.00157565 + y * (0.00916281 + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

struct SlotLevels {
    double OnEnergy = 0;  // squared amplitude of a key-down slot without noise
    double Noise = 0;     // noise energy per slot
    bool Valid = false;
};

// Key-down level from the slots around a block, by splitting their amplitudes
// into two classes; the noise comes measured separately. Both are measured all
// the time, so neither the input level nor fading needs a threshold set by hand.
SlotLevels FitLevels(const std::vector<double>& amplitude, std::size_t begin, std::size_t end, double noise)
{
    std::vector<double> sorted(amplitude.begin() + static_cast<std::ptrdiff_t>(begin), amplitude.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(sorted.begin(), sorted.end());
    double threshold = 0.5 * (sorted[sorted.size() / 10] + sorted[sorted.size() * 9 / 10]);
    SlotLevels levels;
    levels.Noise = std::max(noise, std::numeric_limits<double>::min());
    double onFraction = 0;
    for (int iteration = 0; iteration < 8; ++iteration) {
        double offSum = 0, onSum = 0, onEnergy = 0;
        std::size_t off = 0, on = 0;
        for (double r : sorted) {
            if (r <= threshold) {
                offSum += r, ++off;
            } else {
                onSum += r, onEnergy += r * r, ++on;
            }
        }
        if (off == 0 || on == 0) return {};
        levels.OnEnergy = std::max(0.0, onEnergy / static_cast<double>(on) - levels.Noise);
        onFraction = static_cast<double>(on) / static_cast<double>(sorted.size());
        threshold = 0.5 * (offSum / static_cast<double>(off) + onSum / static_cast<double>(on));
    }
    levels.Noise = std::max(levels.Noise, 1e-9 * levels.OnEnergy);
    levels.Valid = levels.OnEnergy >= MinimumSlotSnr * levels.Noise && onFraction > 0.12 && onFraction < 0.8;
    return levels;
}

// Log-likelihood ratio of key-down against key-up for every slot: a steady
// carrier in Gaussian noise (Rician amplitude) against noise alone (Rayleigh).
std::vector<double> SlotLlrs(const std::vector<double>& amplitude, const std::vector<double>& noise, int perDot)
{
    const auto levelBlock = static_cast<std::size_t>(LevelBlockDots * perDot);
    const int nearestOnSlots = NearestOnDots * perDot;
    const std::size_t n = amplitude.size();
    const std::size_t blocks = (n + levelBlock - 1) / levelBlock;
    std::vector<SlotLevels> levels(blocks);
    bool any = false;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t begin = b * levelBlock >= levelBlock ? b * levelBlock - levelBlock : 0;
        const std::size_t end = std::min(n, b * levelBlock + 2 * levelBlock);
        levels[b] = FitLevels(amplitude, begin, end, noise[b]);
        any = any || levels[b].Valid;
    }
    if (!any) return {};
    // Blocks without a clear split (gaps, deep fades) take the levels of the nearest block that had one.
    for (std::size_t b = 0; b < blocks; ++b) {
        if (levels[b].Valid) continue;
        for (std::size_t distance = 1;; ++distance) {
            if (b >= distance && levels[b - distance].Valid) {
                levels[b] = levels[b - distance];
                levels[b].Valid = false;
                break;
            }
            if (b + distance < blocks && levels[b + distance].Valid) {
                levels[b] = levels[b + distance];
                levels[b].Valid = false;
                break;
            }
        }
    }
    const auto slotLlr = [&](std::size_t j, double onEnergy) {
        const double noise = levels[j / levelBlock].Noise;
        return std::clamp(-onEnergy / noise + LogBesselI0(2 * std::sqrt(onEnergy) * amplitude[j] / noise), -MaxLlr, MaxLlr);
    };
    std::vector<double> llr(n);
    for (std::size_t j = 0; j < n; ++j) llr[j] = slotLlr(j, levels[j / levelBlock].OnEnergy);

    // The key-down level follows the signal through fades: each slot takes it
    // from the key-down slots nearest to it, then the slots are decided again. A
    // slot deep in a fade is first read as key-up, so a few passes let the level
    // reach down into the fade from its edges.
    std::vector<std::size_t> on;
    for (int pass = 0; pass < LevelPasses; ++pass) {
        on.clear();
        for (std::size_t j = 0; j < n; ++j)
            if (llr[j] > 0) on.push_back(j);
        if (on.size() < static_cast<std::size_t>(nearestOnSlots)) break;
        std::vector<double> next(n);
        for (std::size_t j = 0; j < n; ++j) {
            auto right = static_cast<std::size_t>(std::lower_bound(on.begin(), on.end(), j) - on.begin());
            auto left = right;  // on[left - 1] is the next one to the left
            double energy = 0;
            for (int taken = 0; taken < nearestOnSlots; ++taken) {
                const bool takeLeft = right == on.size() || (left > 0 && j - on[left - 1] <= on[right] - j);
                const std::size_t slot = takeLeft ? on[--left] : on[right++];
                energy += amplitude[slot] * amplitude[slot];
            }
            const double noise = levels[j / levelBlock].Noise;
            const double onEnergy = energy / nearestOnSlots - noise;
            // Nearest key-down slots that are only noise peaks keep the block's level.
            next[j] = slotLlr(j, onEnergy >= MinimumSlotSnr * noise ? onEnergy : levels[j / levelBlock].OnEnergy);
        }
        llr = std::move(next);
    }
    return llr;
}

// The keying's lengths in grid slots.
struct Keying {
    int PerDot = 1;  // slots per dot, which is also the dit
    int Dah = 3;
    int ElementGap = 1;
    int CharacterGap = CharacterGapUnits;
    int WordGap = WordGapUnits;
    struct Element {
        int Offset;  // slots from the character's start
        int Length;
    };
    std::vector<Element> Elements(std::string_view code) const
    {
        std::vector<Element> elements;
        int at = 0;
        for (char e : code) {
            const int length = e == '-' ? Dah : PerDot;
            elements.push_back({at, length});
            at += length + ElementGap;
        }
        return elements;
    }
    // Slots from a character's start to the next character's, at the character gap.
    int Span(std::string_view code) const
    {
        const Element last = Elements(code).back();
        return last.Offset + last.Length + CharacterGap;
    }
};

struct Token {
    int Symbol;  // index into MorseAlphabet
    int Start;   // first slot of the character
    int End;     // slot after its last element
};

// Sum of the key-down slot likelihoods of every character at every start slot.
// A character takes its elements and the character gap behind it; key-up slots
// outside characters (longer gaps) add nothing. Every slot is covered once, so
// paths compare fairly.
class CharacterScores {
public:
    CharacterScores(const std::vector<double>& llr, const Keying& keying) : slots_(static_cast<int>(llr.size())), keying_(keying)
    {
        for (std::size_t s = 0; s < MorseAlphabet.size(); ++s) {
            std::vector<double>& row = scores_[s];
            row.assign(llr.size(), -std::numeric_limits<double>::infinity());
            const std::vector<Keying::Element> elements = keying.Elements(MorseAlphabet[s].Code);
            const int units = elements.back().Offset + elements.back().Length;
            lengths_[s] = units;
            spans_[s] = keying.Span(MorseAlphabet[s].Code);
            longest_ = std::max(longest_, units);
            for (int start = 0; start + units <= slots_; ++start) {
                double sum = 0;
                for (const Keying::Element& e : elements)
                    for (int i = 0; i < e.Length; ++i) sum += llr[static_cast<std::size_t>(start + e.Offset + i)];
                row[static_cast<std::size_t>(start)] = sum - CharacterPenalty;
            }
        }
    }
    int Slots() const { return slots_; }
    const Keying& Timing() const { return keying_; }
    int Span(int symbol) const { return spans_[static_cast<std::size_t>(symbol)]; }
    // Slots after a character's elements to the next character at the character gap.
    int Gap(int symbol) const { return spans_[static_cast<std::size_t>(symbol)] - lengths_[static_cast<std::size_t>(symbol)]; }
    int Gap() const { return keying_.CharacterGap; }
    int LongestCharacter() const { return longest_; }
    Token At(int symbol, int start) const { return {symbol, start, start + lengths_[static_cast<std::size_t>(symbol)]}; }
    double operator()(int symbol, int start) const { return scores_[static_cast<std::size_t>(symbol)][static_cast<std::size_t>(start)]; }

private:
    int slots_;
    Keying keying_;
    int longest_ = 0;
    std::array<int, MorseAlphabet.size()> spans_{};
    std::array<int, MorseAlphabet.size()> lengths_{};
    std::array<std::vector<double>, MorseAlphabet.size()> scores_;
};


struct Path {
    double Score = -std::numeric_limits<double>::infinity();
    std::vector<Token> Tokens;
};

// Best sequence of characters over slots [begin, end): a Viterbi search on the
// dot grid. The slots past the end count as key-up, so the last character may
// end right at the end.
Path BestText(const CharacterScores& scores, int begin, int end, std::vector<double>* forward = nullptr, std::vector<double>* backward = nullptr)
{
    const int n = end - begin;
    std::vector<double> best(static_cast<std::size_t>(n) + 1, -std::numeric_limits<double>::infinity());
    std::vector<int> from(static_cast<std::size_t>(n) + 1, -1);
    best[0] = 0;
    for (int s = 1; s <= n; ++s) {
        best[static_cast<std::size_t>(s)] = best[static_cast<std::size_t>(s - 1)];
        for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
            const int start = s - scores.Span(c);
            if (start < 0 || begin + start + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
            const double v = best[static_cast<std::size_t>(start)] + scores(c, begin + start);
            if (v > best[static_cast<std::size_t>(s)]) {
                best[static_cast<std::size_t>(s)] = v;
                from[static_cast<std::size_t>(s)] = c;
            }
        }
    }
    Path path;
    path.Score = best[static_cast<std::size_t>(n)];
    for (int s = n; s > 0;) {
        const int c = from[static_cast<std::size_t>(s)];
        if (c < 0) {
            --s;
            continue;
        }
        s -= scores.Span(c);
        path.Tokens.push_back(scores.At(c, begin + s));
    }
    std::reverse(path.Tokens.begin(), path.Tokens.end());
    if (forward) *forward = std::move(best);
    if (backward) {
        std::vector<double>& after = *backward;
        after.assign(static_cast<std::size_t>(n) + 1, -std::numeric_limits<double>::infinity());
        after[static_cast<std::size_t>(n)] = 0;
        for (int s = n - 1; s >= 0; --s) {
            double v = after[static_cast<std::size_t>(s + 1)];
            for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
                const int next = s + scores.Span(c);
                if (next > n || begin + s + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                v = std::max(v, scores(c, begin + s) + after[static_cast<std::size_t>(next)]);
            }
            after[static_cast<std::size_t>(s)] = v;
        }
    }
    return path;
}

// How sure each chosen character is: the score of the best path against the best
// path that does not read this character at this place, as a probability.
std::vector<float> Confidences(const CharacterScores& scores, const Path& path, const std::vector<double>& forward,
                               const std::vector<double>& backward)
{
    const auto n = static_cast<int>(forward.size()) - 1;
    std::vector<float> confidence;
    for (const Token& token : path.Tokens) {
        double alternative = -std::numeric_limits<double>::infinity();
        for (int u = token.Start; u < token.End; ++u)
            alternative = std::max(alternative, forward[static_cast<std::size_t>(u)] + backward[static_cast<std::size_t>(u + 1)]);
        for (int s = std::max(0, token.Start - scores.LongestCharacter() - scores.Gap() + 1); s < token.End; ++s) {
            for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
                if (c == token.Symbol && s == token.Start) continue;
                const int next = s + scores.Span(c);
                if (next <= token.Start || next > n || s + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                alternative = std::max(alternative, forward[static_cast<std::size_t>(s)] + scores(c, s) + backward[static_cast<std::size_t>(next)]);
            }
        }
        const double margin = std::max(0.0, path.Score - alternative);
        confidence.push_back(static_cast<float>(1 / (1 + std::exp(-margin))));
    }
    return confidence;
}

// The characters a frame may hold at each position: its prefix and suffix, the
// call sign letter and serial, and in the telemetry fields digits, hex digits
// and the cut-number letters the satellite may send for digits.
std::array<std::string, FrameLength> FrameAlphabets()
{
    std::array<std::string, FrameLength> allowed;
    std::string any;
    std::string field = "0123456789ABCDEF";
    for (const MorseSymbol& s : MorseAlphabet) {
        any += s.Character;
        if (CutNumberDigit(s.Character) && field.find(s.Character) == std::string::npos) field += s.Character;
    }
    for (auto& a : allowed) a = any;
    for (std::size_t i = 0; i < FramePrefix.size(); ++i) allowed[i] = std::string(1, FramePrefix[i]);
    for (std::size_t i = 0; i < FrameSuffix.size(); ++i) allowed[FrameLength - FrameSuffix.size() + i] = std::string(1, FrameSuffix[i]);
    for (const Channel& channel : Channels) {
        for (int p = channel.FieldStart; p < channel.FieldStart + channel.FieldLength; ++p) allowed[static_cast<std::size_t>(p - 1)] = field;
        if (channel.SignPosition != 0) allowed[static_cast<std::size_t>(channel.SignPosition - 1)] = field;
    }
    return allowed;
}

int SymbolIndex(char c)
{
    for (std::size_t i = 0; i < MorseAlphabet.size(); ++i)
        if (MorseAlphabet[i].Character == c) return static_cast<int>(i);
    return -1;
}

// The best reading of slots [begin, end) as exactly one beacon frame.
Path BestFrame(const CharacterScores& scores, int begin, int end)
{
    static const auto allowed = [] {
        std::array<std::vector<int>, FrameLength> symbols;
        const auto alphabets = FrameAlphabets();
        for (int p = 0; p < FrameLength; ++p)
            for (char c : alphabets[static_cast<std::size_t>(p)]) symbols[static_cast<std::size_t>(p)].push_back(SymbolIndex(c));
        return symbols;
    }();
    const int n = end - begin;
    const auto width = static_cast<std::size_t>(n) + 1;
    const double none = -std::numeric_limits<double>::infinity();
    std::vector<double> best(width * (FrameLength + 1), none);
    std::vector<signed char> from(width * (FrameLength + 1), -1);
    for (std::size_t s = 0; s < width; ++s) best[s] = 0;  // leading key-up slots
    for (int p = 1; p <= FrameLength; ++p) {
        const std::size_t row = static_cast<std::size_t>(p) * width, previous = row - width;
        for (int s = 1; s <= n; ++s) {
            double v = best[row + static_cast<std::size_t>(s) - 1];
            signed char choice = -1;
            for (int c : allowed[static_cast<std::size_t>(p - 1)]) {
                const int start = s - scores.Span(c);
                if (start < 0 || begin + start + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                const double w = best[previous + static_cast<std::size_t>(start)] + scores(c, begin + start);
                if (w > v) {
                    v = w;
                    choice = static_cast<signed char>(c);
                }
            }
            best[row + static_cast<std::size_t>(s)] = v;
            from[row + static_cast<std::size_t>(s)] = choice;
        }
    }
    Path path;
    path.Score = best[static_cast<std::size_t>(FrameLength) * width + static_cast<std::size_t>(n)];
    if (path.Score == none) return path;
    int s = n;
    for (int p = FrameLength; p > 0;) {
        const signed char c = from[static_cast<std::size_t>(p) * width + static_cast<std::size_t>(s)];
        if (c < 0) {
            --s;
            continue;
        }
        s -= scores.Span(c);
        path.Tokens.push_back(scores.At(c, begin + s));
        --p;
    }
    std::reverse(path.Tokens.begin(), path.Tokens.end());
    return path;
}

bool EndsWithSuffix(const std::string& text)
{
    if (text.size() < FrameSuffix.size()) return false;
    int mismatches = 0;
    for (std::size_t i = 0; i < FrameSuffix.size(); ++i) mismatches += text[text.size() - FrameSuffix.size() + i] != FrameSuffix[i];
    return mismatches <= 2;
}

struct LineTokens {
    std::vector<Token> Tokens;
    std::vector<float> Confidence;
};

// Lines end at long silences and after the frame suffix.
std::vector<LineTokens> SplitLines(const Path& path, const std::vector<float>& confidence, int lineGapSlots)
{
    std::vector<LineTokens> lines;
    std::string plain;
    for (std::size_t i = 0; i < path.Tokens.size(); ++i) {
        const Token& token = path.Tokens[i];
        const bool longGap = i > 0 && token.Start - path.Tokens[i - 1].End >= lineGapSlots;
        if (lines.empty() || longGap || (plain.size() >= FrameLength - 8 && EndsWithSuffix(plain))) {
            lines.emplace_back();
            plain.clear();
        }
        lines.back().Tokens.push_back(token);
        lines.back().Confidence.push_back(confidence[i]);
        plain += MorseAlphabet[static_cast<std::size_t>(token.Symbol)].Character;
    }
    return lines;
}

// Where the frame structure reads the line better than letter-by-letter decoding
// within MaxFrameLoss, and the prefix and suffix were mostly heard as such anyway,
// the line becomes that frame.
bool ReadAsFrame(const CharacterScores& scores, LineTokens& line)
{
    const int slack = 2 * scores.Timing().WordGap;
    const int begin = std::max(0, line.Tokens.front().Start - slack);
    const int end = std::min(scores.Slots() + scores.Gap(), line.Tokens.back().End + scores.Gap() + slack);
    const Path frame = BestFrame(scores, begin, end);
    if (frame.Tokens.size() != static_cast<std::size_t>(FrameLength)) return false;
    const Path free = BestText(scores, begin, end);
    if (free.Score - frame.Score > MaxFrameLoss) return false;
    const auto heard = [&](const Token& t) {
        return std::any_of(free.Tokens.begin(), free.Tokens.end(), [&](const Token& f) { return f.Symbol == t.Symbol && f.Start == t.Start; });
    };
    int agreeing = 0;
    for (std::size_t p = 0; p < FramePrefix.size(); ++p) agreeing += heard(frame.Tokens[p]);
    for (std::size_t p = FrameLength - FrameSuffix.size(); p < FrameLength; ++p) agreeing += heard(frame.Tokens[p]);
    if (agreeing < MinimumAnchorAgreement) return false;
    LineTokens read;
    for (const Token& t : frame.Tokens) {
        read.Tokens.push_back(t);
        float confidence = 0.5f;
        for (std::size_t i = 0; i < line.Tokens.size(); ++i)
            if (line.Tokens[i].Symbol == t.Symbol && line.Tokens[i].Start == t.Start) confidence = line.Confidence[i];
        read.Confidence.push_back(confidence);
    }
    line = std::move(read);
    return true;
}

// The typical value of those in [low, high): the mean of the ones within a
// quarter of their median, 0 when there are none.
double ClassValue(const std::vector<double>& values, double low, double high)
{
    std::vector<double> within;
    for (double v : values)
        if (v >= low && v < high) within.push_back(v);
    if (within.empty()) return 0;
    auto middle = within.begin() + static_cast<std::ptrdiff_t>(within.size() / 2);
    std::nth_element(within.begin(), middle, within.end());
    const double median = *middle;
    double sum = 0;
    int count = 0;
    for (double v : within)
        if (std::abs(v - median) <= 0.25 * median) sum += v, ++count;
    return sum / count;
}

// The grid for a keying weight: whole dots at the standard weight, otherwise the
// fraction of a dot that rounds the element gap (taken four times in a digit),
// the dah and the character gap least.
Keying ChooseKeying(const KeyingWeight& weight)
{
    if (weight.DitTicks <= 0) return {};
    const double dah = weight.DahTicks / weight.DitTicks, gap = weight.ElementGapTicks / weight.DitTicks;
    const double characterGap = weight.CharacterGapTicks > 0 ? weight.CharacterGapTicks / weight.DitTicks : CharacterGapUnits;
    if (std::abs(dah - 3) < StandardDahTolerance && gap > 1 - StandardGapTolerance && gap < 1 + LongGapTolerance) return {};
    const auto error = [&](int perDot) {
        const auto off = [&](double dots) { return std::abs(dots * perDot - std::round(dots * perDot)) / perDot; };
        return (4 * off(gap) + 2 * off(dah) + off(characterGap)) / 7;
    };
    int best = 1;
    for (int perDot = 1; perDot <= MostSlotsPerDot; ++perDot) {
        if (error(perDot) < error(best)) best = perDot;
        if (error(perDot) < FitsGrid) {
            best = perDot;
            break;
        }
    }
    const auto slots = [&](double dots) { return std::max(1, static_cast<int>(std::lround(dots * best))); };
    Keying keying;
    keying.PerDot = best;
    keying.Dah = slots(dah);
    keying.ElementGap = slots(gap);
    keying.CharacterGap = slots(characterGap);
    keying.WordGap = slots(characterGap * WordGapUnits / CharacterGapUnits);
    return keying;
}

// The comb line of the transitions summed in magnitude over stretches short
// enough that a small error in the period does not wash it out.
double StretchedLine(const std::vector<double>& d, double period, double stretchTicks)
{
    constexpr int Stride = 4;
    const auto span = static_cast<std::size_t>(stretchTicks);
    double v = 0;
    for (std::size_t begin = 0; begin < d.size(); begin += span) v += Magnitude(Comb(d, begin, std::min(d.size(), begin + span), period, Stride));
    return v;
}

}  // namespace

KeyingWeight EstimateKeyingWeight(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks)
{
    const std::size_t n = std::min(ticks.size(), static_cast<std::size_t>(WeightSearchSeconds / tickSeconds));
    const int window = std::max(2, static_cast<int>(std::lround(dotTicks / 4)));
    if (dotTicks <= 0 || n < static_cast<std::size_t>(20 * dotTicks)) return {};
    const std::vector<Tick> head(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<Complex> sums = PrefixSums(head);
    std::vector<double> envelope(n - static_cast<std::size_t>(window));
    for (std::size_t k = 0; k < envelope.size(); ++k) envelope[k] = Magnitude(sums[k + static_cast<std::size_t>(window)] - sums[k]);
    // A boxcar keeps the length of a longer mark at half its height. The height
    // is the key-down level without the noise's share: the key-up and key-down
    // classes of each block are split, and the height taken as the root of their
    // difference in power; the crossings are interpolated between ticks.
    const auto block = static_cast<std::size_t>(WeightThresholdSeconds / tickSeconds);
    std::vector<double> marks, spaces;
    bool down = false;
    double runStart = 0;
    bool first = true;
    for (std::size_t begin = 0; begin < envelope.size(); begin += block) {
        const std::size_t end = std::min(envelope.size(), begin + block);
        std::vector<double> values(envelope.begin() + static_cast<std::ptrdiff_t>(begin), envelope.begin() + static_cast<std::ptrdiff_t>(end));
        const auto percentile = [&](std::size_t tenths) {
            auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() * tenths / 10);
            std::nth_element(values.begin(), at, values.end());
            return *at;
        };
        double split = 0.5 * (percentile(1) + percentile(9));
        double threshold = split;
        for (int iteration = 0; iteration < 6; ++iteration) {
            double low = 0, high = 0, lowPower = 0, highPower = 0;
            std::size_t lows = 0;
            for (double v : values) {
                if (v <= split) {
                    low += v, lowPower += v * v, ++lows;
                } else {
                    high += v, highPower += v * v;
                }
            }
            if (lows == 0 || lows == values.size()) break;
            const auto highs = static_cast<double>(values.size() - lows);
            split = 0.5 * (low / static_cast<double>(lows) + high / highs);
            // Half the height alone reads marks a little long in noise (the
            // envelope of signal and noise lies above the signal's), the middle
            // of the classes reads them short; a third of the way between suits.
            const double halfHeight = 0.5 * std::sqrt(std::max(0.0, highPower / highs - lowPower / static_cast<double>(lows)));
            threshold = halfHeight + (split - halfHeight) / 3;
        }
        for (std::size_t k = std::max<std::size_t>(begin, 1); k < end; ++k) {
            const bool now = envelope[k] > threshold;
            if (now == down) continue;
            const double crossing = static_cast<double>(k) - (envelope[k] - threshold) / (envelope[k] - envelope[k - 1]);
            // The first run is cut by the start of the ticks.
            if (!first) (down ? marks : spaces).push_back(crossing - runStart);
            first = false;
            down = now;
            runStart = crossing;
        }
    }
    // Dits and dahs: the two classes of mark, split where they are farthest apart.
    const double shortest = 0.5 * FastestDotSeconds / tickSeconds, longest = 5 * SlowestDotSeconds / tickSeconds;
    double split = ClassValue(marks, shortest, longest);
    if (split <= 0) return {};
    KeyingWeight weight;
    for (int iteration = 0; iteration < 8; ++iteration) {
        weight.DitTicks = ClassValue(marks, shortest, split);
        weight.DahTicks = ClassValue(marks, split, longest);
        if (weight.DitTicks <= 0 || weight.DahTicks <= 0) return {};
        split = 0.5 * (weight.DitTicks + weight.DahTicks);
    }
    if (weight.DahTicks < 1.6 * weight.DitTicks) return {};
    // Noise and fades chop marks into pieces of any length; the weight is only
    // measured where nearly every mark is a clear dit or dah.
    std::size_t all = 0, clear = 0;
    for (double m : marks) {
        if (m < shortest || m >= longest) continue;
        ++all;
        clear += std::abs(m - weight.DitTicks) <= ClearMark * weight.DitTicks || std::abs(m - weight.DahTicks) <= ClearMark * weight.DahTicks;
    }
    if (static_cast<double>(clear) < ClearMarks * static_cast<double>(all)) return {};
    // The key edges of any usual weight lie near a grid of the dot: a dit far
    // from the dot the comb found is noise cut into pieces.
    if (weight.DitTicks < DitAgainstComb.first * dotTicks || weight.DitTicks > DitAgainstComb.second * dotTicks) return {};
    weight.ElementGapTicks = ClassValue(spaces, 0.3 * weight.DitTicks, ElementGapBelowDots * weight.DitTicks);
    weight.CharacterGapTicks = ClassValue(spaces, ElementGapBelowDots * weight.DitTicks, CharacterGapBelowDots * weight.DitTicks);
    if (weight.ElementGapTicks <= 0) return {};
    return weight;
}

double EstimateDotTicks(const std::vector<Tick>& ticks, double tickSeconds)
{
    const int window = std::max(2, static_cast<int>(std::lround(EnvelopeSeconds / tickSeconds)));
    const std::size_t n = std::min(ticks.size(), static_cast<std::size_t>(SpeedSearchSeconds / tickSeconds));
    const std::vector<Tick> head(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> d = Transitions(PrefixSums(head), window);
    if (d.size() < static_cast<std::size_t>(8 * SlowestDotSeconds / tickSeconds)) return 0;
    double total = 0;
    for (double v : d) total += v;
    if (total <= 0) return 0;
    // Coarse search on groups of four ticks, steps of 0.2 %, over stretches in
    // which a line is wider than that.
    const double shortest = FastestDotSeconds / tickSeconds, longest = SlowestDotSeconds / tickSeconds;
    double best = 0, bestValue = 0;
    for (double period = shortest; period <= longest; period *= 1.002) {
        // Lines of separate stretches, added in magnitude: over the whole half
        // minute a fast keyer's line is narrower than the search step.
        const double v = StretchedLine(d, period, CombStretchSeconds / tickSeconds);
        if (v > bestValue) bestValue = v, best = period;
    }
    if (bestValue < KeyingStrength * total) return 0;
    // Edges on a grid of one dot also lie on grids of a half, a third, a quarter
    // of a dot, with lines nearly as strong; on grids of two or three dots they
    // do not (half the edges fall between). So the dot is the largest multiple
    // of the strongest period whose line is nearly as strong. The lines are a
    // few hundredths of a percent wide over half a minute: the multiples are
    // taken of the refined period and refined in turn.
    const double strongest = RefinePeriod(d, best);
    const double strongestLine = Magnitude(Comb(d, 0, d.size(), strongest));
    for (int multiple = 4; multiple >= 2; --multiple) {
        if (multiple * strongest > longest) continue;
        const double at = RefinePeriod(d, multiple * strongest);
        if (Magnitude(Comb(d, 0, d.size(), at)) >= SubmultipleLine * strongestLine) return at;
    }
    return strongest;
}

std::vector<DecodedLine> DecodeTicks(const std::vector<Tick>& rawTicks, double tickSeconds, double dotTicks)
{
    if (dotTicks <= 0 || rawTicks.size() < static_cast<std::size_t>(8 * dotTicks)) return {};
    const std::vector<Tick> ticks = RemoveResidualFrequency(rawTicks);
    const int window = std::clamp(static_cast<int>(std::lround(dotTicks / 3)), std::max(2, static_cast<int>(std::lround(ShortestEnvelopeSeconds / tickSeconds))),
                                  std::max(2, static_cast<int>(std::lround(EnvelopeSeconds / tickSeconds))));
    const std::vector<Complex> sums = PrefixSums(ticks);
    const std::vector<double> d = Transitions(sums, window);
    // A keyer off the standard weight is decoded on a finer grid, whose slot is
    // the measured dit's fraction (the dot from the comb alone may be a fraction
    // of the dot at such a weight, or fit the sum of a dit and a gap).
    const KeyingWeight weight = EstimateKeyingWeight(ticks, tickSeconds, dotTicks);
    const Keying keying = ChooseKeying(weight);
    const double period = RefinePeriod(d, keying.PerDot > 1 ? weight.DitTicks / keying.PerDot : dotTicks);
    const std::vector<double> bounds = SlotBoundaries(d, window, period, ticks.size());
    if (bounds.size() < 8) return {};

    // Each slot summed coherently over its dot: the filter matched to the keying speed.
    const auto sumAt = [&](double t) {
        const auto k = static_cast<std::size_t>(t);
        const double fraction = t - static_cast<double>(k);
        return k < ticks.size() ? sums[k] + fraction * Complex(ticks[k].Z.real(), ticks[k].Z.imag()) : sums.back();
    };
    std::vector<double> amplitude(bounds.size() - 1);
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) amplitude[j] = Magnitude(sumAt(bounds[j + 1]) - sumAt(bounds[j]));
    const std::vector<double> llr = SlotLlrs(amplitude, SlotNoise(ticks, bounds, period, keying.PerDot), keying.PerDot);
    if (llr.empty()) return {};

    const CharacterScores scores(llr, keying);
    std::vector<double> forward, backward;
    const Path path = BestText(scores, 0, scores.Slots() + scores.Gap(), &forward, &backward);
    const std::vector<float> confidence = Confidences(scores, path, forward, backward);

    // A fade in mid-frame can read as a long silence: a line that ends with the
    // suffix but is too short for a frame is joined to the line before it.
    std::vector<LineTokens> lines = SplitLines(path, confidence, LineGapDots * keying.PerDot);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string plain;
        for (const Token& t : lines[i].Tokens) plain += MorseAlphabet[static_cast<std::size_t>(t.Symbol)].Character;
        const std::size_t joined = lines[i - 1].Tokens.size() + lines[i].Tokens.size();
        if (EndsWithSuffix(plain) && plain.size() + 10 < static_cast<std::size_t>(FrameLength) && joined <= static_cast<std::size_t>(FrameLength) + 10) {
            lines[i - 1].Tokens.insert(lines[i - 1].Tokens.end(), lines[i].Tokens.begin(), lines[i].Tokens.end());
            lines[i - 1].Confidence.insert(lines[i - 1].Confidence.end(), lines[i].Confidence.begin(), lines[i].Confidence.end());
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
    }
    std::vector<DecodedLine> out;
    for (LineTokens& line : lines) {
        const bool frame = line.Tokens.size() + 20 >= static_cast<std::size_t>(FrameLength) &&
                           line.Tokens.size() <= static_cast<std::size_t>(FrameLength) + 30 && ReadAsFrame(scores, line);
        DecodedLine decoded;
        HeardLine& heard = decoded.Line;
        for (std::size_t i = 0; i < line.Tokens.size(); ++i) {
            const Token& token = line.Tokens[i];
            if (i > 0 && token.Start - line.Tokens[i - 1].End >= (keying.CharacterGap + keying.WordGap) / 2) {
                heard.Text += ' ';
                heard.Confidence.push_back(std::min(line.Confidence[i - 1], line.Confidence[i]));
            }
            heard.Text += MorseAlphabet[static_cast<std::size_t>(token.Symbol)].Character;
            heard.Confidence.push_back(line.Confidence[i]);
        }
        const auto at = [&](int slot) { return bounds[static_cast<std::size_t>(std::min<int>(slot, static_cast<int>(bounds.size()) - 1))]; };
        const double first = at(line.Tokens.front().Start), last = at(line.Tokens.back().End);
        heard.StartSeconds = first * tickSeconds;
        heard.EndSeconds = last * tickSeconds;
        heard.ToneHz = rawTicks[std::min(rawTicks.size() - 1, static_cast<std::size_t>((first + last) / 2))].ToneHz;
        heard.WordsPerMinute = 1.2 / (period * keying.PerDot * tickSeconds);
        heard.IsFrame = frame;
        decoded.EndTick = static_cast<std::size_t>(std::ceil(last));
        out.push_back(std::move(decoded));
    }
    return out;
}

}  // namespace tolvrin::morse
