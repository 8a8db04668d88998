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

std::int64_t Mixer::Position() const
{
    std::int64_t position = lanes_[0].Position;
    for (const Lane& lane : lanes_) position = std::min(position, lane.Position);
    return position;
}

void Mixer::MixUpTo(std::size_t index, std::int64_t end, const std::vector<float>& work, std::int64_t workBase, std::int64_t realEnd,
                    std::vector<Tick>& ticks)
{
    Lane& lane = lanes_[index];
    while (lane.Position < end) {
        if (lane.TickFill == 0) {
            // The frequency is held for one tick (2 ms): it moves at most 0.2 Hz in that time.
            const double middle = static_cast<double>(lane.Position) + tickLength_ / 2.0;
            const double span = static_cast<double>(lane.Latest.Centre - lane.Previous.Centre);
            const double t = span > 0 ? std::clamp((middle - static_cast<double>(lane.Previous.Centre)) / span, 0.0, 1.0) : 1.0;
            lane.CurrentHz = lane.Previous.Hz + t * (lane.Latest.Hz - lane.Previous.Hz);
            lane.CurrentLocked = t < 0.5 ? lane.Previous.Locked : lane.Latest.Locked;
            lane.CurrentTracked = t < 0.5 ? lane.Previous.Tracked : lane.Latest.Tracked;
            lane.Rotation = std::polar(1.0, -HzToRadiansPerSample(lane.CurrentHz, workRate_));
        }
        // The rest of this tick, or up to `end`.
        const std::int64_t stop = std::min(end, lane.Position + (tickLength_ - lane.TickFill));
        for (; lane.Position < stop; ++lane.Position, ++lane.TickFill) {
            const double x = work[static_cast<std::size_t>(lane.Position - workBase)];
            lane.TickSum += x * lane.Phasor;
            lane.Phasor = Rotate(lane.Phasor, lane.Rotation);
        }
        if (lane.TickFill < tickLength_) break;
        lane.TickFill = 0;
        lane.Phasor /= std::abs(lane.Phasor);
        std::complex<double> smooth = TickSmoothing.back() * lane.TickSum;
        for (std::size_t i = 0; i < lane.EarlierSums.size(); ++i) smooth += TickSmoothing[i] * lane.EarlierSums[i];
        std::copy(lane.EarlierSums.begin() + 1, lane.EarlierSums.end(), lane.EarlierSums.begin());
        lane.EarlierSums.back() = lane.TickSum;
        if (realEnd < 0 || lane.Position <= realEnd)
            ticks.push_back({std::complex<float>(static_cast<float>(smooth.real()), static_cast<float>(smooth.imag())),
                             static_cast<float>(lane.CurrentHz), lane.CurrentLocked, lane.CurrentTracked});
        lane.TickSum = {0, 0};
    }
}

}  // namespace tolvrin::morse
