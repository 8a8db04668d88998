#include "decoder/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolvrin {
namespace {

// Values below this many hundredths are written exactly by the integer path.
constexpr double MaxExactHundredths = 1e15;
constexpr double MaxExactWhole = MaxExactHundredths / 100;

// The value as a whole number, when it is one below MaxExactWhole: most of the
// decoder's values are, and they need no rounding and no check.
std::optional<std::int64_t> ExactWhole(double value)
{
    if (!(std::fabs(value) < MaxExactWhole)) return std::nullopt;
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) != value) return std::nullopt;
    return whole;
}

// The value as a whole number of hundredths, when it is one exactly: the decoder's
// values are integers divided by 10, 100 or 256 and nearly all take this path.
std::optional<std::int64_t> ExactHundredths(double value)
{
    if (auto whole = ExactWhole(value)) return *whole * 100;
    const double scaled = value * 100;
    if (!(std::fabs(scaled) < MaxExactHundredths)) return std::nullopt;
    // Rounded half away from zero; the check below rejects anything inexact.
    const auto n = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (static_cast<double>(n) / 100 != value) return std::nullopt;
    return n;
}

// Every value a clean field gives has its text among the short ones.
constexpr bool CleanFieldsHaveShortTexts()
{
    for (const Channel& channel : Channels) {
        const Calibration& s = channel.Scale;
        std::int64_t readings = 1;
        for (int i = 0; i < channel.FieldLength; ++i) readings *= channel.FieldReading == Reading::Hex ? 16 : 10;
        for (std::int64_t v = 0; v < readings; ++v) {
            const std::int64_t n = ((v & s.Mask) * s.Multiply + s.Add) * DecimalScale(s) /
                                   static_cast<std::int64_t>(s.Divisor);
            if (n < detail::FirstShortScaled || n > detail::LastShortScaled ||
                (channel.SignPosition != 0 && -n < detail::FirstShortScaled))
                return false;
        }
    }
    return true;
}
static_assert(CleanFieldsHaveShortTexts(), "the short texts hold every value of a clean field");

// Longest separator the hundredths path writes; longer ones are cut.
constexpr std::size_t MaxSeparatorBytes = 8;
// Sign, 13 integer digits, separator, two decimals.
constexpr std::size_t MaxHundredthsBytes = 1 + 13 + MaxSeparatorBytes + 2;
// With the one-character "." the Write functions use, that fits their room.
static_assert(MaxHundredthsBytes - MaxSeparatorBytes + 1 <= ShortNumberBytes);

char* PutSeparator(char* dest, char separator)
{
    *dest = separator;
    return dest + 1;
}

char* PutSeparator(char* dest, std::string_view separator)
{
    return std::copy(separator.begin(), separator.end(), dest);
}

// Hundredths written forward into a buffer of MaxHundredthsBytes: the batch
// decoder writes 24 of these per frame, all with a "." the compiler writes as
// one character.
template <typename Separator>
char* WriteHundredths(char* dest, std::int64_t n, Separator separator, bool keepZeros)
{
    if (n < 0) *dest++ = '-';
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const auto fraction = static_cast<int>(magnitude % 100);
    dest = std::to_chars(dest, dest + 13, magnitude / 100).ptr;
    if (keepZeros || fraction != 0) {
        dest = PutSeparator(dest, separator);
        *dest++ = static_cast<char>('0' + fraction / 10);
        if (keepZeros || fraction % 10 != 0) *dest++ = static_cast<char>('0' + fraction % 10);
    }
    return dest;
}

char* WriteWhole(char* dest, std::int64_t n)
{
    if (n < 0) *dest++ = '-';
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return std::to_chars(dest, dest + 13, magnitude).ptr;
}

void AppendHundredths(std::string& out, std::int64_t n, std::string_view separator, bool keepZeros)
{
    if (separator.size() > MaxSeparatorBytes) separator = separator.substr(0, MaxSeparatorBytes);
    std::array<char, MaxHundredthsBytes> text;  // only the part written is read
    out.append(text.data(), WriteHundredths(text.data(), n, separator, keepZeros));
}

// The general path: 15 significant digits from printf's exponent form, laid out
// positionally.
void AppendSignificantDigits(std::string& out, double value, std::string_view separator)
{
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.14e", std::fabs(value));
    // buffer: d.dddddddddddddde[+-]xx
    std::string digits;
    digits.push_back(buffer[0]);
    digits.append(buffer.data() + 2, 14);
    const int exponent = std::atoi(buffer.data() + 17);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (value < 0) out.push_back('-');
    const int integerDigits = exponent + 1;
    if (integerDigits <= 0) {
        out.push_back('0');
        out += separator;
        out.append(static_cast<std::size_t>(-integerDigits), '0');
        out += digits;
    } else if (static_cast<std::size_t>(integerDigits) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(integerDigits) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(integerDigits));
        out += separator;
        out.append(digits, static_cast<std::size_t>(integerDigits));
    }
}

// What a channel's display rule shows for a value: a fixed text, the value in
// one of the two number forms, or nothing. The appending and the writing
// functions below both follow it.
struct DisplayChoice {
    enum { Nothing, Fixed, Number, TwoDecimals } Form;
    std::string_view Text;
};

