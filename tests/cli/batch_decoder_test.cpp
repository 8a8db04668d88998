#include "cli/batch_decoder.h"
#include "cli/input_kind.h"
#include "cli/line_reader.h"
#include "decoder/record_list.h"

#include "support/batch_run.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

namespace tolvrin::cli {
namespace {

using testing::BaseFrame;
using testing::Decode;
using testing::DecodeRun;
using testing::FrameWith;
using testing::Lines;
using testing::TempDir;

const std::string SamplePass = std::string(TOLVRIN_TEST_DATA) + "/sample_pass.txt";

TEST(BatchDecoder, CsvHasHeaderAndOneRowPerFrame)
{
    const DecodeRun run = Decode({OutputFormat::Csv, false, {SamplePass}});
    EXPECT_EQ(run.Status, ExitFramesDecoded);
    EXPECT_EQ(run.Err, "");
    const auto rows = Lines(run.Out);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0],
              "record,file,line,raw,Current Operating Mode,Primary Power Supply Volt,Primary Power Supply Curr,"
              "DC/DC Converter Voltage,DC/DC Converter Current,OBC Power Voltage,OBC Temperature,RF PA Temperature,"
              "Receiver AGC Voltage,RF Power forward,RF Power reflected,CPU Reset Counter,Cmd Transmission Counter,"
              "CRC Check Result,Instruction Counter 1,Instruction Counter 2,Telemetry frames RX,Telemetry frames TX,"
              "Instruction Counter 3,Instruction Counter 4,FLASH success configured,Telemetry Data Packets,"
              "Satellite Number,Software Version Number,garbled,received\r");
    EXPECT_EQ(rows[1],
              "1," + SamplePass +
                  ",2,BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 "
                  "CAMSAT CAMSAT,100,12.3,45,3.56,356,6.5,6,-25,2.5,150,12.3,3,2,1,26,255,10,87,291,2743,1,1,1,2,,\r");
    // The fourth frame stands on line 5 and has a damaged supply voltage.
    EXPECT_EQ(rows[3].substr(0, 2 + SamplePass.size() + 3), "3," + SamplePass + ",5,");
    EXPECT_EQ(rows[3].substr(rows[3].size() - 4), ",1,\r");
}

TEST(BatchDecoder, CsvQuotesFieldsThatNeedIt)
{
    TempDir dir;
    const auto file = dir.Write("a,b.txt", std::string(BaseFrame) + "\n");
    const DecodeRun run = Decode({OutputFormat::Csv, false, {file.string()}});
    const auto rows = Lines(run.Out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",\"" + file.string() + "\","), std::string::npos);
}

