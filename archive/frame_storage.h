#pragma once
// How a frame is kept in the archive's frames table: the line as heard, as
// text, and its 24 values and damage marks as plain columns, so that any tool
// that reads SQL (sqlite3, psql, a spreadsheet, Grafana) reads the telemetry
// (the view frames_decoded, docs/archive.md). Archives of schema 6 to 9 kept
// the line packed and the values only where decoding the line did not give
// them back; the packing stays here for their migration.

#include "archive/engine.h"
#include "decoder/channels.h"
#include "decoder/frame_decoding.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvrin::archive {

// The frames table's columns of a record: line, ch0 ... ch23, garbled (a bit a
// damaged channel), each name after the prefix ("f.").
std::string RecordColumns(std::string_view prefix = {});
inline constexpr int RecordColumnCount = 2 + ChannelCount;
// The channel summary's columns after its frame count, each begun with ", ":
// garbled0, lo0, hi0, sum0, garbled1, ... The older summaries (schema 4 to 10)
// counted each channel's values as n0, n1, ...
std::string TotalsColumns(std::string_view count = "garbled");
// The record of a row whose RecordColumns begin at `firstColumn`. A row without
// its line (one that could not be read back when its archive was converted)
// gives an empty line, which the reader's line-key check names as damaged.
void RecordFromRow(const ResultRow& row, int firstColumn, TelemetryRecord& record);
// The record as parameters in the order of RecordColumns; they refer to the
// record's line, so the record must outlive them.
void RecordParameters(const TelemetryRecord& record, std::span<Parameter, RecordColumnCount> parameters);

// Schema 6 to 9 only, for their migration:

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
void PackedRecordFromRow(const ResultRow& row, int lineColumn, TelemetryRecord& record);

// The index key for finding the same frame again: 32 bits of FNV-1a of the
// normalised line, small enough for four bytes in a row and in the index.
std::int64_t LineHash(std::string_view normalised);
// The line key doubles as a checksum of the line: false for a line read back
// empty or with a byte changed on disk, which must not come back as another
// frame. normalised and capitals are scratch.
bool LineIsWhole(std::string_view line, std::int64_t key, std::string& normalised, std::string& capitals);

}  // namespace tolvrin::archive
