#include "morse/tone_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvrin::morse {
namespace {

constexpr double LowestToneHz = 100;
constexpr double HighestToneFraction = 0.44;  // of the work rate, inside the decimator's passband
// The tone power is averaged over about half a second, centred, so that a
// drifting tone is not found late.
constexpr int AveragedFrames = 2 * ToneSearch::LookaheadFrames + 1;
// Bins of 16 Hz or finer: at 11025 Hz a 512-sample frame's main lobe (±43 Hz)
// held a carrier 50 Hz from the beacon over it.
constexpr double WidestBinHz = 16;
// Averaged bin power against the local noise floor. Noise alone stays below about
// 2 over the whole band; a tone at -9 dB in 2500 Hz gives about 7.
constexpr double AcquireRatio = 3.5;
constexpr int AcquireFrames = 3;
// A second tone is told apart from a tracked keyed one from this many bins on
// (43 to 62 Hz at the work rates used): stations in a contest crowd to 100 Hz
// apart. A steady carrier fills only the window's main lobe, two bins either
// side, so a keyed tone 50 Hz beside one is still found.
constexpr int SeparateBins = 4;
constexpr int CarrierSeparateBins = 2;
// A stronger bin within SeparateBins makes a peak a skirt of that signal unless
// the spectrum dips between them to this share of the peak.
constexpr float SeparatingDip = 0.7f;
// Keying sidebands of a tracked tone, and the spurs of a strong signal, lie
// this much below it at most (-30 dB): another signal must be stronger.
constexpr float DynamicRangePowerRatio = 1e-4f;  // -40 dB
constexpr float SidebandPowerRatio = 1e-3f;
// A weaker peak at a multiple of a tone's frequency, keyed in step with it, is
// that tone again: a harmonic of audio driven into clipping (three times its
// frequency and more, 10 dB down and less). Another station keys on its own,
// out of step.
constexpr float EchoPowerRatio = 2;  // the tone tracked 3 dB stronger at least
constexpr double EchoCorrelation = 0.9;  // of the two powers over the averaged frames
constexpr double HarmonicSlackBins = 2;  // off the multiple of the tone's bin
// A keyed tone's power over the averaged frames varies by more than this; a
// steady carrier's by noise alone, which is far less for a tone that stands out.
constexpr float KeyedContrastRatio = 4;
constexpr int FloorBlockBins = 16;  // bins per noise-floor median

}  // namespace

ToneSearch::ToneSearch(double workRate)
    : workRate_(workRate), fft_(workRate / 512 <= WidestBinHz ? 512 : 1024), frameLength_(fft_.Size())
{
    window_ = HannWindow(frameLength_);
    real_.resize(frameLength_);
    imag_.resize(frameLength_);
    binLow_ = static_cast<int>(std::ceil(LowestToneHz * frameLength_ / workRate_));
    binHigh_ = static_cast<int>(HighestToneFraction * frameLength_);
    recent_.assign(AveragedFrames, std::vector<float>(frameLength_ / 2 + 1, 0.0f));
    averaged_.assign(frameLength_ / 2 + 1, 0.0f);
    floor_.assign(frameLength_ / 2 + 1, 1.0f);
}

void ToneSearch::TransformPair(const float* samples)
{
    // Two real frames in one complex transform: the first as the real part, the
    // second as the imaginary part, separated by the symmetry of the spectrum.
    const float* second = samples + Hop();
    for (std::size_t i = 0; i < frameLength_; ++i) {
        real_[i] = samples[i] * window_[i];
        imag_[i] = second[i] * window_[i];
    }
    fft_.Transform(real_.data(), imag_.data());
}

bool ToneSearch::AddFrame(int which, std::int64_t index)
{
    std::vector<float>& power = recent_[static_cast<std::size_t>(index % AveragedFrames)];
    for (std::size_t b = 1; b < frameLength_ / 2; ++b) {
        // First frame: (X[b] + conj X[N-b]) / 2; second: (X[b] - conj X[N-b]) / 2j.
        const float re = which == 0 ? real_[b] + real_[frameLength_ - b] : imag_[b] + imag_[frameLength_ - b];
        const float im = which == 0 ? imag_[b] - imag_[frameLength_ - b] : real_[frameLength_ - b] - real_[b];
        power[b] = (re * re + im * im) * 0.25f;
    }
    if (index < 2 * LookaheadFrames) return false;
    std::fill(averaged_.begin(), averaged_.end(), 0.0f);
    for (const auto& p : recent_)
        for (int b = binLow_ - 1; b <= binHigh_ + 1; ++b)
            averaged_[static_cast<std::size_t>(b)] += p[static_cast<std::size_t>(b)];
    return true;
}

