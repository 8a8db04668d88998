#include "input_conditioner.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tolvrin::morse {

InputConditioner::InputConditioner(double sampleRate)
    : blockLength_(std::max<std::size_t>(16, static_cast<std::size_t>(sampleRate * BlockSeconds))),
      decayPerBlock_(static_cast<float>(std::exp2(-BlockSeconds / LevelHalfLifeSeconds)))
{
    block_.reserve(blockLength_);
}

void InputConditioner::Feed(const float* samples, std::size_t count, std::vector<float>& out)
{
    while (count > 0) {
        const std::size_t take = std::min(count, blockLength_ - block_.size());
        const std::size_t at = block_.size();
        block_.resize(at + take);
        float* block = block_.data() + at;
        for (std::size_t i = 0; i < take; ++i) {
            const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            block[i] = x;
            // The biased binary exponent of |x|: the level to within a factor two,
            // counted without sorting the block. Neighbouring samples, mostly of
            // one exponent, count into different histograms, so that an
            // increment does not wait on the one before.
            ++histograms_[i % histograms_.size()][(std::bit_cast<std::uint32_t>(x) >> 23) & 0xff];
        }
        samples += take;
        count -= take;
        if (block_.size() == blockLength_) ProcessBlock(out);
    }
}

void InputConditioner::Finish(std::vector<float>& out)
{
    if (!block_.empty()) ProcessBlock(out);
}

void InputConditioner::ProcessBlock(std::vector<float>& out)
{
    // The top of the lowest binade that holds the quantile: between it and twice it.
    const auto above = static_cast<std::uint32_t>((1 - LevelQuantile) * static_cast<double>(block_.size()));
    std::array<std::uint32_t, 256> histogram{};
    for (auto& part : histograms_) {
        for (std::size_t e = 0; e < histogram.size(); ++e) histogram[e] += part[e];
        part.fill(0);
    }
    std::uint32_t seen = 0;
    int exponent = 255;
    while (exponent > 0 && seen + histogram[static_cast<std::size_t>(exponent)] <= above) seen += histogram[static_cast<std::size_t>(exponent--)];
    // Exponent 0 holds zero and the subnormals: no level worth a gain.
    const float blockLevel = exponent > 0 ? std::ldexp(1.0f, std::min(exponent - 126, 127)) : 0.0f;
    level_ = std::max(blockLevel, level_ * decayPerBlock_);

    if (level_ > 0) {
        const int levelExponent = std::ilogb(level_);
        if (!haveGain_ || std::abs(levelExponent + gainExponent_) > GainHysteresisOctaves) {
            // Within the exponents of normal floats, so that the gain is exact.
            gainExponent_ = std::clamp(-levelExponent, -126, 126);
            haveGain_ = true;
        }
    }
    const float limit = LimitTimesLevel * level_;
    const float gain = std::ldexp(1.0f, gainExponent_);
    const std::size_t at = out.size();
    out.resize(at + block_.size());
    for (std::size_t i = 0; i < block_.size(); ++i) out[at + i] = std::clamp(block_[i], -limit, limit) * gain;
    block_.clear();
}

}  // namespace tolvrin::morse
