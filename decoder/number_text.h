#pragma once
// The display texts of values: the general number text, two decimals, the record
// counter, and each channel's display rule. The decimal separator is a parameter,
// so the window passes the operator's and the batch decoder ".".

#include "decoder/channels.h"

#include <array>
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

// The value as a whole number n of 1/Scale (1, 10 or 100), when it is one
// within 32 bits: as a channel's calibration makes its values (DecimalScale).
template <int Scale>
std::optional<std::int32_t> ScaledInteger(double value)
{
    static_assert(Scale == 1 || Scale == 10 || Scale == 100);
    const double scaled = value * Scale;
    // Within 32 bits the integer and the check below are exact; larger values
    // (and NaN) are none.
    if (!(std::fabs(scaled) < 2147483647.0)) [[unlikely]]
        return std::nullopt;
    const auto n = static_cast<std::int32_t>(Scale == 1 ? scaled : scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    // The division is the one the calibration made, so it gives the value back
    // exactly when the value is n / Scale.
    if (static_cast<double>(n) / Scale != value) [[unlikely]]
        return std::nullopt;
    return n;
}

namespace detail {
// n / Scale in the text of WriteNumberText, or with TwoDecimals WriteTwoDecimals.
template <int Scale, bool TwoDecimals>
constexpr char* WriteScaledText(char* dest, std::int32_t n)
{
    static_assert(Scale == 1 || Scale == 10 || Scale == 100);
    // A negative zero has n == 0 and shows as 0.
    if (n < 0) *dest++ = '-';
    const std::uint32_t magnitude = n < 0 ? 0U - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    std::uint32_t whole = magnitude / Scale;
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (count > 0) *dest++ = digits[--count];
    const std::uint32_t hundredths = magnitude % Scale * (100 / Scale);
    if (TwoDecimals || hundredths != 0) {
        *dest++ = '.';
        *dest++ = static_cast<char>('0' + hundredths / 10);
        if (TwoDecimals || hundredths % 10 != 0) *dest++ = static_cast<char>('0' + hundredths % 10);
    }
    return dest;
}

// The texts of n / Scale for n from -999 to 4095, made at compile time: every
// value a clean field gives is among them (three hexadecimal digits reach 4095,
// a signed field -999), and is written by one load and one store instead of
// working out its digits and sign. Each text is kept with its length in one
// 8-byte word.
struct ShortScaledText {
    char Text[7];
    std::uint8_t Length;
};
inline constexpr std::int32_t FirstShortScaled = -999;
inline constexpr std::int32_t LastShortScaled = 4095;

template <int Scale, bool TwoDecimals>
inline constexpr auto ShortScaledTexts = [] {
    std::array<ShortScaledText, LastShortScaled - FirstShortScaled + 1> texts{};
    for (std::int32_t n = FirstShortScaled; n <= LastShortScaled; ++n) {
        ShortScaledText& text = texts[static_cast<std::size_t>(n - FirstShortScaled)];
        text.Length = static_cast<std::uint8_t>(WriteScaledText<Scale, TwoDecimals>(text.Text, n) - text.Text);
    }
    return texts;
}();

template <int Scale, bool TwoDecimals>
[[gnu::noinline]] char* WriteLongScaledText(char* dest, std::int32_t n)
{
    return WriteScaledText<Scale, TwoDecimals>(dest, n);
}
}  // namespace detail

// The text WriteNumberText, or with TwoDecimals WriteTwoDecimals, writes for
// n / Scale, for every n; dest has ShortNumberBytes of room. The batch decoder
// writes 24 of these a frame, inlined, as the call would cost more than the
// writing.
template <int Scale, bool TwoDecimals>
[[gnu::always_inline]] inline char* WriteScaledInteger(char* dest, std::int32_t n)
{
    // Unsigned, n below the first short text wraps to beyond the last.
    const std::uint32_t index = static_cast<std::uint32_t>(n) - static_cast<std::uint32_t>(detail::FirstShortScaled);
    if (index > static_cast<std::uint32_t>(detail::LastShortScaled - detail::FirstShortScaled)) [[unlikely]]
        return detail::WriteLongScaledText<Scale, TwoDecimals>(dest, n);
    const detail::ShortScaledText& text = detail::ShortScaledTexts<Scale, TwoDecimals>[index];
    std::memcpy(dest, &text, sizeof text);  // the bytes after the text are written over or cut
    return dest + text.Length;
}

// WriteNumberText, or with TwoDecimals WriteTwoDecimals, for a value that is
// most likely a whole number of 1/Scale: such a value is written from that
// integer, any other one by the function named, so the text is the same for
// every value.
template <int Scale, bool TwoDecimals>
char* WriteScaledNumber(char* dest, double value)
{
    if (const auto n = ScaledInteger<Scale>(value)) [[likely]]
        return WriteScaledInteger<Scale, TwoDecimals>(dest, *n);
    return TwoDecimals ? WriteTwoDecimals(dest, value) : WriteNumberText(dest, value);
}

}  // namespace tolvrin
