/*
 * Builds the whole report in one string: a fixed head, then the channels two by two, each text
 * padded by PadRight so that the columns line up in characters rather than bytes.
 */
#include "files/text_report.h"

namespace tolvrin {
namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view Title = "Tolvrin Telemetry Decoder   by the Tolvrin developers";
constexpr std::size_t RuleLength = 56;

constexpr int NameWidth = 32;
constexpr int ValueWidth = 10;
constexpr int LeftUnitWidth = 10;
constexpr int RightUnitWidth = 8;
constexpr std::string_view PairSeparator = " |  ";

// Counts the bytes that begin a character: "°C" is C2 B0 43 and gives 2, because B0 only continues
// C2.
std::size_t CodePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // not a continuation byte
    }
    return count;
}

void AppendLine(std::string& out, std::string_view line)
{
    out += line;
    out += LineEnd;
}

}  // namespace

std::string PadRight(std::string_view text, int width)
{
    std::string result(text);
    const std::size_t length = CodePointCount(text);
    // The test of width comes first: a negative one cast to size_t would be huge, and append would
    // be asked for that many blanks.
    if (width > 0 && length < static_cast<std::size_t>(width)) {
        result.append(static_cast<std::size_t>(width) - length, ' ');
    }
    return result;
}

std::string FormatReport(const ReportTexts& texts)
{
    std::string out;
    AppendLine(out, Title);
    AppendLine(out, std::string(RuleLength, '='));
    AppendLine(out, "");
    AppendLine(out, texts.RawLine);
    AppendLine(out, "");
    // Channel i goes left and i + 1 right; the even ChannelCount asserted in the header keeps j
    // inside the arrays.
    for (int i = 0; i < ChannelCount; i += 2) {
        const int j = i + 1;
        std::string line = PadRight(texts.Names[i], NameWidth);
        line += PadRight(texts.Values[i], ValueWidth);
        line += PadRight(texts.Units[i], LeftUnitWidth);
        line += PairSeparator;
        line += PadRight(texts.Names[j], NameWidth);
        line += PadRight(texts.Values[j], ValueWidth);
        line += PadRight(texts.Units[j], RightUnitWidth);
        AppendLine(out, line);
    }
    return out;
}

}  // namespace tolvrin
