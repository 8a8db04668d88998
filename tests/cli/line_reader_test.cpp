/*
 * Writes a text to a temporary file, reads it back through LineReader with a chosen block size and
 * compares the lines with a fixed expectation. ReadAllLines makes this round trip for the tests
 * and checks on the way that lines are numbered from 1 without gaps and that no read error is
 * left. As the block size is a parameter, the same input can be read again with its line ends at
 * other places in a block.
 */
#include "cli/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tolvrin::cli {
namespace {

struct ReadLine {
    std::string Text;
    bool Cut;
    std::size_t NonBlankBeyondCut;
    friend bool operator==(const ReadLine&, const ReadLine&) = default;
};

std::vector<ReadLine> ReadAllLines(std::string_view input, std::size_t blockBytes)
{
    std::FILE* f = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), f);
    // Writing leaves the position at the end of the file; without going back the reader would find
    // nothing.
    std::rewind(f);
    LineReader reader(f, blockBytes);
    std::vector<ReadLine> lines;
    InputLine line;
    while (reader.Next(line)) {
        EXPECT_EQ(line.Number, lines.size() + 1);
        // The text goes into a string of its own, because the same InputLine is filled again by
        // the next call.
        lines.push_back({std::string(line.Text), line.Cut, line.NonBlankBeyondCut});
    }
    EXPECT_EQ(reader.Error(), 0);
    std::fclose(f);
    return lines;
}

TEST(LineReader, SplitsAtCrLfLfAndLoneCrForEveryBlockSize)
{
    // "five\r\r\n" is two line ends, CR and then CR LF, with an empty line between them. "\n\r" is
    // two as well, since only CR LF counts as a pair.
    const std::string input = "one\r\ntwo\n\nthree\rfour\r\n\r\nfive\r\r\nsix\n\rlast";
    const std::vector<ReadLine> expected = {{"one", false, 0},   {"two", false, 0},  {"", false, 0},
                                            {"three", false, 0}, {"four", false, 0}, {"", false, 0},
                                            {"five", false, 0},  {"", false, 0},     {"six", false, 0},
                                            {"", false, 0},      {"last", false, 0}};
    // Small blocks put every line end, CR LF pairs included, across a block border.
    for (std::size_t block : {1u, 2u, 3u, 5u, 7u, 4096u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(ReadAllLines(input, block), expected);
    }
}

TEST(LineReader, LoneCrLineEndsAcrossManyBlocks)
{
    // Only CRs, in small blocks and large: a CR that ends a block is one line end,
    // and no empty line follows it.
    std::string input;
    for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i) + "\r";
    for (std::size_t block : {6u, 4096u}) {
        SCOPED_TRACE(block);
        const auto lines = ReadAllLines(input, block);
        ASSERT_EQ(lines.size(), 5000u);
        EXPECT_EQ(lines.back().Text, "line 4999");
    }
}

TEST(LineReader, EmptyInputAndFinalLineEnd)
{
    EXPECT_TRUE(ReadAllLines("", 16).empty());
    EXPECT_EQ(ReadAllLines("a\n", 16), (std::vector<ReadLine>{{"a", false, 0}}));
    EXPECT_EQ(ReadAllLines("\r\n", 1), (std::vector<ReadLine>{{"", false, 0}}));
    EXPECT_EQ(ReadAllLines("\r", 1), (std::vector<ReadLine>{{"", false, 0}}));
    EXPECT_EQ(ReadAllLines("a\r", 1), (std::vector<ReadLine>{{"a", false, 0}}));
}

TEST(LineReader, CutsOverlongLinesButCountsTheirCharacters)
{
    std::string huge(LineReader::MaxLineBytes + 10, 'x');
    // Ten characters lie beyond the cut. Those at offsets 2 to 4 become blanks, which leaves 7 to
    // be counted.
    huge.replace(LineReader::MaxLineBytes + 2, 3, "   ");
    const auto lines = ReadAllLines(huge + "\r\nnext", 1 << 16);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].Cut);
    EXPECT_EQ(lines[0].Text.size(), LineReader::MaxLineBytes);
    EXPECT_EQ(lines[0].NonBlankBeyondCut, 7u);  // the CR is a line end, not a character
    EXPECT_EQ(lines[1], (ReadLine{"next", false, 0}));
}

}  // namespace
}  // namespace tolvrin::cli
