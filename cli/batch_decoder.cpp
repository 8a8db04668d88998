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
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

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

// Writes one output row straight into the output's buffer: room for the whole
// row is made once, from a bound on each of its parts, and Finish cuts the string
// to what was written. The rare part that needs more (a number in the general
// form, a text to quote or escape) goes through the ordinary append, after which
// the room that was left is made again.
class RowWriter {
public:
    RowWriter(std::string& out, std::size_t room) : out_(out), at_(out.data() + out.size()) { MakeRoom(room); }

    void Finish()
    {
        left_ = static_cast<std::size_t>(end_ - at_);
        out_.resize(Position());
    }

    std::size_t Position() const { return static_cast<std::size_t>(at_ - out_.data()); }
    void Put(char c) { *at_++ = c; }
    void Put(std::string_view text) { at_ = std::copy(text.begin(), text.end(), at_); }
    // Again the text already written to [begin, end).
    void PutWritten(std::size_t begin, std::size_t end)
    {
        at_ = std::copy(out_.data() + begin, out_.data() + end, at_);
    }
    void Integer(unsigned long long value) { at_ = std::to_chars(at_, at_ + IntegerBytes, value).ptr; }

    void Number(double value)
    {
        if (char* end = WriteNumberText(at_, value)) {
            at_ = end;
            return;
        }
        Appended([value](std::string& out) { AppendNumberText(out, value); });
    }

    // Quoted, or null where the rule writes nothing.
    void QuotedDisplayText(const Channel& channel, double value)
    {
        char* const start = at_;
        if (char* end = WriteDisplayText(start + 1, channel, value); end != nullptr) {
            if (end == start + 1) {
                Put("null");
            } else {
                *start = '"';
                at_ = end;
                Put('"');
            }
            return;
        }
        Appended([&channel, value](std::string& out) {
            out.push_back('"');
            AppendDisplayText(out, channel, value);
            out.push_back('"');
        });
    }

    void GarbledList(const TelemetryRecord& record, char separator)
    {
        if (record.Garbled.none()) return;  // nearly every frame
        bool first = true;
        for (int index = 0; index < ChannelCount; ++index) {
            if (!record.Garbled[index]) continue;
            if (!first) Put(separator);
            first = false;
            Integer(static_cast<unsigned long long>(index));
        }
    }

    template <typename Append>
    void Appended(const Append& append)
    {
        Finish();
        append(out_);
        at_ = out_.data() + out_.size();
        MakeRoom(left_);
    }

    // Bounds of the parts of a row.
    static constexpr std::size_t IntegerBytes = 20;
    static constexpr std::size_t ValuesBytes = ChannelCount * (ShortNumberBytes + 1);  // with separators
    // Display texts, quoted, with separators: only the mode text is longer
    // than a number.
    static constexpr std::size_t TextsBytes = ChannelCount * (ShortNumberBytes + 3) + ShortTextBytes;
    static constexpr std::size_t GarbledBytes = 3 * ChannelCount;

private:
    void MakeRoom(std::size_t bytes)
    {
        const std::size_t used = Position();
        out_.resize(used + bytes);
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* at_;
    char* end_ = at_;
    std::size_t left_ = 0;
};

// A file's name as a field of the output, made once for all the frames of the
// file rather than checked for quoting frame by frame.
template <void (*Append)(std::string&, std::string_view)>
class FileField {
public:
    std::string_view Field(std::string_view file)
    {
        if (!made_ || file != file_) {
            file_ = file;
            field_.clear();
            Append(field_, file);
            made_ = true;
        }
        return field_;
    }

private:
    bool made_ = false;
    std::string file_;
    std::string field_;
};

// RFC 4180: quoted when the field holds a comma, a quote or a line end.
bool NeedsCsvQuotes(std::string_view field)
{
    // Looked at whole, without an early exit, in byte-wide masks: a loop the
    // compiler turns into vector code, quicker for the short, nearly always clean
    // fields written here.
    std::uint8_t special = 0;
    for (char c : field) special |= static_cast<std::uint8_t>(-(c == ',') | -(c == '"') | -(c == '\r') | -(c == '\n'));
    return special != 0;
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

void PutCsvField(RowWriter& row, std::string_view field)
{
    if (NeedsCsvQuotes(field)) {
        row.Appended([field](std::string& out) { AppendCsvField(out, field); });
    } else {
        row.Put(field);
    }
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
        const std::string_view file = file_.Field(frame.File);
        RowWriter row(out, 2 * RowWriter::IntegerBytes + file.size() + frame.Raw.size() + RowWriter::ValuesBytes +
                               RowWriter::GarbledBytes + PunctuationBytes);
        row.Integer(static_cast<unsigned long long>(frame.Record));
        row.Put(',');
        row.Put(file);
        row.Put(',');
        row.Integer(frame.Line);
        row.Put(',');
        PutCsvField(row, frame.Raw);
        for (double value : record.Values) {
            row.Put(',');
            row.Number(value);
        }
        row.Put(',');
        row.GarbledList(record, ';');
        row.Put("\r\n");
        row.Finish();
    }

private:
    static constexpr std::size_t PunctuationBytes = 8;
    FileField<AppendCsvField> file_;
};

bool IsPlainJsonText(std::string_view text)
{
    std::uint8_t special = 0;  // written as in NeedsCsvQuotes, for the same reason
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        special |= static_cast<std::uint8_t>(-(u < 0x20) | -(u > 0x7e) | -(c == '"') | -(c == '\\'));
    }
    return special == 0;
}

