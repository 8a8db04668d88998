#include "front_end.h"

#include "phase_rotation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tolvrin::morse {
namespace {

constexpr double MinimumWorkRate = 8000;
// Filter taps per work-rate output: enough for a flat passband up to 0.45 of the
// work rate, so that the tone search can use the whole band below it.
constexpr int TapsPerOutput = 32;
constexpr double LowestToneHz = 100;
constexpr double HighestToneFraction = 0.44;  // of the work rate
// Frames on each side of the one being decided: the tone power is averaged over
// about half a second, centred, so that a drifting tone is not found late.
constexpr int LookaheadFrames = 6;
constexpr int AveragedFrames = 2 * LookaheadFrames + 1;
// Averaged bin power against the local noise floor. Noise alone stays below about
// 2 over the whole band; a tone at -9 dB in 2500 Hz gives about 7.
constexpr double AcquireRatio = 3.5;
constexpr double HoldRatio = 2.5;
constexpr int AcquireFrames = 3;
constexpr double LoseAfterSeconds = 2.5;
constexpr double MaxRateHzPerSecond = 200;
// Gains of the alpha-beta tracker on frequency and drift rate, per frame: the
// frequency takes 0.4 of the error, the rate 0.08 of it per frame time. Fast
// enough for 100 Hz/s of Doppler, slow enough that noise moves the tone little.
constexpr double TrackerAlpha = 0.4;
constexpr double TrackerBeta = 0.08;
// A second tone is told apart from a tracked one from this many bins on (about
// 60 Hz at the work rates used): stations in a contest crowd to 100 Hz apart.
constexpr int SeparateBins = 4;
// Keying sidebands of a tracked tone, and the spurs of a strong signal, lie
// this much below it at most (-30 dB): another signal must be stronger.
constexpr float DynamicRange = 1e-4f;  // -40 dB
constexpr float SidebandRatio = 1e-3f;
// A keyed tone's power over the averaged frames varies by more than this; a
// steady carrier's by noise alone, which is far less for a tone that stands out.
constexpr float KeyedContrast = 4;
// Longer than any key-down stretch of a beacon (a dash at 10 WPM is 0.36 s):
// a tone without keying for this long is a steady carrier.
constexpr double SteadyAfterSeconds = 3;
constexpr double BackfillSeconds = 1.5;
constexpr double TickRate = 500;  // ticks per second, a tenth to a twentieth of a dot
constexpr int FloorBlock = 16;    // bins per noise-floor median

}  // namespace

FrontEnd::FrontEnd(double sampleRate)
    : decimation_(std::max(1, static_cast<int>(sampleRate / MinimumWorkRate))),
      workRate_(sampleRate / decimation_),
      fft_(workRate_ < 12000 ? 512 : 1024),
      frameLength_(fft_.Size()),
      hop_(frameLength_ / 2),
      tickLength_(std::max(1, static_cast<int>(std::lround(workRate_ / TickRate))))
{
    if (decimation_ > 1) {
        const int length = TapsPerOutput * decimation_;
        taps_.resize(static_cast<std::size_t>(length));
        const double cutoff = 0.5 / decimation_;  // cycles per input sample
        double sum = 0;
        for (int i = 0; i < length; ++i) {
            const double x = i - (length - 1) / 2.0;
            const double sinc = x == 0 ? 1.0 : std::sin(2 * std::numbers::pi * cutoff * x) / (2 * std::numbers::pi * cutoff * x);
            const double hamming = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (length - 1));
            taps_[static_cast<std::size_t>(i)] = static_cast<float>(sinc * hamming);
            sum += sinc * hamming;
        }
        for (float& t : taps_) t = static_cast<float>(t / sum);
        history_.assign(2 * taps_.size(), 0.0f);
    }
    window_.resize(frameLength_);
    for (std::size_t i = 0; i < frameLength_; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / frameLength_));
    real_.resize(frameLength_);
    imag_.resize(frameLength_);
    binLow_ = static_cast<int>(std::ceil(LowestToneHz * frameLength_ / workRate_));
    binHigh_ = static_cast<int>(HighestToneFraction * frameLength_);
    recent_.assign(AveragedFrames, std::vector<float>(frameLength_ / 2 + 1, 0.0f));
    averaged_.assign(frameLength_ / 2 + 1, 0.0f);
    floor_.assign(frameLength_ / 2 + 1, 1.0f);
}

