#include "number_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolvrin {
namespace {

// Values below this many hundredths are written exactly by the integer path.
constexpr double MaxExactHundredths = 1e15;

// The value as a whole number of hundredths, when it is one exactly: the decoder's
// values are integers divided by 10, 100 or 256 and nearly all take this path.
std::optional<std::int64_t> ExactHundredths(double value)
{
    const double scaled = value * 100;
    if (!(std::fabs(scaled) < MaxExactHundredths)) return std::nullopt;
    // Rounded half away from zero; the check below rejects anything inexact.
    const auto n = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (static_cast<double>(n) / 100 != value) return std::nullopt;
    return n;
}

// Hundredths laid out backwards in a local buffer and appended at once: the
// batch decoder writes 24 of these per frame.
void AppendHundredths(std::string& out, std::int64_t n, std::string_view separator, bool keepZeros)
{
    constexpr std::size_t MaxSeparatorBytes = 8;
    if (separator.size() > MaxSeparatorBytes) separator = separator.substr(0, MaxSeparatorBytes);
    std::uint64_t magnitude = static_cast<std::uint64_t>(n < 0 ? -n : n);
    const auto fraction = static_cast<int>(magnitude % 100);
    magnitude /= 100;

    std::array<char, 40> text;  // only the part written below is read
    char* const end = text.data() + text.size();
    char* begin = end;
    if (keepZeros || fraction != 0) {
        if (keepZeros || fraction % 10 != 0) *--begin = static_cast<char>('0' + fraction % 10);
        *--begin = static_cast<char>('0' + fraction / 10);
        for (auto c = separator.rbegin(); c != separator.rend(); ++c) *--begin = *c;
    }
    do {
        *--begin = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 0) *--begin = '-';
    out.append(begin, static_cast<std::size_t>(end - begin));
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

}  // namespace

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
    return "#" + std::to_string(position) + " / " + std::to_string(count);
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
    if (value == 1) return "CAS-4A (BJ1SK)";
    if (value == 2) return "CAS-4B (BJ1SL)";
    return std::nullopt;
}

bool AppendDisplayText(std::string& out, const Channel& channel, double value, std::string_view decimalSeparator)
{
    switch (channel.Display) {
    case DisplayRule::TwoDecimals:
        AppendTwoDecimals(out, value, decimalSeparator);
        return true;
    case DisplayRule::OperatingMode:
        if (auto mode = OperatingModeText(value)) {
            out += *mode;
        } else {
            AppendNumberText(out, value, decimalSeparator);
        }
        return true;
    case DisplayRule::CheckResult:
        if (value != 0 && value != 1) return false;
        out += value == 1 ? "OK" : "ERR";
        return true;
    case DisplayRule::Flag:
        out += value != 0 ? "True" : "False";
        return true;
    case DisplayRule::Number:
    case DisplayRule::Satellite:
        AppendNumberText(out, value, decimalSeparator);
        return true;
    }
    return false;
}

std::optional<std::string> DisplayText(const Channel& channel, double value, std::string_view decimalSeparator)
{
    std::string text;
    if (!AppendDisplayText(text, channel, value, decimalSeparator)) return std::nullopt;
    return text;
}

}  // namespace tolvrin
