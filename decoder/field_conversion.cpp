/*
 * Reads one telemetry field in up to three steps: cut-number letters become digits, the text
 * becomes a double, and the double is rounded to a signed 32-bit integer. Decimal and hexadecimal
 * readings share TextToNumber, the hexadecimal one by handing it text that starts with &H. Text
 * without a number counts as 0, so a reading is marked Failed only when rounding finds no 32-bit
 * value.
 */
#include "decoder/field_conversion.h"

#include "decoder/ascii_case.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace tolvrin {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c)
{
    if (IsDecimalDigit(c)) return c - '0';
    const char u = AsciiUpper(c);
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Digits in the given base, read up to the first character that is not one.
double ReadDigits(std::string_view text, int base)
{
    double value = 0;
    for (char c : text) {
        const int d = HexDigitValue(c);
        // The base check lets octal share the hex digit table: "178" in base 8 stops at the 8 and
        // gives 15.
        if (d < 0 || d >= base) break;
        // Summed in a double, so a long digit run cannot overflow an integer here; RoundToLong
        // refuses it later.
        value = value * base + d;
    }
    return value;
}

// A decimal number text that std::from_chars cannot hold (overflow or underflow):
// the classic-locale stream gives the largest finite value or 0, both of which
// every caller treats correctly.
double ReadOutOfRange(const std::string& number)
{
    std::istringstream in(number);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    return value;
}

}  // namespace

std::string ReplaceCutNumbers(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (auto digit = CutNumberDigit(c)) c = *digit;
    }
    return result;
}

double TextToNumber(std::string_view text)
{
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);
    }

    if (!s.empty() && s[0] == '&') {
        const char prefix = s.size() > 1 ? AsciiUpper(s[1]) : '\0';
        if (prefix == 'H') return ReadDigits(std::string_view(s).substr(2), 16);
        if (prefix == 'O') return ReadDigits(std::string_view(s).substr(2), 8);
        return 0;  // & without H or O starts no number
    }

    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

    std::string number;  // unsigned, as std::from_chars wants it
    bool anyDigit = false;
    bool period = false;
    for (; i < s.size(); ++i) {
        if (IsDecimalDigit(s[i])) {
            anyDigit = true;
        } else if (s[i] == '.' && !period) {
            period = true;
        } else {
            break;
        }
        number.push_back(s[i]);
    }
    // Also keeps a lone "." or sign away from std::from_chars, which would find no number in it.
    if (!anyDigit) return 0;

    // An exponent counts only with at least one digit: "2E" reads as 2.
    if (i < s.size() && (AsciiUpper(s[i]) == 'E' || AsciiUpper(s[i]) == 'D')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent.push_back(s[j++]);
        const std::size_t firstDigit = j;
        while (j < s.size() && IsDecimalDigit(s[j])) exponent.push_back(s[j++]);
        if (j > firstDigit) number += exponent;
    }

    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    // std::from_chars leaves value at 0 when out of range, so without this step "1E999" would pass
    // as a good 0 instead of being refused by RoundToLong.
    if (ec == std::errc::result_out_of_range) value = ReadOutOfRange(number);
    return negative ? -value : value;
}

std::optional<std::int32_t> RoundToLong(double x)
{
    if (std::isnan(x)) return std::nullopt;
    const double r = std::nearbyint(x);  // the default rounding mode sends halves to even
    // Tested after rounding and before the cast, which is undefined outside the range:
    // 2147483647.4 still fits, 2147483647.5 rounds up and does not.
    if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(r);
}

FieldReading ReadHex(std::string_view text)
{
    std::string prefix(text.substr(0, 2));
    for (char& c : prefix) c = AsciiUpper(c);

    std::string hexText;
    // "0X1F" must become "&H1F", which gives 31; with &H merely put in front, reading would stop
    // at the X and give 0.
    if (prefix == "0X") {
        hexText = "&H" + std::string(text.substr(2));
    } else if (prefix != "&H") {
        hexText = "&H" + std::string(text);
    } else {
        hexText = std::string(text);
    }
    if (auto value = RoundToLong(TextToNumber(hexText))) return {*value, false};
    return {0, true};
}

FieldReading ReadDecimal(std::string_view text)
{
    if (auto value = RoundToLong(TextToNumber(ReplaceCutNumbers(text)))) return {*value, false};
    return {0, true};
}

// Replacement comes first, so C is the digit 7 here: "1C" gives 23, while ReadHex gives 28.
FieldReading ReadHexField(std::string_view text) { return ReadHex(ReplaceCutNumbers(text)); }

// A returned 0 may be a real zero or a failed reading; callers that must tell them apart need the
// FieldReading forms.
std::int32_t HexToLong(std::string_view text) { return ReadHex(text).Value; }
std::int32_t DecodeDecimal(std::string_view text) { return ReadDecimal(text).Value; }
std::int32_t DecodeHex(std::string_view text) { return ReadHexField(text).Value; }

}  // namespace tolvrin