TEST(BatchDecoder, QuotedOrEscapedFieldLeavesTheRestOfTheRowAsItIs)
{
    // The same frames from a plainly named file and from one whose name needs
    // quoting and escaping: the output differs only in that name. A damaged
    // frame makes the row carry garbled marks, a negative value and fractions.
    const std::string input = std::string(BaseFrame) + "\n" +
                              FrameWith({{15, "1E3"}, {30, "0"}, {46, "3F"}, {64, "3"}}) + "\n";
    TempDir dir;
    const auto plain = dir.Write("plain.txt", input);
    const auto awkward = dir.Write("a,\"b\\c.txt", input);
    const std::string plainName = plain.string();
    const std::string awkwardName = awkward.string();
    const std::string directory = plainName.substr(0, plainName.size() - std::string("plain.txt").size());

    struct Case {
        OutputFormat Format;
        std::string PlainField;
        std::string AwkwardField;
    };
    const Case cases[] = {
        {OutputFormat::Csv, plainName, "\"" + directory + "a,\"\"b\\c.txt\""},
        {OutputFormat::Jsonl, "\"" + plainName + "\"", "\"" + directory + "a,\\\"b\\\\c.txt\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.AwkwardField);
        std::string expected = Decode({c.Format, false, {plainName}}).Out;
        for (std::size_t at = expected.find(c.PlainField); at != std::string::npos;
             at = expected.find(c.PlainField, at + c.AwkwardField.size())) {
            expected.replace(at, c.PlainField.size(), c.AwkwardField);
        }
        EXPECT_EQ(Decode({c.Format, false, {awkwardName}}).Out, expected);
    }
}

// Characters that need quoting or escaping are found wherever they stand in the
// raw line: in a block looked at whole (positions 6 to 11, which no channel
// reads) and in the last bytes.
TEST(BatchDecoder, QuotesAndEscapesTheRawLineWhereverTheCharacterStands)
{
    std::vector<int> positions = {6, 7, 8, 9, 10, 11};
    for (int position = 66; position <= FrameLength; ++position) positions.push_back(position);
    for (int position : positions) {
        for (char special : {',', '"', '\\', '\x1f', '\x7f'}) {
            SCOPED_TRACE(std::to_string(position) + ": " + std::to_string(special));
            const std::string frame = FrameWith({{position, std::string(1, special)}});
            const std::string csv = Decode({OutputFormat::Csv, false, {}}, frame).Out;
            const bool quoted = special == ',' || special == '"';
            std::string field = frame;
            if (quoted) {
                field.clear();
                for (char c : frame) field += c == '"' ? std::string("\"\"") : std::string(1, c);
                field = "\"" + field + "\"";
            }
            EXPECT_NE(csv.find(",1," + field + ",100,"), std::string::npos) << csv;
            const auto json = nlohmann::json::parse(Decode({OutputFormat::Jsonl, false, {}}, frame).Out);
            EXPECT_EQ(json["raw"], frame);
        }
    }
}

TEST(BatchDecoder, JsonLinesCarryValuesTextsAndMarks)
{
    const std::string input = std::string(BaseFrame) + "\r\n" + FrameWith({{15, "1E3"}, {46, "3F"}, {64, "3"}}) + "\n";
    const DecodeRun run = Decode({OutputFormat::Jsonl, false, {}}, input);
    EXPECT_EQ(run.Status, ExitFramesDecoded);
    const auto lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 2u);

    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["record"], 1);
    EXPECT_EQ(first["file"], "-");
    EXPECT_EQ(first["line"], 1);
    EXPECT_EQ(first["raw"], std::string(BaseFrame));
    EXPECT_EQ(first["satellite"], "CAS-4A (BJ1SK)");
    ASSERT_EQ(first["values"].size(), 24u);
    EXPECT_EQ(first["values"][1], 12.3);
    EXPECT_EQ(first["values"][7], -25);
    EXPECT_EQ(first["text"][0], "Mode 4: CW Beacon and Telemetry");
    EXPECT_EQ(first["text"][1], "12.30");
    EXPECT_EQ(first["text"][13], "OK");
    EXPECT_EQ(first["text"][20], "True");
    EXPECT_EQ(first["garbled"], nlohmann::json::array());

    const auto second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(second["line"], 2);
    // The call sign names the satellite; the Satellite Number that disagrees is marked.
    EXPECT_EQ(second["satellite"], "CAS-4A (BJ1SK)");
    EXPECT_TRUE(second["text"][13].is_null());  // 31 is neither OK nor ERR
    EXPECT_EQ(second["garbled"], nlohmann::json::array({1, 22}));
}

TEST(BatchDecoder, JsonStaysValidForBinaryAndInvalidUtf8)
{
    std::string frame = FrameWith({{66, std::string_view("\xff\x01\"\\", 4)}});
    const DecodeRun run = Decode({OutputFormat::Jsonl, false, {}}, "\x01\x02\x1b[2J\n" + frame + "\n");
    const auto lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 1u);
    const auto json = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(json["line"], 2);
    EXPECT_NE(json["raw"].get<std::string>().find("\x01\"\\"), std::string::npos);
}

TEST(BatchDecoder, TableNamesChannelsUnitsAndDamagedFields)
{
    const DecodeRun run = Decode({OutputFormat::Table, false, {SamplePass}});
    EXPECT_NE(run.Out.find("Record 1   " + SamplePass + ":2   CAS-4A (BJ1SK)"), std::string::npos);
    EXPECT_NE(run.Out.find("  Primary Power Supply Volt   12.30 V\n"), std::string::npos);
    EXPECT_NE(run.Out.find("  Current Operating Mode      Mode 4: CW Beacon and Telemetry\n"), std::string::npos);
    EXPECT_NE(run.Out.find("1.00 V   ! garbled copy \"1E1\"\n"), std::string::npos);
}

TEST(BatchDecoder, ExplainSaysWhyNearMissesAreNoFrames)
{
    const DecodeRun run = Decode({OutputFormat::Csv, true, {SamplePass}});
    EXPECT_EQ(run.Err, SamplePass + ":4: 76 characters, a frame has 77\n");
}

