#pragma once
// From audio samples to the complex envelope of the beacon tone: decimation to a
// work rate of 8 to 16 kHz, a search for the tone over the whole band, tracking of
// its frequency, and mixing it down to short integrate-and-dump ticks.

#include "fft.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tolvrin::morse {

struct Tick {
    std::complex<float> Z;  // sum of the mixed-down samples over the tick
    float ToneHz = 0;       // tracked tone frequency
    bool Locked = false;    // a tone was being tracked
};

class FrontEnd {
public:
    explicit FrontEnd(double sampleRate);
    double TickSeconds() const { return static_cast<double>(tickLength_) / workRate_; }
    double WorkRate() const { return workRate_; }
    // Appends the ticks these samples complete. Ticks come out a fixed delay
    // (under two seconds) behind the input: the lookahead and the backfill.
    void Feed(const float* samples, std::size_t count, std::vector<Tick>& ticks);
    // Pushes the lookahead out at the end of the audio.
    void Finish(std::vector<Tick>& ticks);

private:
    void PushWork(float x, std::vector<Tick>& ticks);
    void AnalyseFramePair(std::vector<Tick>& ticks);
    void TrackFrame(const std::vector<float>& averaged, bool newFloor);
    void MeasureFloor(const std::vector<float>& averaged);
    void MixUpTo(std::int64_t end, std::vector<Tick>& ticks);
    double PeakHz(const std::vector<float>& power, int bin) const;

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

    // Tracker state.
    bool locked_ = false;
    double toneHz_ = 0;
    double rateHzPerSecond_ = 0;
    int misses_ = 0;
    int acquireBin_ = -1;
    int acquireCount_ = 0;
    int switchCount_ = 0;

    // Decided frequencies at frame centres, for the mixer.
    struct Decided {
        std::int64_t Centre;
        double Hz;
        bool Locked;
    };
    // Decided frames wait a little before the mixer uses them, so that the
    // frequency found when a tone is acquired also serves the moments before:
    // a weak tone is recognised only some way into its first characters.
    std::deque<Decided> pending_;
    Decided previous_{0, 0, false};
    Decided latest_{0, 0, false};
    bool haveDecided_ = false;

    // Mixer.
    int tickLength_;
    std::int64_t mixPosition_ = 0;
    std::complex<double> phasor_{1, 0};
    std::complex<double> tickSum_{0, 0};
    std::complex<double> rotation_{1, 0};
    double currentHz_ = 0;
    bool currentLocked_ = false;
    int tickFill_ = 0;
};

}  // namespace tolvrin::morse
