#pragma once
// The batch decoder: beacon text from files or standard input, or recordings of
// the beacon, to a table, CSV or JSON lines, streaming with constant memory.

#include "archive/archive.h"
#include "formats/output_format.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tolvrin::cli {

using formats::OutputFormat;

struct Options {
    OutputFormat Format = OutputFormat::Table;
    bool Explain = false;  // near-miss reasons to the error stream
    std::vector<std::string> Files;  // text, recordings or folders of recordings; none, or "-", for standard input
    // Store the frames in the archive: a file or a postgresql:// URL; an empty
    // text for the default file.
    std::optional<std::string> Archive = std::nullopt;
    // How long storing waits for other programs writing the archive before the
    // frames go to the journal.
    int ArchiveBusyTimeoutMs = archive::BatchBusyTimeoutMs;
    // For lines without a time stamp and recordings whose name and metadata give
    // no start; ISO 8601, UTC unless an offset is written.
    std::string StartTime = {};
    std::string CallSign = {};  // the receiving station, stored with the frames
    std::string Locator = {};
    unsigned Threads = 0;  // recordings decoded at once; 0: one per core
    bool ImportAgain = false;  // decode observations already in the archive too
};

struct Streams {
    std::FILE* In = stdin;
    std::FILE* Out = stdout;
    std::FILE* Err = stderr;
};

// Exit status of a run.
inline constexpr int ExitFramesDecoded = 0;
inline constexpr int ExitNoFrame = 1;
inline constexpr int ExitTrouble = 2;  // usage error, unreadable file, failed output

[[nodiscard]] int RunBatchDecoder(const Options& options, const Streams& streams);

}  // namespace tolvrin::cli