TEST(BatchDecoder, ExitStatusSaysWhatHappened)
{
    TempDir dir;
    const auto noFrames = dir.Write("notes.txt", "no frame here\n");
    const std::string missing = (dir.Path() / "missing.txt").string();

    EXPECT_EQ(Decode({OutputFormat::Csv, false, {noFrames.string()}}).Status, ExitNoFrame);
    EXPECT_EQ(Decode({OutputFormat::Csv, false, {}}, "").Status, ExitNoFrame);

    // A file that cannot be read is named, and the others are still decoded.
    const DecodeRun run = Decode({OutputFormat::Csv, false, {missing, SamplePass, dir.Path().string()}});
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_EQ(Lines(run.Out).size(), 5u);
    const auto errors = Lines(run.Err);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "tolvrin-decode: cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(errors[1], "tolvrin-decode: the folder " + dir.Path().string() + " holds no recording (1 other file)");

    // A file of the folder named as a recording that is none is named (exit 2).
    const auto empty = dir.Write("satnogs_7_2026-12-13T10-15-02.ogg", "");
    const DecodeRun folder = Decode({OutputFormat::Csv, false, {dir.Path().string()}});
    EXPECT_EQ(folder.Status, ExitTrouble);
    EXPECT_EQ(Lines(folder.Err), std::vector<std::string>{"tolvrin-decode: " + empty.string() + " is empty"});
}

TEST(BatchDecoder, ReadsStandardInputAmongFilesAndNumbersRecordsAcrossThem)
{
    const DecodeRun run = Decode({OutputFormat::Csv, false, {SamplePass, "-"}}, std::string(BaseFrame));
    const auto rows = Lines(run.Out);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5].substr(0, 7), "5,-,1,B");
}

TEST(BatchDecoder, TextFormatPrintsLinesAndSaysWhenOneIsCut)
{
    const std::string huge(LineReader::MaxLineBytes + 5, 'x');
    const DecodeRun run = Decode({OutputFormat::Text, false, {}},
                                 "header\r\n" + std::string(BaseFrame) + "\n" + huge + "\n");
    EXPECT_EQ(run.Status, ExitFramesDecoded);
    EXPECT_EQ(run.Out, "header\n" + std::string(BaseFrame) + "\n" + huge.substr(0, LineReader::MaxLineBytes) + "\n");
    EXPECT_EQ(run.Err, "-:3: longer than 1048576 bytes; only its start is printed\n");
}

TEST(BatchDecoder, StreamsAMillionFrames)
{
    TempDir dir;
    const auto input = dir.Path() / "million.txt";
    {
        std::ofstream out(input, std::ios::binary);
        const std::string line = std::string(BaseFrame) + "\n";
        for (int i = 0; i < 1'000'000; ++i) out << line;
    }
    const auto output = dir.Path() / "out.csv";
    std::FILE* out = std::fopen(output.c_str(), "wb");
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(RunBatchDecoder({OutputFormat::Csv, false, {input.string()}}, {stdin, out, err}), ExitFramesDecoded);
    std::fclose(out);
    std::fclose(err);
    const std::string csv = tolvrin::testing::ReadAll(output);
    const std::size_t last = csv.rfind("\r\n", csv.size() - 3);
    EXPECT_EQ(csv.substr(last + 2, 8), "1000000,");
}

// Bad input of every kind: what must be decoded, which channels are marked, and
// what --explain says, the same in every output format.
struct BadInput {
    const char* Name;
    std::string Input;
    std::size_t Frames;
    std::map<std::string, int> GarbledLists;  // CSV garbled column -> frames that have it
    std::string Explained;
};

std::string AllBytesExceptLineFeed()
{
    std::string bytes;
    for (int c = 0; c < 256; ++c) {
        if (c != '\n') bytes.push_back(static_cast<char>(c));
    }
    return bytes;
}

// One frame for each byte value, at both sign positions at once.
// The NUL byte comes last, beyond the first block, which decides whether the
// input is text.
std::string EveryByteAtTheSignPositions()
{
    std::string text;
    for (int i = 1; i <= 256; ++i) {
        const int c = i % 256;
        const std::string sign(1, static_cast<char>(c));
        text += FrameWith({{30, sign}, {33, sign}}) + "\n";
    }
    return text;
}

