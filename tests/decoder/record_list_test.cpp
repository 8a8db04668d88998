/*
 * Checks how pasted text turns into a list of decoded frames. RebuildRecords cuts the text at line
 * ends, passes over lines that are no frames and decodes the others into slots that count from 1.
 * It returns how many frames it found, while RecordCount stops at the 100 slots there are. Slots
 * beyond the new count keep what an earlier run left, so RecordCount decides which ones belong to
 * the current text. Numbered test frames make order, gaps and leftovers visible in channel 2.
 */
#include "decoder/record_list.h"

#include "support/frames.h"

#include <gtest/gtest.h>

namespace tolvrin {
namespace {

using testing::BaseFrame;
using testing::FrameWith;

// A frame whose channel 2 carries the given three digits, to tell frames apart.
std::string NumberedFrame(int n)
{
    // n must not be negative, since the padding below counts on at most three characters: 7
    // becomes 007, and so does 1007.
    std::string digits = std::to_string(n % 1000);
    digits.insert(0, 3 - digits.size(), '0');
    return FrameWith({{18, digits}});
}

std::string Join(const std::vector<std::string>& lines, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += separator;
        text += lines[i];
    }
    return text;
}

std::vector<std::string> Frames(int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(NumberedFrame(i));
    return lines;
}

TEST(RebuildRecords, CutsAtCrLfAndNumbersFramesInOrder)
{
    RecordList list;
    const std::string text = Join(Frames(3), "\r\n") + "\r\n";
    EXPECT_EQ(RebuildRecords(list, text), 3);
    EXPECT_EQ(list.RecordCount, 3);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(list.Records(n).Values[2], n);
    EXPECT_EQ(list.CurrentLine, "");  // the empty last line
}

// Pastes come from Windows (CR LF), Unix (LF) and old Mac or terminal copy (a
// lone CR): each ends a line, and a CR LF pair is one line end.
TEST(RebuildRecords, EveryKindOfLineEndSeparatesLines)
{
    struct Case {
        const char* Name;
        std::string Text;
        int Frames;
        std::string LastLine;
    };
    const Case cases[] = {
        {"LF", Join(Frames(3), "\n"), 3, NormaliseLine(NumberedFrame(3))},
        {"lone CR", Join(Frames(5), "\r") + "\r", 5, ""},
        {"mixed", NumberedFrame(1) + "\r" + NumberedFrame(2) + "\n" + NumberedFrame(3) + "\r\n" + NumberedFrame(4), 4,
         NormaliseLine(NumberedFrame(4))},
        {"CR CR LF is two line ends", NumberedFrame(1) + "\r\r\n" + NumberedFrame(2) + "\r\r\nx", 2, "X"},
        {"LF CR is two line ends", NumberedFrame(1) + "\n\r" + NumberedFrame(2), 2, NormaliseLine(NumberedFrame(2))},
        {"a line end alone", "\r", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordList list;
        // Preset so that a run which leaves CurrentLine alone cannot pass for one that sets it to
        // an empty last line, as the text made of a lone CR must.
        list.CurrentLine = "before";
        EXPECT_EQ(RebuildRecords(list, c.Text), c.Frames);
        for (int n = 1; n <= c.Frames; ++n) EXPECT_EQ(list.Records(n).Values[2], n);
        EXPECT_EQ(list.CurrentLine, c.LastLine);
    }
}

TEST(RebuildRecords, SkipsOtherLinesWithoutGaps)
{
    RecordList list;
    const std::string text = Join(
        {"Pass of CAS-4A", NumberedFrame(1), "", NumberedFrame(2).substr(0, 70), "BJ1SK garbled", NumberedFrame(3)},
        "\r\n");
    RebuildRecords(list, text);
    ASSERT_EQ(list.RecordCount, 2);
    EXPECT_EQ(list.Records(1).Values[2], 1);
    // The frame numbered 3 takes slot 2, because a skipped line uses up no slot.
    EXPECT_EQ(list.Records(2).Values[2], 3);
    EXPECT_EQ(list.CurrentLine, NormaliseLine(NumberedFrame(3)));
}

TEST(RebuildRecords, ShorterRunKeepsLaterSlotsOfTheEarlierOne)
{
    RecordList list;
    RebuildRecords(list, Join(Frames(5), "\r\n"));
    RebuildRecords(list, Join({NumberedFrame(11), NumberedFrame(12), NumberedFrame(13)}, "\r\n"));
    EXPECT_EQ(list.RecordCount, 3);
    EXPECT_EQ(list.Records(3).Values[2], 13);
    EXPECT_EQ(list.Records(4).Values[2], 4);
    EXPECT_EQ(list.Records(5).Values[2], 5);
}

TEST(RebuildRecords, EmptyTextChangesNothingButTheCount)
{
    RecordList list;
    RebuildRecords(list, NumberedFrame(7));
    const std::string currentLine = list.CurrentLine;
    EXPECT_EQ(RebuildRecords(list, ""), 0);
    EXPECT_EQ(list.RecordCount, 0);
    EXPECT_EQ(list.Records(1).Values[2], 7);
    // Empty text has no line at all, so CurrentLine stays, unlike text that is just one line end,
    // which empties it.
    EXPECT_EQ(list.CurrentLine, currentLine);
}

TEST(RebuildRecords, StoresAHundredAndCountsTheRest)
{
    RecordList list;
    EXPECT_EQ(RebuildRecords(list, Join(Frames(100), "\r\n")), 100);
    EXPECT_EQ(list.RecordCount, 100);
    EXPECT_EQ(list.Records(100).Values[2], 100);

    EXPECT_EQ(RebuildRecords(list, Join(Frames(250), "\r\n")), 250);
    EXPECT_EQ(list.RecordCount, 100);
    // Frames 101 to 250 are counted but not stored, so the last slot holds number 100 and not 250.
    EXPECT_EQ(list.Records(100).Values[2], 100);
}

TEST(RebuildRecords, KeepsRawLineInCapitalsWithItsBlanks)
{
    RecordList list;
    std::string typed = "bj1sk 123456 " + std::string(BaseFrame.substr(11));
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    RebuildRecords(list, typed);
    ASSERT_EQ(list.RecordCount, 1);
    EXPECT_EQ(list.Records(1).RawLine, "BJ1SK 123456 " + std::string(BaseFrame.substr(11)));
    // The mode is right only if decoding used the text without blanks; the two typed blanks would
    // shift each later field by two characters.
    EXPECT_EQ(list.Records(1).Values[0], 100);
}

TEST(RebuildRecords, SurvivesBinaryText)
{
    RecordList list;
    std::string text(4096, '\0');
    // 37 is odd, so the byte runs through all 256 values before it repeats, with CR, LF and NUL
    // among them.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 37);
    text += "\r\n" + std::string(BaseFrame) + "\r\n\xff\xfe\r\n";
    EXPECT_EQ(RebuildRecords(list, text), 1);
    EXPECT_EQ(list.Records(1).Values[1], 12.3);
}

TEST(RecordList, SlotsAreOneBasedAndBounded)
{
    RecordList list;
    EXPECT_NO_THROW(list.Records(1));
    // The bound is the number of slots, not of stored frames: nothing has been stored here, yet
    // slot 100 can be read.
    EXPECT_NO_THROW(list.Records(100));
    EXPECT_THROW(list.Records(0), std::out_of_range);
    EXPECT_THROW(list.Records(101), std::out_of_range);
}

}  // namespace
}  // namespace tolvrin
