#pragma once
// The batch decoder: beacon text from files or standard input, or recordings of
// the beacon, to a table, CSV or JSON lines, streaming with constant memory.

#include <cstdio>
#include <string>
#include <vector>

namespace tolvrin::cli {

enum class OutputFormat { Table, Csv, Jsonl, Text };

struct Options {
    OutputFormat Format = OutputFormat::Table;
    bool Explain = false;              // near-miss reasons to the error stream
    std::vector<std::string> Files;    // text or recordings; none, or "-", for standard input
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
