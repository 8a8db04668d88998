#pragma once
// The text report of the shown record: a title, the frame line and one line per
// pair of channels, laid out in fixed-width columns.

#include "decoder/channels.h"

#include <array>
#include <string>
#include <string_view>

namespace tolvrin {

// Title, rule, blank, frame line, blank, then one line per pair of channels.
inline constexpr int ReportLineCount = 5 + ChannelCount / 2;
static_assert(ChannelCount % 2 == 0, "the report writes the channels in pairs");
inline constexpr std::string_view ReportFileName = "kel_tlm.txt";

// The texts the window shows, in UTF-8: the raw-line box and, per channel of the
// channel table, the selector caption, the value box and the unit caption.
struct ReportTexts {
    std::string RawLine;
    std::array<std::string, ChannelCount> Names;
    std::array<std::string, ChannelCount> Values;
    std::array<std::string, ChannelCount> Units;
};

// text followed by blanks up to width characters (UTF-8 code points); a longer
// text is returned whole, never cut.
std::string PadRight(std::string_view text, int width);

// The ReportLineCount lines of the report, each ending with CR LF. A text longer than its
// column is written whole and moves the rest of its line to the right.
std::string FormatReport(const ReportTexts& texts);

}  // namespace tolvrin
