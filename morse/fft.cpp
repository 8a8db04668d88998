/*
 * Computes a complex spectrum in place: samples are first reordered by bit-reversed index, then
 * combined in butterfly stages of doubling length. The constructor builds the swap table and
 * twiddles once, and Transform only reads them, stepping through the twiddles in the order they
 * were pushed. The peak interpolation and the window share no state with it.
 */
#include "morse/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tolvrin::morse {
namespace {

// One run of radix-2 butterflies. The four runs never overlap: told so, the
// compiler vectorises the loop.
void Butterflies(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                 const float* wr, const float* wi, std::size_t half)
{
    for (std::size_t k = 0; k < half; ++k) {
        const float tr = wr[k] * br[k] - wi[k] * bi[k];
        const float ti = wr[k] * bi[k] + wi[k] * br[k];
        // The difference is stored first because it needs ar and ai before the sum overwrites
        // them.
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
    }
}

}  // namespace

Fft::Fft(std::size_t size) : size_(size), bitReverse_(size)
{
    // A stage adds half twiddles, so size 8 stores 1 + 2 + 4 = 7.
    for (std::size_t half = 1; half < size; half *= 2) {
        for (std::size_t k = 0; k < half; ++k) {
            const double a = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
            twiddleReal_.push_back(static_cast<float>(std::cos(a)));
            twiddleImag_.push_back(static_cast<float>(std::sin(a)));
        }
    }
    int bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
        bitReverse_[i] = r;
    }
}

void Fft::Transform(float* real, float* imag) const
{
    for (std::size_t i = 0; i < size_; ++i) {
        // Swaps each pair once: at size 8, 1 and 4 swap at i = 1, and swapping again at i = 4
        // would undo it.
        if (i < bitReverse_[i]) {
            std::swap(real[i], real[bitReverse_[i]]);
            std::swap(imag[i], imag[bitReverse_[i]]);
        }
    }
    const float* wr = twiddleReal_.data();
    const float* wi = twiddleImag_.data();
    for (std::size_t half = 1; half < size_; half *= 2) {
        for (std::size_t start = 0; start < size_; start += 2 * half) {
            Butterflies(real + start, imag + start, real + start + half, imag + start + half, wr, wi, half);
        }
        wr += half;
        wi += half;
    }
}

double PeakOffsetBins(double before, double peak, double after)
{
    // The tiny addend keeps the logarithm of a zero power finite.
    const double a = std::log(before + 1e-30), b = std::log(peak + 1e-30), c = std::log(after + 1e-30);
    const double denominator = a - 2 * b + c;
    // Logarithms 0, 2, 1 give -0.5 / -3, about 0.17 bins towards after; a flat or hollow triple
    // has no maximum and gives 0.
    return denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
}

std::vector<float> HannWindow(std::size_t size)
{
    std::vector<float> window(size);
    for (std::size_t i = 0; i < size; ++i)
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size)));
    return window;
}

}  // namespace tolvrin::morse