std::string TextLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += "QSB QRM, frames follow\n";
    return text;
}

std::string TenThousandFramesAmongNoise()
{
    std::string text;
    for (int i = 0; i < 10'000; ++i) text += std::string(BaseFrame) + (i % 2 == 0 ? "\r\n" : "\n") + "QSB QRM\n";
    return text;
}

std::string FiftyMegabyteLineThenAFrame()
{
    std::string text(50 << 20, 'A');
    text.replace(0, 4, "BJ1S");
    return text + "\n" + std::string(BaseFrame) + "\n";
}

const std::string Frame = std::string(BaseFrame) + "\n";

TEST(BatchDecoder, DecodesTheRestOfBadInputAndSaysWhatItSkipped)
{
    using namespace std::string_literals;
    const BadInput cases[] = {
        // Binary junk beyond the first block, which shows the input to be text.
        {"NUL bytes and binary junk between frames",
         TextLines(400) + "\0\0\0\n"s + AllBytesExceptLineFeed() + "\n" + Frame + FrameWith({{40, "\0"s}}) + "\n",
         2,
         {{"", 1}, {"9", 1}},
         ""},
        {"invalid UTF-8 around, in the tail and in a field of frames",
         "\xc3\x28 \xa0\xa1 \xe2\x28\xa1 \xf0\x28\x8c\xbc\n" + FrameWith({{66, "\xf0\x28\x8c\xbc\xc3"}}) + "\n" +
             FrameWith({{15, "\xc3\x28\xa0"}}) + "\n",
         2,
         {{"", 1}, {"1", 1}},
         ""},
        // The line reader keeps 1 MiB of a line and only counts the rest.
        {"a 50 MB line", FiftyMegabyteLineThenAFrame(), 1, {{"", 1}}, "-:1: 52428800 characters, a frame has 77\n"},
        {"10,000 frames among noise lines, LF and CR LF", TenThousandFramesAmongNoise(), 10'000, {{"", 10'000}}, ""},
        {"fields that overflow: 5E9, and 2E9 doubled on channel 5",
         FrameWith({{15, "5E9"}, {27, "2E9"}}) + "\n" + Frame,
         2,
         {{"1;5", 1}, {"", 1}},
         ""},
        // Readable signs are the digits and the nine cut-number letters in either
        // case; a line feed or a CR splits its frame and a blank shortens it.
        {"every byte at the sign positions 30 and 33",
         EveryByteAtTheSignPositions(),
         253,
         {{"", 28}, {"6;7", 225}},
         "-:10: 29 characters, a frame has 77\n-:15: 29 characters, a frame has 77\n-:36: 75 characters, a frame has 77\n"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.Name);
        const int status = c.Frames > 0 ? ExitFramesDecoded : ExitNoFrame;

        const DecodeRun csv = Decode({OutputFormat::Csv, true, {}}, c.Input);
        EXPECT_EQ(csv.Status, status);
        EXPECT_EQ(csv.Err, c.Explained);
        const auto rows = Lines(csv.Out);
        ASSERT_EQ(rows.size(), c.Frames + 1);
        std::map<std::string, int> garbledLists;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].substr(0, rows[i].find(',') + 1), std::to_string(i) + ",");
            // garbled stands before received, which is empty here
            ASSERT_TRUE(rows[i].ends_with(",\r"));
            const std::size_t garbledAt = rows[i].rfind(',', rows[i].size() - 3) + 1;
            ++garbledLists[rows[i].substr(garbledAt, rows[i].size() - 2 - garbledAt)];
        }
        EXPECT_EQ(garbledLists, c.GarbledLists);

        const DecodeRun jsonl = Decode({OutputFormat::Jsonl, true, {}}, c.Input);
        EXPECT_EQ(jsonl.Status, status);
        EXPECT_EQ(jsonl.Err, c.Explained);
        const auto records = Lines(jsonl.Out);
        ASSERT_EQ(records.size(), c.Frames);
        for (const std::string& record : records) ASSERT_TRUE(nlohmann::json::accept(record)) << record;

        const DecodeRun table = Decode({OutputFormat::Table, true, {}}, c.Input);
        EXPECT_EQ(table.Status, status);
        EXPECT_EQ(table.Err, c.Explained);
        const auto lines = Lines(table.Out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("Record "); }),
                  static_cast<std::ptrdiff_t>(c.Frames));
    }
}

