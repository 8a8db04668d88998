#pragma once
// The display texts of values: the general number text, two decimals, the record
// counter, and each channel's display rule. The decimal separator is a parameter,
// so the window passes the operator's and the batch decoder ".".

#include "decoder/channels.h"

#include <cstddef>
#include <cstdint>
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

}  // namespace tolvrin
