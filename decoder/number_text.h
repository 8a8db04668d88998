#pragma once
// The display texts of values: the general number text, two decimals, the record
// counter, and each channel's display rule. The decimal separator is a parameter,
// so the window passes the operator's and the batch decoder ".".

#include "decoder/channels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrin {

// Rounded to 15 significant digits, plain positional form, trailing fraction zeros
// dropped: 12, 12.5, 0.07, -3. A negative zero shows as 0.
std::string NumberToText(double value, std::string_view decimalSeparator = ".");
void AppendNumberText(std::string& out, double value, std::string_view decimalSeparator = ".");

// Exactly two decimals: 5.00, 12.30, -1.25. A negative zero shows as 0.00.
std::string NumberToTwoDecimals(double value, std::string_view decimalSeparator = ".");
void AppendTwoDecimals(std::string& out, double value, std::string_view decimalSeparator = ".");

// "#3 / 10".
std::string CounterText(std::int16_t position, std::int16_t count);

// The mode text of an operating mode code (1, 10, 11, 100, 101, 110).
std::optional<std::string_view> OperatingModeText(double value);

// "CAS-4A (BJ1SK)" for satellite number 1, "CAS-4B (BJ1SL)" for 2.
std::optional<std::string_view> SatelliteName(double value);

// The text a channel's value box shows for the value; no value where the rule
// writes nothing (a check result other than 0 and 1), so the box keeps its text.
std::optional<std::string> DisplayText(const Channel& channel, double value, std::string_view decimalSeparator = ".");
// The same, appended; false when the rule writes nothing.
bool AppendDisplayText(std::string& out, const Channel& channel, double value, std::string_view decimalSeparator = ".");

// For callers that write many texts into one buffer: the texts above with the
// separator ".", written to dest, which has ShortNumberBytes (for the display
// text ShortTextBytes) of room. Each returns the end of the text, or nullptr for
// the rare value that needs the general number form, which only the Append
// functions write.
inline constexpr std::size_t ShortNumberBytes = 24;
inline constexpr std::size_t ShortTextBytes = 64;
char* WriteNumberText(char* dest, double value);
char* WriteTwoDecimals(char* dest, double value);
// Also returns dest itself where the rule writes nothing.
char* WriteDisplayText(char* dest, const Channel& channel, double value);

namespace detail {
// "00" to "99".
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// n below 10000, without a branch on its length: the digits of a frame's fields
// come at random, and so would the branches.
inline char* WriteBelow10000(char* dest, std::uint32_t n)
{
    const std::uint32_t high = n / 100;
    const std::uint32_t low = n % 100;
    // Four digits in a word, the first in its lowest byte, then the leading zeros
    // shifted out; the word is stored whole, as the caller leaves room for it.
    std::uint32_t word = static_cast<std::uint32_t>(static_cast<unsigned char>(DigitPairs[2 * high])) |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(DigitPairs[2 * high + 1])) << 8 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(DigitPairs[2 * low])) << 16 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(DigitPairs[2 * low + 1])) << 24;
    const int length = 1 + (n >= 10) + (n >= 100) + (n >= 1000);
    word >>= 8 * (4 - length);
    std::memcpy(dest, &word, sizeof word);
    return dest + length;
}
}  // namespace detail

// WriteNumberText, or with TwoDecimals WriteTwoDecimals, for a value that is
// most likely a whole number of 1/Scale (1, 10 or 100), as a channel's
// calibration makes its values (DecimalScale): such a value is written straight
// from that integer, any other one by the function named, so the text is the
// same for every value. The batch decoder writes 24 of these a frame.
template <int Scale, bool TwoDecimals>
char* WriteScaledNumber(char* dest, double value)
{
    static_assert(Scale == 1 || Scale == 10 || Scale == 100);
    const auto general = [](char* at, double x) {
        return TwoDecimals ? WriteTwoDecimals(at, x) : WriteNumberText(at, x);
    };
    const double scaled = value * Scale;
    // Within 32 bits the integer and the check below are exact; larger values
    // (and NaN) go the general way.
    if (!(std::fabs(scaled) < 2147483647.0)) [[unlikely]]
        return general(dest, value);
    const auto n = static_cast<std::int32_t>(Scale == 1 ? scaled : scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    // The division is the one the calibration made, so it gives the value back
    // exactly when the value is n / Scale.
    if (static_cast<double>(n) / Scale != value) [[unlikely]]
        return general(dest, value);
    // A negative zero has n == 0 and shows as 0.
    *dest = '-';
    dest += n < 0;
    const std::uint32_t magnitude = n < 0 ? 0U - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    const std::uint32_t whole = magnitude / Scale;
    if (whole < 10000) [[likely]] {
        dest = detail::WriteBelow10000(dest, whole);
    } else {
        dest = std::to_chars(dest, dest + 10, whole).ptr;
    }
    const std::uint32_t fraction = magnitude % Scale;
    if constexpr (Scale == 1) {
        if (TwoDecimals) dest = std::copy_n(".00", 3, dest);
    } else if constexpr (Scale == 10) {
        dest[0] = '.';
        dest[1] = static_cast<char>('0' + fraction);
        dest[2] = '0';
        dest += TwoDecimals ? 3 : fraction != 0 ? 2 : 0;
    } else {
        dest[0] = '.';
        dest[1] = detail::DigitPairs[2 * fraction];
        dest[2] = detail::DigitPairs[2 * fraction + 1];
        dest += TwoDecimals ? 3 : fraction == 0 ? 0 : fraction % 10 == 0 ? 2 : 3;
    }
    return dest;
}

}  // namespace tolvrin
