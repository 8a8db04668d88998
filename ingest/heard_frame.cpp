#include "ingest/heard_frame.h"

#include <cmath>

namespace tolvrin::ingest {

std::string_view SourceKindName(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Paste:
        return "paste";
    case SourceKind::Recording:
        return "recording";
    case SourceKind::Live:
        return "live";
    case SourceKind::Import:
        return "import";
    }
    return "paste";
}

std::optional<SourceKind> SourceKindFromName(std::string_view name)
{
    for (SourceKind kind : {SourceKind::Paste, SourceKind::Recording, SourceKind::Live, SourceKind::Import}) {
        if (SourceKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

LineShape FramePath::Take(const TextLine& line, const Hearing& heard)
{
    NormaliseLine(line.Text, normalised_, record_.RawLine);
    LineShape shape = ShapeOf(normalised_);
    shape.Length += line.NonBlankBeyondCut;
    if (line.Cut || !IsFrameShape(shape)) return shape;
    DecodeFrame(normalised_, record_);
    ++frames_;
    const HeardFrame frame{record_, normalised_, heard, line.Number};
    for (FrameSink* sink : sinks_) sink->Take(frame);
    return shape;
}

std::int64_t OffsetMs(const morse::HeardLine& line)
{
    return static_cast<std::int64_t>(std::llround(line.StartSeconds * 1000));
}

std::optional<double> MeanConfidence(const morse::HeardLine& line)
{
    if (line.Confidence.empty()) return std::nullopt;
    double sum = 0;
    for (float confidence : line.Confidence) sum += confidence;
    return sum / static_cast<double>(line.Confidence.size());
}

Hearing RecordingHearing(const morse::HeardLine& line, std::optional<std::int64_t> startMs, std::string source,
                         const Station& by)
{
    const std::int64_t offset = OffsetMs(line);
    return {startMs ? std::optional(*startMs + offset) : std::nullopt,
            {SourceKind::Recording, std::move(source), offset},
            by,
            MeanConfidence(line),
            true};
}

void TakeRecordingLines(FramePath& path, std::span<const morse::HeardLine> lines, std::optional<std::int64_t> startMs,
                        const std::string& source, const Station& by)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        path.Take(TextLine{lines[i].Text, i + 1}, RecordingHearing(lines[i], startMs, source, by));
    }
}

}  // namespace tolvrin::ingest
