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
    for (std::size_t i = 0; i < count; ++i) {
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        block_.push_back(x);
        // The biased binary exponent of |x|: the level to within a factor two,
        // counted without sorting the block.
        ++histogram_[(std::bit_cast<std::uint32_t>(x) >> 23) & 0xff];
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
    std::uint32_t seen = 0;
    int exponent = 255;
    while (exponent > 0 && seen + histogram_[static_cast<std::size_t>(exponent)] <= above) seen += histogram_[static_cast<std::size_t>(exponent--)];
    // Exponent 0 holds zero and the subnormals: no level worth a gain.
    const float blockLevel = exponent > 0 ? std::ldexp(1.0f, std::min(exponent - 126, 127)) : 0.0f;
    histogram_.fill(0);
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
    for (float x : block_) out.push_back(std::clamp(x, -limit, limit) * gain);
    block_.clear();
}

}  // namespace tolvrin::morse
