#pragma once
// The list of records decoded from the paste box, rebuilt from the whole text on
// every change.

#include "frame_decoding.h"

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

// Cuts the text into lines at CR LF and decodes every frame line, in order, into
// slots 1, 2, ... of the list. Frames after the 100th are counted but not stored.
// Returns the number of frames the text held in all.
int RebuildRecords(RecordList& list, std::string_view text);

// Calls f(line) for each line of the text cut at CR LF: empty pieces included, a
// text without CR LF is one line, the empty text is none.
template <typename F>
void ForEachCrLfLine(std::string_view text, F&& f)
{
    if (text.empty()) return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            f(text.substr(start));
            return;
        }
        f(text.substr(start, end - start));
        start = end + 2;
    }
}

}  // namespace tolvrin
