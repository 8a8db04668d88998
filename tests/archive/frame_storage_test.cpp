// Frame lines and values as the archive keeps them: every line comes back byte
// for byte, however it was heard, and typical lines take few bytes.

#include "archive/frame_storage.h"

#include "support/frames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvrin::archive {
namespace {

using testing::BaseFrame;
using testing::FrameWith;
using testing::WithBlanks;

TEST(FrameStorageTest, EveryLineComesBackExactly)
{
    // The counter is an int because a char can't reach 256, so the loop would not end.
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    const struct {
        const char* What;
        std::string Line;
        // An upper bound, not an exact size: "every byte" may grow from 256 bytes to 300, while
        // the 5001 bytes of "long noise" must shrink to 300 or fewer.
        std::size_t AtMost;  // packed bytes
    } cases[] = {
        {"groups with blanks", WithBlanks(BaseFrame), 12},
        {"without blanks", std::string(BaseFrame), 12},
        {"cut numbers and damage", WithBlanks(FrameWith({{15, "1T3"}, {39, "1N0"}, {18, "0?5"}, {31, "X2"}})), 24},
        {"CAS-4B", WithBlanks(FrameWith({{5, "L"}, {64, "2"}})), 16},
        {"a blank missing early", WithBlanks(BaseFrame).erase(5, 1), 48},
        {"longer than the template", WithBlanks(BaseFrame) + " 123 EXTRA", 24},
        {"cut short", WithBlanks(BaseFrame).substr(0, 40), 12},
        {"empty", "", 1},
        {"a tab, a NUL and bytes above 127",
         std::string("BJ1SK\t12\0"
                     "3\xC3\xA4\xFF",
                     13),
         30},
        {"every byte", everyByte, 300},
        {"long noise", std::string(5000, 'E') + "5", 300},
    };
    // Size is checked on the same packed string that was unpacked, so a line can't pass by being
    // small but wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string packed = PackLine(c.Line);
        EXPECT_EQ(UnpackLine(packed), c.Line);
        EXPECT_LE(packed.size(), c.AtMost);
    }
}

TEST(FrameStorageTest, BytesThatWereNeverPackedAreADamagedArchive)
{
    // Lengths are given where bytes are listed, so that each string holds exactly those bytes. The
    // empty string is refused too, although an empty line is valid: that one packs to something.
    for (const std::string& bad :
         {std::string(), std::string("\x01\xff\xff", 3), std::string("\x02\xBF\xBF\xBF\xBF\xBF\xBF\xBF", 8),
          std::string("\x02\xC4", 2), std::string("\x02\xF1", 2), std::string("\x09", 1)}) {
        SCOPED_TRACE(bad.size());
        try {
            (void)UnpackLine(bad);
            // Reached only when unpacking returned. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "no error";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.Kind, Fault::Corrupt);
        }
    }
}

TEST(FrameStorageTest, ValuesAreKeptOnlyWhereTheLineDoesNotGiveThemBack)
{
    // One number is damaged, yet decoding the line again gives the same record, so there is
    // nothing to keep besides the line.
    const std::string line = WithBlanks(FrameWith({{18, "0?5"}}));
    const std::string normalised = NormaliseLine(line);
    TelemetryRecord record;
    DecodeFrame(normalised, record);
    // Set after decoding, since the record keeps the line as heard while the values come from its
    // normalised form.
    record.RawLine = line;
    EXPECT_EQ(PackValues(record, normalised), std::nullopt);

    // A record made otherwise than by decoding this line: kept as it was given.
    TelemetryRecord other = record;
    // Three kinds of difference that must survive: another value, a zero with a sign, and a
    // cleared garbled flag.
    other.Values[2] = 45.25;
    other.Values[7] = -0.0;
    other.Garbled.reset(3);
    const std::optional<std::string> values = PackValues(other, normalised);
    ASSERT_TRUE(values);
    // Without stored values the record must equal the decoded one; with them, the stored ones win
    // over what the line says.
    for (const bool stored : {false, true}) {
        TelemetryRecord back;
        UnpackRecord(PackLine(line), stored ? std::optional<std::string_view>(*values) : std::nullopt, back);
        const TelemetryRecord& expected = stored ? other : record;
        EXPECT_EQ(back.RawLine, line);
        EXPECT_EQ(back.Garbled, expected.Garbled);
        for (int i = 0; i < ChannelCount; ++i) {
            // -0.0 == 0.0 holds, so comparing the values alone would miss a lost sign.
            EXPECT_EQ(std::signbit(back.Values[i]), std::signbit(expected.Values[i]));
            EXPECT_EQ(back.Values[i], expected.Values[i]) << "channel " << i;
        }
    }
}

}  // namespace
}  // namespace tolvrin::archive