void FrontEnd::Feed(const float* samples, std::size_t count, LaneTicks& ticks)
{
    if (decimation_ == 1) {
        for (std::size_t i = 0; i < count; ++i) PushWork(samples[i], ticks);
        return;
    }
    const std::size_t length = taps_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Each sample is stored twice, so the last `length` samples are always one
        // contiguous run starting at historyFill_.
        history_[historyFill_] = history_[historyFill_ + length] = samples[i];
        historyFill_ = historyFill_ + 1 == length ? 0 : historyFill_ + 1;
        if (++phase_ < decimation_) continue;
        phase_ = 0;
        const float* h = &history_[historyFill_];
        // Independent partial sums: the additions do not wait on each other.
        float acc[8] = {};
        std::size_t k = 0;
        for (; k + 8 <= length; k += 8)
            for (int j = 0; j < 8; ++j) acc[j] += taps_[k + j] * h[k + j];
        for (; k < length; ++k) acc[0] += taps_[k] * h[k];
        PushWork(((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7])), ticks);
    }
}

void FrontEnd::Finish(LaneTicks& ticks)
{
    realWorkCount_ = workCount_;
    // Silence behind the end lets the lookahead frames be decided.
    while (mixPosition_ < realWorkCount_) PushWork(0.0f, ticks);
}

void FrontEnd::PushWork(float x, LaneTicks& ticks)
{
    work_.push_back(x);
    ++workCount_;
    const auto hop = static_cast<std::int64_t>(hop_);
    while ((nextFrame_ + 1) * hop + static_cast<std::int64_t>(frameLength_) <= workCount_) AnalyseFramePair(ticks);
    // Drop what neither the analysis nor the mixer needs any more.
    const std::int64_t keep = std::min(mixPosition_, nextFrame_ * hop);
    if (keep - workBase_ > 1 << 16) {
        work_.erase(work_.begin(), work_.begin() + (keep - workBase_));
        workBase_ = keep;
    }
}

void FrontEnd::AnalyseFramePair(LaneTicks& ticks)
{
    // Two real frames in one complex transform: the first as the real part, the
    // second as the imaginary part, separated by the symmetry of the spectrum.
    const std::int64_t first = nextFrame_ * static_cast<std::int64_t>(hop_) - workBase_;
    const std::int64_t second = first + static_cast<std::int64_t>(hop_);
    for (std::size_t i = 0; i < frameLength_; ++i) {
        real_[i] = work_[static_cast<std::size_t>(first) + i] * window_[i];
        imag_[i] = work_[static_cast<std::size_t>(second) + i] * window_[i];
    }
    fft_.Transform(real_.data(), imag_.data());
    for (int f = 0; f < 2; ++f) {
        const std::int64_t frame = nextFrame_ + f;
        std::vector<float>& power = recent_[static_cast<std::size_t>(frame % AveragedFrames)];
        for (std::size_t b = 1; b < frameLength_ / 2; ++b) {
            // First frame: (X[b] + conj X[N-b]) / 2; second: (X[b] - conj X[N-b]) / 2j.
            const float re = f == 0 ? real_[b] + real_[frameLength_ - b] : imag_[b] + imag_[frameLength_ - b];
            const float im = f == 0 ? imag_[b] - imag_[frameLength_ - b] : real_[frameLength_ - b] - real_[b];
            power[b] = (re * re + im * im) * 0.25f;
        }
        if (frame < 2 * LookaheadFrames) continue;
        std::fill(averaged_.begin(), averaged_.end(), 0.0f);
        for (const auto& p : recent_)
            for (int b = binLow_ - 1; b <= binHigh_ + 1; ++b) averaged_[static_cast<std::size_t>(b)] += p[static_cast<std::size_t>(b)];
        TrackFrame(averaged_, frame % 4 == 0);
        const std::int64_t decidedFrame = frame - LookaheadFrames;
        const std::int64_t centre = decidedFrame * static_cast<std::int64_t>(hop_) + static_cast<std::int64_t>(frameLength_ / 2);
        for (Lane& lane : lanes_) lane.Pending.push_back({centre, lane.ToneHz, lane.Locked && lane.Keyed, lane.Locked});
        if (static_cast<double>(lanes_[0].Pending.size()) * static_cast<double>(hop_) / workRate_ < BackfillSeconds) continue;
        std::int64_t mixTo = 0;
        for (Lane& lane : lanes_) {
            const Decided decided = lane.Pending.front();
            lane.Pending.pop_front();
            lane.Previous = lane.HaveDecided ? lane.Latest : decided;
            lane.Latest = decided;
            lane.HaveDecided = true;
            mixTo = decided.Centre;
        }
        MixUpTo(mixTo, ticks);
    }
    nextFrame_ += 2;
}

