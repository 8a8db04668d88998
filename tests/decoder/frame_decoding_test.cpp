/*
 * Checks how a line of text becomes the channel values of a 77-character beacon frame, and how
 * damage in it is reported. A line first goes through NormaliseLine, which capitalises it and
 * drops blanks; DecodeFrame then fills the record's Values and sets a channel's bit in Garbled
 * where its characters do not fit. The decoding tests patch BaseFrame with FrameWith, at positions
 * counted from 1, and compare the record with numbers worked out by hand. SatelliteOfFrame works
 * on a finished record and needs its RawLine too, while NearMissReason explains lines that are
 * almost frames.
 */
#include "decoder/frame_decoding.h"

#include "support/frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tolvrin {
namespace {

using testing::BaseFrame;
using testing::BaseFrameValues;
using testing::FrameWith;

// Takes the same two steps for each test, normalising and then decoding, into a fresh record so
// that nothing carries over from one case to the next. A test that needs RawLine sets it itself.
TelemetryRecord Decode(std::string_view line)
{
    TelemetryRecord record;
    DecodeFrame(NormaliseLine(line), record);
    return record;
}

TEST(IsBeaconFrame, RecognisesFramesByLengthAndPrefix)
{
    const std::string base(BaseFrame);
    struct Case {
        const char* Name;
        std::string Line;
        bool IsFrame;
    };
    std::string lower = base;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Length is counted after blanks are dropped: the spaced-out case has 11 + 30 + 36 = 77
    // characters left. A tab is not dropped, so 76 characters and a tab make 77 as well.
    const Case cases[] = {
        {"plain", base, true},
        {"lower case", lower, true},
        {"blanks between groups", "BJ1SK 123456 " + base.substr(11, 30) + "   " + base.substr(41) + " ", true},
        {"tab counts as a character", base.substr(0, 76) + "\t", true},
        {"76 characters", base.substr(0, 76), false},
        {"78 characters", base + "X", false},
        {"BJ2S", "BJ2S" + base.substr(4), false},
        {"fifth character not examined", "BJ1SX" + base.substr(5), true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsBeaconFrame(NormaliseLine(c.Line)), c.IsFrame);
        // The shape is taken from the line as it came, without normalising it first, and must lead
        // to the same answer as the normalised text.
        EXPECT_EQ(IsFrameShape(ShapeOfLine(c.Line)), c.IsFrame);
    }
}

TEST(NormaliseLine, CapitalisesAndDropsOnlyBlanks)
{
    // Tab and carriage return stay in place, so they count towards a frame's length. ToCapitals
    // keeps the blank too.
    EXPECT_EQ(NormaliseLine("bj1s k\t1\r"), "BJ1SK\t1\r");
    EXPECT_EQ(ToCapitals("bj1s k"), "BJ1S K");
}

TEST(NormaliseLine, BothFormsMatchTheCapitalsWithoutBlanksWithReusedBuffers)
{
    // Longer lines first, so that what an earlier line left in the buffers
    // would show in a later, shorter one. Then lines of every length up to
    // three blocks of 16, with blanks at every place in a block and the
    // characters next to the letters' ranges, so that a fault in the block
    // path or the tail shows.
    std::vector<std::string> lines = {
        std::string(BaseFrame) + " trailing text z{`@[", " bj1s  k12 ", "   ", "", "x", "a\tz b\x80\xff c",
    };
    const std::string characters = "a `z{@[Zb \x80\xff\x7f  Aq\t ";
    // Testing before decrementing runs the unsigned length from 47 down to 0 without wrapping. A
    // line of 47 is two blocks of 16 and a tail of 15. The pattern has 19 characters, which is no
    // multiple of 16, so each block starts at a different one.
    for (std::size_t length = 48; length-- > 0;) {
        for (std::size_t shift : {0, 5, 11}) {
            std::string line;
            for (std::size_t i = 0; i < length; ++i) line += characters[(i + shift) % characters.size()];
            lines.push_back(line);
        }
    }
    // The buffers start with text in them, so a form that appends instead of replacing fails on
    // the first line.
    std::string normalised = "stale";
    std::string capitals = "stale";
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        NormaliseLine(line, normalised, capitals);
        // ToCapitals and a plain erase serve as the reference that both forms of NormaliseLine are
        // held to.
        std::string expected = ToCapitals(line);
        std::erase(expected, ' ');
        EXPECT_EQ(normalised, expected);
        EXPECT_EQ(NormaliseLine(line), expected);
        EXPECT_EQ(capitals, ToCapitals(line));
    }
}

