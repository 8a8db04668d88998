#pragma once
// Audio driven into clipping, or a codec's image, carries the beacon again at a
// multiple of its tone, keyed in step with it; two lanes may also hold one tone
// for a moment. A lane there reads the same characters at the same time as the
// lane on the beacon: such copies are given out once. Two beacons heard at once
// differ in call sign and fields, so they never read as one line.

#include "morse/heard_line.h"

#include <cstddef>
#include <vector>

namespace tolvrin::morse {

// Whether `line` repeats `of`: heard on the same tone or a multiple of it (up
// to 7 times), over at least half of its own time, with 75 % of its own
// characters, 20 or more, in `of` in the same order. A line that is no frame is
// also a copy of a frame it was heard with above its tone, at the frame's speed
// (within 2 %), where it was read poorly (mean confidence under 0.8) and less
// surely than the frame: a harmonic too weak to read well. A frame is never a
// copy of a line that is no frame.
[[nodiscard]] bool IsCopyOf(const HeardLine& line, const HeardLine& of);

// Remembers the lines given out over the last minutes.
class CopyFilter {
public:
    // Drops the lines from `first` on that copy a line given out before, or a
    // better one given out with them (the one read as a frame, else the one
    // heard more surely). A line on a multiple of a keyed tone still heard
    // (`keyed`) may be a harmonic's copy of a line that lane has yet to give
    // out, read better there: it waits for it, 3 s at most from when it came
    // (`nowSeconds`), and no longer once that copy came and lost to it. The
    // lines given out are put back in the order they began; a line that waited
    // may come after one that began later.
    void Drop(std::vector<HeardLine>& lines, std::size_t first, const std::vector<HeardTone>& keyed = {},
              double nowSeconds = 0);

private:
    struct Waiting {
        HeardLine Line;
        double Since;  // when it came to the filter
    };
    std::vector<HeardLine> given_;
    std::vector<Waiting> waiting_;
};

}  // namespace tolvrin::morse
