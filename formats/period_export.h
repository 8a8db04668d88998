#pragma once
// The archive's frames of a period as CSV or JSON Lines: tolvrin-archive export
// and the History window's "Export period..." write the same rows.

#include "archive/archive.h"
#include "formats/output_format.h"
#include "formats/output_sink.h"

#include <cstdint>
#include <string>

namespace tolvrin::formats {

// Writes the frames of the period, oldest first, with the batch decoder's fields
// and then the archive's own (source, sightings). Returns the archive's failure,
// else empty; a failed write ends the export and is left in the sink. `frames`
// counts the rows written.
[[nodiscard]] std::string ExportPeriod(archive::Archive& store, const archive::Period& period, OutputFormat format,
                                       OutputSink& out, std::int64_t& frames);

}  // namespace tolvrin::formats
