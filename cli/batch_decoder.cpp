#include "batch_decoder.h"

#include "frame_decoding.h"
#include "line_reader.h"
#include "number_text.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace tolvrin::cli {
namespace {

// Buffered output. A reader that went away (a closed pipe) ends the run quietly;
// any other write failure is reported.
class OutputSink {
public:
    explicit OutputSink(std::FILE* stream) : stream_(stream) { buffer_.reserve(FlushBytes * 2); }

    std::string& Buffer() { return buffer_; }
    bool Failed() const { return error_ != 0; }
    bool ReaderGone() const { return error_ == EPIPE; }
    int Error() const { return error_; }

    void FlushIfFull()
    {
        if (buffer_.size() >= FlushBytes) Flush();
    }

    void Flush()
    {
        if (error_ == 0 && !buffer_.empty()) {
            errno = 0;
            if (std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size()) {
                error_ = errno != 0 ? errno : EIO;
            }
        }
        buffer_.clear();
        if (error_ == 0 && std::fflush(stream_) != 0) error_ = errno != 0 ? errno : EIO;
    }

private:
    static constexpr std::size_t FlushBytes = 1 << 16;
    std::FILE* stream_;
    std::string buffer_;
    int error_ = 0;
};

struct FrameContext {
    long long Record = 0;
    std::string_view File;
    std::size_t Line = 0;
    std::string_view Raw;         // capitals, blanks kept
    std::string_view Normalised;
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual void Begin(std::string&) {}
    virtual void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) = 0;
};

void AppendGarbledList(std::string& out, const TelemetryRecord& record, char separator)
{
    bool first = true;
    for (const Channel& channel : Channels) {
        if (!record.Garbled[channel.Index]) continue;
        if (!first) out.push_back(separator);
        first = false;
        out += std::to_string(channel.Index);
    }
}

// RFC 4180: quoted when the field holds a comma, a quote or a line end.
bool NeedsCsvQuotes(std::string_view field)
{
    for (char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

void AppendCsvField(std::string& out, std::string_view field)
{
    if (!NeedsCsvQuotes(field)) {
        out += field;
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

class CsvWriter : public FrameWriter {
public:
    void Begin(std::string& out) override
    {
        out += "record,file,line,raw";
        for (const Channel& channel : Channels) {
            out.push_back(',');
            AppendCsvField(out, channel.Name);
        }
        out += ",garbled\r\n";
    }

    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        out += std::to_string(frame.Record);
        out.push_back(',');
        AppendCsvField(out, frame.File);
        out.push_back(',');
        out += std::to_string(frame.Line);
        out.push_back(',');
        AppendCsvField(out, frame.Raw);
        for (double value : record.Values) {
            out.push_back(',');
            AppendNumberText(out, value);
        }
        out.push_back(',');
        AppendGarbledList(out, record, ';');
        out += "\r\n";
    }
};

// Strings go through the JSON library, which also mends invalid UTF-8; plain
// printable ASCII, which is what frames and our own texts are made of, is
// written as it stands because it needs no escaping.
void AppendJsonString(std::string& out, std::string_view text)
{
    bool plain = true;
    for (char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out.push_back('"');
        out += text;
        out.push_back('"');
        return;
    }
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class JsonLinesWriter : public FrameWriter {
public:
    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        out += "{\"record\":";
        out += std::to_string(frame.Record);
        out += ",\"file\":";
        AppendJsonString(out, frame.File);
        out += ",\"line\":";
        out += std::to_string(frame.Line);
        out += ",\"raw\":";
        AppendJsonString(out, frame.Raw);
        out += ",\"satellite\":";
        if (auto name = SatelliteName(record.Values[22])) {
            AppendJsonString(out, *name);
        } else {
            out += "null";
        }
        out += ",\"values\":[";
        for (const Channel& channel : Channels) {
            if (channel.Index != 0) out.push_back(',');
            AppendNumberText(out, record.Values[channel.Index]);
        }
        out += "],\"text\":[";
        for (const Channel& channel : Channels) {
            if (channel.Index != 0) out.push_back(',');
            // Display texts are plain ASCII and need no escaping.
            const std::size_t start = out.size();
            out.push_back('"');
            if (AppendDisplayText(out, channel, record.Values[channel.Index])) {
                out.push_back('"');
            } else {
                out.resize(start);
                out += "null";
            }
        }
        out += "],\"garbled\":[";
        AppendGarbledList(out, record, ',');
        out += "]}\n";
    }
};

class TableWriter : public FrameWriter {
public:
    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        if (frame.Record > 1) out.push_back('\n');
        out += "Record " + std::to_string(frame.Record) + "   " + std::string(frame.File) + ":" +
               std::to_string(frame.Line);
        if (auto name = SatelliteName(record.Values[22])) {
            out += "   ";
            out += *name;
        }
        out += "\n  ";
        out += frame.Raw;
        out.push_back('\n');
        for (const Channel& channel : Channels) {
            const double value = record.Values[channel.Index];
            std::string line = "  " + std::string(channel.Name);
            line.resize(NameColumn, ' ');
            if (auto text = DisplayText(channel, value)) {
                line += *text;
            } else {
                line += NumberToText(value) + " (neither OK nor ERR)";
            }
            if (channel.Unit.find_first_not_of(' ') != std::string_view::npos) {
                line.push_back(' ');
                line += channel.Unit;
            }
            if (record.Garbled[channel.Index]) {
                line += "   ! garbled copy \"";
                line += SourceCharacters(frame.Normalised, channel);
                line.push_back('"');
            }
            out += line;
            out.push_back('\n');
        }
    }

private:
    static constexpr std::size_t NameColumn = 30;
};

std::unique_ptr<FrameWriter> MakeWriter(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Csv: return std::make_unique<CsvWriter>();
    case OutputFormat::Jsonl: return std::make_unique<JsonLinesWriter>();
    case OutputFormat::Table: break;
    }
    return std::make_unique<TableWriter>();
}

void Report(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "tolvrin-decode: %s\n", message.c_str());
}

}  // namespace

