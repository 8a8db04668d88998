#pragma once
// The search for tones over the whole band: Hann-windowed frames, half
// overlapping, their power spectra averaged over a window centred on the frame
// being decided, a noise floor that follows a sloping receiver passband, and the
// acquisition of a new tone where the same peak stands out in frames in a row.

#include "morse/fft.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvrin::morse {

// A tone a lane holds, as the search must keep clear of it.
struct TrackedTone {
    double Hz;
    bool Keyed;  // keying sidebands widen it; a steady carrier is the window's main lobe
};

class ToneSearch {
public:
    explicit ToneSearch(double workRate);
    // Frames on each side of the one being decided.
    static constexpr int LookaheadFrames = 6;
    std::size_t FrameLength() const { return frameLength_; }
    std::size_t Hop() const { return frameLength_ / 2; }
    double WorkRate() const { return workRate_; }

    // Transforms the two frames that start at `samples` and a hop after it
    // (FrameLength() + Hop() samples), then takes frame `index` + `which` (0 or 1)
    // into the averaged spectrum. Tells whether the average now covers a whole
    // window, centred on the frame LookaheadFrames before.
    void TransformPair(const float* samples);
    [[nodiscard]] bool AddFrame(int which, std::int64_t index);
    // Noise floor from the averaged spectrum; it changes slowly, so callers need
    // not measure it every frame.
    void MeasureFloor();

    // The averaged power of a bin against the noise floor there.
    float Ratio(int bin) const
    {
        return averaged_[static_cast<std::size_t>(bin)] / floor_[static_cast<std::size_t>(bin)];
    }
    float Power(int bin) const { return averaged_[static_cast<std::size_t>(bin)]; }
    // The frequency of a peak at `bin`, between bins.
    [[nodiscard]] double PeakHz(int bin) const;
    [[nodiscard]] int BinOf(double hz) const;
    // The bins searched: a peak always has two neighbours inside [BinLow, BinHigh].
    int BinLow() const { return binLow_; }
    int BinHigh() const { return binHigh_; }
    // Whether the power at hz changes within the averaged frames as keying does.
    [[nodiscard]] bool ShowsKeying(double hz) const;
    // A new tone away from the tracked ones, once its
    // peak has stood out in frames in a row: its bin, or -1. Without a free
    // lane to take it, acquisition starts over.
    [[nodiscard]] int Acquire(const std::vector<TrackedTone>& tracked, bool laneFree);

private:
    // Whether bin a holds bin b's keyed tone again: 3 dB weaker or more, at a
    // multiple of its frequency, keyed in step with it.
    [[nodiscard]] bool Echo(int a, int b) const;
    // Whether the powers of bins a and b rise and fall together over the
    // averaged frames, as one keying's.
    [[nodiscard]] bool KeyedAlike(int a, int b) const;
    // Whether one bin lies at a multiple (2 and up) of the other's frequency.
    [[nodiscard]] bool Harmonic(int a, int b) const;

    double workRate_;
    Fft fft_;
    std::size_t frameLength_;
    int binLow_, binHigh_;
    std::vector<float> window_;
    std::vector<float> real_, imag_;
    std::vector<std::vector<float>> recent_;  // ring of the last frames' power spectra
    std::vector<float> averaged_;
    std::vector<float> floor_;
    std::vector<float> scratch_;
    // Acquisition of a new tone: the same peak in several frames in a row.
    int acquireBin_ = -1;
    int acquireCount_ = 0;
};

}  // namespace tolvrin::morse
