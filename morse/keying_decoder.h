#pragma once
// From the complex envelope of a keyed tone to text: the keying speed and the
// slot grid (keying_grid), the on/off likelihood of every slot
// (slot_likelihoods), whole characters chosen against the timing model
// (character_search), and lines and beacon frames (frame_reader).

#include "morse/heard_line.h"
#include "morse/mixer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvrin::morse {

struct DecodedLine {
    HeardLine Line;  // times from the first tick
    std::size_t EndTick = 0;  // the tick after the line's last key-down element
};

// Decodes a run of ticks keyed at a dot length of dotTicks, in the order heard.
// A line that ends after tick settledBefore may still grow: it is not read as a
// beacon frame yet, which saves the costliest step while the line is heard.
[[nodiscard]] std::vector<DecodedLine> DecodeTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks,
                                                   std::size_t settledBefore = SIZE_MAX);

// The comb of key edges may take two dots for one where the text puts many key
// edges on a grid of two dots (dah and gap) and noise fills in the rest. The dot
// or half of it, whichever reading at the standard weight explains the first
// seconds of the ticks better.
[[nodiscard]] double ResolveDotTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks);

// The dot near dotTicks on which the keying's slots keep one phase best over its
// first half minute: where noise hides the key edges, the comb of them may lie a
// percent or two off a keyer's clock, and a frame's grid slips on it.
[[nodiscard]] double KeyerDotTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks);

}  // namespace tolvrin::morse
