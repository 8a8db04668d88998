/*
 * Turns decoded frames into output rows as CSV, JSON Lines, a table for a terminal or plain lines
 * of text. MakeWriter picks the writer for a format; WriterSink numbers each heard frame, adds the
 * input's name and the received time, and passes it on as a FrameContext made mostly of views.
 * Writers append to the caller's string and do no output of their own. The CSV and JSON Lines
 * writers cache the escaped file name, put the fixed fields through a RowWriter and add the
 * trailing fields to the string after Finish. Begin has to come before the first Frame, or the CSV
 * header is missing or misplaced.
 */
#include "formats/frame_writers.h"

#include "decoder/number_text.h"
#include "formats/byte_scan.h"
#include "formats/row_writer.h"
#include "formats/terminal_text.h"
#include "time/utc_time.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

namespace tolvrin::formats {
namespace {

// A file's name as a field of the output, made once for all the frames of the
// file rather than checked for quoting frame by frame.
template <void (*Append)(std::string&, std::string_view)>
class FileField {
public:
    // The returned view points into field_ and holds until a call with another name rewrites it.
    // Frames of one file in a row get the same text back without a new escaping.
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
    // An empty name equals the initial file_, so the comparison alone would skip Append and leave
    // the JSON field without its pair of quotes.
    bool made_ = false;
    std::string file_;
    std::string field_;
};

// RFC 4180: rows end with CR LF.
constexpr std::string_view CsvRowEnd = "\r\n";

// RFC 4180: quoted when the field holds a comma, a quote or a line end.
bool NeedsCsvQuotes(std::string_view field)
{
    return AnyByte(field, [](ByteBlock b) { return (b == ',') | (b == '"') | (b == '\r') | (b == '\n'); });
}

// A quote inside a quoted field is doubled: a"b becomes "a""b", while ab is appended unchanged.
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

// Quoting makes a field longer than the plain size counted for the row, so that case goes through
// the string instead of Put.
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
    explicit CsvWriter(std::vector<std::string> trailingNames) : trailingNames_(std::move(trailingNames)) {}

    void Begin(std::string& out) override
    {
        out += "record,file,line,raw";
        for (const Channel& channel : Channels) {
            out.push_back(',');
            AppendCsvField(out, channel.Name);
        }
        // New columns go last, so that readers that take columns by position keep working.
        out += ",garbled,received";
        for (const std::string& name : trailingNames_) {
            out.push_back(',');
            AppendCsvField(out, name);
        }
        out += CsvRowEnd;
    }

    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        const std::string_view file = file_.Field(frame.File);
        // The size counts two integers (record and line), the texts at their own length, the fixed
        // limits for values and garbled list, and the five commas put one by one below. A column
        // added to the row needs its share here.
        RowWriter row(out, 2 * RowWriter::IntegerBytes + file.size() + frame.Raw.size() + RowWriter::ValuesBytes +
                               RowWriter::GarbledBytes + frame.Received.size() + PunctuationBytes);
        row.Integer(static_cast<unsigned long long>(frame.Record));
        row.Put(',');
        row.Put(file);
        row.Put(',');
        row.Integer(frame.Line);
        row.Put(',');
        PutCsvField(row, frame.Raw);
        row.ChannelValues(record, frame.Scaled, ',', true);
        row.Put(',');
        // Semicolons keep the whole list in one CSV column without quoting.
        row.GarbledList(record, ';');
        row.Put(',');
        row.Put(frame.Received);  // ISO 8601 needs no quoting
        row.Finish();
        // These fields are not in the size given to the row, so they follow Finish. Their number
        // is not compared with the header's: the caller passes one for each trailing name, in the
        // same order, to keep the columns aligned.
        for (const TrailingField& field : frame.Trailing) {
            out.push_back(',');
            AppendCsvField(out, field.Text);
        }
        out += CsvRowEnd;
    }

private:
    static constexpr std::size_t PunctuationBytes = 8;
    std::vector<std::string> trailingNames_;
    FileField<AppendCsvField> file_;
};

