#pragma once
// The list of records decoded from the paste box, rebuilt from the whole text on
// every change.

#include "decoder/frame_decoding.h"
#include "decoder/line_ends.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvrin {

inline constexpr int MaxRecords = 100;

struct RecordList {
    // Slots 1 to 100; slots above RecordCount keep what an earlier run left there.
    std::array<TelemetryRecord, MaxRecords> Slots{};
    // Frames found by the latest run, 0 to 100.
    std::int16_t RecordCount = 0;
    // The normalised form of the last line of the latest run.
    std::string CurrentLine;

    // Slot n, n from 1 to 100.
    TelemetryRecord& Records(int n) { return Slots.at(static_cast<std::size_t>(n - 1)); }
    const TelemetryRecord& Records(int n) const { return Slots.at(static_cast<std::size_t>(n - 1)); }
};

// Cuts the text into lines and decodes every frame line, in order, into slots
// 1, 2, ... of the list. Frames after the 100th are counted but not stored.
// Returns the number of frames the text held in all. Lines end as ForEachLine
// says; the text is 8-bit (UTF-8 from the window).
// frameText, when given, says which part of a line may be a frame (the part
// after a time stamp, for the window).
using FrameTextOf = std::string_view (*)(std::string_view line);
int RebuildRecords(RecordList& list, std::string_view text, FrameTextOf frameText = nullptr);

// Calls f(line) for each line of the text, without its line end. CR LF, LF and a
// lone CR each end a line, so that text from any system, and from terminals that
// end lines with CR alone, is cut alike. Empty lines count: a text without a line
// end is one line, a text that ends with one has an empty last line, the empty
// text is none. The batch decoder's line reader cuts streams the same way.
template <typename F>
void ForEachLine(std::string_view text, F&& f)
{
    if (text.empty()) return;
    const char* const end = text.data() + text.size();
    for (const char* start = text.data();;) {
        const char* const lineEnd = FindLineEnd(start, end);
        f(std::string_view(start, static_cast<std::size_t>(lineEnd - start)));
        if (lineEnd == end) return;
        start = lineEnd + 1;
        if (*lineEnd == '\r' && start != end && *start == '\n') ++start;
    }
}

}  // namespace tolvrin
