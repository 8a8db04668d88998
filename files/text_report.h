#pragma once
// The text report of the shown record: a title, the frame line and twelve lines
// of channel pairs, laid out in fixed-width columns.

#include <array>
#include <string>
#include <string_view>

namespace tolvrin {

inline constexpr int ReportChannelCount = 24;
inline constexpr int ReportLineCount = 17;
inline constexpr std::string_view ReportFileName = "kel_tlm.txt";

// The texts the window shows, in UTF-8: the raw-line box and, per channel, the
// selector caption, the value box and the unit caption.
struct ReportTexts {
    std::string RawLine;
    std::array<std::string, ReportChannelCount> Names;
    std::array<std::string, ReportChannelCount> Values;
    std::array<std::string, ReportChannelCount> Units;
};

// text followed by blanks up to width characters (UTF-8 code points); a longer
// text is returned whole, never cut.
std::string PadRight(std::string_view text, int width);

// The 17 lines of the report, each ending with CR LF. A text longer than its
// column is written whole and moves the rest of its line to the right.
std::string FormatReport(const ReportTexts& texts);

}  // namespace tolvrin
