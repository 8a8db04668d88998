#pragma once
// The batch decoder's output formats: one writer for each, fed every line read
// or heard and every frame decoded.

#include "batch_decoder.h"
#include "frame_decoding.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tolvrin::cli {

// What a row says of a frame besides its values.
struct FrameContext {
    long long Record = 0;
    std::string_view File;
    std::size_t Line = 0;
    std::string_view Raw;         // capitals, blanks kept
    std::string_view Normalised;
    std::string_view Received;    // UTC time heard, ISO 8601; empty when not known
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

// With received, the CSV has a column for the time a frame was heard; JSON
// lines name it wherever it is known.
std::unique_ptr<FrameWriter> MakeWriter(OutputFormat format, bool received = false);

}  // namespace tolvrin::cli