TEST(DecodeFrame, DecodesEveryChannelOfACleanFrame)
{
    const TelemetryRecord record = Decode(BaseFrame);
    for (const Channel& channel : Channels) {
        SCOPED_TRACE(channel.Name);
        EXPECT_DOUBLE_EQ(record.Values[channel.Index], BaseFrameValues[channel.Index]);
    }
    EXPECT_TRUE(record.Garbled.none());
}

// A patch is a position, counted from 1, and the characters to put there; several may apply to one
// frame. Channel is the index into Values.
struct ValueCase {
    const char* Name;
    std::vector<std::pair<int, std::string_view>> Patch;
    int Channel;
    double Expected;
};

TEST(DecodeFrame, AppliesEachChannelsReadingAndArithmetic)
{
    // Some results worked through: 170 at position 30 is sign 1 and 70, and 70 - 64 = 6. A5C gives
    // 10 from its top digit and 87, hex 57, from the rest, since the C is read as 7. The digit 9
    // is 1001 in binary, so its flash bit is 1 and its packets are 1; a C read as 7 is 0111 and
    // gives 0 and 7. For the command counter, 3 And 14 is 2.
    const ValueCase cases[] = {
        {"mode T1T reads as 010", {{12, "T1T"}}, 0, 10},
        {"supply volts / 10", {{15, "123"}}, 1, 12.3},
        {"converter volts (v + 256) / 100", {{21, "100"}}, 3, 3.56},
        {"converter current v + 256", {{24, "100"}}, 4, 356},
        {"OBC volts v * 2 / 100", {{27, "325"}}, 5, 6.5},
        {"AGC volts / 100", {{36, "250"}}, 8, 2.5},
        {"OBC temperature, sign 1", {{30, "170"}}, 6, 6},
        {"OBC temperature, sign 0", {{30, "070"}}, 6, -6},
        {"PA temperature, sign 0", {{33, "025"}}, 7, -25},
        {"sign letter T negates", {{33, "T25"}}, 7, -25},
        {"sign letter R keeps", {{33, "R25"}}, 7, 25},
        {"frames RX: top hex digit of A5C", {{54, "A5C"}}, 16, 10},
        {"frames TX: low digits of A5C", {{54, "A5C"}}, 17, 87},
        {"flash bit of 9", {{63, "9"}}, 20, 1},
        {"packets of 9", {{63, "9"}}, 21, 1},
        {"flash bit of F", {{63, "F"}}, 20, 1},
        {"packets of F", {{63, "F"}}, 21, 7},
        {"flash bit of C (read as 7)", {{63, "C"}}, 20, 0},
        {"packets of C (read as 7)", {{63, "C"}}, 21, 7},
        {"command counter 3 And 14", {{46, "3F"}}, 12, 2},
        {"CRC 3F And 31", {{46, "3F"}}, 13, 31},
        {"satellite B", {{64, "2"}}, 22, 2},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_DOUBLE_EQ(Decode(FrameWith(c.Patch)).Values[c.Channel], c.Expected);
    }
}

TEST(DecodeFrame, NegatedZeroIsStoredAsNegativeZero)
{
    const TelemetryRecord record = Decode(FrameWith({{30, "064"}}));
    // 064 is sign 0 and 64 - 64 = 0, which is then negated. -0.0 compares equal to 0, so this line
    // cannot tell the two apart and signbit has to.
    EXPECT_EQ(record.Values[6], 0);
    EXPECT_TRUE(std::signbit(record.Values[6]));
}

TEST(DecodeFrame, CallSignFifthCharacterIsNotRead)
{
    EXPECT_EQ(Decode(FrameWith({{5, "X"}})).Values, Decode(BaseFrame).Values);
}

