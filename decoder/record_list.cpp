/*
 * Rebuilds the list in one pass over the text: a line that passes the shape test is normalised,
 * tested as a beacon frame and decoded into the next slot.
 */
#include "decoder/record_list.h"

namespace tolvrin {

int RebuildRecords(RecordList& list, std::string_view text, FrameTextOf frameText)
{
    int framesFound = 0;
    std::string_view lastLine;
    std::string normalised;
    std::string capitals;
    list.RecordCount = 0;
    ForEachLine(text, [&](std::string_view line) {
        lastLine = line;
        if (frameText != nullptr) line = frameText(line);
        // Most pasted lines are no frame: the shape says so without normalising them.
        if (!IsFrameShape(ShapeOfLine(line))) return;
        NormaliseLine(line, normalised, capitals);
        if (!IsBeaconFrame(normalised)) return;
        ++framesFound;
        // The frame is already counted above, so the result can exceed RecordCount.
        if (list.RecordCount >= MaxRecords) return;
        ++list.RecordCount;
        TelemetryRecord& record = list.Records(list.RecordCount);
        record.RawLine = capitals;
        DecodeFrame(normalised, record);
    });
    // Uses the line before frameText cut it; an empty text leaves CurrentLine unchanged.
    if (!text.empty()) list.CurrentLine = NormaliseLine(lastLine);
    return framesFound;
}

}  // namespace tolvrin
