/*
 * Checks the layout of the text report that FormatReport builds from a ReportTexts, and the
 * padding its columns depend on. WindowTexts fills the captions and units from the channel table,
 * and Lines splits the finished report while checking its line ends. The tests then compare single
 * lines and column positions. An ordinary channel line is 106 columns wide: a left half of 56 with
 * its separator, then a right half of 50.
 */
#include "files/text_report.h"

#include "decoder/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvrin {
namespace {

// The window's texts: captions and units from the channel table, the given values.
ReportTexts WindowTexts(std::string rawLine, const std::array<std::string, ChannelCount>& values = {})
{
    ReportTexts texts;
    texts.RawLine = std::move(rawLine);
    texts.Values = values;
    for (const Channel& channel : Channels) {
        // Entries are placed by the channel's own Index, so names, units and the caller's values
        // line up whatever the order of the table.
        texts.Names[channel.Index] = channel.Name;
        texts.Units[channel.Index] = channel.Unit;
    }
    return texts;
}

// The lines of a report, checking that each one ends with CR LF and holds no other
// line end.
std::vector<std::string> Lines(const std::string& report)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(report.substr(start, end - start));
        // The search splits only at the full pair, so a lone CR or LF would stay inside a line and
        // is caught here.
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "line " << lines.size();
    }
    // start stands just behind the last CR LF found. An empty report passes too and gives no
    // lines, which is why the callers check the line count themselves.
    EXPECT_EQ(start, report.size()) << "text after the last CR LF";
    return lines;
}

TEST(PadRight, FillsUpToTheWidthAndNeverCuts)
{
    struct Case {
        const char* Name;
        std::string Text;
        int Width;
        std::string Expected;
    };
    // Width counts characters, not bytes: the degree sign and C take three bytes but two columns,
    // so width 4 adds two blanks. The literal is split because C is a hexadecimal digit and would
    // be read as part of the escape.
    const Case cases[] = {
        {"short text", "V", 10, "V         "},
        {"empty text", "", 8, "        "},
        {"exact width", "1234567890", 10, "1234567890"},
        {"longer text kept whole", "123456789012", 10, "123456789012"},
        {"width 0", "ab", 0, "ab"},
        {"negative width", "ab", -5, "ab"},
        {"characters, not bytes",
         "\xC2\xB0"
         "C",
         4,
         "\xC2\xB0"
         "C  "},
        {"four-byte character", "\xF0\x9F\x93\xA1", 3, "\xF0\x9F\x93\xA1  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PadRight(c.Text, c.Width), c.Expected);
    }
}

TEST(FormatReport, WritesSeventeenLinesWithTitleRuleAndFrameLine)
{
    const std::string rawLine = "BJ1SK 100 120 056 ...";
    const std::vector<std::string> lines = Lines(FormatReport(WindowTexts(rawLine)));
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // vector.
    ASSERT_EQ(lines.size(), ReportLineCount);
    EXPECT_EQ(lines[0], "Tolvrin Telemetry Decoder   by the Tolvrin developers");
    EXPECT_EQ(lines[1], std::string(56, '='));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], rawLine);
    EXPECT_EQ(lines[4], "");
}

TEST(FormatReport, LaysOutChannelPairsInFixedColumns)
{
    std::array<std::string, ChannelCount> values;
    values[0] = "Mode 4: CW Beacon and Telemetry";
    values[1] = "12,30";  // a comma locale's text goes through unchanged
    values[2] = "120";
    values[3] = "1234567890";  // exactly fills its field: the unit follows at once
    const std::vector<std::string> lines = Lines(FormatReport(WindowTexts("Text1", values)));
    ASSERT_EQ(lines.size(), ReportLineCount);

    // The mode text (31 characters) overflows its 10-wide field by 21 columns.
    EXPECT_EQ(lines[5],
              "Current Operating Mode          Mode 4: CW Beacon and Telemetry           |  "
              "Primary Power Supply Volt       12,30     V       ");
    // The left half is a caption of 32 columns, a value of 10, a unit of 10 and a separator of 4;
    // the right half differs in its unit of 8 and has no separator.
    EXPECT_EQ(lines[6],
              "Primary Power Supply Curr       120       mA         |  "
              "DC/DC Converter Voltage         1234567890V       ");
    EXPECT_EQ(lines[6].size(), 106u);
    EXPECT_EQ(lines[16].rfind("Satellite Number", 0), 0u);
    EXPECT_EQ(lines[16].substr(56, 23), "Software Version Number");
}

TEST(FormatReport, LongestModeTextMovesTheRestOfItsLine)
{
    std::array<std::string, ChannelCount> values;
    values[0] = "Mode 5: CW Beacon and Telemetry and Linear Transponder";
    ASSERT_EQ(values[0].size(), 54u);
    const std::vector<std::string> lines = Lines(FormatReport(WindowTexts("Text1", values)));
    ASSERT_EQ(lines.size(), ReportLineCount);
    // The 54 characters overflow the 10-wide value field by 44, so the line grows from 106 to 150
    // columns and the right caption moves from 56 to 100.
    EXPECT_EQ(lines[5].size(), 150u);
    EXPECT_EQ(lines[5].substr(32, 54), values[0]);
    EXPECT_EQ(lines[5].substr(56 + 44, 32), "Primary Power Supply Volt       ");
}

TEST(FormatReport, BeforeAnyFrameWritesTheInitialTextsAndBlankValues)
{
    const std::vector<std::string> lines = Lines(FormatReport(WindowTexts("Text1")));
    ASSERT_EQ(lines.size(), ReportLineCount);
    EXPECT_EQ(lines[3], "Text1");
    // The first five lines are the title, the rule, a blank, the raw line and another blank; the
    // channel pairs begin at 5.
    for (std::size_t n = 5; n < lines.size(); ++n) {
        SCOPED_TRACE(lines[n]);
        ASSERT_EQ(lines[n].size(), 106u);  // units " " and "" alike give blanks only
        EXPECT_EQ(lines[n].substr(32, 10), std::string(10, ' '));
        EXPECT_EQ(lines[n].substr(52, 4), " |  ");
        EXPECT_EQ(lines[n].substr(88, 10), std::string(10, ' '));
    }
}

}  // namespace
}  // namespace tolvrin