DisplayChoice ChooseDisplay(const Channel& channel, double value)
{
    switch (channel.Display) {
    case DisplayRule::TwoDecimals:
        return {DisplayChoice::TwoDecimals, {}};
    case DisplayRule::OperatingMode:
        if (auto mode = OperatingModeText(value)) return {DisplayChoice::Fixed, *mode};
        return {DisplayChoice::Number, {}};
    case DisplayRule::CheckResult:
        if (value == 1) return {DisplayChoice::Fixed, "OK"};
        if (value == 0) return {DisplayChoice::Fixed, "ERR"};
        return {DisplayChoice::Nothing, {}};
    case DisplayRule::Flag:
        return {DisplayChoice::Fixed, value != 0 ? "True" : "False"};
    case DisplayRule::Number:
    case DisplayRule::Satellite:
        return {DisplayChoice::Number, {}};
    }
    return {DisplayChoice::Nothing, {}};
}

}  // namespace

char* WriteNumberText(char* dest, double value)
{
    if (auto whole = ExactWhole(value)) return WriteWhole(dest, *whole);  // a negative zero included
    if (auto n = ExactHundredths(value)) return WriteHundredths(dest, *n, '.', false);
    return nullptr;
}

char* WriteTwoDecimals(char* dest, double value)
{
    if (value == 0) value = 0;  // a negative zero shows as 0.00
    if (auto n = ExactHundredths(value)) return WriteHundredths(dest, *n, '.', true);
    return nullptr;
}

void AppendNumberText(std::string& out, double value, std::string_view decimalSeparator)
{
    if (value == 0) {  // also a negative zero
        out.push_back('0');
        return;
    }
    if (auto n = ExactHundredths(value)) {
        AppendHundredths(out, *n, decimalSeparator, false);
        return;
    }
    AppendSignificantDigits(out, value, decimalSeparator);
}

std::string NumberToText(double value, std::string_view decimalSeparator)
{
    std::string out;
    AppendNumberText(out, value, decimalSeparator);
    return out;
}

void AppendTwoDecimals(std::string& out, double value, std::string_view decimalSeparator)
{
    if (value == 0) value = 0;  // a negative zero shows as 0.00
    if (auto n = ExactHundredths(value)) {
        AppendHundredths(out, *n, decimalSeparator, true);
        return;
    }
    if (!std::isfinite(value)) {
        AppendSignificantDigits(out, value, decimalSeparator);
        return;
    }
    std::string buffer(std::snprintf(nullptr, 0, "%.2f", value) + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), "%.2f", value);
    buffer.pop_back();
    if (buffer == "-0.00") buffer = "0.00";
    const std::size_t point = buffer.find('.');
    out.append(buffer, 0, point);
    out += decimalSeparator;
    out.append(buffer, point + 1);
}

std::string NumberToTwoDecimals(double value, std::string_view decimalSeparator)
{
    std::string out;
    AppendTwoDecimals(out, value, decimalSeparator);
    return out;
}

std::string CounterText(std::int16_t position, std::int16_t count)
{
    std::string text = "#";
    text += std::to_string(position);
    text += " / ";
    text += std::to_string(count);
    return text;
}

std::optional<std::string_view> OperatingModeText(double value)
{
    if (value == 1) return "Mode 1: CW Beacon transmit per 6 minutes";
    if (value == 10) return "Mode 2: CW Beacon continously";
    if (value == 11) return "Mode 3: CW Beacon and Linear Transponder";
    if (value == 100) return "Mode 4: CW Beacon and Telemetry";
    if (value == 101) return "Mode 5: CW Beacon and Telemetry and Linear Transponder";
    if (value == 110) return "Mode 6: Testmode";
    return std::nullopt;
}

std::optional<std::string_view> SatelliteName(double value)
{
    if (const SatelliteFacts* satellite = SatelliteOfNumber(value)) return satellite->Shown;
    return std::nullopt;
}

bool AppendDisplayText(std::string& out, const Channel& channel, double value, std::string_view decimalSeparator)
{
    const DisplayChoice choice = ChooseDisplay(channel, value);
    switch (choice.Form) {
    case DisplayChoice::Nothing:
        return false;
    case DisplayChoice::Fixed:
        out += choice.Text;
        break;
    case DisplayChoice::Number:
        AppendNumberText(out, value, decimalSeparator);
        break;
    case DisplayChoice::TwoDecimals:
        AppendTwoDecimals(out, value, decimalSeparator);
        break;
    }
    return true;
}

// The rules of AppendDisplayText, for the "." separator; the two are kept
// apart so that this one needs no string.
char* WriteDisplayText(char* dest, const Channel& channel, double value)
{
    const DisplayChoice choice = ChooseDisplay(channel, value);
    switch (choice.Form) {
    case DisplayChoice::Nothing:
        return dest;
    case DisplayChoice::Fixed:
        return std::copy(choice.Text.begin(), choice.Text.end(), dest);
    case DisplayChoice::Number:
        return WriteNumberText(dest, value);
    case DisplayChoice::TwoDecimals:
        return WriteTwoDecimals(dest, value);
    }
    return dest;
}

std::optional<std::string> DisplayText(const Channel& channel, double value, std::string_view decimalSeparator)
{
    std::string text;
    if (!AppendDisplayText(text, channel, value, decimalSeparator)) return std::nullopt;
    return text;
}

}  // namespace tolvrin
