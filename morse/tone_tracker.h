#pragma once
// Tracking each tone found in the band, frame by frame: an alpha-beta filter on
// its frequency and drift rate, so that Doppler is followed through word gaps;
// a lane lost when its tone has stood out in no frame for a while; and a tone
// that shows no keying for long marked as a steady carrier, tracked so that it
// is not found again, but never decoded.

#include "morse/tone_search.h"

#include <array>

namespace tolvrin::morse {

// Tones are tracked and mixed down each in a lane of its own, so that every
// keyed signal of the band is decoded as a stream of its own. Steady carriers
// hold lanes too, so that they are not found again: mains hum brings up to
// eight harmonics into the band (the weakest seldom stand out), and a beacon
// must still find a lane beside them. Each lane more costs the mixing of the
// noise peaks it takes: 12 lanes made an hour of a pass 10 % slower than 8.
inline constexpr int ToneLanes = 8;

struct ToneLane {
    bool Locked = false;  // a tone is being tracked
    bool Keyed = false;  // and it shows keying
    double ToneHz = 0;
    double RateHzPerSecond = 0;
    int Misses = 0;  // frames in a row the tone did not stand out
    int LockedFrames = 0;  // since the tone was acquired
    double KeyingShare = 0;  // of the last seconds' frames that showed keying, weighted to the newest
};

// One frame of tracking, dtSeconds after the last, on the search's averaged spectrum.
void TrackTone(ToneLane& lane, const ToneSearch& search, double dtSeconds);

class ToneTracker {
public:
    // Tracks every lane one frame on, gives a tone held by two lanes to the
    // older one, and puts a newly found tone into a free lane. Returns that
    // lane's index, or -1.
    [[nodiscard]] int Update(ToneSearch& search, double dtSeconds);
    const ToneLane& Lane(std::size_t index) const { return lanes_[index]; }

private:
    std::array<ToneLane, ToneLanes> lanes_;
};

}  // namespace tolvrin::morse
