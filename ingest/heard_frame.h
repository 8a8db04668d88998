#pragma once
// The one path every heard line takes, whatever it came from (a paste, a text
// file or pipe, a recording, a folder of observations, an import, live audio):
// the line is normalised and decoded once, and a frame goes to each sink the
// caller names (output writers, the archive, the window) as a decoded record
// with the facts of its hearing. Those facts are never guessed: a time that is
// not known stays unknown, and a frame without one is not stored.

#include "decoder/frame_decoding.h"
#include "morse/heard_line.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::ingest {

enum class SourceKind { Paste, Recording, Live, Import };

std::string_view SourceKindName(SourceKind kind);
std::optional<SourceKind> SourceKindFromName(std::string_view name);

struct Source {
    SourceKind Kind = SourceKind::Paste;
    std::string Name;  // file, input or program
    std::optional<std::int64_t> OffsetMs;  // into the recording
};

struct Station {
    std::string CallSign;
    std::string Locator;
};

// The receiving station as it is stored: the call sign in capitals (letters,
// digits and /), the Maidenhead locator as AA00, AA00aa or AA00aa00; either may
// be empty. For each that is none, what is wrong ("is no call sign; write it
// as DL1ABC or DL1ABC/P"); empty texts when both are fine.
struct StationProblems {
    std::string CallSign;
    std::string Locator;
};
[[nodiscard]] StationProblems ReadStation(std::string_view callSign, std::string_view locator, Station& station);

// Where and when a line was heard.
struct Hearing {
    std::optional<std::int64_t> ReceivedMs;  // UTC, milliseconds since 1970; empty when not known
    Source From;
    Station By;
    std::optional<double> Confidence;  // the Morse decoder's, 0 to 1, for audio
    // The time is when the frame was heard, so a telemetry server may take it:
    // false for text whose time the operator did not confirm (a paste, an import).
    bool Forward = true;
};

// A beacon frame as it leaves the path; valid during the sink's call.
struct HeardFrame {
    const TelemetryRecord& Record;  // RawLine: the line in capitals, blanks kept
    const ScaledValues& Scaled;  // the record's values as DecodeFrame gives them beside it
    std::string_view Normalised;  // capitals, no blanks
    const Hearing& Heard;
    std::size_t Line = 0;  // its line number in its input, from 1; 0 when none
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void Take(const HeardFrame& frame) = 0;
};

// A line of text as an input gives it.
struct TextLine {
    std::string_view Text;
    std::size_t Number = 0;
    // Only the start of a longer line: never a frame, whatever its start holds.
    bool Cut = false;
    // Characters other than blanks beyond the cut, counted into the line's shape.
    std::size_t NonBlankBeyondCut = 0;
};

class FramePath {
public:
    explicit FramePath(std::vector<FrameSink*> sinks = {}) : sinks_(std::move(sinks)) {}

    void AddSink(FrameSink& sink) { sinks_.push_back(&sink); }

    // The line's shape, for a near-miss reason when it is no frame; a frame goes
    // to every sink, in the order they were named.
    LineShape Take(const TextLine& line, const Hearing& heard);
    LineShape Take(std::string_view line, const Hearing& heard) { return Take(TextLine{line}, heard); }

    long long Frames() const { return frames_; }

private:
    std::vector<FrameSink*> sinks_;
    long long frames_ = 0;
    // Kept across lines, so that no line allocates.
    TelemetryRecord record_;
    ScaledValues scaled_{};
    std::string normalised_;
};

// A line heard by the Morse decoder: its start in the audio.
std::int64_t OffsetMs(const morse::HeardLine& line);

// How a line heard in a recording that began at startMs (when known) was heard.
Hearing RecordingHearing(const morse::HeardLine& line, std::optional<std::int64_t> startMs, std::string source,
                         const Station& by);
// Each line heard in a recording, to the path, numbered from 1.
void TakeRecordingLines(FramePath& path, std::span<const morse::HeardLine> lines, std::optional<std::int64_t> startMs,
                        const std::string& source, const Station& by);

}  // namespace tolvrin::ingest