double FrontEnd::PeakHz(const std::vector<float>& power, int bin) const
{
    // Parabola through the log powers of the peak bin and its neighbours.
    const double a = std::log(power[static_cast<std::size_t>(bin - 1)] + 1e-30);
    const double b = std::log(power[static_cast<std::size_t>(bin)] + 1e-30);
    const double c = std::log(power[static_cast<std::size_t>(bin + 1)] + 1e-30);
    const double denominator = a - 2 * b + c;
    const double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
    return (bin + offset) * workRate_ / static_cast<double>(frameLength_);
}

void FrontEnd::MeasureFloor(const std::vector<float>& averaged)
{
    std::vector<double> centres, medians;
    for (int start = binLow_; start <= binHigh_; start += FloorBlock) {
        const int end = std::min(binHigh_ + 1, start + FloorBlock);
        scratch_.assign(averaged.begin() + start, averaged.begin() + end);
        auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
        std::nth_element(scratch_.begin(), middle, scratch_.end());
        centres.push_back((start + end - 1) / 2.0);
        medians.push_back(std::max(*middle, 1e-30f));
    }
    // No tone is taken below the strongest by more than the span a keyed
    // signal's sidebands and a receiver's spurs fill: without noise, the floor
    // would otherwise be nothing.
    const float strongest = *std::max_element(averaged.begin() + binLow_, averaged.begin() + binHigh_ + 1);
    for (double& m : medians) m = std::max(m, static_cast<double>(strongest * DynamicRange));
    std::size_t block = 0;
    for (int b = binLow_; b <= binHigh_; ++b) {
        while (block + 1 < centres.size() && centres[block + 1] < b) ++block;
        if (centres.size() == 1 || b <= centres.front()) {
            floor_[static_cast<std::size_t>(b)] = static_cast<float>(medians.front());
        } else if (block + 1 >= centres.size()) {
            floor_[static_cast<std::size_t>(b)] = static_cast<float>(medians.back());
        } else {
            const double t = (b - centres[block]) / (centres[block + 1] - centres[block]);
            floor_[static_cast<std::size_t>(b)] = static_cast<float>(medians[block] + t * (medians[block + 1] - medians[block]));
        }
    }
}

int FrontEnd::BinOf(double hz) const { return static_cast<int>(std::lround(hz * static_cast<double>(frameLength_) / workRate_)); }

// Keying shows as a tone's power changing within the averaged frames: a keyed
// tone is off in some of them (every character gap is longer than a frame),
// a carrier never is.
bool FrontEnd::ShowsKeying(double hz) const
{
    const int bin = std::clamp(BinOf(hz), binLow_ + 1, binHigh_ - 1);
    float high = 0, low = std::numeric_limits<float>::max();
    for (const auto& p : recent_) {
        const float v = p[static_cast<std::size_t>(bin - 1)] + p[static_cast<std::size_t>(bin)] + p[static_cast<std::size_t>(bin + 1)];
        high = std::max(high, v);
        low = std::min(low, v);
    }
    return high > KeyedContrast * low;
}

