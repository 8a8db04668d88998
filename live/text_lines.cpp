#include "live/text_lines.h"

#include "decoder/ascii_case.h"
#include "decoder/channels.h"

#include <algorithm>

namespace tolvrin::live {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the frame prefix begins in text at or after from, blanks and case aside
// ("bj1s", "BJ 1S"); npos when it does not.
std::size_t FindPrefix(std::string_view text, std::size_t from)
{
    for (std::size_t start = from; start < text.size(); ++start) {
        if (IsBlank(text[start])) continue;
        std::size_t matched = 0;
        std::size_t at = start;
        while (at < text.size() && matched < FramePrefix.size()) {
            if (IsBlank(text[at])) {
                ++at;
                continue;
            }
            if (AsciiUpper(text[at]) != FramePrefix[matched]) break;
            ++matched;
            ++at;
        }
        if (matched == FramePrefix.size()) return start;
    }
    return std::string_view::npos;
}

// The end of the frame suffix in a line that began with the prefix: the index
// after its last character; npos when the line does not hold it yet.
std::size_t FindSuffixEnd(std::string_view text)
{
    std::string last;  // the last non-blank characters, as many as the suffix has
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsBlank(text[i])) continue;
        last.push_back(AsciiUpper(text[i]));
        if (last.size() > FrameSuffix.size()) last.erase(0, 1);
        if (last == FrameSuffix) return i + 1;
    }
    return std::string_view::npos;
}

}  // namespace

void TextLineSplitter::Feed(std::string_view text, std::vector<std::string>& lines)
{
    waiting_ += text;
    for (;;) {
        const std::size_t lineEnd = waiting_.find_first_of("\r\n");
        const std::string_view line = std::string_view(waiting_).substr(0, lineEnd);
        // A frame after other text on the same line begins a line of its own.
        const std::size_t ownStart = FindPrefix(line, 0);
        if (ownStart != std::string_view::npos && ownStart > 0 &&
            std::any_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(ownStart),
                        [](char c) { return !IsBlank(c); })) {
            GiveOut(ownStart, 0, lines);
            continue;
        }
        if (ownStart != std::string_view::npos) {
            // The suffix ends the frame; so does the next frame's prefix.
            const std::size_t end = std::min(FindSuffixEnd(line), FindPrefix(line, ownStart + FramePrefix.size()));
            if (end != std::string_view::npos) {
                GiveOut(end, 0, lines);
                continue;
            }
            // A receive pane that wraps its text writes line ends into it: inside
            // a frame still short of its characters, a line end is a blank.
            const auto heard = std::count_if(line.begin() + static_cast<std::ptrdiff_t>(ownStart), line.end(),
                                             [](char c) { return !IsBlank(c); });
            if (lineEnd != std::string::npos && heard < FrameLength) {
                const std::size_t breakEnd = lineEnd + (waiting_.compare(lineEnd, 2, "\r\n") == 0 ? 2 : 1);
                const bool blankBeside = (lineEnd > 0 && IsBlank(waiting_[lineEnd - 1])) ||
                                         (breakEnd < waiting_.size() && IsBlank(waiting_[breakEnd]));
                waiting_.replace(lineEnd, breakEnd - lineEnd, blankBeside ? "" : " ");
                continue;
            }
        }
        if (lineEnd != std::string::npos) {
            GiveOut(lineEnd, 1, lines);
            continue;
        }
        if (waiting_.size() >= LongestLine) {
            GiveOut(LongestLine, 0, lines);
            continue;
        }
        return;
    }
}

void TextLineSplitter::GiveOut(std::size_t end, std::size_t skip, std::vector<std::string>& lines)
{
    std::string line = waiting_.substr(0, end);
    waiting_.erase(0, end + skip);
    waiting_.erase(0, std::min(waiting_.size(), waiting_.find_first_not_of(" \t")));
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    const std::size_t last = line.find_last_not_of(" \t");
    lines.push_back(line.substr(first, last - first + 1));
}

void TextLineSplitter::Reset() { waiting_.clear(); }

}  // namespace tolvrin::live