// The call sign names the satellite; a Satellite Number that disagrees with it
// is marked damaged, and only where the call sign's letter is misread does an
// undamaged number decide.
TEST(SatelliteOfFrame, IsTheCallSignsAndAMisreadNumberIsMarked)
{
    struct Case {
        const char* Name;
        std::vector<std::pair<int, std::string_view>> Patch;
        const char* Satellite;  // nullptr: none
        bool NumberMarked;
    } const cases[] = {
        {"BJ1SK, number 1", {}, "CAS-4A", false},
        {"BJ1SL, number 2", {{5, "L"}, {64, "2"}}, "CAS-4B", false},
        {"BJ1SK, number misread as 2", {{64, "2"}}, "CAS-4A", true},
        {"BJ1SL, number misread as 5", {{5, "L"}, {64, "5"}}, "CAS-4B", true},
        {"BJ1SK, number damaged", {{64, "X"}}, "CAS-4A", true},
        {"call sign misread, number 2", {{5, "X"}, {64, "2"}}, "CAS-4B", false},
        {"call sign misread, number 0", {{5, "X"}, {64, "0"}}, nullptr, false},
        {"call sign misread, number damaged", {{5, "X"}, {64, "?"}}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TelemetryRecord record = Decode(FrameWith(c.Patch));
        // The call sign's letter changes no channel value, as the test above shows, so the record
        // must carry the raw line for SatelliteOfFrame to tell K from L.
        record.RawLine = FrameWith(c.Patch);
        const SatelliteFacts* satellite = SatelliteOfFrame(record);
        if (c.Satellite == nullptr) {
            EXPECT_EQ(satellite, nullptr);
        } else {
            ASSERT_NE(satellite, nullptr);
            EXPECT_EQ(satellite->Name, c.Satellite);
        }
        EXPECT_EQ(record.Garbled[SatelliteChannel], c.NumberMarked);
        // The count makes sure that the disagreement marks the number's channel and no other. A
        // misread call sign by itself marks nothing.
        EXPECT_EQ(record.Garbled.count(), c.NumberMarked ? 1u : 0u);
    }
}

struct GarbledCase {
    const char* Name;
    std::vector<std::pair<int, std::string_view>> Patch;
    // The full list of marked channels: a mark on a channel not named here fails the case too.
    std::vector<int> GarbledChannels;
    int Channel;
    double Expected;  // what the reading gives; 0 where the reading fails
};

TEST(DecodeFrame, MarksDamagedFieldsAndKeepsTheirValues)
{
    // A damaged field keeps what could be read: 2A0 stops at the A and gives 2 / 100 = 0.02, and
    // 1E3 is taken as 1000, so 1000 / 10 = 100. 5E9 does not fit a signed 32-bit integer; 2E9
    // does, but not once doubled, and both give 0. Had 7E9 been passed on as 0, channel 4 would
    // show 256 and channel 3 would show 2.56. A sign that cannot be read leaves the value
    // positive.
    const GarbledCase cases[] = {
        {"E inside a decimal field", {{15, "1E3"}}, {1}, 1, 100},
        {"letter O in a decimal field", {{18, "O45"}}, {2}, 2, 0},
        {"A in a decimal field", {{36, "2A0"}}, {8}, 8, 0.02},
        {"hex letters are digits of hex fields", {{48, "ABF"}}, {}, 14, 0xABF},
        {"G in a hex field", {{48, "G1A"}}, {14}, 14, 0},
        {"field read by two channels", {{54, "AXC"}}, {16, 17}, 17, 0xA},
        {"decimal overflow 5E9", {{15, "5E9"}}, {1}, 1, 0},
        {"integer step overflows: 2E9 * 2", {{27, "2E9"}}, {5}, 5, 0},
        // A failed reading gives the channel 0, not 0 fed to its arithmetic.
        {"reading fails on channel 4: 7E9", {{24, "7E9"}}, {4}, 4, 0},
        {"reading fails on channel 3: 7E9", {{21, "7E9"}}, {3}, 3, 0},
        {"sign that is no digit", {{30, "X70"}}, {6}, 6, 6},
        {"sign blank-free punctuation", {{33, "?25"}}, {7}, 7, 25},
        {"cut-number sign is not damage", {{30, "T70"}}, {}, 6, -6},
    };
    for (const GarbledCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TelemetryRecord record = Decode(FrameWith(c.Patch));
        std::bitset<ChannelCount> expected;
        for (int channel : c.GarbledChannels) expected.set(static_cast<std::size_t>(channel));
        EXPECT_EQ(record.Garbled, expected);
        EXPECT_DOUBLE_EQ(record.Values[c.Channel], c.Expected);
    }
}

// The integers beside the record are its values exactly, so that writers may
// take them for the values: for every reading of every field, both signs and
// an unreadable one, and damaged fields, failed readings and steps included.
TEST(DecodeFrame, GivesEachValueAsAWholeNumberOfItsScale)
{
    const std::string_view damaged[] = {"O", "1E3", "9E8", "7E9", "-12", "1.5", "?", "T1T", "NNN"};
    std::vector<std::string> frames;
    for (const Channel& channel : Channels) {
        const auto length = static_cast<std::size_t>(channel.FieldLength);
        const int base = channel.FieldReading == Reading::Hex ? 16 : 10;
        // The number of different texts a field can hold, base to the power of its length: 1000
        // for three decimal digits, 4096 for three hex digits.
        int readings = 1;
        for (std::size_t i = 0; i < length; ++i) readings *= base;
        std::vector<std::string> fields;
        for (int v = 0; v < readings; ++v) {
            std::string field(length, '0');
            // Writes v from the last digit to the first, with leading zeros: 171 in a hex field of
            // three gives B, then A, then 0, so "0AB". The index is signed because the loop ends
            // when it drops below 0.
            for (int rest = v, at = static_cast<int>(length) - 1; at >= 0; rest /= base, --at)
                field[static_cast<std::size_t>(at)] = "0123456789ABCDEF"[rest % base];
            fields.push_back(field);
        }
        // Damaged texts are cut to the field's length, so that a patch does not run into the
        // characters of the next field.
        for (std::string_view text : damaged) fields.emplace_back(text.substr(0, length));
        for (const std::string& field : fields) {
            // Positions count from 1, so 0 is free to mean that the channel has no sign.
            if (channel.SignPosition == 0) {
                frames.push_back(FrameWith({{channel.FieldStart, field}}));
                continue;
            }
            for (std::string_view sign : {"0", "1", "X"})
                frames.push_back(FrameWith({{channel.FieldStart, field}, {channel.SignPosition, sign}}));
        }
    }
    // One record and one set of integers serve all frames, so a value that DecodeFrame failed to
    // overwrite would show as a mismatch.
    TelemetryRecord record;
    ScaledValues scaled;
    for (const std::string& frame : frames) {
        DecodeFrame(NormaliseLine(frame), record, scaled);
        for (const Channel& channel : Channels) {
            const double fromInteger = static_cast<double>(scaled[channel.Index]) / DecimalScale(channel.Scale);
            // The comparison is exact, unlike EXPECT_DOUBLE_EQ, which allows a few units in the
            // last place. A negative zero still passes, since it compares equal to an integer 0.
            if (record.Values[channel.Index] != fromInteger) {
                ADD_FAILURE() << frame << ": " << channel.Name << " is " << record.Values[channel.Index]
                              << ", its integer " << scaled[channel.Index];
                // Stops at the first mismatch, because one wrong step could otherwise report
                // thousands of frames.
                return;
            }
        }
    }
}

TEST(DecodeFrame, ShortLineGivesZerosAllMarkedInsteadOfReadingPastItsEnd)
{
    TelemetryRecord record;
    // Filled with 5 so that a value left untouched cannot pass for a zero that was written.
    record.Values.fill(5);
    DecodeFrame("BJ1S", record);
    EXPECT_EQ(record.Values[23], 0);
    EXPECT_TRUE(record.Garbled.all());
}

TEST(SourceCharacters, NamesTheFieldAndSign)
{
    const std::string frame(BaseFrame);
    EXPECT_EQ(SourceCharacters(frame, Channels[0]), "100");
    // For a channel with a sign the text includes it: 170 is the sign 1 followed by 70.
    EXPECT_EQ(SourceCharacters(frame, Channels[6]), "170");
    EXPECT_EQ(SourceCharacters(frame, Channels[7]), "025");
    EXPECT_EQ(SourceCharacters(frame, Channels[13]), "21");
    // The field starts at position 46, far beyond these four characters, so the result is empty.
    EXPECT_EQ(SourceCharacters("BJ1S", Channels[13]), "");
}

TEST(NearMissReason, ExplainsAttemptsAndIgnoresOtherLines)
{
    const std::string base(BaseFrame);
    struct Case {
        const char* Name;
        std::string Line;
        std::string Reason;
    };
    // An empty reason means there is nothing to explain, either because the line is a frame or
    // because it is no attempt at one. The right prefix alone makes an attempt, even with 5
    // characters, and so does a length near 77. The header has neither: without blanks it is 23
    // characters long.
    const Case cases[] = {
        {"frame", base, ""},
        {"one short", base.substr(0, 76), "76 characters, a frame has 77"},
        {"one long", base + "7", "78 characters, a frame has 77"},
        {"short but begins with BJ1S", "BJ1SK", "5 characters, a frame has 77"},
        {"wrong prefix", "BJ2S" + base.substr(4), "does not begin with BJ1S"},
        {"wrong prefix and length", "XJ1S" + base.substr(4, 72),
         "76 characters, a frame has 77; does not begin with BJ1S"},
        {"header", "Pass of 2026-12-13, CAS-4A", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(NearMissReason(ShapeOfLine(c.Line)), c.Reason);
        EXPECT_EQ(NearMissReason(ShapeOf(NormaliseLine(c.Line))), c.Reason);
    }
}

}  // namespace
}  // namespace tolvrin
