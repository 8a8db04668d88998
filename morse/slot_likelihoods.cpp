#include "morse/slot_likelihoods.h"

#include "morse/keying_grid.h"
#include "morse/phase_rotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>

namespace tolvrin::morse {
namespace {

using Complex = std::complex<double>;

constexpr int LevelBlockDots = 32;  // dots per on/off level fit
constexpr double MinimumSlotSnrRatio = 6;  // on energy against noise energy per slot
// Key-up slots hold noise, and at most a little of the marks beside them: a
// lower class with a quarter of the upper's energy over the noise is a steady
// carrier's amplitudes split in two, no keying (a harmonic of mains hum that
// looked keyed for a moment: 0.46 to 0.59; keyed signals, in fades and beside
// a station 100 Hz away too, under 0.1).
constexpr double MostKeyUpShare = 0.25;
// The key-down level of a slot is measured on this many dots of key-down slots nearest
// to it: half a second of keying at 20 WPM, shorter than the dip of a fade of
// 0.5 Hz, and still enough to average each slot's noise down by 5 dB (at 0 dB
// SNR in 2500 Hz a slot holds 20 dB of signal against its noise).
constexpr int NearestOnDots = 3;
constexpr int LevelPasses = 3;
constexpr double MaxLlrNats = 30;
// The key-down level is also read from the signal around each slot: the mean
// energy of its strongest FadeLevelDots dots of slots within FadeWindowDots dots
// each side. A window of five dots holds two dots of key-down anywhere outside a
// word gap (a character gap is three dots), and two dots of noise peaks seldom
// pass the floor of MinimumSlotSnrRatio. Five dots (300 ms at 20 WPM) are shorter
// than the dips of fading: a Rayleigh fade of 0.3 Hz stays below -10 dB for
// about 0.4 s, a sine fade of 0.5 Hz and 10 dB 6 dB down for 0.9 s.
constexpr int FadeWindowDots = 2;
constexpr int FadeLevelDots = 2;
// The window's level is taken where it is below half (3 dB under) the level of
// the nearest key-down slots: closer than that, the nearest slots, averaged over
// more key-down, judge the slot better; a window holding a single dot of
// key-down (at the edge of a word gap) reads half its mark's level.
constexpr double FadeLevelRatio = 2;
// Where even the window's strongest slots are too weak to trust (a slow fade's
// dip at low SNR), the level comes from a wider window instead: the mean energy
// of its slots weighted by how likely each is key-down, over the narrowest of
// 4, 8, ... 64 dots each side whose mean stands PosteriorLevelStandardErrors standard
// errors above zero. A slot's energy less the noise has the variance
// 2 L N + N^2 at key-down level L and noise N (a carrier in complex Gaussian
// noise), which sets the standard error of the weighted mean.
constexpr int PosteriorWindowFirstDots = 4;
constexpr int PosteriorWindowLastDots = 64;
constexpr double PosteriorLevelStandardErrors = 4;
// Where the window around a slot is 6 dB weaker than its block's key-down level
// (a window that holds one dot of a mark beside a word gap reads 3 dB weaker),
// the slot may lie in a fade deeper than any level followed into it shows: a
// key-down slot there is taken as faded, its carrier of Rayleigh amplitude at
// the level's power, with the probability FadedShare, else as steady at the
// level followed. In a fade's null (no mark in the window, marks within
// NullReachDots on both sides, those at one edge 3 dB or more under the
// block's level as a fade leaves them; a word gap's keep it) it is faded with
// NullShare, its power as likely the level followed as 5 or 10 dB under it.
// A slot in a null then reads as unknown instead of key-up, and the timing and
// the frame fill it; outside fades the slots keep their full certainty, so an
// element gap shorter than a dot still parts two marks. Generated Rayleigh
// fading at 0.3 Hz, 60 frames: 3.7 / 5.1 % of the characters misread at 0 /
// -3 dB with FadedShare alone, 2.2 / 5.0 % with NullShare at the level, 1.6 /
// 4.0 % so; depths down to -30 dB read 1.75 / 4.0 %, but sine fades of 10 dB at
// 0.2 Hz and -3 dB 1.9 % instead of 1.0 % (1.4 % so).
constexpr double FadedShare = 0.03;
constexpr double NullShare = 0.9;
constexpr std::array<double, 3> NullDepths{1.0, 0.316, 0.1};
constexpr int NullReachDots = 16;  // a Rayleigh fade's null of 0.3 Hz lasts up to a second
constexpr double FadedWindowRatio = 4;

double LogBesselI0(double x)
{
    if (x < 3.75) {
        const double y = (x / 3.75) * (x / 3.75);
        return std::log(
            1 +
            y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813))))));
    }
    const double y = 3.75 / x;
    return x - 0.5 * std::log(x) +
           std::log(0.39894228 +
                    y * (0.01328592 +
                         y * (0.00225319 +
                              y * (-0.00157565 +
                                   y * (0.00916281 +
                                        y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

struct SlotLevels {
    double OnEnergy = 0;  // squared amplitude of a key-down slot without noise
    double Noise = 0;  // noise energy per slot
    bool Valid = false;
};

// Key-down level from the slots around a block, by splitting their amplitudes
// into two classes; the noise comes measured separately. Both are measured all
// the time, so neither the input level nor fading needs a threshold set by hand.
SlotLevels FitLevels(const std::vector<double>& amplitude, std::size_t begin, std::size_t end, double noise)
{
    std::vector<double> sorted(amplitude.begin() + static_cast<std::ptrdiff_t>(begin),
                               amplitude.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(sorted.begin(), sorted.end());
    double threshold = 0.5 * (sorted[sorted.size() / 10] + sorted[sorted.size() * 9 / 10]);
    SlotLevels levels;
    levels.Noise = std::max(noise, std::numeric_limits<double>::min());
    double onFraction = 0, offLevel = 0;
    for (int iteration = 0; iteration < 8; ++iteration) {
        double offSum = 0, offEnergy = 0, onSum = 0, onEnergy = 0;
        std::size_t off = 0, on = 0;
        for (double r : sorted) {
            if (r <= threshold) {
                offSum += r, offEnergy += r * r, ++off;
            } else {
                onSum += r, onEnergy += r * r, ++on;
            }
        }
        if (off == 0 || on == 0) return {};
        levels.OnEnergy = std::max(0.0, onEnergy / static_cast<double>(on) - levels.Noise);
        offLevel = offEnergy / static_cast<double>(off) - levels.Noise;
        onFraction = static_cast<double>(on) / static_cast<double>(sorted.size());
        threshold = 0.5 * (offSum / static_cast<double>(off) + onSum / static_cast<double>(on));
    }
    levels.Noise = std::max(levels.Noise, 1e-9 * levels.OnEnergy);
    levels.Valid = levels.OnEnergy >= MinimumSlotSnrRatio * levels.Noise && onFraction > 0.12 && onFraction < 0.8 &&
                   offLevel < MostKeyUpShare * levels.OnEnergy;
    return levels;
}

// The key-down level around every slot, less the noise, taken from the strongest
// slots of its window whether or not they were decided key-down: unlike the
// nearest key-down slots, it follows the signal down into a fade.
std::vector<double> WindowLevels(const std::vector<double>& amplitude, const std::vector<SlotLevels>& levels,
                                 std::size_t levelBlock, int perDot)
{
    const std::size_t n = amplitude.size();
    const auto half = static_cast<std::size_t>(FadeWindowDots * perDot);
    const auto strongest = static_cast<std::size_t>(FadeLevelDots * perDot);
    std::vector<double> level(n), window;
    for (std::size_t j = 0; j < n; ++j) {
        window.clear();
        for (std::size_t k = j >= half ? j - half : 0; k < std::min(n, j + half + 1); ++k)
            window.push_back(amplitude[k] * amplitude[k]);
        const std::size_t taken = std::min(strongest, window.size());
        std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(taken - 1), window.end(),
                         std::greater<>());
        const double energy = std::accumulate(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(taken),
                                              0.0) /
                              static_cast<double>(taken);
        level[j] = energy - levels[j / levelBlock].Noise;
    }
    return level;
}

// Whether each slot lies in a fade's null: its window shows no mark, the
// windows that show one lie within `reach` slots on both sides, and the marks
// at one of those edges are 3 dB or more below their block's level, as a fade
// leaves them on its way into a null. The edge is judged by its strongest slot,
// not its window: a window holding a lone dit beside a word gap reads 3 dB
// weaker than the dit itself.
std::vector<bool> InNull(const std::vector<double>& amplitude, const std::vector<double>& window,
                         const std::vector<SlotLevels>& levels, std::size_t levelBlock, std::size_t reach,
                         std::size_t edge)
{
    const std::size_t n = window.size();
    const auto shows = [&](std::size_t j) { return window[j] >= MinimumSlotSnrRatio * levels[j / levelBlock].Noise; };
    // The strongest slot from a mark's edge `edge` slots outwards, against its block's level.
    const auto faded = [&](std::size_t from, std::size_t to) {
        double strongest = 0;
        for (std::size_t k = from; k <= to; ++k)
            strongest = std::max(strongest, amplitude[k] * amplitude[k] - levels[k / levelBlock].Noise);
        return strongest * FadeLevelRatio < levels[from / levelBlock].OnEnergy;
    };
    std::vector<std::size_t> since(n, SIZE_MAX);
    std::vector<bool> fadedBefore(n, false), null(n, false);
    std::size_t last = SIZE_MAX;
    bool lastFaded = false;
    for (std::size_t j = 0; j < n; ++j) {
        if (shows(j)) last = j, lastFaded = faded(j >= edge ? j - edge : 0, j);
        if (last != SIZE_MAX) since[j] = j - last, fadedBefore[j] = lastFaded;
    }
    std::size_t next = SIZE_MAX;
    bool nextFaded = false;
    for (std::size_t j = n; j-- > 0;) {
        if (shows(j)) next = j, nextFaded = faded(j, std::min(n - 1, j + edge));
        null[j] = since[j] > 0 && since[j] <= reach && next != SIZE_MAX && next - j <= reach &&
                  (fadedBefore[j] || nextFaded);
    }
    return null;
}

// The key-down level around a slot from the posterior probabilities of key-down
// the slots' LLRs give (the expectation step of fitting two classes, as in
// Dempster, Laird and Rubin, 1977), over the narrowest window that measures it
// well. Sums are kept for all slots, the window is searched only for the slots
// that ask.
class PosteriorLevels {
public:
    PosteriorLevels(const std::vector<double>& amplitude, const std::vector<double>& llr,
                    const std::vector<SlotLevels>& levels, std::size_t levelBlock, int perDot)
        : levels_(levels), levelBlock_(levelBlock), perDot_(perDot), weights_(amplitude.size() + 1, 0.0),
          energies_(amplitude.size() + 1, 0.0)
    {
        // Prefix sums of the posteriors and of the posterior-weighted energies less the noise.
        for (std::size_t k = 0; k < amplitude.size(); ++k) {
            const double posterior = 1 / (1 + std::exp(-llr[k]));
            weights_[k + 1] = weights_[k] + posterior;
            energies_[k + 1] = energies_[k] + posterior * (amplitude[k] * amplitude[k] - levels[k / levelBlock].Noise);
        }
    }

    // Slot j's level; zero where no window measures it well.
    double At(std::size_t j) const
    {
        const std::size_t n = weights_.size() - 1;
        const double noise = levels_[j / levelBlock_].Noise;
        for (int halfDots = PosteriorWindowFirstDots; halfDots <= PosteriorWindowLastDots; halfDots *= 2) {
            const auto half = static_cast<std::size_t>(halfDots * perDot_);
            const std::size_t begin = j >= half ? j - half : 0, end = std::min(n, j + half + 1);
            const double weight = weights_[end] - weights_[begin];
            if (weight < 1) continue;  // less than one slot's worth of key-down
            const double mean = (energies_[end] - energies_[begin]) / weight;
            if (mean > 0 &&
                mean >= PosteriorLevelStandardErrors * std::sqrt((2 * mean * noise + noise * noise) / weight))
                return mean;
        }
        return 0;
    }

private:
    const std::vector<SlotLevels>& levels_;
    std::size_t levelBlock_;
    int perDot_;
    std::vector<double> weights_, energies_;
};

}  // namespace

// The tracker leaves a few hertz of error; it is measured from the phase advance
// of the ticks over 16 ms, averaged over a second, and taken out so that a whole
// dot can be summed coherently.
std::vector<Tick> RemoveResidualFrequency(std::vector<Tick> ticks)
{
    constexpr std::size_t Lag = 8, Block = 64;
    constexpr int Smooth = 3;
    const std::size_t blocks = (ticks.size() + Block - 1) / Block;
    // The phase advance is taken of 10 ms sums of the ticks: a sum over 10 ms
    // has nulls at every multiple of 100 Hz, so a station 100 or 200 Hz away,
    // which the ticks still hold, does not pull the estimate towards its own tone.
    // Only the last Lag + 1 sums are kept, and the ticks are turned in place:
    // a long segment's ticks are not copied again.
    constexpr std::size_t Smoothing = 5;
    std::array<Complex, Lag + 1> recent{};
    std::vector<Complex> advance(blocks);
    for (std::size_t m = 0; m + Smoothing <= ticks.size(); ++m) {
        Complex sum;
        for (std::size_t i = m; i < m + Smoothing; ++i) sum += Complex(ticks[i].Z.real(), ticks[i].Z.imag());
        recent[m % (Lag + 1)] = sum;
        if (m >= Lag) advance[(m - Lag) / Block] += sum * std::conj(recent[(m - Lag) % (Lag + 1)]);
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
    Complex phasor(1, 0), rotation(1, 0);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        if (k % Block == 0) {
            rotation = std::polar(1.0, -radiansPerTick[k / Block]);
            phasor /= Magnitude(phasor);
        }
        const double re = ticks[k].Z.real(), im = ticks[k].Z.imag();
        const Complex turned = Rotate(Complex(re, im), phasor);
        ticks[k].Z = {static_cast<float>(turned.real()), static_cast<float>(turned.imag())};
        phasor = Rotate(phasor, rotation);
    }
    return ticks;
}

std::vector<double> SlotAmplitudes(const std::vector<Complex>& sums, const std::vector<double>& bounds)
{
    std::vector<double> amplitude(bounds.size() - 1);
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j)
        amplitude[j] = Magnitude(SumBefore(sums, bounds[j + 1]) - SumBefore(sums, bounds[j]));
    return amplitude;
}

// Noise energy per slot, for each block of LevelBlockDots dots. A keyed carrier hardly
// changes from one 2 ms tick to the next while noise is new in every tick, so the
// tick-to-tick differences measure the noise whether the key is up or down: their
// squared magnitude is exponential with the noise power per tick times the
// smoothing's difference gain as mean, and its median is that times ln 2.
std::vector<double> SlotNoise(const std::vector<Tick>& ticks, const std::vector<double>& bounds, double period,
                              int perDot)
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
            differences.push_back(static_cast<double>(step.real()) * step.real() +
                                  static_cast<double>(step.imag()) * step.imag());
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
    const std::vector<double> window = WindowLevels(amplitude, levels, levelBlock, perDot);
    const std::vector<bool> null = InNull(amplitude, window, levels, levelBlock,
                                          static_cast<std::size_t>(NullReachDots * perDot),
                                          static_cast<std::size_t>(FadeWindowDots * perDot));
    const auto slotLlr = [&](std::size_t j, double onEnergy) {
        const double noise = levels[j / levelBlock].Noise;
        const double steady = -onEnergy / noise + LogBesselI0(2 * std::sqrt(onEnergy) * amplitude[j] / noise);
        if (window[j] * FadedWindowRatio >= levels[j / levelBlock].OnEnergy)
            return std::clamp(steady, -MaxLlrNats, MaxLlrNats);
        const double energy = amplitude[j] * amplitude[j];
        const auto rayleigh = [&](double power) {
            return std::log(noise / (power + noise)) + energy / noise - energy / (power + noise);
        };
        // In a null, the mean likelihood ratio over the depths its marks may lie at.
        const auto nullFaded = [&] {
            std::array<double, NullDepths.size()> ratios{};
            for (std::size_t d = 0; d < NullDepths.size(); ++d) ratios[d] = rayleigh(onEnergy * NullDepths[d]);
            const double top = *std::max_element(ratios.begin(), ratios.end());
            double sum = 0;
            for (double r : ratios) sum += std::exp(r - top);
            return top + std::log(sum / static_cast<double>(ratios.size()));
        };
        const double faded = null[j] ? nullFaded() : rayleigh(onEnergy);
        const double share = null[j] ? NullShare : FadedShare;
        const double a = std::log1p(-share) + steady, b = std::log(share) + faded;
        return std::clamp(std::max(a, b) + std::log1p(std::exp(-std::abs(a - b))), -MaxLlrNats, MaxLlrNats);
    };
    std::vector<double> llr(n);
    for (std::size_t j = 0; j < n; ++j) llr[j] = slotLlr(j, levels[j / levelBlock].OnEnergy);

    // The key-down level follows the signal through fades: each slot takes it
    // from the key-down slots nearest to it, then the slots are decided again. A
    // slot deep in a fade is first read as key-up, so a few passes let the level
    // reach down into the fade from its edges, and where the window around a
    // slot is weaker than that level, the window's own level is taken.
    std::vector<std::size_t> on;
    for (int pass = 0; pass < LevelPasses; ++pass) {
        on.clear();
        for (std::size_t j = 0; j < n; ++j)
            if (llr[j] > 0) on.push_back(j);
        if (on.size() < static_cast<std::size_t>(nearestOnSlots)) break;
        std::vector<double> next(n);
        const PosteriorLevels posterior(amplitude, llr, levels, levelBlock, perDot);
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
            // Nearest key-down slots that are only noise peaks keep the block's
            // level. Noise only raises the window's level, so where it is much
            // the lower one the signal has faded within the window; a short gap
            // between strong marks has them in its window and keeps their level.
            // Where the window is too weak to tell, a lower level measured more
            // widely on the likely key-down slots is taken.
            double level = onEnergy >= MinimumSlotSnrRatio * noise ? onEnergy : levels[j / levelBlock].OnEnergy;
            if (window[j] >= MinimumSlotSnrRatio * noise && window[j] * FadeLevelRatio < level)
                level = window[j];
            else if (window[j] < MinimumSlotSnrRatio * noise) {
                const double wider = posterior.At(j);
                if (wider > 0 && wider < level) level = wider;
            }
            next[j] = slotLlr(j, level);
        }
        llr = std::move(next);
    }
    return llr;
}

}  // namespace tolvrin::morse
