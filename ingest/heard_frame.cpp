/*
 * Turns heard lines into decoded beacon frames for the sinks, and checks the details of the
 * receiving station. Lines from a recording each get a Hearing and then go through
 * FramePath::Take, which normalises, tests the shape, decodes and calls the sinks one after
 * another. The path decodes every frame into the same member buffers, so a sink must copy what it
 * wants to keep.
 */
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

// Compares with SourceKindName, so both directions share one spelling; the match is exact, and a
// new kind must be added to this list too.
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
    DecodeFrame(normalised_, record_, scaled_);
    ++frames_;
    // Only references and views: a sink that called Take on this same path would change the frame
    // for the sinks after it.
    const HeardFrame frame{record_, scaled_, normalised_, heard, line.Number};
    for (FrameSink* sink : sinks_) sink->Take(frame);
    return shape;
}

std::int64_t OffsetMs(const morse::HeardLine& line)
{
    // Rounds to the nearest millisecond: 2.0016 s gives 2002, where a plain cast would give 2001.
    return static_cast<std::int64_t>(std::llround(line.StartSeconds * 1000));
}

Hearing RecordingHearing(const morse::HeardLine& line, std::optional<std::int64_t> startMs, std::string source,
                         const Station& by)
{
    const std::int64_t offset = OffsetMs(line);
    // Filled by position, so the order must follow Hearing's fields. A start of 1000000 ms and an
    // offset of 2500 give 1002500; without a start the offset is still kept.
    return {startMs ? std::optional(*startMs + offset) : std::nullopt,
            {SourceKind::Recording, std::move(source), offset},
            by,
            morse::MeanConfidence(line),
            true};
}

void TakeRecordingLines(FramePath& path, std::span<const morse::HeardLine> lines, std::optional<std::int64_t> startMs,
                        const std::string& source, const Station& by)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines that are no frames use up a number too.
        path.Take(TextLine{lines[i].Text, i + 1}, RecordingHearing(lines[i], startMs, source, by));
    }
}

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

StationProblems ReadStation(std::string_view callSign, std::string_view locator, Station& station)
{
    StationProblems problems;
    // The loops below append, so a reused station must start empty.
    station = {};
    bool letter = false, digit = false, valid = callSign.size() <= 20;
    for (char c : callSign) {
        const char u = Upper(c);
        letter |= IsUpper(u);
        digit |= IsDigit(u);
        valid &= IsUpper(u) || IsDigit(u) || u == '/';
        station.CallSign.push_back(u);
    }
    // K1A passes; K1 is too short and DLABC has no digit.
    if (!callSign.empty() && !(valid && letter && digit && callSign.size() >= 3))
        problems.CallSign = "is no call sign; write it as DL1ABC or DL1ABC/P";
    // Field (A-R), square (0-9), subsquare (a-x), extended square (0-9).
    valid = locator.size() == 4 || locator.size() == 6 || locator.size() == 8;
    // Stops at the first bad character, so a refused locator may be left partly filled: the caller
    // must check the problems. jo62QM15 is stored as JO62qm15.
    for (std::size_t i = 0; valid && i < locator.size(); ++i) {
        const char c = locator[i];
        if (i < 2) {
            valid = Upper(c) >= 'A' && Upper(c) <= 'R';
            station.Locator.push_back(Upper(c));
        } else if (i < 4 || i >= 6) {
            valid = IsDigit(c);
            station.Locator.push_back(c);
        } else {
            valid = Lower(c) >= 'a' && Lower(c) <= 'x';
            station.Locator.push_back(Lower(c));
        }
    }
    if (!locator.empty() && !valid) problems.Locator = "is no Maidenhead locator; write it as JO62 or JO62qm";
    return problems;
}

}  // namespace tolvrin::ingest
