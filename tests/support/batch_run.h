#pragma once
// Runs the batch decoder with its standard streams captured in temporary files.

#include "cli/batch_decoder.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::testing {

struct DecodeRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Everything written to the stream, which is then closed.
inline std::string Drain(std::FILE* f)
{
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

inline DecodeRun Decode(const cli::Options& options, std::string_view standardInput = "")
{
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fwrite(standardInput.data(), 1, standardInput.size(), in);
    std::rewind(in);
    DecodeRun run;
    run.Status = cli::RunBatchDecoder(options, {in, out, err});
    std::fclose(in);
    run.Out = Drain(out);
    run.Err = Drain(err);
    return run;
}

// The lines of a decoder's output, each without its end.
inline std::vector<std::string> Lines(const std::string& text, char end = '\n')
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, end);) lines.push_back(line);
    return lines;
}

}  // namespace tolvrin::testing
