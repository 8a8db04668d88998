#include "morse/keying_grid.h"

#include "morse/phase_rotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace tolvrin::morse {
namespace {

using Complex = std::complex<double>;

// The transition detector compares the envelope over two windows: 20 ms finds
// the keying in deep noise; decoding uses a third of the dot, within 10 to 20 ms,
// so that a fast keyer's edges (a 30 ms dot at 40 WPM) are not blurred together.
constexpr double EnvelopeSeconds = 0.02;
constexpr double ShortestEnvelopeSeconds = 0.01;
constexpr double SpeedSearchSeconds = 30;  // enough dots for the speed, little work
// A comb line over a stretch of T seconds is about dot / T wide, relative: over
// 6 s, 0.5 % at 40 WPM, wider than the 0.2 % steps of the search.
constexpr double CombStretchSeconds = 6;
// The period searches run on the transitions summed over groups of 4 ticks
// (8 ms, short against the 29 ms dot at 42 WPM): a quarter of the work.
constexpr std::size_t SearchGroupTicks = 4;
constexpr double KeyingStrengthRatio = 0.08;  // comb line against all transition energy
// Noise alone gives the strongest line 0.036 to 0.042 over 30 s or 60 s
// alike, a lane on mains hum up to 0.062 over 16 s (its lock comes and goes
// within seconds, so it seldom asks for a longer search), a keyer at -12 dB
// 0.055 to 0.085: over a longer search this much is taken.
constexpr double WeakStartStrengthRatio = 0.057;
constexpr double SubmultipleLineRatio = 0.75;  // a dot's comb line against its submultiples'
// Slots the grid phase is measured over. A beacon's keyer runs from a crystal,
// so a longer window only averages more noise out of the phase: over 20 slots
// its wander at -9 dB is half that over 12 (0.02 against 0.04 dot). A hand's
// jitter is followed worse.
constexpr int LocalGridSlots = 20;
constexpr double SteadyKeyingRatio = 0.25;  // comb line against edge energy in that window
constexpr double PhasePullPerSlot = 0.1;  // of the grid error, per slot
// Where the key edges show no steady phase, the slots' energy is measured at this
// many shifts of a slot, and over one of these many dots either side of each
// slot: a beacon's keyer runs from a crystal, so a longer window only averages
// more noise out of the phase; a hand's is followed over a few characters.
constexpr std::size_t GridPhaseShifts = 8;
constexpr std::array GridPhaseDots{4, 8, 16, 32, 64, 128};
// Below this significance noise alone may have made the phase, and the grid runs
// on: independent phasors of random phase give 1 on average and more than 4 once
// in fifty; neighbouring slots share ticks, so white noise gives less still.
constexpr double LeastPhaseSignificance = 4;
// The keyer's period is looked for this far either side of the comb's, in steps
// of 0.1 %: where noise hides the key edges, the comb may be 2 % off.
constexpr int SteadiestPeriodSteps = 30;
constexpr double SteadiestPeriodStep = 0.001;
constexpr double CombRefineReach = 0.003;  // RefinePeriod's steps either side
// A comb 2 % off a keyer's clock shows a line 5 to 15 times weaker than the
// clock's; a hand's 3 % jitter shows one up to twice as strong somewhere near.
constexpr double ClearerClockRatio = 3;
// Weight: runs are two classes of mark (dit, dah) and of space (element and
// character gaps, 2 dots apart at any usual weight); word gaps and pauses lie
// beyond 5 dots. The envelope is smoothed over a quarter dot, and its threshold
// set afresh every 2 s so that it follows fades.
constexpr double WeightSearchSeconds = 60;
constexpr double WeightThresholdSeconds = 2;
constexpr double ElementGapBelowDots = 2;
constexpr std::pair<double, double> DitAgainstCombRatio{0.6, 1.6};  // heavy keying's comb: 0.8 dit
constexpr double DitOffTwoPeriodsRatio = 0.2;  // off twice the comb's period, relative
constexpr double ClearMarkRatio = 0.25;  // off a class's length, relative
constexpr double ClearMarksShare = 0.65;  // of all marks: most in clean keying, half in noise
constexpr double CharacterGapBelowDots = 5;
// A keyer within these of the standard lengths, in dots, is decoded on a grid of
// whole dots; a heavier or lighter one on a grid of a fraction of the dot that
// fits its lengths, so that no element or gap is rounded by more than a little.
constexpr double StandardDahToleranceDots = 0.3;
constexpr double StandardGapToleranceDots = 0.15;
// A long element gap (1.3 dots) falls on a grid of thirds as gaps of 3 and 4
// slots in turn, which the character search reads worse than whole dots.
constexpr double LongGapToleranceDots = 0.15;
constexpr int MostSlotsPerDot = 5;
constexpr double FitsGridDots = 0.06;  // dots of rounding, weighted as below

// The line of the transitions at a period: its magnitude says how well the key
// edges fall on a grid of that period, its phase where the grid lies.
Complex Comb(const std::vector<double>& d, std::size_t begin, std::size_t end, double period)
{
    // One cycle per period. The even and the odd values have phasors of their
    // own, so that a turn does not wait on the one before.
    const double step = -HzToRadiansPerSample(1, period);
    const Complex twoSteps = std::polar(1.0, 2 * step);
    Complex even = std::polar(1.0, step * static_cast<double>(begin));
    Complex odd = Rotate(even, std::polar(1.0, step));
    Complex evenSum, oddSum;
    std::size_t k = begin;
    for (; k + 2 <= end; k += 2) {
        evenSum += d[k] * even;
        oddSum += d[k + 1] * odd;
        even = Rotate(even, twoSteps);
        odd = Rotate(odd, twoSteps);
    }
    if (k < end) evenSum += d[k] * even;
    return evenSum + oddSum;
}

// The sums of successive groups of `size` values, a last partial group left out.
std::vector<double> Grouped(const std::vector<double>& d, std::size_t size)
{
    std::vector<double> out(d.size() / size);
    for (std::size_t g = 0; g < out.size(); ++g)
        for (std::size_t i = 0; i < size; ++i) out[g] += d[g * size + i];
    return out;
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

// The comb line of the transitions summed in magnitude over stretches short
// enough that a small error in the period does not wash it out; of grouped
// transitions, the period and the stretch in groups.
double StretchedLine(const std::vector<double>& grouped, double period, std::size_t stretch)
{
    double v = 0;
    for (std::size_t begin = 0; begin < grouped.size(); begin += stretch)
        v += Magnitude(Comb(grouped, begin, std::min(grouped.size(), begin + stretch), period));
    return v;
}

}  // namespace

// The complex sum of ticks over a window, for all window starts.
std::vector<Complex> PrefixSums(std::span<const Tick> ticks)
{
    std::vector<Complex> sums(ticks.size() + 1);
    for (std::size_t k = 0; k < ticks.size(); ++k)
        sums[k + 1] = sums[k] + Complex(ticks[k].Z.real(), ticks[k].Z.imag());
    return sums;
}

Complex SumBefore(const std::vector<Complex>& sums, double t)
{
    const auto k = static_cast<std::size_t>(t);
    return k + 1 < sums.size() ? sums[k] + (t - static_cast<double>(k)) * (sums[k + 1] - sums[k]) : sums.back();
}

// Transition strength: how much the envelope over the next window differs from
// the one over the previous window. Peaks a window's length before each key edge.
std::vector<double> Transitions(const std::vector<Complex>& sums, int window)
{
    const auto n = static_cast<int>(sums.size()) - 1;
    std::vector<double> d(static_cast<std::size_t>(std::max(0, n - 2 * window + 1)));
    for (std::size_t k = 0; k < d.size(); ++k) {
        const double before = Magnitude(sums[k + static_cast<std::size_t>(window)] - sums[k]);
        const double after = Magnitude(sums[k + 2 * static_cast<std::size_t>(window)] -
                                       sums[k + static_cast<std::size_t>(window)]);
        d[k] = std::abs(after - before);
    }
    return d;
}

int EdgeWindowTicks(double dotTicks, double tickSeconds)
{
    return std::clamp(static_cast<int>(std::lround(dotTicks / 3)),
                      std::max(2, static_cast<int>(std::lround(ShortestEnvelopeSeconds / tickSeconds))),
                      std::max(2, static_cast<int>(std::lround(EnvelopeSeconds / tickSeconds))));
}

double RefinePeriod(const std::vector<double>& d, double period)
{
    // A whole frame narrows the comb line to a few hundredths of a percent.
    double bestValue = -1;
    constexpr int Steps = 6;
    constexpr double Step = CombRefineReach / Steps;
    const std::vector<double> grouped = Grouped(d, SearchGroupTicks);
    std::vector<double> values;
    for (int i = -Steps; i <= Steps; ++i)
        values.push_back(Magnitude(Comb(grouped, 0, grouped.size(), period * (1 + i * Step) / SearchGroupTicks)));
    int bestIndex = 0;
    for (int i = 0; i <= 2 * Steps; ++i)
        if (values[static_cast<std::size_t>(i)] > bestValue) {
            bestValue = values[static_cast<std::size_t>(i)];
            bestIndex = i;
        }
    double best = period * (1 + (bestIndex - Steps) * Step);
    if (bestIndex > 0 && bestIndex < 2 * Steps) {
        const double before = values[static_cast<std::size_t>(bestIndex - 1)],
                     at = values[static_cast<std::size_t>(bestIndex)],
                     after = values[static_cast<std::size_t>(bestIndex + 1)];
        const double denominator = before - 2 * at + after;
        if (denominator < 0) best *= 1 + Step * 0.5 * (before - after) / denominator;
    }
    return best;
}

namespace {

// The first harmonic of how much energy the coherent sum of a slot holds at
// GridPhaseShifts shifts of a fraction of a slot, for each slot of `period` ticks
// from tick 0: its phase is where slots lie on the keying, its magnitude how clearly.
std::vector<Complex> SlotEnergyPhasors(const std::vector<Complex>& sums, double period)
{
    const std::size_t tickCount = sums.size() - 1;
    static const std::array<Complex, GridPhaseShifts> turn = [] {
        std::array<Complex, GridPhaseShifts> turn;
        for (std::size_t k = 0; k < GridPhaseShifts; ++k)
            turn[k] = std::polar(1.0, 2 * std::numbers::pi * static_cast<double>(k) / GridPhaseShifts);
        return turn;
    }();
    // The slots whose shifted windows lie within the ticks; at least one.
    const double fitting = std::max(0.0, static_cast<double>(tickCount) - period) / period;
    std::vector<Complex> phasors(static_cast<std::size_t>(fitting) + 1);
    for (std::size_t m = 0; m < phasors.size(); ++m)
        for (std::size_t k = 0; k < GridPhaseShifts; ++k) {
            const double from = (static_cast<double>(m) + static_cast<double>(k) / GridPhaseShifts) * period;
            phasors[m] += std::norm(SumBefore(sums, from + period) - SumBefore(sums, from)) * turn[k];
        }
    return phasors;
}

}  // namespace

double SteadiestPeriod(const std::vector<Complex>& sums, double period, double tickSeconds)
{
    if (sums.size() < 2) return period;
    const auto stretch = std::max<std::size_t>(1, static_cast<std::size_t>(CombStretchSeconds / tickSeconds / period));
    const auto line = [&](double p) {
        const std::vector<Complex> phasors = SlotEnergyPhasors(sums, p);
        double v = 0;
        for (std::size_t begin = 0; begin < phasors.size(); begin += stretch) {
            Complex z = 0;
            for (std::size_t m = begin; m < std::min(phasors.size(), begin + stretch); ++m) z += phasors[m];
            v += std::abs(z);
        }
        return v;
    };
    const double atPeriod = line(period);
    double best = period, bestLine = atPeriod;
    for (int step = -SteadiestPeriodSteps; step <= SteadiestPeriodSteps; ++step) {
        const double p = period * (1 + step * SteadiestPeriodStep);
        if (const double v = step != 0 ? line(p) : bestLine; v > bestLine) best = p, bestLine = v;
    }
    // Within the reach of the comb's own refinement its period is the finer;
    // beyond it, only a clock that shows itself clearly better.
    if (std::abs(best / period - 1) <= CombRefineReach || bestLine < ClearerClockRatio * atPeriod) return period;
    return best;
}

// Slot boundaries in ticks. The grid phase is measured around every slot, over
// LocalGridSlots slots of key edges, and the boundaries are pulled gently towards it, so
// that a small error in the dot length is followed. After a silence the grid
// jumps to the phase of the keying that follows: a keyer may restart its clock
// between frames. Where noise hides the key edges (40 WPM at -6 dB), the grid
// follows the phase at which slots hold the most energy in their coherent sums
// instead: a slot on a mark holds all of its energy, one that straddles a key
// edge shares it with its neighbour. Without it the grid ran free at the phase
// of its first guess, a third of a slot off for a whole frame.
std::vector<double> SlotBoundaries(const std::vector<double>& d, int window, const std::vector<Complex>& sums,
                                   double period, int perDot)
{
    if (sums.size() < 2) return {};
    // The transitions and their comb line summed over a window that only moves
    // on, as the probes and the grid do: two look-ups' worth of work a slot,
    // without sums kept for every tick of a long segment.
    const Complex rotation = std::polar(1.0, -HzToRadiansPerSample(1, period));
    struct Window {
        std::size_t Begin = 0, End = 0;
        Complex BeginPhasor{1, 0}, EndPhasor{1, 0}, Line;
        double Edges = 0;
    } w;
    const auto advance = [&](std::size_t& at, Complex& phasor, double sign) {
        w.Line += sign * d[at] * phasor;
        w.Edges += sign * d[at];
        phasor = Rotate(phasor, rotation);
        if (at % 1024 == 0) phasor /= Magnitude(phasor);
        ++at;
    };
    const double half = LocalGridSlots / 2.0 * period;
    const auto withinSlot = [period](double p) { return p - std::floor(p / period) * period; };
    // The grid phase around tick t, and whether the keying there is steady
    // enough to trust it; t only grows between calls, or starts again at 0.
    const auto local = [&](double t, double& phase) {
        const auto begin = static_cast<std::size_t>(std::clamp(t - half, 0.0, static_cast<double>(d.size())));
        const auto end = static_cast<std::size_t>(std::clamp(t + half, 0.0, static_cast<double>(d.size())));
        if (begin < w.Begin) w = {};
        while (w.End < end) advance(w.End, w.EndPhasor, 1);
        while (w.Begin < begin) advance(w.Begin, w.BeginPhasor, -1);
        phase = withinSlot(-std::arg(w.Line) / (2 * std::numbers::pi) * period + window);
        return w.Edges > 0 && Magnitude(w.Line) > SteadyKeyingRatio * w.Edges;
    };

    // The slots' energy phase, on a straight grid from tick 0, with running sums
    // of it and of its power.
    const std::vector<Complex> phasors = SlotEnergyPhasors(sums, period);
    const std::size_t slots = phasors.size();
    std::vector<Complex> phaseSums(slots + 1);
    std::vector<double> powerSums(slots + 1);
    for (std::size_t m = 0; m < slots; ++m) {
        phaseSums[m + 1] = phaseSums[m] + phasors[m];
        powerSums[m + 1] = powerSums[m] + std::norm(phasors[m]);
    }
    // The energy phase around tick t, over the window that shows it most clearly:
    // phasors of one phase add up, so the significance of their sum grows with
    // the root of their number as long as the keyer holds its phase (a crystal's
    // over a whole frame, a hand's over a few characters), and noise's does not.
    const auto energyPhase = [&](double t, double& phase) {
        const auto m = std::min(slots - 1, static_cast<std::size_t>(std::max(0.0, t / period)));
        Complex best = 0;
        double bestSignificance = 0;
        for (const int dots : GridPhaseDots) {
            const auto reach = static_cast<std::size_t>(dots * perDot);
            const std::size_t begin = m - std::min(m, reach), end = std::min(slots, m + reach + 1);
            const double power = powerSums[end] - powerSums[begin];
            const Complex z = phaseSums[end] - phaseSums[begin];
            if (power > 0 && std::norm(z) > bestSignificance * power) best = z, bestSignificance = std::norm(z) / power;
        }
        phase = withinSlot(std::arg(best) / (2 * std::numbers::pi) * period);
        return bestSignificance > LeastPhaseSignificance;
    };

    std::vector<double> bounds;
    double phase = 0;
    bool found = false;  // the first steady stretch of key edges, or else the energy's phase
    for (double probe = 0; probe < static_cast<double>(d.size()) && !found; probe += period)
        found = local(probe, phase);
    if (!found) energyPhase(0, phase);
    double t = phase;
    const auto tickCount = static_cast<double>(sums.size() - 1);
    bool steady = false;
    // How far the boundary nearest t on the grid of `phase` lies from t.
    const auto error = [&] { return phase + std::round((t - phase) / period) * period - t; };
    while (t <= tickCount) {
        bounds.push_back(t);
        t += period;
        const bool now = local(t, phase);
        if (now)
            t += (steady ? PhasePullPerSlot : 1.0) * error();
        else if (energyPhase(t, phase))  // a quarter slot a slot at most, so that no slot is lost or doubled
            t += std::clamp(error(), -period / 4, period / 4);
        steady = now;
    }
    return bounds;
}

Keying ChooseKeying(const KeyingWeight& weight)
{
    if (weight.DitTicks <= 0) return {};
    const double dah = weight.DahTicks / weight.DitTicks, gap = weight.ElementGapTicks / weight.DitTicks;
    const double characterGap = weight.CharacterGapTicks > 0 ? weight.CharacterGapTicks / weight.DitTicks
                                                             : CharacterGapUnits;
    if (std::abs(dah - 3) < StandardDahToleranceDots && gap > 1 - StandardGapToleranceDots &&
        gap < 1 + LongGapToleranceDots)
        return {};
    const auto error = [&](int perDot) {
        const auto off = [&](double dots) { return std::abs(dots * perDot - std::round(dots * perDot)) / perDot; };
        return (4 * off(gap) + 2 * off(dah) + off(characterGap)) / 7;
    };
    int best = 1;
    for (int perDot = 1; perDot <= MostSlotsPerDot; ++perDot) {
        if (error(perDot) < error(best)) best = perDot;
        if (error(perDot) < FitsGridDots) {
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
    keying.ElementSlack = 1;
    return keying;
}

namespace {

// The key edges of any usual weight lie near a grid of the dot: a dit far
// from the dot the comb found is noise cut into pieces.
bool DitFitsDot(double ditTicks, double dotTicks)
{
    return ditTicks >= DitAgainstCombRatio.first * dotTicks && ditTicks <= DitAgainstCombRatio.second * dotTicks;
}

// The lengths of the key-down and key-up runs, as EstimateKeyingWeight, without
// holding them against the comb's dot.
KeyingWeight MeasureRuns(std::span<const Tick> ticks, double tickSeconds, double dotTicks)
{
    const std::size_t n = std::min(ticks.size(), static_cast<std::size_t>(WeightSearchSeconds / tickSeconds));
    const int window = std::max(2, static_cast<int>(std::lround(dotTicks / 4)));
    if (dotTicks <= 0 || n < static_cast<std::size_t>(20 * dotTicks)) return {};
    const std::vector<Complex> sums = PrefixSums(ticks.first(n));
    std::vector<double> envelope(n - static_cast<std::size_t>(window));
    for (std::size_t k = 0; k < envelope.size(); ++k)
        envelope[k] = Magnitude(sums[k + static_cast<std::size_t>(window)] - sums[k]);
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
        std::vector<double> values(envelope.begin() + static_cast<std::ptrdiff_t>(begin),
                                   envelope.begin() + static_cast<std::ptrdiff_t>(end));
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
            // Without branches: in noise the class of the next value is anyone's guess.
            for (double v : values) {
                const bool isLow = v <= split;
                const double l = isLow ? v : 0.0, h = isLow ? 0.0 : v;
                low += l, lowPower += l * l, lows += isLow;
                high += h, highPower += h * h;
            }
            if (lows == 0 || lows == values.size()) break;
            const auto highs = static_cast<double>(values.size() - lows);
            split = 0.5 * (low / static_cast<double>(lows) + high / highs);
            // Half the height alone reads marks a little long in noise (the
            // envelope of signal and noise lies above the signal's), the middle
            // of the classes reads them short; a third of the way between suits.
            const double halfHeight = 0.5 * std::sqrt(std::max(
                                                0.0, highPower / highs - lowPower / static_cast<double>(lows)));
            threshold = halfHeight + (split - halfHeight) / 3;
        }
        for (std::size_t k = std::max<std::size_t>(begin, 1); k < end; ++k) {
            const bool now = envelope[k] > threshold;
            if (now == down) continue;
            const double crossing = static_cast<double>(k) -
                                    (envelope[k] - threshold) / (envelope[k] - envelope[k - 1]);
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
        clear += std::abs(m - weight.DitTicks) <= ClearMarkRatio * weight.DitTicks ||
                 std::abs(m - weight.DahTicks) <= ClearMarkRatio * weight.DahTicks;
    }
    if (static_cast<double>(clear) < ClearMarksShare * static_cast<double>(all)) return {};
    weight.ElementGapTicks = ClassValue(spaces, 0.3 * weight.DitTicks, ElementGapBelowDots * weight.DitTicks);
    weight.CharacterGapTicks = ClassValue(spaces, ElementGapBelowDots * weight.DitTicks,
                                          CharacterGapBelowDots * weight.DitTicks);
    if (weight.ElementGapTicks <= 0) return {};
    return weight;
}

}  // namespace

KeyingWeight EstimateKeyingWeight(std::span<const Tick> ticks, double tickSeconds, double dotTicks)
{
    const KeyingWeight weight = MeasureRuns(ticks, tickSeconds, dotTicks);
    return DitFitsDot(weight.DitTicks, dotTicks) ? weight : KeyingWeight{};
}

double EstimateDotTicks(std::span<const Tick> ticks, double tickSeconds, bool* confirmed)
{
    const int window = std::max(2, static_cast<int>(std::lround(EnvelopeSeconds / tickSeconds)));
    const double shortest = FastestDotSeconds / tickSeconds, longest = SlowestDotSeconds / tickSeconds;
    // Coarse search on groups of ticks, steps of 0.2 %, over stretches in
    // which a line is wider than that; the strongest period and its line's
    // share of all transition energy.
    const auto search = [&](const std::vector<double>& d) {
        double total = 0;
        for (double v : d) total += v;
        double best = 0, bestValue = 0;
        const std::vector<double> grouped = Grouped(d, SearchGroupTicks);
        const auto stretch = static_cast<std::size_t>(CombStretchSeconds / tickSeconds) / SearchGroupTicks;
        for (double period = shortest; period <= longest; period *= 1.002) {
            // Lines of separate stretches, added in magnitude: over the whole half
            // minute a fast keyer's line is narrower than the search step.
            const double v = StretchedLine(grouped, period / SearchGroupTicks, stretch);
            if (v > bestValue) bestValue = v, best = period;
        }
        return std::pair{best, total > 0 ? bestValue / total : 0.0};
    };
    std::size_t n = std::min(ticks.size(), static_cast<std::size_t>(SpeedSearchSeconds / tickSeconds));
    std::vector<double> d = Transitions(PrefixSums(ticks.first(n)), window);
    if (d.size() < static_cast<std::size_t>(8 * SlowestDotSeconds / tickSeconds)) return 0;
    auto [best, strength] = search(d);
    // Where half a minute shows no keying clearly, up to a minute is searched
    // and a weaker line taken.
    const std::size_t longer = std::min(ticks.size(),
                                        static_cast<std::size_t>(LongestSpeedSearchSeconds / tickSeconds));
    if (strength < KeyingStrengthRatio && longer > n) {
        n = longer;
        d = Transitions(PrefixSums(ticks.first(n)), window);
        std::tie(best, strength) = search(d);
        if (strength < WeakStartStrengthRatio) return 0;
    } else if (strength < KeyingStrengthRatio) {
        return 0;
    }
    // Edges on a grid of one dot also lie on grids of a half, a third, a quarter
    // of a dot, with lines nearly as strong; on grids of two or three dots they
    // do not (half the edges fall between). So the dot is the largest multiple
    // of the strongest period whose line is nearly as strong. The lines are a
    // few hundredths of a percent wide over half a minute: the multiples are
    // taken of the refined period and refined in turn.
    const double strongest = RefinePeriod(d, best);
    const double strongestLine = Magnitude(Comb(d, 0, d.size(), strongest));
    double dot = strongest;
    for (int multiple = 4; multiple >= 2 && dot == strongest; --multiple) {
        if (multiple * strongest > longest) continue;
        const double at = RefinePeriod(d, multiple * strongest);
        if (Magnitude(Comb(d, 0, d.size(), at)) >= SubmultipleLineRatio * strongestLine) dot = at;
    }
    double dit = MeasureRuns(ticks, tickSeconds, dot).DitTicks;
    // A keyer whose marks and spaces all last whole half dots (a dah of 2.5
    // dots) puts its edges on a grid of half the dot, whose line may then be the
    // strongest by far. Its key-down runs tell: their dits last two such periods.
    if (dot == strongest && std::abs(dit / (2 * strongest) - 1) < DitOffTwoPeriodsRatio && 2 * strongest <= longest) {
        dot = RefinePeriod(d, 2 * strongest);
        dit = MeasureRuns(ticks, tickSeconds, dot).DitTicks;
    }
    if (confirmed != nullptr) *confirmed = DitFitsDot(dit, dot);
    return dot;
}

}  // namespace tolvrin::morse
