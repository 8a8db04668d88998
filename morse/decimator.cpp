#include "morse/decimator.h"

#include "morse/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tolvrin::morse {
namespace {

// The work rate is at least this, in Hz: room for tones up to 3.5 kHz.
constexpr double MinimumWorkRateHz = 8000;
// Filter taps per work-rate output: enough for a flat passband up to 0.45 of the
// work rate, so that the tone search can use the whole band below it.
constexpr int TapsPerOutput = 32;

// The filter's dot product, in four independent sums of eight floats each so
// that the additions do not wait on each other (one AVX register each, two
// SSE registers on the baseline CPU): 5 % of a whole run at 48 kHz against
// sums of sixteen floats.
#if defined(__GNUC__)
TOLVRIN_VECTOR_CLONES float Dot(const float* a, const float* b, std::size_t n)
{
    using Eight = float __attribute__((vector_size(32)));
    constexpr std::size_t Sums = 4, Width = 8;
    static_assert(TapsPerOutput % (Sums * Width) == 0, "a filter is whole runs of the four sums");
    Eight sums[Sums] = {};
    std::size_t k = 0;
    for (; k + Sums * Width <= n; k += Sums * Width) {
        for (std::size_t j = 0; j < Sums; ++j) {
            Eight x, y;  // unaligned loads
            std::memcpy(&x, a + k + Width * j, sizeof x);
            std::memcpy(&y, b + k + Width * j, sizeof y);
            sums[j] += x * y;
        }
    }
    const Eight total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    float sum = 0;
    for (std::size_t j = 0; j < Width; ++j) sum += total[j];
    for (; k < n; ++k) sum += a[k] * b[k];
    return sum;
}
#else
float Dot(const float* a, const float* b, std::size_t n)
{
    float sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}
#endif

}  // namespace

Decimator::Decimator(double sampleRate)
    : factor_(std::max(1, static_cast<int>(sampleRate / MinimumWorkRateHz))), workRate_(sampleRate / factor_)
{
    if (factor_ == 1) return;
    const int length = TapsPerOutput * factor_;
    taps_.resize(static_cast<std::size_t>(length));
    const double cutoff = 0.5 / factor_;  // cycles per input sample
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        const double x = i - (length - 1) / 2.0;
        const double sinc = x == 0 ? 1.0
                                   : std::sin(2 * std::numbers::pi * cutoff * x) / (2 * std::numbers::pi * cutoff * x);
        const double hamming = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (length - 1));
        taps_[static_cast<std::size_t>(i)] = static_cast<float>(sinc * hamming);
        sum += sinc * hamming;
    }
    for (float& t : taps_) t = static_cast<float>(t / sum);
    // The first output's window ends with the factor-th sample.
    pending_.assign(taps_.size() - static_cast<std::size_t>(factor_), 0.0f);
}

void Decimator::Feed(const float* samples, std::size_t count, std::vector<float>& out)
{
    if (factor_ == 1) {
        out.insert(out.end(), samples, samples + count);
        return;
    }
    const std::size_t length = taps_.size();
    const auto step = static_cast<std::size_t>(factor_);
    pending_.insert(pending_.end(), samples, samples + count);
    std::size_t start = 0;
    for (; start + length <= pending_.size(); start += step) out.push_back(Dot(taps_.data(), &pending_[start], length));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

}  // namespace tolvrin::morse
