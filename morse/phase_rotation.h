#pragma once
// The one place where a frequency becomes a phase step, a sample is turned by a
// phase and a phasor's length is taken: the mixers and the keying decoder share them.

#include <cmath>
#include <complex>
#include <numbers>

namespace tolvrin::morse {

// The phase a tone of `hz` advances per sample at `sampleRate`.
constexpr double HzToRadiansPerSample(double hz, double sampleRate) { return 2 * std::numbers::pi * hz / sampleRate; }

// z turned by the phase of the unit phasor `by`, written out: std::complex's
// product checks for infinities and is several times slower.
template <typename T>
constexpr std::complex<T> Rotate(std::complex<T> z, std::complex<T> by)
{
    return {z.real() * by.real() - z.imag() * by.imag(), z.real() * by.imag() + z.imag() * by.real()};
}

// |z| without std::abs, which goes through hypot and is several times slower.
inline double Magnitude(std::complex<double> z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); }

}  // namespace tolvrin::morse
