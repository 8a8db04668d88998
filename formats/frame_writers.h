#pragma once
// The output formats of tolvrin-decode and of the archive's export: one writer for each, fed every line read
// or heard and every frame decoded.

#include "decoder/frame_decoding.h"
#include "formats/output_format.h"
#include "ingest/heard_frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::formats {

// A field a program adds after the batch decoder's own (tolvrin-archive's source
// and sightings), in the order of the names given to MakeWriter.
struct TrailingField {
    std::string_view Text;
    bool IsNumber = false;  // JSON: written as it stands, not as a string
};

// What a row says of a frame besides its values.
struct FrameContext {
    long long Record = 0;
    std::string_view File;
    std::size_t Line = 0;
    std::string_view Raw;  // capitals, blanks kept
    std::string_view Normalised;
    // When the frame was received, ISO 8601 UTC ("2026-12-13T10:15:02.250Z");
    // empty when that is not known.
    std::string_view Received;
    std::span<const TrailingField> Trailing;
    // The record's values as integers, where the record was just decoded from
    // Normalised; null for a record from elsewhere (an archive's may hold any
    // value), whose values are written from the doubles.
    const ScaledValues* Scaled = nullptr;
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Whatever the format writes before the first row (the CSV header).
    virtual void Begin(std::string&) {}
    // Every line read or heard, frame or not.
    virtual void Line(std::string&, std::string_view) {}
    virtual void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) = 0;
};

// CSV and JSON Lines end every row with `received`, then the trailing fields.
std::unique_ptr<FrameWriter> MakeWriter(OutputFormat format, std::vector<std::string> trailingNames = {});

// Each frame of the heard-frame path as a row of the writer, numbered from 1
// over the whole run, with the name of the input it came from.
class WriterSink : public ingest::FrameSink {
public:
    explicit WriterSink(FrameWriter& writer, std::string& out) : writer_(writer), out_(out) {}

    void SetInput(std::string name) { input_ = std::move(name); }
    void Take(const ingest::HeardFrame& frame) override;
    long long Frames() const { return frames_; }

private:
    // The time as ISO 8601 UTC, remade only in the parts that changed.
    std::string_view ReceivedText(std::int64_t ms);

    FrameWriter& writer_;
    std::string& out_;
    std::string input_;
    long long frames_ = 0;
    std::optional<std::int64_t> receivedMs_;
    std::int64_t receivedDay_ = 0;
    std::string receivedText_;
};

}  // namespace tolvrin::formats
