#pragma once
// A small radix-2 complex FFT for the tone search and the live spectrum: one fixed
// size, tables built once; and the window both use before it.

#include <cstddef>
#include <vector>

namespace tolvrin::morse {

class Fft {
public:
    explicit Fft(std::size_t size);  // a power of two
    std::size_t Size() const { return size_; }
    // In place, forward (e^-j): real and imaginary parts in separate arrays of Size().
    void Transform(float* real, float* imag) const;

private:
    std::size_t size_;
    // Twiddles of every stage, one after the other, so the inner loop reads them in order.
    std::vector<float> twiddleReal_, twiddleImag_;
    std::vector<std::size_t> bitReverse_;
};

// Where a spectral peak lies between bins, in bins from the peak bin (-0.5 to
// 0.5): the vertex of the parabola through the logarithms of the powers of the
// peak bin and its two neighbours.
double PeakOffsetBins(double before, double peak, double after);

// The periodic Hann window of `size` points: frames taken at half overlap sum to
// a constant, so every sample counts the same in the averaged spectrum.
std::vector<float> HannWindow(std::size_t size);

}  // namespace tolvrin::morse
