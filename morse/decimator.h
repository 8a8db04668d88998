#pragma once
// The first filter of the front end: brings any served sample rate down to a
// work rate of 8 to 16 kHz by an integer factor, behind a low-pass filter, so
// that the tone search and the mixers do the same work at 8 kHz as at 768 kHz.

#include <cstddef>
#include <vector>

namespace tolvrin::morse {

class Decimator {
public:
    explicit Decimator(double sampleRate);
    int Factor() const { return factor_; }
    double WorkRate() const { return workRate_; }
    // Appends to `out` the work-rate samples these samples complete.
    void Feed(const float* samples, std::size_t count, std::vector<float>& out);

private:
    // A Hamming-windowed sinc, applied once per output sample.
    int factor_;
    double workRate_;
    std::vector<float> taps_;
    // The input from the next output's window on (silence before the first sample).
    std::vector<float> pending_;
};

}  // namespace tolvrin::morse