// Bytes above 0x7e fail the test too, so UTF-8 text beyond ASCII, valid or not, goes to the
// library.
bool IsPlainJsonText(std::string_view text)
{
    return !AnyByte(text, [](ByteBlock b) { return (b < 0x20) | (b > 0x7e) | (b == '"') | (b == '\\'); });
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
    explicit JsonLinesWriter(std::vector<std::string> trailingNames)
    {
        // Comma, escaped key and colon are joined once, so that a row only copies them: source
        // becomes ,"source": here.
        for (const std::string& name : trailingNames) {
            std::string key = ",";
            AppendJsonString(key, name);
            trailingKeys_.push_back(key + ":");
        }
    }

    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        const std::string_view file = file_.Field(frame.File);
        RowWriter row(out, 2 * RowWriter::IntegerBytes + file.size() + frame.Raw.size() + RowWriter::ValuesBytes +
                               RowWriter::TextsBytes + RowWriter::GarbledBytes + frame.Received.size() +
                               PunctuationBytes);
        row.Put("{\"record\":");
        row.Integer(static_cast<unsigned long long>(frame.Record));
        row.Put(",\"file\":");
        row.Put(file);
        row.Put(",\"line\":");
        row.Integer(frame.Line);
        row.Put(",\"raw\":");
        PutJsonString(row, frame.Raw);
        row.Put(",\"satellite\":");
        if (const SatelliteFacts* satellite = SatelliteOfFrame(record)) {  // plain ASCII
            row.Put('"');
            row.Put(satellite->Shown);
            row.Put('"');
        } else {
            row.Put("null");
        }
        row.Put(",\"values\":[");
        // ChannelValues fills this while it writes the numbers and ChannelTexts takes it
        // afterwards, so the values have to be written before the texts.
        RowWriter::ValueSpans values;
        row.ChannelValues(record, frame.Scaled, ',', false, &values);
        row.Put("],\"text\":[");
        row.ChannelTexts(record, frame.Scaled, ',', values);
        row.Put("],\"garbled\":[");
        row.GarbledList(record, ',');
        row.Put("],\"received\":");
        // An unknown time is null rather than an empty string, so a reader need not tell an empty
        // text from a time.
        if (frame.Received.empty()) {
            row.Put("null");
        } else {
            row.Put('"');
            row.Put(frame.Received);  // ISO 8601 needs no escaping
            row.Put('"');
        }
        row.Finish();
        // Stops at the shorter of the two lists: a field without a key is left out, and so is a
        // key without a field. A text marked IsNumber is copied without quotes or checks, so it
        // must already be a valid JSON number.
        for (std::size_t i = 0; i < frame.Trailing.size() && i < trailingKeys_.size(); ++i) {
            out += trailingKeys_[i];
            if (frame.Trailing[i].IsNumber) {
                out += frame.Trailing[i].Text;
            } else {
                AppendJsonString(out, frame.Trailing[i].Text);
            }
        }
        out += std::string_view("}\n");
    }

private:
    // The keys and brackets (97 bytes), the quotes of raw and received, and the
    // satellite's name.
    static constexpr std::size_t PunctuationBytes = 144;
    std::vector<std::string> trailingKeys_;
    FileField<AppendJsonString> file_;
};

// For a person at a terminal: the input's own bytes (file names, the frame line,
// damaged fields) are shown escaped where a terminal would act on them.
class TableWriter : public FrameWriter {
public:
    void Frame(std::string& out, const FrameContext& frame, const TelemetryRecord& record) override
    {
        // Records count from 1, so the blank line stands between records and not before the first.
        if (frame.Record > 1) out.push_back('\n');
        out += "Record " + std::to_string(frame.Record) + "   ";
        AppendForTerminal(out, frame.File);
        out += ":" + std::to_string(frame.Line);
        if (const SatelliteFacts* satellite = SatelliteOfFrame(record)) {
            out += "   ";
            out += satellite->Shown;
        }
        if (!frame.Received.empty()) {
            out += "   received ";
            out += frame.Received;
        }
        out += "\n  ";
        AppendForTerminal(out, frame.Raw);
        out.push_back('\n');
        for (const Channel& channel : Channels) {
            const double value = record.Values[channel.Index];
            // Built apart from out so that resize can pad from the start of the line. The column
            // includes the two leading blanks: a name of 10 bytes gets 18 blanks after it. resize
            // also cuts, so a name needs to stay within 27 bytes to be shown whole with a blank
            // before the value.
            std::string line = "  " + std::string(channel.Name);
            line.resize(NameColumn, ' ');
            // A record from an archive may hold any value, so there may be no display text; the
            // number itself is then shown with a note.
            if (auto text = DisplayText(channel, value)) {
                line += *text;
            } else {
                line += NumberToText(value) + " (neither OK nor ERR)";
            }
            // A unit made only of blanks counts as none, which keeps blanks off the end of the
            // line.
            if (channel.Unit.find_first_not_of(' ') != std::string_view::npos) {
                line.push_back(' ');
                line += channel.Unit;
            }
            // The characters are looked up in Normalised, so the context must carry the normalised
            // form of the very line this record came from.
            if (record.Garbled[channel.Index]) {
                line += "   ! garbled copy \"";
                AppendForTerminal(line, SourceCharacters(frame.Normalised, channel));
                line.push_back('"');
            }
            out += line;
            out.push_back('\n');
        }
    }

private:
    static constexpr std::size_t NameColumn = 30;
};

