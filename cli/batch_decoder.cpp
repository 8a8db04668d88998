#include "batch_decoder.h"

#include "audio_file.h"
#include "frame_decoding.h"
#include "line_reader.h"
#include "number_text.h"
#include "recording_decoder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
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
    // Every line read or heard, frame or not.
    virtual void Line(std::string&, std::string_view) {}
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

// The lines themselves: for a recording, the Morse text heard.
class TextWriter : public FrameWriter {
public:
    void Line(std::string& out, std::string_view text) override
    {
        out += text;
        out.push_back('\n');
    }
    void Frame(std::string&, const FrameContext&, const TelemetryRecord&) override {}
};

std::unique_ptr<FrameWriter> MakeWriter(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Text: return std::make_unique<TextWriter>();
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

// One run over all inputs: every line, from a text file or heard in a recording,
// goes through the same decoding and the same writer.
class BatchRun {
public:
    BatchRun(const Options& options, const Streams& streams)
        : options_(options), streams_(streams), sink_(streams.Out), writer_(MakeWriter(options.Format))
    {
        writer_->Begin(sink_.Buffer());
    }

    void DecodeInput(const std::string& file)
    {
        const bool standardInput = file == "-";
        std::FILE* stream = standardInput ? streams_.In : std::fopen(file.c_str(), "rb");
        if (stream == nullptr) {
            Trouble("cannot open " + file + ": " + std::strerror(errno));
            return;
        }
        // A recording is told from text by its first bytes.
        std::array<char, AudioSignatureBytes> start{};
        const std::size_t startBytes = std::fread(start.data(), 1, start.size(), stream);
        const std::string_view firstBytes(start.data(), startBytes);
        if (audio::LooksLikeAudio(firstBytes)) {
            if (standardInput) {
                Trouble("standard input holds a recording: give its file name instead");
            } else {
                std::fclose(stream);
                DecodeRecording(file);
            }
            return;
        }
        DecodeText(file, stream, firstBytes);
        if (!standardInput) std::fclose(stream);
    }

    int Finish()
    {
        sink_.Flush();
        if (sink_.Failed() && !sink_.ReaderGone()) {
            Report(streams_.Err, std::string("cannot write the output: ") + std::strerror(sink_.Error()));
            return ExitTrouble;
        }
        if (trouble_) return ExitTrouble;
        return frames_ > 0 ? ExitFramesDecoded : ExitNoFrame;
    }

    bool OutputFailed() const { return sink_.Failed(); }

private:
    static constexpr std::size_t AudioSignatureBytes = 12;

    void DecodeText(const std::string& file, std::FILE* stream, std::string_view firstBytes)
    {
        LineReader reader(stream, LineReader::DefaultBlockBytes, firstBytes);
        InputLine line;
        while (!sink_.Failed() && reader.Next(line)) DecodeLine(file, line);
        if (reader.Error() != 0) Trouble("cannot read " + file + ": " + std::strerror(reader.Error()));
    }

    void DecodeRecording(const std::string& file)
    {
        const audio::RecordingResult result = audio::DecodeRecording(file);
        for (std::size_t i = 0; i < result.Lines.size() && !sink_.Failed(); ++i) {
            const morse::HeardLine& heard = result.Lines[i];
            InputLine line;
            line.Text = heard.Text;
            line.Number = i + 1;
            if (options_.Explain) ExplainHeard(file, line.Number, heard);
            DecodeLine(file, line);
        }
        if (!result.Error.empty()) Trouble(result.Error);
    }

    void ExplainHeard(const std::string& file, std::size_t number, const morse::HeardLine& heard)
    {
        float lowest = 1;
        float sum = 0;
        for (float confidence : heard.Confidence) {
            lowest = std::min(lowest, confidence);
            sum += confidence;
        }
        const float mean = heard.Confidence.empty() ? 0 : sum / static_cast<float>(heard.Confidence.size());
        std::fprintf(streams_.Err, "%s:%zu: heard %.1f-%.1f s, tone %.0f Hz, %.1f WPM, confidence %.2f (lowest %.2f)%s\n",
                     file.c_str(), number, heard.StartSeconds, heard.EndSeconds, heard.ToneHz, heard.WordsPerMinute,
                     static_cast<double>(mean), static_cast<double>(lowest), heard.IsFrame ? ", a frame" : "");
    }

    void DecodeLine(const std::string& file, const InputLine& line)
    {
        writer_->Line(sink_.Buffer(), line.Text);
        if (line.Cut && options_.Format == OutputFormat::Text) {
            std::fprintf(streams_.Err, "%s:%zu: longer than %zu bytes; only its start is printed\n", file.c_str(),
                         line.Number, LineReader::MaxLineBytes);
        }
        // Lines are at most LineReader::MaxLineBytes long, so normalising every
        // one costs no more than looking at its shape.
        NormaliseLine(line.Text, normalised_);
        LineShape shape = ShapeOf(normalised_);
        shape.Length += line.NonBlankBeyondCut;
        if (line.Cut || !IsFrameShape(shape)) {
            if (options_.Explain) {
                std::string reason = NearMissReason(shape);
                if (line.Cut && IsFrameShape(shape)) reason = "a frame among more than 1 MiB of blanks, not decoded";
                if (!reason.empty()) std::fprintf(streams_.Err, "%s:%zu: %s\n", file.c_str(), line.Number, reason.c_str());
            }
        } else {
            ToCapitals(line.Text, raw_);
            DecodeFrame(normalised_, record_);
            ++frames_;
            writer_->Frame(sink_.Buffer(), FrameContext{frames_, file, line.Number, raw_, normalised_}, record_);
        }
        sink_.FlushIfFull();
    }

    void Trouble(const std::string& message)
    {
        Report(streams_.Err, message);
        trouble_ = true;
    }

    const Options& options_;
    const Streams& streams_;
    OutputSink sink_;
    std::unique_ptr<FrameWriter> writer_;
    long long frames_ = 0;
    bool trouble_ = false;
    TelemetryRecord record_;
    // Buffers that live across lines, so that no line allocates.
    std::string normalised_;
    std::string raw_;
};

}  // namespace

int RunBatchDecoder(const Options& options, const Streams& streams)
{
    BatchRun run(options, streams);
    if (options.Files.empty()) {
        run.DecodeInput("-");
    } else {
        for (const std::string& file : options.Files) {
            if (run.OutputFailed()) break;
            run.DecodeInput(file);
        }
    }
    return run.Finish();
}

}  // namespace tolvrin::cli
