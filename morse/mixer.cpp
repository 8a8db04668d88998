#include "mixer.h"

#include "phase_rotation.h"

#include <algorithm>
#include <cmath>

namespace tolvrin::morse {

Mixer::Mixer(double workRate) : workRate_(workRate), tickLength_(std::max(1, static_cast<int>(std::lround(workRate / TickRate)))) {}

void Mixer::Decide(std::size_t index, const DecidedTone& decided)
{
    Lane& lane = lanes_[index];
    lane.Previous = lane.HaveDecided ? lane.Latest : decided;
    lane.Latest = decided;
    lane.HaveDecided = true;
}

void Mixer::MixUpTo(std::int64_t end, const std::vector<float>& work, std::int64_t workBase, std::int64_t realEnd, LaneTicks& ticks)
{
    while (position_ < end) {
        if (tickFill_ == 0) {
            // The frequency is held for one tick (2 ms): it moves at most 0.2 Hz in that time.
            const double middle = static_cast<double>(position_) + tickLength_ / 2.0;
            for (Lane& lane : lanes_) {
                const double span = static_cast<double>(lane.Latest.Centre - lane.Previous.Centre);
                const double t = span > 0 ? std::clamp((middle - static_cast<double>(lane.Previous.Centre)) / span, 0.0, 1.0) : 1.0;
                lane.CurrentHz = lane.Previous.Hz + t * (lane.Latest.Hz - lane.Previous.Hz);
                lane.CurrentLocked = t < 0.5 ? lane.Previous.Locked : lane.Latest.Locked;
                lane.CurrentTracked = t < 0.5 ? lane.Previous.Tracked : lane.Latest.Tracked;
                lane.Rotation = std::polar(1.0, -HzToRadiansPerSample(lane.CurrentHz, workRate_));
            }
        }
        const double x = work[static_cast<std::size_t>(position_ - workBase)];
        for (Lane& lane : lanes_) {
            lane.TickSum += x * lane.Phasor;
            lane.Phasor = Rotate(lane.Phasor, lane.Rotation);
        }
        ++position_;
        if (++tickFill_ == tickLength_) {
            tickFill_ = 0;
            const bool real = realEnd < 0 || position_ <= realEnd;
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
