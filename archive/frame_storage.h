#pragma once
// How a frame is kept in the archive's frames table: the line as heard, packed
// (as its difference from a typical beacon line, or deflated against a
// dictionary of such lines when its layout is another; byte for byte either
// way), and the decoded values only where decoding the line does not give them
// back exactly (a record built by other means than the decoder); otherwise they
// are decoded again when read. A change to the decoder's readings must
// therefore come with a migration that first stores the old values of the rows
// it would change.

#include "archive/engine.h"
#include "decoder/frame_decoding.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvrin::archive {

// The line packed; never fails (a line that does not shrink is kept as it is).
std::string PackLine(std::string_view line);
// The line back; throws EngineError (Corrupt) for bytes that PackLine did not make.
std::string UnpackLine(std::string_view packed);

// No value when decoding the normalised line gives the record's values and
// damage marks exactly; else the values and marks in a fixed layout.
std::optional<std::string> PackValues(const TelemetryRecord& record, std::string_view normalised);

// The record as stored: the line unpacked, and its values from `values` when
// the row has them, else decoded from the line.
void UnpackRecord(std::string_view packedLine, const std::optional<std::string_view>& values, TelemetryRecord& record);

// The record of a row whose packed line is in column `lineColumn` and whose
// packed values (or NULL) follow it.
void RecordFromRow(const ResultRow& row, int lineColumn, TelemetryRecord& record);

// The index key for finding the same frame again: 32 bits of FNV-1a of the
// normalised line, small enough for four bytes in a row and in the index.
std::int64_t LineHash(std::string_view normalised);

}  // namespace tolvrin::archive
