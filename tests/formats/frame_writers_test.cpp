#include "formats/frame_writers.h"

#include "decoder/number_text.h"
#include "support/frames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::formats {
namespace {

using testing::BaseFrame;
using testing::FrameWith;

struct Decoded {
    TelemetryRecord Record;
    ScaledValues Scaled{};
    std::string Normalised;
};

Decoded DecodeLine(std::string_view line)
{
    Decoded decoded;
    decoded.Normalised = NormaliseLine(line);
    DecodeFrame(decoded.Normalised, decoded.Record, decoded.Scaled);
    decoded.Record.RawLine = ToCapitals(line);
    return decoded;
}

// The writer's row for a record, from its integers where given.
std::string Row(OutputFormat format, const TelemetryRecord& record, std::string_view normalised,
                const ScaledValues* scaled, long long number = 1, std::size_t line = 1)
{
    std::string out;
    MakeWriter(format)->Frame(
        out, FrameContext{number, "copy.txt", line, record.RawLine, normalised, "2026-12-13T10:15:02.250Z", {}, scaled},
        record);
    return out;
}

std::vector<std::string> CsvFields(const std::string& row)
{
    std::vector<std::string> fields(1);
    for (char c : row.substr(0, row.size() - 2)) {  // without CR LF
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

// A record from an archive comes without the integers: its row, written from
// the values alone, is the row of the same frame just decoded.
TEST(FrameWriters, RowsFromTheDecodersIntegersAreTheRowsFromTheValues)
{
    std::vector<std::string> lines;
    // Each channel's field at the ends of its reading and damaged, and the signs.
    for (const Channel& channel : Channels) {
        for (std::string_view field : {"000", "999", "FFF", "T1T", "O12", "9E8", "7E9", "-12", "?"})
            lines.push_back(FrameWith({{channel.FieldStart, field.substr(0, channel.FieldLength)}}));
    }
    for (std::string_view sign : {"0", "T", "X"}) {
        lines.push_back(FrameWith({{30, sign}}));
        lines.push_back(FrameWith({{33, sign}, {34, "00"}}));
    }
    // Copy by ear: cut numbers, lower case, blanks.
    std::ifstream sample(std::string(TOLVRIN_TEST_DATA) + "/sample_pass.txt");
    ASSERT_TRUE(sample);
    for (std::string line; std::getline(sample, line);) {
        if (IsBeaconFrame(NormaliseLine(line))) lines.push_back(line);
    }
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const Decoded decoded = DecodeLine(line);
        for (OutputFormat format : {OutputFormat::Csv, OutputFormat::Jsonl}) {
            EXPECT_EQ(Row(format, decoded.Record, decoded.Normalised, &decoded.Scaled),
                      Row(format, decoded.Record, decoded.Normalised, nullptr));
        }
    }
}

// Values no frame gives, as an archive may hold: the general number form in
// every value and text, however long, and the rest of the row as it is.
TEST(FrameWriters, ValuesNoFrameGivesTakeTheGeneralFormHoweverLong)
{
    for (double value : {1e300, -2.5e-7, 1.0 / 3, 123456789.125}) {
        SCOPED_TRACE(value);
        TelemetryRecord record;
        record.Values.fill(value);
        record.RawLine = std::string(BaseFrame);
        const std::vector<std::string> csv = CsvFields(Row(OutputFormat::Csv, record, BaseFrame, nullptr));
        ASSERT_EQ(csv.size(), 4u + ChannelCount + 2);
        EXPECT_EQ(csv.back(), "2026-12-13T10:15:02.250Z");
        const auto json = nlohmann::json::parse(Row(OutputFormat::Jsonl, record, BaseFrame, nullptr));
        EXPECT_EQ(json["received"], "2026-12-13T10:15:02.250Z");
        for (const Channel& channel : Channels) {
            SCOPED_TRACE(channel.Name);
            EXPECT_EQ(csv[4 + static_cast<std::size_t>(channel.Index)], NumberToText(value));
            const auto text = DisplayText(channel, value);
            EXPECT_EQ(json["text"][channel.Index], text ? nlohmann::json(*text) : nlohmann::json(nullptr));
        }
    }
}

TEST(FrameWriters, RecordAndLineNumbersOfEveryLength)
{
    const Decoded decoded = DecodeLine(BaseFrame);
    std::vector<unsigned long long> numbers = {0, 7, 123'456'789'012, 9'223'372'036'854'775'807};
    for (unsigned long long power = 10; power <= 1'000'000'000'000'000'000ULL; power *= 10) {
        numbers.push_back(power - 1);
        numbers.push_back(power);
    }
    for (unsigned long long n : numbers) {
        SCOPED_TRACE(n);
        const std::string number = std::to_string(n);
        EXPECT_TRUE(Row(OutputFormat::Csv, decoded.Record, decoded.Normalised, &decoded.Scaled,
                        static_cast<long long>(n), static_cast<std::size_t>(n))
                        .starts_with(number + ",copy.txt," + number + ","));
    }
}

}  // namespace
}  // namespace tolvrin::formats