// The lines themselves: for a recording, the Morse text heard. Bytes a terminal
// would act on are escaped, as in the table.
class TextWriter : public FrameWriter {
public:
    void Line(std::string& out, std::string_view text) override
    {
        AppendForTerminal(out, text);
        out.push_back('\n');
    }
    // The frame's line has already been written by Line, which gets every line, so a row here
    // would repeat it.
    void Frame(std::string&, const FrameContext&, const TelemetryRecord&) override {}
};

}  // namespace

// The trailing names reach only the CSV and JSON Lines writers; the table and the text have no
// place for them. Table leaves the switch and is made after it, so that every path returns a
// writer.
std::unique_ptr<FrameWriter> MakeWriter(OutputFormat format, std::vector<std::string> trailingNames)
{
    switch (format) {
    case OutputFormat::Text:
        return std::make_unique<TextWriter>();
    case OutputFormat::Csv:
        return std::make_unique<CsvWriter>(std::move(trailingNames));
    case OutputFormat::Jsonl:
        return std::make_unique<JsonLinesWriter>(std::move(trailingNames));
    case OutputFormat::Table:
        break;
    }
    return std::make_unique<TableWriter>();
}

void WriterSink::Take(const ingest::HeardFrame& frame)
{
    // Counted before use, so the first frame is 1. SetInput does not reset the count, which
    // therefore runs on from one input to the next.
    ++frames_;
    const std::string_view received = frame.Heard.ReceivedMs ? ReceivedText(*frame.Heard.ReceivedMs)
                                                             : std::string_view();
    writer_.Frame(
        out_,
        FrameContext{frames_, input_, frame.Line, frame.Record.RawLine, frame.Normalised, received, {}, &frame.Scaled},
        frame.Record);
}

// The view points into receivedText_ and holds until a call with another time changes it.
std::string_view WriterSink::ReceivedText(std::int64_t ms)
{
    // Lines of one --start-time share their text; stamped lines of one day
    // share its date, and only the time of day is written anew.
    if (receivedMs_ && *receivedMs_ == ms) return receivedText_;
    constexpr std::int64_t DayMs = 86'400'000;
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
    // gives (-1 - 86399999) / 86400000 = -1, the day before the epoch, and leaves 86399999 ms as
    // its time of day.
    const std::int64_t day = ms >= 0 ? ms / DayMs : (ms - DayMs + 1) / DayMs;
    // Day 0 is a real day as well as the initial receivedDay_, so receivedMs_ has to tell whether
    // there is a text to patch at all.
    if (!receivedMs_ || receivedDay_ != day) {
        receivedText_ = archive::FormatUtcTime(ms);  // "2026-12-13T10:15:02.250Z"
        receivedDay_ = day;
    } else {
        std::int64_t rest = ms - day * DayMs;
        // The date and its T take 11 characters, so this is the first digit of the hour. The patch
        // relies on FormatUtcTime's fixed layout.
        char* at = receivedText_.data() + 11;
        // Writes two digits and moves past them; each ++at below then steps over a colon or the
        // point, which stay as they are. For 10:15:02.250 rest is 36902250: 36902250 / 3600000 =
        // 10, 615 % 60 = 15, 36902 % 60 = 2, and the remaining 250 is written as 2 and 50.
        const auto two = [&](std::int64_t value) {
            *at++ = static_cast<char>('0' + value / 10);
            *at++ = static_cast<char>('0' + value % 10);
        };
        two(rest / 3'600'000);
        ++at;
        two(rest / 60'000 % 60);
        ++at;
        two(rest / 1000 % 60);
        ++at;
        rest %= 1000;
        *at++ = static_cast<char>('0' + rest / 100);
        two(rest % 100);
    }
    receivedMs_ = ms;
    return receivedText_;
}

}  // namespace tolvrin::formats