TEST(BatchDecoder, FailedReadingGivesTheChannelZeroInEveryFormat)
{
    // 7E9 is beyond 32 bits: channels 3 and 4 are 0, not 256 and 2.56.
    const std::string input = FrameWith({{21, "7E9"}, {24, "7E9"}}) + "\n";
    const auto row = Lines(Decode({OutputFormat::Csv, false, {}}, input).Out).at(1);
    EXPECT_NE(row.find(",100,12.3,45,0,0,6.5,"), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.size() - 6), ",3;4,\r");

    const auto json = nlohmann::json::parse(Decode({OutputFormat::Jsonl, false, {}}, input).Out);
    EXPECT_EQ(json["values"][3], 0);
    EXPECT_EQ(json["values"][4], 0);
    EXPECT_EQ(json["text"][3], "0.00");
    EXPECT_EQ(json["garbled"], nlohmann::json::array({3, 4}));

    const std::string table = Decode({OutputFormat::Table, false, {}}, input).Out;
    EXPECT_NE(table.find("  DC/DC Converter Voltage     0.00 V   ! garbled copy \"7E9\"\n"), std::string::npos)
        << table;
    EXPECT_NE(table.find("  DC/DC Converter Current     0 mA   ! garbled copy \"7E9\"\n"), std::string::npos) << table;
}