double ToneSearch::PeakHz(int bin) const
{
    const double offset = PeakOffsetBins(averaged_[static_cast<std::size_t>(bin - 1)],
                                         averaged_[static_cast<std::size_t>(bin)],
                                         averaged_[static_cast<std::size_t>(bin + 1)]);
    return (bin + offset) * workRate_ / static_cast<double>(frameLength_);
}

// The median of blocks of bins, interpolated between block centres. A tone fills
// a bin or two of a block, so it hardly moves the median, and a receiver's
// sloping passband is followed.
void ToneSearch::MeasureFloor()
{
    std::vector<double> centres, medians;
    for (int start = binLow_; start <= binHigh_; start += FloorBlockBins) {
        const int end = std::min(binHigh_ + 1, start + FloorBlockBins);
        scratch_.assign(averaged_.begin() + start, averaged_.begin() + end);
        auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
        std::nth_element(scratch_.begin(), middle, scratch_.end());
        centres.push_back((start + end - 1) / 2.0);
        medians.push_back(std::max(*middle, 1e-30f));
    }
    // No tone is taken below the strongest by more than the span a keyed
    // signal's sidebands and a receiver's spurs fill: without noise, the floor
    // would otherwise be nothing.
    const float strongest = *std::max_element(averaged_.begin() + binLow_, averaged_.begin() + binHigh_ + 1);
    for (double& m : medians) m = std::max(m, static_cast<double>(strongest * DynamicRangePowerRatio));
    std::size_t block = 0;
    for (int b = binLow_; b <= binHigh_; ++b) {
        while (block + 1 < centres.size() && centres[block + 1] < b) ++block;
        if (centres.size() == 1 || b <= centres.front()) {
            floor_[static_cast<std::size_t>(b)] = static_cast<float>(medians.front());
        } else if (block + 1 >= centres.size()) {
            floor_[static_cast<std::size_t>(b)] = static_cast<float>(medians.back());
        } else {
            const double t = (b - centres[block]) / (centres[block + 1] - centres[block]);
            floor_[static_cast<std::size_t>(b)] = static_cast<float>(medians[block] +
                                                                     t * (medians[block + 1] - medians[block]));
        }
    }
}

int ToneSearch::BinOf(double hz) const
{
    return static_cast<int>(std::lround(hz * static_cast<double>(frameLength_) / workRate_));
}

// Keying shows as a tone's power changing within the averaged frames: a keyed
// tone is off in some of them (every character gap is longer than a frame),
// a carrier never is.
bool ToneSearch::ShowsKeying(double hz) const
{
    const int bin = std::clamp(BinOf(hz), binLow_ + 1, binHigh_ - 1);
    float high = 0, low = std::numeric_limits<float>::max();
    for (const auto& p : recent_) {
        const float v = p[static_cast<std::size_t>(bin - 1)] + p[static_cast<std::size_t>(bin)] +
                        p[static_cast<std::size_t>(bin + 1)];
        high = std::max(high, v);
        low = std::min(low, v);
    }
    return high > KeyedContrastRatio * low;
}

bool ToneSearch::Harmonic(int a, int b) const
{
    // Bins count from 0 Hz, so a harmonic's bin is a multiple of its tone's.
    const double ratio = a > b ? static_cast<double>(a) / b : static_cast<double>(b) / a;
    const double nearest = std::round(ratio);
    return nearest >= 2 && std::abs(ratio - nearest) * std::min(a, b) <= HarmonicSlackBins;
}

bool ToneSearch::Echo(int a, int b) const
{
    return averaged_[static_cast<std::size_t>(a)] * EchoPowerRatio < averaged_[static_cast<std::size_t>(b)] &&
           Harmonic(a, b) && KeyedAlike(a, b);
}

