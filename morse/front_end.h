#pragma once
// From audio samples to the complex envelopes of the keyed tones in the band:
// decimation to a work rate of 8 to 16 kHz, a search for tones over the whole
// band, tracking of each tone's frequency, and mixing each down to short
// integrate-and-dump ticks.

#include "fft.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tolvrin::morse {

struct Tick {
    std::complex<float> Z;  // sum of the mixed-down samples over the tick
    float ToneHz = 0;       // tracked tone frequency
    bool Locked = false;    // a keyed tone was being tracked
    bool Tracked = false;   // a tone was being tracked, keyed or a steady carrier
};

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

// Tones are tracked and mixed down each in a lane of its own, so that every
// keyed signal of the band is decoded as a stream of its own.
inline constexpr int ToneLanes = 4;
using LaneTicks = std::array<std::vector<Tick>, ToneLanes>;

class FrontEnd {
public:
    explicit FrontEnd(double sampleRate);
    double TickSeconds() const { return static_cast<double>(tickLength_) / workRate_; }
    double WorkRate() const { return workRate_; }
    // Appends the ticks these samples complete, the same count to every lane.
    // Ticks come out a fixed delay (under two seconds) behind the input: the
    // lookahead and the backfill.
    void Feed(const float* samples, std::size_t count, LaneTicks& ticks);
    // Pushes the lookahead out at the end of the audio.
    void Finish(LaneTicks& ticks);

private:
    // Decided frequencies at frame centres, for the mixer.
    struct Decided {
        std::int64_t Centre;
        double Hz;
        bool Locked;   // a keyed tone was being tracked
        bool Tracked;  // a tone, keyed or not
    };
    struct Lane {
        // Tracker state.
        bool Locked = false;
        double ToneHz = 0;
        double RateHzPerSecond = 0;
        int Misses = 0;
        int LockedFrames = 0;  // since the tone was acquired
        // Frames since the tone last showed keying; a tone that shows none for
        // long is a steady carrier, tracked so that it is not found again, but
        // not decoded.
        int UnkeyedFrames = 0;
        bool Keyed = false;
        // Decided frames wait a little before the mixer uses them, so that the
        // frequency found when a tone is acquired also serves the moments before:
        // a weak tone is recognised only some way into its first characters.
        std::deque<Decided> Pending;
        Decided Previous{0, 0, false, false};
        Decided Latest{0, 0, false, false};
        bool HaveDecided = false;
        // Mixer.
        std::complex<double> Phasor{1, 0};
        std::complex<double> TickSum{0, 0};
        std::array<std::complex<double>, TickSmoothing.size() - 1> EarlierSums{};  // newest last
        std::complex<double> Rotation{1, 0};
        double CurrentHz = 0;
        bool CurrentLocked = false;
        bool CurrentTracked = false;
    };

    void PushWork(float x, LaneTicks& ticks);
    void AnalyseFramePair(LaneTicks& ticks);
    void TrackFrame(const std::vector<float>& averaged, bool newFloor);
    void TrackLane(Lane& lane, const std::vector<float>& averaged, double dt);
    bool ShowsKeying(double hz) const;
    void MeasureFloor(const std::vector<float>& averaged);
    void MixUpTo(std::int64_t end, LaneTicks& ticks);
    double PeakHz(const std::vector<float>& power, int bin) const;
    int BinOf(double hz) const;

    // Decimation: a Hamming-windowed sinc, applied once per output sample.
    int decimation_;
    double workRate_;
    std::vector<float> taps_;
    std::vector<float> history_;
    std::size_t historyFill_ = 0;
    int phase_ = 0;

    // Work-rate samples kept for the analysis frames and the delayed mixer.
    std::vector<float> work_;
    std::int64_t workBase_ = 0;  // absolute index of work_[0]
    std::int64_t workCount_ = 0;
    std::int64_t realWorkCount_ = -1;  // set by Finish: samples after it are padding

    // Tone search: Hann-windowed frames, half overlapping, averaged over a window
    // centred on the frame being decided (the lookahead).
    Fft fft_;
    std::size_t frameLength_;
    std::size_t hop_;
    int binLow_, binHigh_;
    std::vector<float> window_;
    std::vector<float> real_, imag_;
    std::int64_t nextFrame_ = 0;
    std::vector<std::vector<float>> recent_;  // ring of the last frames' power spectra
    std::vector<float> averaged_;
    std::vector<float> floor_;
    std::vector<float> scratch_;

    // Acquisition of a new tone: the same peak in several frames in a row.
    int acquireBin_ = -1;
    int acquireCount_ = 0;
    std::array<Lane, ToneLanes> lanes_;

    // Mixer timing, shared by the lanes.
    int tickLength_;
    std::int64_t mixPosition_ = 0;
    int tickFill_ = 0;
};

}  // namespace tolvrin::morse
