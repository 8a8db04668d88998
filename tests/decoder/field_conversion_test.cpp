/*
 * Checks how the text of a frame's fields becomes numbers, from replacing letters up to rounding
 * into 32 signed bits. Three tables of cases feed the decimal, hexadecimal and prefixed readings,
 * and the plain tests cover the steps beneath them. Two rules run through the results: reading
 * stops at the first character that does not fit and keeps what came before, and a value too large
 * for 32 signed bits reads as 0. FieldReading tests show how that 0 is told from a text without a
 * number.
 */
#include "decoder/field_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvrin {
namespace {

TEST(ReplaceCutNumbers, ReplacesTheNineDigitLettersOnly)
{
    // K and C both stand for 7, so nine letters give eight different digits, and there is none for
    // 4 or 6.
    EXPECT_EQ(ReplaceCutNumbers("TRUVIKCMN"), "012357789");
    // O, A, E, D are no digit letters; lower case is not replaced.
    EXPECT_EQ(ReplaceCutNumbers("OAED tr"), "OAED tr");
    EXPECT_EQ(ReplaceCutNumbers(""), "");
}

// One case for the three parameterized suites below.
struct IntCase {
    // Becomes the end of the test's name, so it must be unique within its suite and made of
    // letters and digits.
    const char* Name;
    std::string_view Text;
    std::int32_t Expected;
};

// Empty, but needed: googletest ties the cases to their tests by this class, so each function
// under test has its own.
class DecodeDecimalTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(DecodeDecimalTest, Reads)
{
    EXPECT_EQ(DecodeDecimal(GetParam().Text), GetParam().Expected) << "field \"" << GetParam().Text << '"';
}

// Cut numbers are replaced before the number is read: "KC1" becomes "771", and "&HC" becomes
// "&H7", which is 7 and not 12. Halves go to the even neighbor, so 2.5 gives 2 but 3.5 gives 4. D
// works as an exponent letter like E. "5E9" is 5,000,000,000, above the limit of 2,147,483,647,
// and so gives 0.
INSTANTIATE_TEST_SUITE_P(Fields, DecodeDecimalTest,
                         ::testing::Values(IntCase{"CutNumbers", "T1T", 10}, IntCase{"AllLetters", "RUV", 123},
                                           IntCase{"Nines", "NNN", 999}, IntCase{"TwoSevens", "KC1", 771},
                                           IntCase{"LeadingZero", "042", 42}, IntCase{"LetterOStartsNothing", "O12", 0},
                                           IntCase{"LetterOEndsReading", "1O2", 1}, IntCase{"OtherLetter", "A12", 0},
                                           IntCase{"ExponentE", "1E2", 100}, IntCase{"ExponentD", "1D2", 100},
                                           IntCase{"BigExponent", "1E5", 100000}, IntCase{"Minus", "-12", -12},
                                           IntCase{"Plus", "+12", 12}, IntCase{"HalfDown", "2.5", 2},
                                           IntCase{"HalfUp", "3.5", 4}, IntCase{"OneAndHalf", "1.5", 2},
                                           IntCase{"PointFive", ".5", 0}, IntCase{"AmpersandHex", "&HF", 15},
                                           IntCase{"AmpersandOctal", "&O7", 7}, IntCase{"HexCIsSeven", "&HC", 7},
                                           // & without H or O starts no number.
                                           IntCase{"AmpersandOther", "&X1", 0},
                                           // An exponent letter without a digit is not part of the number.
                                           IntCase{"BareExponent", "2E", 2}, IntCase{"ExponentSignOnly", "2E+", 2},
                                           // Beyond 32 bits the reading fails and gives 0.
                                           IntCase{"OverflowE", "5E9", 0}, IntCase{"OverflowD", "9D9", 0},
                                           IntCase{"NegativeOverflow", "-9E9", 0}, IntCase{"Empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

class DecodeHexTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(DecodeHexTest, Reads)
{
    EXPECT_EQ(DecodeHex(GetParam().Text), GetParam().Expected) << "field \"" << GetParam().Text << '"';
}

// The digits need no prefix here. C is replaced first, so "A5C" is read as A57, or 10 * 256 + 5 *
// 16 + 7 = 2647. In the same way "T1T" becomes "010", which is 16. A sign is not accepted and
// gives 0.
INSTANTIATE_TEST_SUITE_P(Fields, DecodeHexTest,
                         ::testing::Values(IntCase{"CBecomesSeven", "A5C", 0xA57}, IntCase{"Max3Digits", "FFF", 4095},
                                           IntCase{"CutNumbers", "T1T", 16}, IntCase{"StopsAtNonDigit", "12G", 18},
                                           IntCase{"NonDigitFirst", "G12", 0}, IntCase{"Sign", "-1", 0},
                                           IntCase{"LowerCase", "ff", 255}),
                         [](const auto& info) { return std::string(info.param.Name); });

class HexToLongTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(HexToLongTest, Reads)
{
    EXPECT_EQ(HexToLong(GetParam().Text), GetParam().Expected) << "text \"" << GetParam().Text << '"';
}

// The prefix may be 0X, &H or absent, and a prefix without digits gives 0. "FFFFFFFF" is
// 4,294,967,295 and fails; it does not wrap around to -1.
INSTANTIATE_TEST_SUITE_P(Texts, HexToLongTest,
                         ::testing::Values(IntCase{"ZeroX", "0XF", 15}, IntCase{"ZeroXLower", "0xf", 15},
                                           IntCase{"Ampersand", "&HF", 15}, IntCase{"Bare", "F", 15},
                                           IntCase{"ZeroXAlone", "0X", 0}, IntCase{"AmpersandAlone", "&H", 0},
                                           IntCase{"Empty", "", 0}, IntCase{"Largest", "7FFFFFFF", 0x7FFFFFFF},
                                           // More digits than 32 signed bits hold: the reading fails.
                                           IntCase{"ThirtyTwoBits", "FFFFFFFF", 0},
                                           IntCase{"NineDigits", "123456789", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The decoding functions return 0 both for a failure and for a text without a number. Failed keeps
// the two apart.
TEST(FieldReading, MarksFailedSteps)
{
    EXPECT_TRUE(ReadDecimal("5E9").Failed);
    // 2,000,000,000 still fits below 2,147,483,647, so this is the near side of the limit that
    // "5E9" crosses.
    EXPECT_FALSE(ReadDecimal("2E9").Failed);
    EXPECT_EQ(ReadDecimal("2E9").Value, 2'000'000'000);
    EXPECT_TRUE(ReadHexField("FFFFFFFF").Failed);
    // A text without a number is no failure: it reads as 0.
    EXPECT_FALSE(ReadDecimal("ABC").Failed);
    EXPECT_FALSE(ReadHexField("GGG").Failed);
}

TEST(TextToNumber, IgnoresBlanksTabsAndLineFeeds)
{
    EXPECT_EQ(TextToNumber(" 1 2\t3\n"), 123);
    // Blanks are skipped even inside the prefix, so this reads as &H1F, 16 + 15.
    EXPECT_EQ(TextToNumber("& H 1F"), 31);
    // A carriage return is no blank: it ends the reading.
    EXPECT_EQ(TextToNumber("1\r2"), 1);
}

TEST(TextToNumber, ReadsOnlyOnePeriodAndStopsAtSymbols)
{
    // The second period ends the reading. The doubles are compared exactly, so the result must be
    // the same double as the literal 1.2.
    EXPECT_EQ(TextToNumber("1.2.3"), 1.2);
    EXPECT_EQ(TextToNumber("1,5"), 1);
    EXPECT_EQ(TextToNumber("$5"), 0);
    EXPECT_EQ(TextToNumber("-"), 0);
    EXPECT_EQ(TextToNumber("-.5"), -0.5);
    // 8 is no octal digit, so the reading ends after the 7.
    EXPECT_EQ(TextToNumber("&O78"), 7);
    EXPECT_EQ(TextToNumber("&O"), 0);
}

TEST(TextToNumber, HugeNumbersStayFiniteOrOverflowCleanly)
{
    // 1E999 is beyond the largest double, about 1.8E308. Whether the reading gives infinity or
    // some huge value, RoundToLong must return no value.
    EXPECT_FALSE(RoundToLong(TextToNumber("1E999")).has_value());
    // Too small for a double, this ends as 0 and not as an error.
    EXPECT_EQ(TextToNumber("1E-999"), 0);
    EXPECT_FALSE(RoundToLong(TextToNumber(std::string(400, '9'))).has_value());
    EXPECT_FALSE(RoundToLong(TextToNumber("&H" + std::string(400, 'F'))).has_value());
}

// The limits apply after rounding. 2147483647.4 rounds down and fits, while 2147483647.5 goes to
// the even 2147483648 and is one too many. NaN needs its own care: comparisons such as "less than
// the minimum" are false for it, so a check for values outside the range would let it pass.
TEST(RoundToLong, SendsHalvesToEvenAndFailsOutsideThirtyTwoBits)
{
    struct Case {
        double X;
        // Empty means that no 32-bit value exists, which stays distinct from a result of 0.
        std::optional<std::int32_t> Expected;
    };
    const Case cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {2147483647.5, std::nullopt},
        {-2147483648.0, -2147483648},
        {-2147483648.6, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.X);
        EXPECT_EQ(RoundToLong(c.X), c.Expected);
    }
}

}  // namespace
}  // namespace tolvrin