void FrontEnd::TrackFrame(const std::vector<float>& averaged, bool newFloor)
{
    // Noise floor: the median of blocks of bins, interpolated between block
    // centres. A tone fills a bin or two of a block, so it hardly moves the median,
    // and a receiver's sloping passband is followed. It changes slowly, so it is
    // measured every fourth frame.
    if (newFloor) MeasureFloor(averaged);
    const double dt = static_cast<double>(hop_) / workRate_;
    for (Lane& lane : lanes_)
        if (lane.Locked) TrackLane(lane, averaged, dt);
    // Two lanes on one tone: the one that has held its tone longer keeps it.
    for (Lane& a : lanes_) {
        for (Lane& b : lanes_) {
            if (&a == &b || !a.Locked || !b.Locked || std::abs(BinOf(a.ToneHz) - BinOf(b.ToneHz)) > 1) continue;
            Lane& younger = a.LockedFrames < b.LockedFrames ? a : b;
            younger.Locked = false;
            younger.Keyed = false;
        }
    }

    // A new tone: the strongest peak away from the tones tracked already.
    const auto ratio = [&](int b) { return averaged[static_cast<std::size_t>(b)] / floor_[static_cast<std::size_t>(b)]; };
    const auto taken = [&](int b) {
        return std::any_of(lanes_.begin(), lanes_.end(), [&](const Lane& lane) { return lane.Locked && std::abs(BinOf(lane.ToneHz) - b) <= SeparateBins; });
    };
    // The keying sidebands of a tracked tone are no tone: a new one stands as a
    // peak above its neighbours, and not far below any tone tracked.
    const auto sideband = [&](int b) {
        for (int n = std::max(binLow_, b - SeparateBins); n <= std::min(binHigh_, b + SeparateBins); ++n)
            if (averaged[static_cast<std::size_t>(n)] > averaged[static_cast<std::size_t>(b)]) return true;
        for (const Lane& lane : lanes_) {
            const int t = BinOf(lane.ToneHz);
            if (lane.Locked &&
                averaged[static_cast<std::size_t>(b)] < SidebandRatio * averaged[static_cast<std::size_t>(std::clamp(t, binLow_, binHigh_))])
                return true;
        }
        return false;
    };
    // The edges of the band are kept clear so that a peak always has two neighbours.
    int globalBin = -1;
    for (int b = binLow_ + 1; b < binHigh_; ++b)
        if (!taken(b) && (globalBin < 0 || ratio(b) > ratio(globalBin)) && !sideband(b)) globalBin = b;
    Lane* free = nullptr;
    for (Lane& lane : lanes_) {
        if (!lane.Locked) {
            free = &lane;
            break;
        }
    }
    if (globalBin < 0 || free == nullptr || ratio(globalBin) < AcquireRatio) {
        acquireBin_ = -1;
        acquireCount_ = 0;
        return;
    }
    // A tone is taken only when the same peak stands out in several frames in a row.
    if (acquireBin_ >= 0 && std::abs(globalBin - acquireBin_) <= 2) {
        ++acquireCount_;
    } else {
        acquireCount_ = 1;
    }
    acquireBin_ = globalBin;
    if (acquireCount_ < AcquireFrames) return;
    acquireBin_ = -1;
    acquireCount_ = 0;
    Lane& lane = *free;
    lane.Locked = true;
    lane.LockedFrames = 0;
    lane.ToneHz = PeakHz(averaged, globalBin);
    lane.RateHzPerSecond = 0;
    lane.Misses = 0;
    lane.Keyed = ShowsKeying(lane.ToneHz);
    lane.UnkeyedFrames = 0;
    // The frames waiting for the mixer take the tone found, back to the moment
    // it began to stand out.
    for (Decided& d : lane.Pending) d = {d.Centre, lane.ToneHz, lane.Keyed, true};
}

