#pragma once
// UTC times as the archive stores them: milliseconds since 1970, read from and
// written as ISO 8601.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrin::archive {

struct ParsedTime {
    std::int64_t Ms = 0;
    bool DateOnly = false;  // "2026-12-13": the start of that day
};

// "2026-12-13", "2026-12-13 10:15:02", "2026-12-13T10:15:02Z",
// "2026-12-13T10:15:02.250Z", "2026-12-13T12:15:02+02:00": UTC unless an offset
// is written. No value for anything else, or for a date that does not exist.
std::optional<ParsedTime> ParseUtcTime(std::string_view text);

// "2026-12-13T10:15:02.250Z".
std::string FormatUtcTime(std::int64_t ms);

// What to say of a time given on the command line that cannot be read: "<what>
// is no time; write ..." with examples of what is read, a bare date among them
// where one is taken.
std::string NotATime(std::string_view what, bool dateTaken);

// The time now, as the archive stores it.
std::int64_t SystemNowMs();

}  // namespace tolvrin::archive

namespace tolvrin::archive {

// A line that begins with a time stamp as Morse decoders log them, followed by
// blanks: the time and the rest of the line. No value for a line without one;
// a stamp in that shape that names no time ("2026-02-30T10:00:00Z") has no Ms,
// so that the caller can say so instead of reading the whole line as text.
struct StampedLine {
    std::optional<std::int64_t> Ms;
    std::string_view Stamp;
    std::string_view Rest;
};
std::optional<StampedLine> SplitTimeStamp(std::string_view line);

}  // namespace tolvrin::archive
