#include "morse/input_conditioner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvrin::morse {

InputConditioner::InputConditioner(double sampleRate)
    : blockLength_(std::max<std::size_t>(16, static_cast<std::size_t>(sampleRate * BlockSeconds))),
      bunchGap_(std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * BunchGapSeconds))),
      impulseLength_(std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * ImpulseSeconds))),
      blankBefore_(static_cast<std::size_t>(sampleRate * BlankBeforeSeconds)),
      blankAfter_(static_cast<std::size_t>(sampleRate * BlankAfterSeconds)),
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
        // Written so that it vectorises: |x| <= FLT_MAX is false for NaN and the infinities.
        for (std::size_t i = 0; i < take; ++i)
            block[i] = std::abs(samples[i]) <= std::numeric_limits<float>::max() ? samples[i] : 0.0f;
        samples += take;
        count -= take;
        if (block_.size() == blockLength_) ProcessBlock(out);
    }
}

void InputConditioner::Finish(std::vector<float>& out)
{
    if (!block_.empty()) ProcessBlock(out);
}

float InputConditioner::BlockPeak() const
{
    // Eight running maxima, so that the comparisons need not wait on each other.
    std::array<float, 8> peaks{};
    std::size_t i = 0;
    for (; i + peaks.size() <= block_.size(); i += peaks.size())
        for (std::size_t j = 0; j < peaks.size(); ++j) peaks[j] = std::max(peaks[j], std::abs(block_[i + j]));
    for (; i < block_.size(); ++i) peaks[0] = std::max(peaks[0], std::abs(block_[i]));
    return *std::max_element(peaks.begin(), peaks.end());
}

bool InputConditioner::BlankImpulses(float threshold)
{
    const std::size_t n = block_.size();
    const auto above = [&](std::size_t i) { return std::abs(block_[i]) > threshold; };
    // A block that holds a bunch longer than an impulse at its edge is signal:
    // it is left as it is, impulses and all, for the limit.
    std::vector<std::pair<std::size_t, std::size_t>> bunches;
    for (std::size_t i = 0; i < n; ++i) {
        if (!above(i)) continue;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < n && j <= last + bunchGap_; ++j)
            if (above(j)) last = j;
        // A tone above the threshold runs on past the block's edge; a bunch
        // that starts and ends inside the block is shorter than a dot at 60
        // WPM: clicks close together.
        const bool atEdge = i < bunchGap_ || last + bunchGap_ >= n;
        if (last - i >= impulseLength_ && atEdge) return false;
        bunches.emplace_back(i, last);
        i = last;
    }
    for (const auto& [first, last] : bunches) {
        const std::size_t from = first > blankBefore_ ? first - blankBefore_ : 0;
        const std::size_t to = last + 1 + blankAfter_;
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(from),
                  block_.begin() + static_cast<std::ptrdiff_t>(std::min(n, to)), 0.0f);
        blankingLeft_ = to > n ? to - n : 0;
    }
    impulsesLastSecond_ += static_cast<float>(bunches.size());
    return !bunches.empty();
}

void InputConditioner::ProcessBlock(std::vector<float>& out)
{
    // The block's level: the lowest power of two that at most 10 % of its
    // samples reach, the top of the binade that holds the quantile. Found by
    // counting from the peak's binade down, a binade a pass: each pass is a
    // compare and a sum that vectorise, and the quantile lies within a few
    // binades of the peak but where impulses stand out.
    const auto above = static_cast<std::uint32_t>((1 - LevelQuantile) * static_cast<double>(block_.size()));
    // The tail of an impulse blanked at the end of the block before.
    const std::size_t tail = std::min(blankingLeft_, block_.size());
    std::fill(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(tail), 0.0f);
    blankingLeft_ -= tail;
    float peak = BlockPeak();
    impulsesLastSecond_ *= 1 - static_cast<float>(BlockSeconds);
    if (level_ > 0 && peak > BlankTimesLevel * level_ && impulsesLastSecond_ < MostImpulsesPerSecond &&
        BlankImpulses(BlankTimesLevel * level_))
        peak = BlockPeak();
    int peakExponent = 0;
    std::frexp(peak, &peakExponent);
    float blockLevel = 0;
    // Below the smallest normal float (zero and the subnormals): no level worth a gain.
    for (float bound = std::ldexp(1.0f, peakExponent - 1); bound >= std::numeric_limits<float>::min(); bound /= 2) {
        std::uint32_t reaching = 0;
        for (float x : block_) reaching += std::abs(x) >= bound;
        if (reaching > above) {
            blockLevel = std::min(2 * bound, std::ldexp(1.0f, 127));
            break;
        }
    }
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
