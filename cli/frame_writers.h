#pragma once
// The batch decoder's output formats: one writer for each, fed every line read
// or heard and every frame decoded.

#include "batch_decoder.h"
#include "frame_decoding.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::cli {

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
    std::string_view Raw;         // capitals, blanks kept
    std::string_view Normalised;
    // When the frame was received, ISO 8601 UTC ("2026-12-13T10:15:02.250Z");
    // empty when that is not known.
    std::string_view Received;
    std::span<const TrailingField> Trailing;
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

}  // namespace tolvrin::cli