// Strings go through the JSON library, which also mends invalid UTF-8; plain
// printable ASCII, which is what frames and our own texts are made of, is
// written as it stands because it needs no escaping.
void AppendEscapedJsonString(std::string& out, std::string_view text)
{
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendJsonString(std::string& out, std::string_view text)
{
    if (IsPlainJsonText(text)) {
        out.push_back('"');
        out += text;
        out.push_back('"');
    } else {
        AppendEscapedJsonString(out, text);
    }
}

void PutJsonString(RowWriter& row, std::string_view text)
{
    if (IsPlainJsonText(text)) {
        row.Put('"');
        row.Put(text);
        row.Put('"');
    } else {
        row.Appended([text](std::string& out) { AppendEscapedJsonString(out, text); });
    }
}

class JsonLinesWriter : public FrameWriter {
public:
    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        const std::string_view file = file_.Field(frame.File);
        RowWriter row(out, 2 * RowWriter::IntegerBytes + file.size() + frame.Raw.size() + RowWriter::ValuesBytes +
                               RowWriter::TextsBytes + RowWriter::GarbledBytes + PunctuationBytes);
        row.Put("{\"record\":");
        row.Integer(static_cast<unsigned long long>(frame.Record));
        row.Put(",\"file\":");
        row.Put(file);
        row.Put(",\"line\":");
        row.Integer(frame.Line);
        row.Put(",\"raw\":");
        PutJsonString(row, frame.Raw);
        row.Put(",\"satellite\":");
        if (auto name = SatelliteName(record.Values[22])) {  // plain ASCII
            row.Put('"');
            row.Put(*name);
            row.Put('"');
        } else {
            row.Put("null");
        }
        row.Put(",\"values\":[");
        Positions valueBegin;
        Positions valueEnd;
        for (int index = 0; index < ChannelCount; ++index) {
            if (index != 0) row.Put(',');
            valueBegin[index] = row.Position();
            row.Number(record.Values[index]);
            valueEnd[index] = row.Position();
        }
        row.Put("],\"text\":[");
        PutTexts(row, record, valueBegin, valueEnd, std::make_index_sequence<ChannelCount>{});
        row.Put("],\"garbled\":[");
        row.GarbledList(record, ',');
        row.Put("]}\n");
        row.Finish();
    }

private:
    using Positions = std::array<std::size_t, ChannelCount>;

    // Display texts are plain ASCII and need no escaping. Where the text is the
    // general number text it is the value's text just written. Each channel's
    // rule is known at compile time, so nothing of it is looked up per frame.
    template <std::size_t Index>
    static void PutText(RowWriter& row, const TelemetryRecord& record, const Positions& valueBegin,
                        const Positions& valueEnd)
    {
        constexpr const Channel& channel = Channels[Index];
        if constexpr (Index != 0) row.Put(',');
        if constexpr (channel.Display == DisplayRule::Number || channel.Display == DisplayRule::Satellite) {
            row.Put('"');
            row.PutWritten(valueBegin[Index], valueEnd[Index]);
            row.Put('"');
        } else {
            row.QuotedDisplayText(channel, record.Values[Index]);
        }
    }

    template <std::size_t... Index>
    static void PutTexts(RowWriter& row, const TelemetryRecord& record, const Positions& valueBegin,
                         const Positions& valueEnd, std::index_sequence<Index...>)
    {
        (PutText<Index>(row, record, valueBegin, valueEnd), ...);
    }

    // The keys and brackets (83 bytes), the quotes of raw, and the satellite's
    // name.
    static constexpr std::size_t PunctuationBytes = 128;
    FileField<AppendJsonString> file_;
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
        NormaliseLine(line.Text, normalised_, raw_);
        LineShape shape = ShapeOf(normalised_);
        shape.Length += line.NonBlankBeyondCut;
        if (line.Cut || !IsFrameShape(shape)) {
            if (options_.Explain) {
                std::string reason = NearMissReason(shape);
                if (line.Cut && IsFrameShape(shape)) reason = "a frame among more than 1 MiB of blanks, not decoded";
                if (!reason.empty()) std::fprintf(streams_.Err, "%s:%zu: %s\n", file.c_str(), line.Number, reason.c_str());
            }
        } else {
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
