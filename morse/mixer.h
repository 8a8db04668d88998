#pragma once
// Mixing every tone lane down to baseband at the frequency the tracker decided,
// and summing the mixed-down samples into short integrate-and-dump ticks, the
// input of the keying decoder.

#include "morse/tone_tracker.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvrin::morse {

struct Tick {
    std::complex<float> Z;  // sum of the mixed-down samples over the tick
    float ToneHz = 0;  // tracked tone frequency
    bool Locked = false;  // a keyed tone was being tracked
    bool Tracked = false;  // a tone was being tracked, keyed or a steady carrier
    bool CarrierNear = false;  // another lane held a steady carrier within CarrierNearHz
    bool KeyedElsewhere = false;  // another lane held a keyed tone within SameToneHz of this one
};

// 500 ticks a second: a tick of 2 ms is a tenth to a twentieth of a dot between
// 10 and 40 WPM (a dot lasts 1.2 s / WPM), fine enough to place key edges.
inline constexpr double TickRateHz = 500;

// Each tick is the mixed-down signal summed over 2 ms, then smoothed over four
// ticks with binomial weights 1 3 3 1 (over 8): a channel filter whose response
// is the 2 ms sum's times cos^3(pi f / 500 Hz), flat within 0.1 dB for the
// tracker's few hertz of error, -15 dB at 150 Hz and -37 dB at 300 Hz, so that
// a neighbouring signal does not fill the ticks of a weaker one.
inline constexpr std::array<double, 4> TickSmoothing{1.0 / 8, 3.0 / 8, 3.0 / 8, 1.0 / 8};
// White noise in the ticks before smoothing, of power s2 per tick, leaves
// tick-to-tick differences of power s2 times this after it: the sum of the
// squared differences of the weights (1 2 0 -2 -1 over 8).
inline constexpr double TickDifferenceNoiseGain = 10.0 / 64;

using LaneTicks = std::array<std::vector<Tick>, ToneLanes>;

// A lane that has held no keyed tone for this long is not mixed: its ticks are
// zero until it takes one again. Longer than a lane's decoder keeps listening
// after its tone is lost (3 s), so no tick a line is read from is left out;
// most lanes are idle most of the time, those holding a steady carrier too.
inline constexpr double IdleAfterSeconds = 5;

// A lane's tone as decided at one work-rate sample.
struct DecidedTone {
    std::int64_t Centre;  // work-rate sample index
    double Hz;
    bool Locked;  // a keyed tone was being tracked
    bool Tracked;  // a tone, keyed or not
    bool CarrierNear = false;
    bool KeyedElsewhere = false;
};

// A steady carrier this close to a lane's tone passes its channel filter (at
// -37 dB or more) into its ticks, where the carrier notch takes it out.
inline constexpr double CarrierNearHz = 300;
// Another lane's keyed tone this close to a lane's last tone is the same one,
// taken there.
inline constexpr double SameToneHz = 20;

class Mixer {
public:
    explicit Mixer(double workRate);
    double TickSeconds() const { return static_cast<double>(tickLength_) / workRate_; }
    // The next work-rate sample to mix, of the lane furthest behind: each lane
    // is mixed as far as its own decisions reach.
    std::int64_t Position() const;
    // A newer decision for a lane; between the last two, the frequency is
    // interpolated.
    void Decide(std::size_t lane, const DecidedTone& decided);
    // Mixes a lane's work-rate samples up to `end`; work[0] is sample `workBase`.
    // Ticks that end after `realEnd` (when not negative) are padding and not given out.
    void MixUpTo(std::size_t lane, std::int64_t end, const std::vector<float>& work, std::int64_t workBase,
                 std::int64_t realEnd, std::vector<Tick>& ticks);

private:
    struct Lane {
        DecidedTone Previous{0, 0, false, false};
        DecidedTone Latest{0, 0, false, false};
        bool HaveDecided = false;
        std::complex<double> Phasor{1, 0};  // at the start of the tick being mixed
        // The tick's samples each turned by the tick's frequency from the tick's
        // start; the tick's sum is Phasor times this, so that no sample waits on
        // the phasor of the one before.
        std::complex<double> TickSum{0, 0};
        std::array<std::complex<double>, TickSmoothing.size() - 1> EarlierSums{};  // newest last
        std::vector<std::complex<double>> Powers;  // the turn of k samples, k up to the tick length
        double PowersHz = -1;  // the frequency Powers turn by
        double CurrentHz = 0;
        bool CurrentLocked = false;
        bool CurrentTracked = false;
        bool CurrentCarrierNear = false;
        bool CurrentKeyedElsewhere = false;
        std::int64_t Position = 0;
        int TickFill = 0;
        int IdleTicks = 0;  // ticks in a row without a keyed tone, up to the one being made
    };
    double workRate_;
    int tickLength_;
    int idleTicks_;  // IdleAfterSeconds in ticks
    std::array<Lane, ToneLanes> lanes_;
};

}  // namespace tolvrin::morse
