#pragma once
// Reading one telemetry field: Morse cut-number letters become digits, then the
// text is read as a decimal or hexadecimal number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrin {

// The cut-number letters that stand for digits in Morse copy (T for 0, N for 9, ...).
// Returns the digit, or no value for any other character.
constexpr std::optional<char> CutNumberDigit(char c)
{
    switch (c) {
    case 'T':
        return '0';
    case 'R':
        return '1';
    case 'U':
        return '2';
    case 'V':
        return '3';
    case 'I':
        return '5';
    case 'K':
        return '7';
    case 'C':
        return '7';
    case 'M':
        return '8';
    case 'N':
        return '9';
    default:
        return std::nullopt;
    }
}

// The text with every cut-number letter replaced by its digit. Only capitals are
// replaced; the letter O is not a zero.
std::string ReplaceCutNumbers(std::string_view text);

// The number written at the start of the text: &H hexadecimal, &O octal, or a
// decimal with optional sign, period and E/D exponent. Blanks, tabs and line
// feeds are ignored. Never fails: a text without a number gives 0.
double TextToNumber(std::string_view text);

// x rounded to the nearest integer, halves to even; no value when the result
// leaves the signed 32-bit range (or x is not a number).
[[nodiscard]] std::optional<std::int32_t> RoundToLong(double x);

// A field reading: the value, and whether a step of the reading failed.
struct FieldReading {
    std::int32_t Value = 0;
    bool Failed = false;
};

// The hexadecimal value of the text, with or without a leading 0X or &H.
// A failing step (more digits than 32 bits hold) gives 0 and marks the reading.
[[nodiscard]] FieldReading ReadHex(std::string_view text);
// ReplaceCutNumbers, TextToNumber, RoundToLong. A failed rounding gives 0.
[[nodiscard]] FieldReading ReadDecimal(std::string_view text);
// ReplaceCutNumbers, then the hexadecimal reading.
[[nodiscard]] FieldReading ReadHexField(std::string_view text);

// The same readings without the failure mark.
std::int32_t HexToLong(std::string_view text);
std::int32_t DecodeDecimal(std::string_view text);
std::int32_t DecodeHex(std::string_view text);

}  // namespace tolvrin
