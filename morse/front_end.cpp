#include "morse/front_end.h"

#include <algorithm>

namespace tolvrin::morse {
namespace {

// Seconds a decided frequency waits for the mixer, so that a tone acquired late
// also serves its first characters.
constexpr double BackfillSeconds = 1.5;
// Frames between measurements of the noise floor, which changes slowly.
constexpr int FloorEveryFrames = 4;
// Work-rate samples no stage needs any more are dropped in runs of at least this many.
constexpr std::int64_t DropRunSamples = 1 << 14;

}  // namespace

FrontEnd::FrontEnd(double sampleRate)
    : decimator_(sampleRate), search_(decimator_.WorkRate()), mixer_(decimator_.WorkRate())
{
}

void FrontEnd::Feed(const float* samples, std::size_t count, LaneTicks& ticks)
{
    decimator_.Feed(samples, count, decimated_);
    for (float x : decimated_) PushWork(x, ticks);
    decimated_.clear();
}

void FrontEnd::Finish(LaneTicks& ticks)
{
    realWorkCount_ = workCount_;
    // Silence behind the end lets the lookahead frames be decided.
    while (mixer_.Position() < realWorkCount_) PushWork(0.0f, ticks);
}

void FrontEnd::PushWork(float x, LaneTicks& ticks)
{
    work_.push_back(x);
    ++workCount_;
    const auto hop = static_cast<std::int64_t>(search_.Hop());
    if ((nextFrame_ + 1) * hop + static_cast<std::int64_t>(search_.FrameLength()) > workCount_) return;
    AnalyseFramePair(ticks);
    // Drop what neither the analysis nor the mixer needs any more.
    const std::int64_t keep = std::min(mixer_.Position(), nextFrame_ * hop);
    if (keep - workBase_ > DropRunSamples) {
        work_.erase(work_.begin(), work_.begin() + (keep - workBase_));
        workBase_ = keep;
    }
}

void FrontEnd::AnalyseFramePair(LaneTicks& ticks)
{
    const auto hop = static_cast<std::int64_t>(search_.Hop());
    search_.TransformPair(&work_[static_cast<std::size_t>(nextFrame_ * hop - workBase_)]);
    const double dt = static_cast<double>(hop) / decimator_.WorkRate();
    for (int f = 0; f < 2; ++f) {
        const std::int64_t frame = nextFrame_ + f;
        if (!search_.AddFrame(f, frame)) continue;
        if (frame % FloorEveryFrames == 0) search_.MeasureFloor();
        const int acquired = tracker_.Update(search_, dt);
        const std::int64_t decidedFrame = frame - ToneSearch::LookaheadFrames;
        const std::int64_t centre = decidedFrame * hop + static_cast<std::int64_t>(search_.FrameLength() / 2);
        const auto backfillFrames = static_cast<std::size_t>(BackfillSeconds / dt);
        for (std::size_t l = 0; l < pending_.size(); ++l) {
            const ToneLane& lane = tracker_.Lane(l);
            std::deque<DecidedTone>& pending = pending_[l];
            bool carrierNear = false, keyedElsewhere = false;
            for (std::size_t other = 0; other < pending_.size(); ++other) {
                const ToneLane& o = tracker_.Lane(other);
                if (other == l || !o.Locked) continue;
                carrierNear = carrierNear || (!o.Keyed && std::abs(o.ToneHz - lane.ToneHz) < CarrierNearHz);
                keyedElsewhere = keyedElsewhere || (o.Keyed && std::abs(o.ToneHz - lane.ToneHz) < SameToneHz);
            }
            // The frames waiting for the mixer take a newly acquired tone, back
            // to the moment it began to stand out.
            if (static_cast<int>(l) == acquired)
                for (DecidedTone& d : pending) d = {d.Centre, lane.ToneHz, lane.Keyed, true, carrierNear, keyedElsewhere};
            pending.push_back({centre, lane.ToneHz, lane.Locked && lane.Keyed, lane.Locked, carrierNear, keyedElsewhere});
            // Only a lane that may acquire a tone needs the backfill: one that has
            // held its tone for longer is mixed at once, so that a frame's end is
            // heard without that wait, and catches up at two frames a frame.
            const bool holding = lane.Locked && static_cast<double>(lane.LockedFrames) * dt >= BackfillSeconds;
            const std::size_t wanted = holding ? 0 : backfillFrames;
            const int pops = pending.size() <= wanted ? 0 : holding ? 2 : 1;
            for (int pop = 0; pop < pops && !pending.empty(); ++pop) {
                mixer_.Decide(l, pending.front());
                const std::int64_t mixTo = pending.front().Centre;
                pending.pop_front();
                mixer_.MixUpTo(l, mixTo, work_, workBase_, realWorkCount_, ticks[l]);
            }
        }
    }
    nextFrame_ += 2;
}

}  // namespace tolvrin::morse
