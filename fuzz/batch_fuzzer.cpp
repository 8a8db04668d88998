// The batch decoder on any standard input: its line reading, decoding and every
// output format. The JSON lines must stay valid JSON, every format must list the
// same frames, the text format the lines read (escaped for a terminal), and where
// the reading blocks end must not matter. Input that is no text is refused.

#include "audio/audio_file.h"
#include "cli/batch_decoder.h"
#include "cli/input_kind.h"
#include "cli/line_reader.h"
#include "formats/terminal_text.h"
#include "fuzz/require.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tolvrin::cli;
using tolvrin::formats::ForTerminal;
using tolvrin::fuzz::Require;

namespace {

std::FILE* OpenInput(const std::uint8_t* data, std::size_t size)
{
    // fmemopen only reads from the buffer, whatever its signature says.
    std::FILE* in = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    Require(in != nullptr, "fmemopen works");
    return in;
}

struct DecodeRun {
    int Status;
    std::string Out;
};

// Runs the batch decoder with --explain.
DecodeRun Decode(OutputFormat format, const std::uint8_t* data, std::size_t size)
{
    static std::FILE* const discard = std::fopen("/dev/null", "w");
    std::FILE* in = OpenInput(data, size);
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    const int status = RunBatchDecoder({format, true, {}}, {in, out, discard});
    std::fclose(in);
    std::fclose(out);
    DecodeRun run{status, std::string(text, length)};
    std::free(text);
    return run;
}

std::size_t Count(std::string_view text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

struct ReadLine {
    std::string Text;
    bool Cut;
    std::size_t NonBlankBeyondCut;
    bool operator==(const ReadLine&) const = default;
};

std::vector<ReadLine> ReadLines(const std::uint8_t* data, std::size_t size, std::size_t blockBytes)
{
    std::FILE* in = OpenInput(data, size);
    LineReader reader(in, blockBytes);
    std::vector<ReadLine> lines;
    InputLine line;
    while (reader.Next(line)) lines.push_back({std::string(line.Text), line.Cut, line.NonBlankBeyondCut});
    std::fclose(in);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A recording on standard input is decoded from Morse first (and may be cut
    // short or refused); input whose first block shows it is no text is refused;
    // everything else is text.
    const std::string_view firstBlock = input.substr(0, FirstBlockBytes);
    const bool recording = tolvrin::audio::LooksLikeAudio(firstBlock);
    const bool binary = !recording && BinaryKind(firstBlock).has_value();

    const DecodeRun jsonl = Decode(OutputFormat::Jsonl, data, size);
    std::size_t frames = 0;
    std::size_t start = 0;
    for (std::size_t end = jsonl.Out.find('\n'); end != std::string::npos; end = jsonl.Out.find('\n', start)) {
        const auto record = nlohmann::json::parse(jsonl.Out.begin() + static_cast<std::ptrdiff_t>(start),
                                                  jsonl.Out.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        Require(!record.is_discarded(), "every JSON line parses");
        Require(record["values"].size() == 24 && record["text"].size() == 24, "24 values and texts per frame");
        ++frames;
        start = end + 1;
    }
    Require(start == jsonl.Out.size(), "the JSON output ends with a line end");
    Require(!binary || frames == 0, "refused input gives no frame");
    const int status = recording ? jsonl.Status : binary ? ExitTrouble : frames > 0 ? ExitFramesDecoded : ExitNoFrame;
    if (recording)
        Require(jsonl.Status == ExitTrouble || jsonl.Status == (frames > 0 ? ExitFramesDecoded : ExitNoFrame),
                "the exit status says whether frames were decoded");
    Require(jsonl.Status == status, "the exit status says whether frames were decoded");

    const DecodeRun csv = Decode(OutputFormat::Csv, data, size);
    Require(csv.Status == status, "the exit status is the same in every format");
    Require(Count(csv.Out, "\r\n") == frames + 1, "the CSV has a header and one row per frame");
    const DecodeRun table = Decode(OutputFormat::Table, data, size);
    Require(table.Status == status, "the exit status is the same in every format");
    Require(Count(table.Out, "\n  Software Version Number ") == frames, "the table shows every frame");

    // Line ends across block borders: the first byte picks a small block size.
    const std::vector<ReadLine> lines = ReadLines(data, size, size + 1);
    const std::size_t smallBlock = size == 0 ? 1 : 1 + data[0] % 16;
    Require(ReadLines(data, size, smallBlock) == lines, "lines do not depend on the block size");

    const DecodeRun text = Decode(OutputFormat::Text, data, size);
    Require(text.Status == status, "the exit status is the same in every format");
    if (binary) {
        Require(text.Out.empty(), "nothing of refused input is printed");
    } else if (!recording) {
        std::string expected;
        for (const ReadLine& line : lines) expected += ForTerminal(line.Text) + "\n";
        Require(text.Out == expected, "the text format writes the lines read");
    }
    return 0;
}