bool ToneSearch::KeyedAlike(int a, int b) const
{
    // The correlation of the two bins' power over the averaged frames. While b
    // shows no keying there (a long mark, a pause), nothing tells them apart:
    // a gets its own lane only once b's keying shows it out of step.
    double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
    double highB = 0, lowB = std::numeric_limits<double>::max();
    for (const auto& p : recent_) {
        const double x = p[static_cast<std::size_t>(a)], y = p[static_cast<std::size_t>(b)];
        sumA += x, sumB += y, sumAA += x * x, sumBB += y * y, sumAB += x * y;
        highB = std::max(highB, y), lowB = std::min(lowB, y);
    }
    if (!(highB > KeyedContrastRatio * lowB)) return true;
    const double n = static_cast<double>(recent_.size());
    const double varianceA = sumAA - sumA * sumA / n, varianceB = sumBB - sumB * sumB / n;
    if (!(varianceA > 0 && varianceB > 0)) return false;
    return (sumAB - sumA * sumB / n) / std::sqrt(varianceA * varianceB) > EchoCorrelation;
}

int ToneSearch::Acquire(const std::vector<TrackedTone>& tracked, bool laneFree)
{
    if (!laneFree) {
        acquireBin_ = -1;
        acquireCount_ = 0;
        return -1;
    }
    // The strongest peak away from the tones tracked already.
    const auto taken = [&](int b) {
        return std::any_of(tracked.begin(), tracked.end(), [&](const TrackedTone& t) {
            return std::abs(BinOf(t.Hz) - b) <= (t.Keyed ? SeparateBins : CarrierSeparateBins);
        });
    };
    // The keying sidebands of a tone are no tone: a new one stands as a peak
    // above its neighbours, or apart from a stronger one by a dip, and not far
    // below any tone tracked.
    const auto power = [&](int n) { return averaged_[static_cast<std::size_t>(n)]; };
    const auto onSkirt = [&](int b, int step) {
        float lowest = power(b);
        for (int n = b + step; n >= binLow_ && n <= binHigh_ && std::abs(n - b) <= SeparateBins; n += step) {
            if (power(n) > power(b)) return lowest > SeparatingDip * power(b);
            lowest = std::min(lowest, power(n));
        }
        return false;
    };
    const auto sideband = [&](int b) {
        if (onSkirt(b, 1) || onSkirt(b, -1)) return true;
        for (const TrackedTone& t : tracked) {
            const int at = std::clamp(BinOf(t.Hz), binLow_, binHigh_);
            if (power(b) < SidebandPowerRatio * power(at)) return true;
            if (t.Keyed && Echo(b, at)) return true;
        }
        return false;
    };
    // The edges of the band are kept clear so that a peak always has two neighbours.
    int globalBin = -1;
    for (int b = binLow_ + 1; b < binHigh_; ++b)
        if (!taken(b) && (globalBin < 0 || Ratio(b) > Ratio(globalBin)) && !sideband(b)) globalBin = b;
    // Where the floor is lower, a harmonic may stand out more than its tone
    // does: the tone, the loudest peak, is taken first. Only peaks loud enough
    // for that are looked at, so most bins cost one comparison.
    if (globalBin >= 0) {
        int loudestBin = -1;
        for (int b = binLow_ + 1; b < binHigh_; ++b)
            if (power(b) > EchoPowerRatio * power(globalBin) && (loudestBin < 0 || power(b) > power(loudestBin)) &&
                !taken(b) && !sideband(b))
                loudestBin = b;
        if (loudestBin >= 0 && Echo(globalBin, loudestBin)) globalBin = loudestBin;
    }
    if (globalBin < 0 || Ratio(globalBin) < AcquireRatio) {
        acquireBin_ = -1;
        acquireCount_ = 0;
        return -1;
    }
    // A tone is taken only when the same peak stands out in several frames in a row.
    if (acquireBin_ >= 0 && std::abs(globalBin - acquireBin_) <= 2) {
        ++acquireCount_;
    } else {
        acquireCount_ = 1;
    }
    acquireBin_ = globalBin;
    if (acquireCount_ < AcquireFrames) return -1;
    acquireBin_ = -1;
    acquireCount_ = 0;
    return globalBin;
}

}  // namespace tolvrin::morse
