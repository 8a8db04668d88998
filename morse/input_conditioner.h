#pragma once
// The first stage of the chain: makes any float input safe for the ones after it.
// Samples that are not numbers (NaN, infinities) become silence, so the time
// axis is kept; the level is measured per short block by a high quantile, which
// no single sample can move, and every sample is limited to a few times that
// level, so one impulse cannot blind the noise and level estimates after it;
// impulses far above the level of the blocks before (ignition, relays, static
// crashes) are blanked to silence, as a receiver's noise blanker does, so that
// they ring in no tone filter as dits; and
// the whole input is brought near unit level by a power of two, so that a
// recording at 1e-30 or 1e30 neither underflows nor overflows the float
// arithmetic of the spectra.

#include <cstddef>
#include <vector>

namespace tolvrin::morse {

class InputConditioner {
public:
    explicit InputConditioner(double sampleRate);
    // Appends the conditioned samples of the blocks these samples complete: the
    // output runs one block (BlockSeconds) behind the input.
    void Feed(const float* samples, std::size_t count, std::vector<float>& out);
    // Appends what is left of the last, partial block.
    void Finish(std::vector<float>& out);

    // Seconds per level measurement: long enough for a quantile, short against a dot.
    static constexpr double BlockSeconds = 0.02;
    // The level is the magnitude that 10 % of a block's samples exceed: nearly a
    // tone's peak amplitude when the key is down, 1.6 standard deviations of
    // noise. A click of 1 ms fills 5 % of a block and leaves it as it is; a level
    // that followed it would raise the noise blanker's threshold over the clicks
    // after it, one by one.
    static constexpr double LevelQuantile = 0.9;
    // Samples are limited to this many times the level: noise never reaches it,
    // and a clipped impulse carries no more energy than a few samples of the signal.
    static constexpr float LimitTimesLevel = 12;
    // The level remembered from earlier blocks halves every this many seconds, so
    // that a key-up block after a loud one is not limited to its own silence.
    static constexpr double LevelHalfLifeSeconds = 1;
    // The noise blanker: samples above this many times the level of the blocks
    // before (6.5 to 13 standard deviations of noise: never reached by noise
    // alone) make a bunch
    // when each lies within BunchGapSeconds of the one before: half a period of
    // a 200 Hz tone, so that a tone above the threshold makes one long bunch,
    // and two clicks 3 ms apart make two. A bunch no longer than ImpulseSeconds,
    // or one that starts and ends inside its block (clicks close together), is
    // impulses and becomes silence, from BlankBeforeSeconds before it to
    // BlankAfterSeconds after it: an impulse rings and decays in the receiver's
    // filters after its peak. A longer one at the block's edge is a tone (a dot
    // at 40 WPM lasts 30 ms), and its block is kept.
    static constexpr float BlankTimesLevel = 4;
    static constexpr double BunchGapSeconds = 0.0025;
    static constexpr double ImpulseSeconds = 0.006;
    static constexpr double BlankBeforeSeconds = 0.0005;
    static constexpr double BlankAfterSeconds = 0.004;
    // More impulses than this in a second are no impulses but a signal (hum
    // that set in, whose peaks pass one by one): blanking stops until they fall
    // below it, and the level follows the signal.
    static constexpr double MostImpulsesPerSecond = 50;
    // The gain moves only when the level leaves 2^-16 .. 2^16 of unity: within
    // that span the float spectra are exact enough, and real recordings never
    // see a gain step after the first.
    static constexpr int GainHysteresisOctaves = 16;

private:
    void ProcessBlock(std::vector<float>& out);
    float BlockPeak() const;
    // Blanks the impulses of the block; whether it found any.
    bool BlankImpulses(float threshold);

    std::size_t blockLength_;
    std::size_t bunchGap_, impulseLength_, blankBefore_, blankAfter_;  // in samples
    float impulsesLastSecond_ = 0;  // decaying count
    std::size_t blankingLeft_ = 0;  // of an impulse's tail, into the next block
    float decayPerBlock_;
    std::vector<float> block_;
    float level_ = 0;  // remembered level, input units
    int gainExponent_ = 0;  // samples are scaled by 2^gainExponent_
    bool haveGain_ = false;
};

}  // namespace tolvrin::morse
