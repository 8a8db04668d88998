/*
 * Checks the texts that numbers, counters, channel values and satellite numbers are turned into.
 * NumberToText, NumberToTwoDecimals and DisplayText are held to literal texts first, then serve as
 * the reference for the functions that write into a caller's buffer. WriteNumberText,
 * WriteTwoDecimals, WriteDisplayText and WriteScaledNumber return the end of what they wrote, or
 * nullptr to leave the value to the string forms. WriteScaledInteger starts from an integer and a
 * scale instead of a double, and must give the same characters.
 */
#include "decoder/number_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace tolvrin {
namespace {

TEST(NumberToText, WritesTheGeneralNumberText)
{
    struct Case {
        double Value;
        std::string_view Separator;
        std::string Expected;
    };
    // At most 15 significant digits are kept, so 2.0 / 3 ends in a rounded 7, and trailing zeros
    // are dropped. No exponent may appear: 1e20 is written out in full and 1.5e-7 becomes
    // 0.00000015. Negative zero loses its sign, and the separator replaces the point only.
    const Case cases[] = {
        {12, ".", "12"},
        {12.5, ".", "12.5"},
        {0.07, ".", "0.07"},
        {1.0 / 3, ".", "0.333333333333333"},
        {2.0 / 3, ".", "0.666666666666667"},
        {-3, ".", "-3"},
        {-0.0, ".", "0"},
        {3.56, ".", "3.56"},
        {100.0 / 256, ".", "0.390625"},
        {-2147483648.0, ".", "-2147483648"},
        {21474836.47, ".", "21474836.47"},
        {1e20, ".", "100000000000000000000"},
        {1.5e-7, ".", "0.00000015"},
        {12.5, ",", "12,5"},
        {-0.5, ",", "-0,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(NumberToText(c.Value, c.Separator), c.Expected);
    }
}

// 15 significant digits the slow general way; for these magnitudes printf
// writes no exponent.
std::string ReferenceText(double value)
{
    char g[64];
    // At this precision %g turns to an exponent below 1e-4 and from 1e15 on. The smallest non-zero
    // magnitude passed in is 1 / 256 = 0.00390625 and the largest is 2000, so both stay clear of
    // it.
    std::snprintf(g, sizeof g, "%.15g", value);
    return g;
}

TEST(NumberToText, FastPathAgreesWithFifteenDigitsForEveryDecodableValue)
{
    // Every value the decoder can make from a three-digit field.
    for (int v = -999; v <= 2000; ++v) {
        for (double divisor : {1.0, 10.0, 100.0, 256.0}) {
            // v is an int, so v = 0 gives positive zero. For -0.0 printf would write "-0" where
            // NumberToText writes "0", and the reference would no longer hold.
            const double value = v / divisor;
            // ASSERT stops at the first mismatch; a broken fast path could otherwise report up to
            // 12000 failures, from 3000 integers and four divisors.
            ASSERT_EQ(NumberToText(value), ReferenceText(value)) << v << " / " << divisor;
        }
    }
}

TEST(NumberToTwoDecimals, WritesExactlyTwoDecimals)
{
    struct Case {
        double Value;
        std::string_view Separator;
        std::string Expected;
    };
    // The sign is decided after rounding: -0.001 rounds to zero and is written "0.00", not
    // "-0.00". Large values keep all their digits, as 1e17 shows.
    const Case cases[] = {
        {5, ".", "5.00"},      {12.3, ".", "12.30"}, {0.5, ".", "0.50"},     {-1.25, ".", "-1.25"},
        {3.56, ".", "3.56"},   {0, ".", "0.00"},     {-0.0, ".", "0.00"},    {1.0 / 3, ".", "0.33"},
        {-0.001, ".", "0.00"}, {12.3, ",", "12,30"}, {2.0 / 3, ",", "0,67"}, {1e17, ".", "100000000000000000.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(NumberToTwoDecimals(c.Value, c.Separator), c.Expected);
    }
}

TEST(CounterText, WritesPositionAndCount)
{
    EXPECT_EQ(CounterText(3, 10), "#3 / 10");
    EXPECT_EQ(CounterText(0, 0), "#0 / 0");
    // Neither number is clamped or checked against the other: a negative position and one beyond
    // the count are written as they are.
    EXPECT_EQ(CounterText(-1, 5), "#-1 / 5");
    EXPECT_EQ(CounterText(32767, 100), "#32767 / 100");
}

TEST(DisplayText, FollowsEachChannelsRule)
{
    struct Case {
        int Channel;
        double Value;
        // Empty means the channel has no text for the value, which is not the same as an empty
        // text.
        std::optional<std::string> Expected;
    };
    // The same value reads differently by channel: 1 is a mode name on channel 0, "OK" on 13,
    // "True" on 20 and plain "1" on 22. A mode number without a name, such as 111, falls back to
    // the number form, whereas channel 13 gives no text for 5.
    const Case cases[] = {
        {0, 1, "Mode 1: CW Beacon transmit per 6 minutes"},
        {0, 10, "Mode 2: CW Beacon continously"},
        {0, 101, "Mode 5: CW Beacon and Telemetry and Linear Transponder"},
        {0, 110, "Mode 6: Testmode"},
        {0, 111, "111"},
        {0, 0, "0"},
        {1, 12.3, "12.30"},
        {3, 3.56, "3.56"},
        {5, 0, "0.00"},
        {6, -3, "-3"},
        {7, -0.0, "0"},
        {13, 1, "OK"},
        {13, 0, "ERR"},
        {13, 5, std::nullopt},
        {20, 1, "True"},
        {20, 0, "False"},
        {22, 1, "1"},
        {22, 3, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Channels[c.Channel].Name) + " " + std::to_string(c.Value));
        EXPECT_EQ(DisplayText(Channels[c.Channel], c.Value), c.Expected);
    }
    // "12,5" rather than "12,50" shows both that the separator is passed on and that channel 2
    // takes the general form, not two decimals.
    EXPECT_EQ(DisplayText(Channels[2], 12.5, ","), "12,5");
}

TEST(WriteDisplayText, WritesWhatTheAppendingFormsWriteOrLeavesTheValueToThem)
{
    // Fast-path values of every sign and size, values only the general form
    // writes, and the values the mode, check and flag rules treat apart.
    const double values[] = {0,
                             -0.0,
                             1,
                             2,
                             5,
                             10,
                             101,
                             12.3,
                             -12.3,
                             3.01,
                             0.05,
                             -0.07,
                             10.5,
                             255.0 / 256,
                             1.0 / 3,
                             -2.5e-7,
                             9999999999999.99,
                             1e13,
                             -2147483648.0,
                             1e20,
                             NAN,
                             INFINITY};
    // One buffer serves every call, so each text must be copied into a string before the next
    // write. The end pointer alone marks its length.
    std::array<char, ShortTextBytes> buffer;
    char* const dest = buffer.data();
    for (double value : values) {
        SCOPED_TRACE(value);
        if (char* end = WriteNumberText(dest, value)) {
            EXPECT_EQ(std::string(dest, end), NumberToText(value));
        } else {
            // Giving up is allowed only for values that are not finite, reach 1e13 or need more
            // than two decimals. 255.0 / 256 = 0.99609375 rounds to 1 and may be refused; 12.3
            // rounds to itself and may not.
            EXPECT_FALSE(std::isfinite(value) && std::fabs(value) < 1e13 && std::round(value * 100) / 100 == value);
        }
        if (char* end = WriteTwoDecimals(dest, value)) {
            EXPECT_EQ(std::string(dest, end), NumberToTwoDecimals(value));
        }
        for (const Channel& channel : Channels) {
            SCOPED_TRACE(channel.Name);
            char* const end = WriteDisplayText(dest, channel, value);
            // WriteDisplayText has three outcomes: nullptr leaves the value to DisplayText, dest
            // itself means that there is no text, and a later end marks a text. The first must be
            // sorted out before the comparison with dest.
            if (end == nullptr) continue;
            const std::optional<std::string> expected = DisplayText(channel, value);
            if (end == dest) {
                EXPECT_EQ(expected, std::nullopt);
            } else {
                EXPECT_EQ(std::string(dest, end), expected);
            }
        }
    }
    // The fast path takes the decoder's values; the general form the others.
    EXPECT_NE(WriteNumberText(dest, -12.3), nullptr);
    // The loop accepts nullptr from WriteTwoDecimals for any value, so within this test only the
    // direct calls pin down what it must take and what it must refuse.
    EXPECT_NE(WriteTwoDecimals(dest, -0.0), nullptr);
    EXPECT_EQ(WriteNumberText(dest, 1.0 / 3), nullptr);
    EXPECT_EQ(WriteTwoDecimals(dest, 1e20), nullptr);
}

// WriteScaledNumber at one scale: the general texts for every value, written
// where the general Write functions write them.
template <int Scale>
void ExpectScaledTextsAreTheGeneralOnes(double value)
{
    std::array<char, ShortNumberBytes> buffer;
    char* const dest = buffer.data();
    std::array<char, ShortNumberBytes> general;
    // Only whether the general function took the value matters here; its text is never read, and
    // the buffer is used again for the two-decimal form.
    char* const generalEnd = WriteNumberText(general.data(), value);
    if (char* end = WriteScaledNumber<Scale, false>(dest, value)) {
        EXPECT_EQ(std::string(dest, end), NumberToText(value)) << "scale " << Scale;
    } else {
        // A scaled writer may take more values than the general one but never fewer. 12.3 is no
        // whole number at scale 1, yet WriteNumberText writes it, so WriteScaledNumber must as
        // well.
        EXPECT_EQ(generalEnd, nullptr) << "scale " << Scale;
    }
    char* const generalTwoEnd = WriteTwoDecimals(general.data(), value);
    if (char* end = WriteScaledNumber<Scale, true>(dest, value)) {
        EXPECT_EQ(std::string(dest, end), NumberToTwoDecimals(value)) << "scale " << Scale;
    } else {
        EXPECT_EQ(generalTwoEnd, nullptr) << "scale " << Scale;
    }
}

TEST(WriteScaledNumber, WritesTheGeneralTextsAtEveryScaleForAnyValue)
{
    // Each scale meets values of the others: a channel's values come from the
    // decoder, but a record read back from an archive may hold anything.
    std::vector<double> values = {0,           -0.0,         0.5,           -0.5,        0.05,    -0.07,
                                  9999,        10000,        -10000.5,      99999.99,    1e13,    1e20,
                                  -1e20,       2147483647.0, -2147483648.0, 21474836.47, 1.0 / 3, -2.5e-7,
                                  255.0 / 256, NAN,          INFINITY,      -INFINITY};
    for (int v = -999; v <= 4095; ++v) {
        for (double divisor : {1.0, 10.0, 100.0, 256.0}) values.push_back(v / divisor);
    }
    for (double value : values) {
        SCOPED_TRACE(value);
        ExpectScaledTextsAreTheGeneralOnes<1>(value);
        ExpectScaledTextsAreTheGeneralOnes<10>(value);
        ExpectScaledTextsAreTheGeneralOnes<100>(value);
    }
}

// WriteScaledInteger at one scale: the general texts of n / Scale.
template <int Scale>
void ExpectIntegerTextsAreTheGeneralOnes(std::int32_t n)
{
    std::array<char, ShortNumberBytes> buffer;
    char* const dest = buffer.data();
    // The cast comes before the division, which would otherwise drop the fraction: n = 123 at
    // scale 10 must give 12.3, not 12.
    const double value = static_cast<double>(n) / Scale;
    // There is no nullptr branch, as every 32-bit integer must get a text. The call that fills the
    // buffer is an argument of the string's constructor, so it has finished before the characters
    // are copied.
    EXPECT_EQ(std::string(dest, WriteScaledInteger<Scale, false>(dest, n)), NumberToText(value)) << "scale " << Scale;
    EXPECT_EQ(std::string(dest, WriteScaledInteger<Scale, true>(dest, n)), NumberToTwoDecimals(value))
        << "scale " << Scale;
}

TEST(WriteScaledInteger, WritesTheGeneralTextsOfEveryInteger)
{
    // The integers of the texts made beforehand and those well beyond them on
    // either side, which are worked out, and the ends of the range.
    std::vector<std::int32_t> integers = {std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::min() + 1,
                                          std::numeric_limits<std::int32_t>::max(), 999'999'999, -1'000'000'000};
    for (std::int32_t n = -20000; n <= 20000; ++n) integers.push_back(n);
    for (const std::int32_t n : integers) {
        SCOPED_TRACE(n);
        ExpectIntegerTextsAreTheGeneralOnes<1>(n);
        ExpectIntegerTextsAreTheGeneralOnes<10>(n);
        ExpectIntegerTextsAreTheGeneralOnes<100>(n);
    }
}

TEST(SatelliteName, NamesBothSatellitesOnly)
{
    EXPECT_EQ(SatelliteName(1), "CAS-4A (BJ1SK)");
    EXPECT_EQ(SatelliteName(2), "CAS-4B (BJ1SL)");
    // An unknown number gives an empty optional, not an empty name.
    EXPECT_EQ(SatelliteName(3), std::nullopt);
}

}  // namespace
}  // namespace tolvrin