// Files that are no beacon text and no recording are named and said what they
// look like, in every format, from a file or standard input; nothing of them is
// printed, and the other inputs are still decoded.
TEST(BatchDecoder, RefusesBinaryFilesSayingWhatTheyLookLike)
{
    using namespace std::string_literals;
    std::string randomBytes;
    for (int i = 0; i < 5000; ++i) randomBytes.push_back(static_cast<char>(((i * 7919) >> 3) % 255 + 1));  // no NUL
    const struct {
        const char* Name;
        std::string Content;
        std::string Kind;
    } cases[] = {
        {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s + std::string(3000, '\n'), "PNG image"},
        {"ZIP", "PK\x03\x04\x14\0\0\0frames.txt\n"s + std::string(BaseFrame), "ZIP archive"},
        {"PDF", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", "PDF document"},
        {"ELF",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0"s,
         "ELF executable"},
        {"NUL bytes", std::string((1 << 20) + 10, '\0'), "binary data (NUL bytes)"},
        {"control bytes", randomBytes, "binary data (control bytes)"},
        {"UTF-16", "\xfe\xff\0B\0J"s, "UTF-16 text, which is read only as 8-bit text (convert it to UTF-8 first)"},
        {"UTF-16 little-endian",
         "\xff\xfe"
         "B\0J\0"s,
         "UTF-16 text, which is read only as 8-bit text (convert it to UTF-8 first)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string binary = dir.Write("input.dat", c.Content).string();
        for (OutputFormat format : {OutputFormat::Table, OutputFormat::Text, OutputFormat::Csv, OutputFormat::Jsonl}) {
            const DecodeRun run = Decode({format, false, {binary, SamplePass}});
            EXPECT_EQ(run.Status, ExitTrouble);
            EXPECT_EQ(run.Err,
                      "tolvrin-decode: " + binary + " is neither beacon text nor a recording: " + c.Kind + "\n");
            // Only the other file's lines: its first line is a header.
            if (format == OutputFormat::Text) {
                EXPECT_TRUE(run.Out.starts_with("CAS-4A pass")) << run.Out.substr(0, 40);
            }
            EXPECT_EQ(run.Out.find(c.Content.substr(0, 4)), std::string::npos);
        }
        const DecodeRun piped = Decode({OutputFormat::Table, false, {}}, c.Content);
        EXPECT_EQ(piped.Status, ExitTrouble);
        EXPECT_EQ(piped.Out, "");
        EXPECT_EQ(piped.Err, "tolvrin-decode: standard input is neither beacon text nor a recording: " + c.Kind + "\n");
    }
}

TEST(BatchDecoder, GarbledTextIsStillText)
{
    // Invalid UTF-8, Latin-1, terminal colours and a few stray control bytes are
    // copy, not binary files.
    const std::string input = "Pass \xe9t\xe9 \xc3\x28\n\x1b[1mBJ1SK\x1b[0m\x07 start\n" + std::string(BaseFrame) +
                              "\n";
    const DecodeRun run = Decode({OutputFormat::Csv, false, {}}, input);
    EXPECT_EQ(run.Status, ExitFramesDecoded);
    EXPECT_EQ(run.Err, "");
}

// A frame line can carry terminal escape sequences in the positions that are not
// read; the formats for people show them escaped, the formats for programs carry
// them exactly.
TEST(BatchDecoder, TerminalEscapesAreShownEscapedNotSent)
{
    const std::string frame = FrameWith({{66, "\x1b[2J\x1b]0;\x07\x9b\xc2\x9b"}});  // 12 bytes, so still a frame
    TempDir dir;
    const std::string file = dir.Write("a\x1b[31mname.txt", frame + "\n").string();
    const std::string shownFile = dir.Path().string() + "/a\\x1b[31mname.txt";
    const std::string shownFrame = std::string(BaseFrame.substr(0, 65)) + "\\x1b[2J\\x1b]0;\\x07\\x9b\\xc2\\x9b";

    const DecodeRun table = Decode({OutputFormat::Table, false, {file}});
    EXPECT_EQ(table.Status, ExitFramesDecoded);
    EXPECT_TRUE(table.Out.starts_with("Record 1   " + shownFile + ":1   CAS-4A (BJ1SK)\n  " + shownFrame + "\n"))
        << table.Out;
    const DecodeRun text = Decode({OutputFormat::Text, false, {file}});
    EXPECT_EQ(text.Out, shownFrame + "\n");
    for (const DecodeRun* run : {&table, &text}) {
        EXPECT_EQ(run->Out.find('\x1b'), std::string::npos);
        EXPECT_EQ(run->Out.find('\x07'), std::string::npos);
    }

    const DecodeRun csv = Decode({OutputFormat::Csv, false, {file}});
    EXPECT_NE(csv.Out.find("," + frame + ","), std::string::npos);
    const DecodeRun jsonl = Decode({OutputFormat::Jsonl, false, {file}});
    EXPECT_EQ(jsonl.Out.find('\x1b'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(jsonl.Out)["raw"].get<std::string>().substr(0, 70), frame.substr(0, 70));

    // Tabs are harmless and stay, in the words looked at whole and in the last bytes.
    const DecodeRun tabs = Decode({OutputFormat::Text, false, {}}, "QSB\tQRM on 435.715 MHz\tBJ1SK\x1b[0m\t\nx\t\n");
    EXPECT_EQ(tabs.Out, "QSB\tQRM on 435.715 MHz\tBJ1SK\\x1b[0m\t\nx\t\n");

    // Messages name the file escaped, too.
    const DecodeRun missing = Decode({OutputFormat::Csv, false, {file + "\x1b[2J"}});
    EXPECT_EQ(missing.Err, "tolvrin-decode: cannot open " + shownFile + "\\x1b[2J: No such file or directory\n");
}

// The batch decoder and the paste box find the same frames in the same text,
// whatever its line ends.
TEST(BatchDecoder, FindsTheFramesThePasteBoxFinds)
{
    const std::string frame(BaseFrame);
    const struct {
        const char* Name;
        std::string Text;
        int Frames;
        std::string LastFrameLine;
    } cases[] = {
        {"CR LF", frame + "\r\n" + frame + "\r\n", 2, "2"},
        {"LF", frame + "\n" + frame, 2, "2"},
        {"lone CR", "header\r" + frame + "\r" + frame + "\r" + frame + "\r" + frame + "\r" + frame + "\r", 5, "6"},
        {"mixed, with CR CR LF and LF CR", frame + "\r\r\n" + frame + "\n\r" + frame + "\r" + frame, 4, "6"},
        // The CR is the last byte of the block looked at first, its LF the first
        // byte read after it.
        {"CR LF across the first block", std::string(FirstBlockBytes - 1, 'x') + "\r\n" + frame + "\r\n" + frame, 2,
         "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordList list;
        EXPECT_EQ(RebuildRecords(list, c.Text), c.Frames);
        const auto rows = Lines(Decode({OutputFormat::Csv, false, {}}, c.Text).Out);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.Frames) + 1);
        EXPECT_TRUE(rows.back().starts_with(std::to_string(c.Frames) + ",-," + c.LastFrameLine + ",")) << rows.back();
    }
}

}  // namespace
}  // namespace tolvrin::cli
