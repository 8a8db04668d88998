#include "morse/tone_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tolvrin::morse {
namespace {

// Averaged bin power against the noise floor that keeps a tone tracked (below
// the 3.5 that acquires one).
constexpr double HoldRatio = 2.5;
constexpr double LoseAfterSeconds = 2.5;
constexpr double MaxRateHzPerSecond = 200;
// Gains of the alpha-beta tracker on frequency and drift rate, per second, so
// that it follows a tone alike at every work rate (a frame step is 23 ms at
// 11025 Hz, 32 ms at 8000 Hz): in a step of dt seconds the frequency takes
// 7.4 dt of the error (0.24 at 8000 Hz), the rate 6.9 dt^2 of it per step. The
// rate settles within about a second (the loop's natural frequency is
// sqrt(6.9) = 2.6 rad/s), fast enough for the Doppler of a pass. Larger gains
// let the noise peaks of a weak tone in a fade pull the lane off it, and the
// few noisy peaks as a tone fades out of the averaged frames set a rate of tens
// of hertz a second, which carries the lane, coasting through a pause, onto a
// station 100 Hz away.
constexpr double FrequencyGainPerSecond = 7.4;
constexpr double RateGainPerSecondSquared = 6.9;
// Bins either side of the predicted tone searched for its peak.
constexpr int SearchBins = 3;
// A peak farther than this from the predicted tone is not the tone: within one
// frame (23 ms) even 200 Hz/s of Doppler moves it a fifth of a bin. Beside a
// neighbouring station, while this tone is in a word gap, noise on the
// neighbour's keying sidebands makes such peaks.
constexpr double GateBins = 2;
// Whether a tone is keyed is the share of its frames that show keying over
// about this long: longer than any key-down stretch of a beacon (a dash at
// 10 WPM is 0.36 s). One frame is not enough either way: a weak steady carrier
// (mains hum's harmonics) shows the swing of keying in a frame now and then by
// the noise's chance, and a keyed tone in a fade may show none for a while.
constexpr double KeyingShareSeconds = 3;
// A keyed tone shows keying in most of its frames, a carrier in few; between
// the two, a lane keeps what it was.
constexpr double KeyedShare = 0.9;
constexpr double SteadyShare = 0.7;

}  // namespace

void TrackTone(ToneLane& lane, const ToneSearch& search, double dt)
{
    const int low = search.BinLow(), high = search.BinHigh();
    ++lane.LockedFrames;
    const double predicted = lane.ToneHz + lane.RateHzPerSecond * dt;
    const int centre = search.BinOf(predicted);
    int best = std::clamp(centre, low + 1, high - 1);
    for (int b = std::max(low + 1, centre - SearchBins); b <= std::min(high - 1, centre + SearchBins); ++b)
        if (search.Ratio(b) > search.Ratio(best)) best = b;
    // The skirt of a stronger tone beside this one is no peak of this tone: only
    // a local maximum of the spectrum may move the tracker.
    const bool peak = search.Power(best) >= search.Power(best - 1) && search.Power(best) >= search.Power(best + 1);
    const double innovation = search.PeakHz(best) - predicted;
    const double binHz = search.WorkRate() / static_cast<double>(search.FrameLength());
    if (search.Ratio(best) >= HoldRatio && peak && std::abs(innovation) <= GateBins * binHz) {
        // An alpha-beta filter on frequency and drift rate: the rate lets the
        // tracker coast through word gaps at up to 100 Hz/s of Doppler.
        lane.ToneHz = predicted + FrequencyGainPerSecond * dt * innovation;
        lane.RateHzPerSecond = std::clamp(lane.RateHzPerSecond + RateGainPerSecondSquared * dt * innovation,
                                          -MaxRateHzPerSecond, MaxRateHzPerSecond);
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
    const auto frameLength = static_cast<double>(search.FrameLength());
    lane.ToneHz = std::clamp(lane.ToneHz, (low + 1) * search.WorkRate() / frameLength,
                             (high - 1) * search.WorkRate() / frameLength);
    const double weight = std::min(1.0, dt / KeyingShareSeconds);
    lane.KeyingShare += weight * ((search.ShowsKeying(lane.ToneHz) ? 1.0 : 0.0) - lane.KeyingShare);
    if (lane.KeyingShare > KeyedShare) {
        lane.Keyed = true;
    } else if (lane.KeyingShare < SteadyShare) {
        lane.Keyed = false;
    }
}

int ToneTracker::Update(ToneSearch& search, double dt)
{
    for (ToneLane& lane : lanes_)
        if (lane.Locked) TrackTone(lane, search, dt);
    // Two lanes on one tone: the one that has held its tone longer keeps it.
    for (ToneLane& a : lanes_) {
        for (ToneLane& b : lanes_) {
            if (&a == &b || !a.Locked || !b.Locked || std::abs(search.BinOf(a.ToneHz) - search.BinOf(b.ToneHz)) > 1)
                continue;
            ToneLane& younger = a.LockedFrames < b.LockedFrames ? a : b;
            younger.Locked = false;
            younger.Keyed = false;
        }
    }
    std::vector<TrackedTone> tracked;
    int free = -1;
    for (std::size_t l = 0; l < lanes_.size(); ++l) {
        if (lanes_[l].Locked) {
            tracked.push_back({lanes_[l].ToneHz, lanes_[l].Keyed});
        } else if (free < 0) {
            free = static_cast<int>(l);
        }
    }
    const int bin = search.Acquire(tracked, free >= 0);
    if (bin < 0) return -1;
    ToneLane& lane = lanes_[static_cast<std::size_t>(free)];
    lane.Locked = true;
    lane.LockedFrames = 0;
    lane.ToneHz = search.PeakHz(bin);
    lane.RateHzPerSecond = 0;
    lane.Misses = 0;
    lane.Keyed = search.ShowsKeying(lane.ToneHz);
    // Unkeyed at first sight (found in a dash), a keyed tone is keyed at the next frame that shows it.
    lane.KeyingShare = lane.Keyed ? 1 : KeyedShare;
    return free;
}

}  // namespace tolvrin::morse
