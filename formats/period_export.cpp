/*
 * Streams a period's stored frames through one format writer into the sink's buffer, flushed as it
 * fills and once more at the end. The returned text is the store's own; a failed write is recorded
 * in the sink, so a caller has to check both.
 */
#include "formats/period_export.h"

#include "formats/frame_writers.h"
#include "time/utc_time.h"

namespace tolvrin::formats {

std::string ExportPeriod(archive::Archive& store, const archive::Period& period, OutputFormat format, OutputSink& out,
                         std::int64_t& frames)
{
    const auto writer = MakeWriter(format, {"source", "sightings"});
    std::string& buffer = out.Buffer();
    writer->Begin(buffer);
    frames = 0;
    std::string normalised, capitals;
    const std::string failed = store.Read(period, [&](const archive::StoredFrame& frame) {
        NormaliseLine(frame.Record.RawLine, normalised, capitals);
        const std::string received = archive::FormatUtcTime(frame.First.ReceivedMs);
        const std::string sightings = std::to_string(frame.Sightings);
        // Same order as the names given to MakeWriter. The context only views these strings, so
        // they must live until Frame returns.
        const TrailingField trailing[] = {{archive::SourceKindName(frame.First.From.Kind), false}, {sightings, true}};
        const FrameContext context{++frames, frame.First.From.Name, 0, frame.Record.RawLine, normalised, received,
                                   trailing};
        writer->Frame(buffer, context, frame.Record);
        out.FlushIfFull();
        return !out.Failed();  // a reader gone or a full disk ends the export
    });
    out.Flush();
    return failed;
}

}  // namespace tolvrin::formats
