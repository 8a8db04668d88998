#pragma once
// From audio samples to the complex envelopes of the keyed tones in the band:
// decimation to a work rate of 8 to 16 kHz, a search for tones over the whole
// band, tracking of each tone's frequency, and mixing each down to short
// integrate-and-dump ticks. Each stage lives in a file of its own; this joins
// them and holds the work-rate samples they share.

#include "morse/decimator.h"
#include "morse/mixer.h"
#include "morse/tone_search.h"
#include "morse/tone_tracker.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tolvrin::morse {

class FrontEnd {
public:
    explicit FrontEnd(double sampleRate);
    double TickSeconds() const { return mixer_.TickSeconds(); }
    double WorkRate() const { return decimator_.WorkRate(); }
    // Appends the ticks these samples complete. Ticks come out behind the input
    // by the lookahead (about a quarter of a second) and, on a lane that has not
    // held a tone for the backfill time, by the backfill as well; so lanes may
    // be given different counts.
    void Feed(const float* samples, std::size_t count, LaneTicks& ticks);
    // Pushes the lookahead out at the end of the audio.
    void Finish(LaneTicks& ticks);

private:
    void PushWork(float x, LaneTicks& ticks);
    void AnalyseFramePair(LaneTicks& ticks);

    Decimator decimator_;
    std::vector<float> decimated_;
    // Work-rate samples kept for the analysis frames and the delayed mixer.
    std::vector<float> work_;
    std::int64_t workBase_ = 0;  // absolute index of work_[0]
    std::int64_t workCount_ = 0;
    std::int64_t realWorkCount_ = -1;  // set by Finish: samples after it are padding

    ToneSearch search_;
    std::int64_t nextFrame_ = 0;
    ToneTracker tracker_;
    // On a lane without a tone held for long, decided frames wait a little
    // before the mixer uses them, so that the frequency found when a tone is
    // acquired also serves the moments before: a weak tone is recognised only
    // some way into its first characters.
    std::array<std::deque<DecidedTone>, ToneLanes> pending_;
    Mixer mixer_;
};

}  // namespace tolvrin::morse