int RunBatchDecoder(const Options& options, const Streams& streams)
{
    OutputSink sink(streams.Out);
    const std::unique_ptr<FrameWriter> writer = MakeWriter(options.Format);
    writer->Begin(sink.Buffer());

    std::vector<std::string> files = options.Files;
    if (files.empty()) files.emplace_back("-");

    long long frames = 0;
    bool trouble = false;
    TelemetryRecord record;
    // Buffers that live across lines, so that no line allocates.
    std::string normalised;
    std::string raw;

    for (const std::string& file : files) {
        const bool standardInput = file == "-";
        std::FILE* stream = standardInput ? streams.In : std::fopen(file.c_str(), "rb");
        if (stream == nullptr) {
            Report(streams.Err, "cannot open " + file + ": " + std::strerror(errno));
            trouble = true;
            continue;
        }

        LineReader reader(stream);
        InputLine line;
        while (reader.Next(line) && !sink.Failed()) {
            // Lines are at most LineReader::MaxLineBytes long, so normalising every
            // one costs no more than looking at its shape.
            NormaliseLine(line.Text, normalised);
            LineShape shape = ShapeOf(normalised);
            shape.Length += line.NonBlankBeyondCut;
            if (line.Cut || !IsFrameShape(shape)) {
                if (options.Explain) {
                    std::string reason = NearMissReason(shape);
                    if (line.Cut && IsFrameShape(shape)) reason = "a frame among more than 1 MiB of blanks, not decoded";
                    if (!reason.empty()) {
                        std::fprintf(streams.Err, "%s:%zu: %s\n", file.c_str(), line.Number, reason.c_str());
                    }
                }
                continue;
            }
            ToCapitals(line.Text, raw);
            DecodeFrame(normalised, record);
            ++frames;
            writer->Frame(sink.Buffer(), FrameContext{frames, file, line.Number, raw, normalised}, record);
            sink.FlushIfFull();
        }
        if (reader.Error() != 0) {
            Report(streams.Err, "cannot read " + file + ": " + std::strerror(reader.Error()));
            trouble = true;
        }
        if (!standardInput) std::fclose(stream);
        if (sink.Failed()) break;
    }

    sink.Flush();
    if (sink.Failed() && !sink.ReaderGone()) {
        Report(streams.Err, std::string("cannot write the output: ") + std::strerror(sink.Error()));
        return ExitTrouble;
    }
    if (trouble) return ExitTrouble;
    return frames > 0 ? ExitFramesDecoded : ExitNoFrame;
}

}  // namespace tolvrin::cli
