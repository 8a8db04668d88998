#include "decimator.h"

#include "vector_clones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvrin::morse {
namespace {

// The work rate is at least this, in Hz: room for tones up to 3.5 kHz.
constexpr double MinimumWorkRate = 8000;
// Filter taps per work-rate output: enough for a flat passband up to 0.45 of the
// work rate, so that the tone search can use the whole band below it.
constexpr int TapsPerOutput = 32;

// The filter's dot product. Independent partial sums, so that the additions
// do not wait on each other: enough of them for two AVX registers.
TOLVRIN_VECTOR_CLONES float Dot(const float* a, const float* b, std::size_t n)
{
    constexpr std::size_t Partial = 16;
    float acc[Partial] = {};
    std::size_t k = 0;
    for (; k + Partial <= n; k += Partial)
        for (std::size_t j = 0; j < Partial; ++j) acc[j] += a[k + j] * b[k + j];
    for (; k < n; ++k) acc[0] += a[k] * b[k];
    float sum = 0;
    for (float v : acc) sum += v;
    return sum;
}

}  // namespace

Decimator::Decimator(double sampleRate)
    : factor_(std::max(1, static_cast<int>(sampleRate / MinimumWorkRate))), workRate_(sampleRate / factor_)
{
    if (factor_ == 1) return;
    const int length = TapsPerOutput * factor_;
    taps_.resize(static_cast<std::size_t>(length));
    const double cutoff = 0.5 / factor_;  // cycles per input sample
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        const double x = i - (length - 1) / 2.0;
        const double sinc = x == 0 ? 1.0 : std::sin(2 * std::numbers::pi * cutoff * x) / (2 * std::numbers::pi * cutoff * x);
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
