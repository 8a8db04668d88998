#include "morse/mixer.h"

#include "morse/phase_rotation.h"

#include <algorithm>
#include <cmath>

namespace tolvrin::morse {

namespace {

// A lane is mixed at a frequency within this of the tracked one, in Hz: a turn
// of 0.04 degrees in a 2 ms tick, 1 degree in a 20 WPM dot, and the table of a
// tick's turns is made again only when a tone drifts.
constexpr double MixingHzTolerance = 0.05;

// powers[k] = rotation^k for k from 0 to the tick length, by doubling: a chain
// of a few products instead of one per sample.
void RotationPowers(std::complex<double> rotation, std::vector<std::complex<double>>& powers)
{
    const std::size_t last = powers.size() - 1;
    powers[0] = {1, 0};
    if (last >= 1) powers[1] = rotation;
    for (std::size_t done = 1; done < last; done *= 2) {
        const std::complex<double> base = powers[done];
        for (std::size_t k = 1; k <= done && done + k <= last; ++k) powers[done + k] = Rotate(base, powers[k]);
    }
}

}  // namespace

Mixer::Mixer(double workRate)
    : workRate_(workRate), tickLength_(std::max(1, static_cast<int>(std::lround(workRate / TickRateHz)))),
      idleTicks_(static_cast<int>(IdleAfterSeconds * workRate / tickLength_))
{
    for (Lane& lane : lanes_) lane.Powers.resize(static_cast<std::size_t>(tickLength_) + 1);
}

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

void Mixer::MixUpTo(std::size_t index, std::int64_t end, const std::vector<float>& work, std::int64_t workBase,
                    std::int64_t realEnd, std::vector<Tick>& ticks)
{
    Lane& lane = lanes_[index];
    while (lane.Position < end) {
        if (lane.TickFill == 0) {
            // The frequency is held for one tick (2 ms): it moves at most 0.2 Hz in that time.
            const double middle = static_cast<double>(lane.Position) + tickLength_ / 2.0;
            const double span = static_cast<double>(lane.Latest.Centre - lane.Previous.Centre);
            const double t = span > 0
                                 ? std::clamp((middle - static_cast<double>(lane.Previous.Centre)) / span, 0.0, 1.0)
                                 : 1.0;
            const DecidedTone& nearer = t < 0.5 ? lane.Previous : lane.Latest;
            // Where the lane takes a tone or loses it, its frequency jumps: the
            // tick is mixed at the nearer decision's, not at one in between.
            lane.CurrentHz = lane.Previous.Tracked == lane.Latest.Tracked
                                 ? lane.Previous.Hz + t * (lane.Latest.Hz - lane.Previous.Hz)
                                 : nearer.Hz;
            lane.CurrentLocked = nearer.Locked;
            lane.CurrentTracked = nearer.Tracked;
            lane.CurrentCarrierNear = nearer.CarrierNear;
            lane.CurrentKeyedElsewhere = nearer.KeyedElsewhere;
            if (std::abs(lane.CurrentHz - lane.PowersHz) > MixingHzTolerance) {
                lane.PowersHz = lane.CurrentHz;
                RotationPowers(std::polar(1.0, -HzToRadiansPerSample(lane.PowersHz, workRate_)), lane.Powers);
            }
            lane.IdleTicks = lane.CurrentLocked ? 0 : lane.IdleTicks + 1;
        }
        // The rest of this tick, or up to `end`.
        const std::int64_t stop = std::min(end, lane.Position + (tickLength_ - lane.TickFill));
        const auto count = static_cast<std::size_t>(stop - lane.Position);
        if (lane.IdleTicks <= idleTicks_) {
            const float* x = &work[static_cast<std::size_t>(lane.Position - workBase)];
            const std::complex<double>* power = &lane.Powers[static_cast<std::size_t>(lane.TickFill)];
            // Two partial sums each, so that the additions overlap.
            double re0 = 0, im0 = 0, re1 = 0, im1 = 0;
            std::size_t k = 0;
            for (; k + 2 <= count; k += 2) {
                re0 += x[k] * power[k].real(), im0 += x[k] * power[k].imag();
                re1 += x[k + 1] * power[k + 1].real(), im1 += x[k + 1] * power[k + 1].imag();
            }
            if (k < count) re0 += x[k] * power[k].real(), im0 += x[k] * power[k].imag();
            lane.TickSum += std::complex<double>(re0 + re1, im0 + im1);
        }
        lane.Position = stop;
        lane.TickFill += static_cast<int>(count);
        if (lane.TickFill < tickLength_) break;
        lane.TickFill = 0;
        lane.TickSum = Rotate(lane.TickSum, lane.Phasor);
        lane.Phasor = Rotate(lane.Phasor, lane.Powers.back());
        lane.Phasor /= Magnitude(lane.Phasor);
        std::complex<double> smooth = TickSmoothing.back() * lane.TickSum;
        for (std::size_t i = 0; i < lane.EarlierSums.size(); ++i) smooth += TickSmoothing[i] * lane.EarlierSums[i];
        std::copy(lane.EarlierSums.begin() + 1, lane.EarlierSums.end(), lane.EarlierSums.begin());
        lane.EarlierSums.back() = lane.TickSum;
        if (realEnd < 0 || lane.Position <= realEnd)
            ticks.push_back({std::complex<float>(static_cast<float>(smooth.real()), static_cast<float>(smooth.imag())),
                             static_cast<float>(lane.CurrentHz), lane.CurrentLocked, lane.CurrentTracked,
                             lane.CurrentCarrierNear, lane.CurrentKeyedElsewhere});
        lane.TickSum = {0, 0};
    }
}

}  // namespace tolvrin::morse