void FrontEnd::TrackLane(Lane& lane, const std::vector<float>& averaged, double dt)
{
    const auto ratio = [&](int b) { return averaged[static_cast<std::size_t>(b)] / floor_[static_cast<std::size_t>(b)]; };
    ++lane.LockedFrames;
    const double predicted = lane.ToneHz + lane.RateHzPerSecond * dt;
    const int centre = BinOf(predicted);
    int best = std::clamp(centre, binLow_ + 1, binHigh_ - 1);
    for (int b = std::max(binLow_ + 1, centre - 3); b <= std::min(binHigh_ - 1, centre + 3); ++b)
        if (ratio(b) > ratio(best)) best = b;
    // The skirt of a stronger tone beside this one is no peak of this tone: only
    // a local maximum of the spectrum may move the tracker.
    const bool peak = averaged[static_cast<std::size_t>(best)] >= averaged[static_cast<std::size_t>(best - 1)] &&
                      averaged[static_cast<std::size_t>(best)] >= averaged[static_cast<std::size_t>(best + 1)];
    if (ratio(best) >= HoldRatio && peak) {
        // An alpha-beta filter on frequency and drift rate: the rate lets the
        // tracker coast through word gaps at up to 100 Hz/s of Doppler.
        const double innovation = PeakHz(averaged, best) - predicted;
        lane.ToneHz = predicted + TrackerAlpha * innovation;
        lane.RateHzPerSecond = std::clamp(lane.RateHzPerSecond + TrackerBeta * innovation / dt, -MaxRateHzPerSecond, MaxRateHzPerSecond);
        lane.Misses = 0;
    } else {
        lane.ToneHz = predicted;
        if (++lane.Misses * dt > LoseAfterSeconds) {
            lane.Locked = false;
            lane.Keyed = false;
            lane.RateHzPerSecond = 0;
            return;
        }
    }
    const double lowest = (binLow_ + 1) * workRate_ / static_cast<double>(frameLength_);
    const double highest = (binHigh_ - 1) * workRate_ / static_cast<double>(frameLength_);
    lane.ToneHz = std::clamp(lane.ToneHz, lowest, highest);
    if (ShowsKeying(lane.ToneHz)) {
        lane.UnkeyedFrames = 0;
        lane.Keyed = true;
    } else if (++lane.UnkeyedFrames * dt > SteadyAfterSeconds) {
        lane.Keyed = false;
    }
}

void FrontEnd::MixUpTo(std::int64_t end, LaneTicks& ticks)
{
    while (mixPosition_ < end) {
        if (tickFill_ == 0) {
            // The frequency is held for one tick (2 ms): it moves at most 0.2 Hz in that time.
            const double middle = static_cast<double>(mixPosition_) + tickLength_ / 2.0;
            for (Lane& lane : lanes_) {
                const double span = static_cast<double>(lane.Latest.Centre - lane.Previous.Centre);
                const double t = span > 0 ? std::clamp((middle - static_cast<double>(lane.Previous.Centre)) / span, 0.0, 1.0) : 1.0;
                lane.CurrentHz = lane.Previous.Hz + t * (lane.Latest.Hz - lane.Previous.Hz);
                lane.CurrentLocked = t < 0.5 ? lane.Previous.Locked : lane.Latest.Locked;
                lane.CurrentTracked = t < 0.5 ? lane.Previous.Tracked : lane.Latest.Tracked;
                lane.Rotation = std::polar(1.0, -HzToRadiansPerSample(lane.CurrentHz, workRate_));
            }
        }
        const double x = work_[static_cast<std::size_t>(mixPosition_ - workBase_)];
        for (Lane& lane : lanes_) {
            lane.TickSum += x * lane.Phasor;
            lane.Phasor = Rotate(lane.Phasor, lane.Rotation);
        }
        ++mixPosition_;
        if (++tickFill_ == tickLength_) {
            tickFill_ = 0;
            const bool real = realWorkCount_ < 0 || mixPosition_ <= realWorkCount_;
            for (std::size_t l = 0; l < lanes_.size(); ++l) {
                Lane& lane = lanes_[l];
                lane.Phasor /= std::abs(lane.Phasor);
                std::complex<double> smooth = TickSmoothing.back() * lane.TickSum;
                for (std::size_t i = 0; i < lane.EarlierSums.size(); ++i) smooth += TickSmoothing[i] * lane.EarlierSums[i];
                std::copy(lane.EarlierSums.begin() + 1, lane.EarlierSums.end(), lane.EarlierSums.begin());
                lane.EarlierSums.back() = lane.TickSum;
                if (real)
                    ticks[l].push_back({std::complex<float>(static_cast<float>(smooth.real()), static_cast<float>(smooth.imag())),
                                        static_cast<float>(lane.CurrentHz), lane.CurrentLocked, lane.CurrentTracked});
                lane.TickSum = {0, 0};
            }
        }
    }
}

}  // namespace tolvrin::morse
