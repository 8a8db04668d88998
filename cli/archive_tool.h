#pragma once
// tolvrin-archive: reads the telemetry archive (export, statistics, passes) and
// imports beacon logs into it.

#include "archive/archive.h"
#include "archive/history.h"
#include "cli/batch_decoder.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tolvrin::archive::tool {

enum class ExportFormat { Csv, Jsonl };

struct Request {
    std::string Location;  // empty: the default file
    std::string From, To;  // ISO 8601; empty: open
    std::string Satellite;
    ExportFormat Format = ExportFormat::Csv;
    // import
    std::vector<std::string> Files;  // "-" for standard input
    std::string StartTime;  // for lines without a time stamp; empty: such lines are not stored
    Station By;
};

using cli::Streams;

// Exit status, as tolvrin-decode's: 0 when frames were found (or stored), 1
// when none were, 2 on a usage error, an archive or file that cannot be used, or
// output that cannot be written.
inline constexpr int ExitFrames = cli::ExitFramesDecoded;
using cli::ExitNoFrame;
using cli::ExitTrouble;

int RunExport(const Request& request, const Streams& streams);
int RunStats(const Request& request, const Streams& streams);
int RunPasses(const Request& request, const Streams& streams);
int RunImport(const Request& request, const Streams& streams);

}  // namespace tolvrin::archive::tool
