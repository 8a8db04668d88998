#pragma once
// From the complex envelope of a keyed tone to text: the keying speed and the dot
// grid, the on/off likelihood of every dot slot, whole characters chosen against
// the timing model, and beacon frames chosen against the frame structure.

#include "front_end.h"
#include "stream_decoder.h"

#include <cstddef>
#include <vector>

namespace tolvrin::morse {

// The dot length in ticks, 0 when the envelope shows no steady keying between 10
// and 40 words per minute. Looks at the first half minute at most.
[[nodiscard]] double EstimateDotTicks(const std::vector<Tick>& ticks, double tickSeconds);

// The keying weight: the lengths a keyer gives its marks and spaces, in ticks,
// measured from the key-down and key-up runs of the signal. A keyer need not
// keep the standard 1 : 3 dot, dah and 1 : 3 element and character gaps.
// All zero when the runs show no two kinds of mark.
struct KeyingWeight {
    double DitTicks = 0;
    double DahTicks = 0;
    double ElementGapTicks = 0;
    double CharacterGapTicks = 0;
};

// Measures the weight on the first minute at most; dotTicks, a rough dot length,
// sets the envelope's smoothing.
[[nodiscard]] KeyingWeight EstimateKeyingWeight(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks);

struct DecodedLine {
    HeardLine Line;             // times from the first tick
    std::size_t EndTick = 0;    // the tick after the line's last key-down element
};

// Decodes a run of ticks keyed at a dot length of dotTicks, in the order heard.
[[nodiscard]] std::vector<DecodedLine> DecodeTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks);

}  // namespace tolvrin::morse
