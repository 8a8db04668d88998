/*
 * Turns written times into UTC milliseconds since 1970 and back, and parts a leading time stamp
 * from the rest of a line. ParseUtcTime reads each field at its fixed position and lets the
 * calendar refuse dates that do not exist. SplitTimeStamp only finds where a stamp ends and passes
 * that piece to ParseUtcTime, so the value is worked out in one place. Nothing is kept between
 * calls.
 */
#include "time/utc_time.h"

#include <chrono>
#include <cstdio>

namespace tolvrin::archive {
namespace {

// Reads exactly n digits at text[at].
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t n)
{
    // Too short a text gives no value, so callers may ask for any position without checking the
    // length first.
    if (at + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool Is(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

}  // namespace

std::optional<ParsedTime> ParseUtcTime(std::string_view text)
{
    using namespace std::chrono;
    const auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
    if (!y || !mo || !d || !Is(text, 4, '-') || !Is(text, 7, '-')) return std::nullopt;
    // Digits alone allow 2026-02-30; ok() refuses it before the date is converted.
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    std::int64_t ms = duration_cast<milliseconds>(sys_days{date}.time_since_epoch()).count();
    if (text.size() == 10) return ParsedTime{ms, true};

    if (!Is(text, 10, ' ') && !Is(text, 10, 'T')) return std::nullopt;
    const auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
    // Second 60 is let through for leap seconds and runs over: 23:59:60 gives the same value as
    // 00:00:00 of the next day.
    if (!h || !mi || !s || !Is(text, 13, ':') || !Is(text, 16, ':') || *h > 23 || *mi > 59 || *s > 60) {
        return std::nullopt;
    }
    ms += ((*h * 60 + *mi) * 60 + *s) * 1000LL;
    std::size_t at = 19;
    if (Is(text, at, '.')) {
        ++at;
        // Worth of the next digit in milliseconds: .25 adds 2 * 100 + 5 * 10 = 250. After three
        // digits it is 0.
        int scale = 100;
        const std::size_t digitsStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ms += (text[at] - '0') * scale;  // beyond milliseconds the digits are dropped
            scale /= 10;
            ++at;
        }
        if (at == digitsStart) return std::nullopt;
    }
    if (at == text.size() || (Is(text, at, 'Z') && at + 1 == text.size())) return ParsedTime{ms, false};
    if ((Is(text, at, '+') || Is(text, at, '-')) && at + 6 == text.size() && Is(text, at + 3, ':')) {
        const auto oh = Digits(text, at + 1, 2), om = Digits(text, at + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        const std::int64_t offset = (*oh * 60 + *om) * 60'000LL;
        // A local time ahead of UTC is later than UTC, so the offset is taken off: 10:15:02+02:00
        // is 08:15:02 UTC.
        return ParsedTime{text[at] == '+' ? ms - offset : ms + offset, false};
    }
    return std::nullopt;
}

std::int64_t SystemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string FormatUtcTime(std::int64_t ms)
{
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds{ms}};
    // floor goes to the earlier day also before 1970, so the time of day is never negative: -1
    // gives 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

}  // namespace tolvrin::archive

namespace tolvrin::archive {

// No result means the line has no stamp. A stamp of the right shape that is no real time, such as
// 2026-02-30, still gives a StampedLine, but without a time.
std::optional<StampedLine> SplitTimeStamp(std::string_view line)
{
    auto digitAt = [&](std::size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
    auto digitsAt = [&](std::size_t at, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!digitAt(at + i)) return false;
        return true;
    };
    // YYYY-MM-DD, then [ T]hh:mm:ss[.fff][Z|+hh:mm]
    if (!digitsAt(0, 4) || !Is(line, 4, '-') || !digitsAt(5, 2) || !Is(line, 7, '-') || !digitsAt(8, 2))
        return std::nullopt;
    std::size_t end = 10;
    // Two digits and a colon are needed to go on: in "2026-12-13 73 DE" the stamp is the date
    // alone and "73 DE" is the rest.
    if ((Is(line, 10, ' ') || Is(line, 10, 'T')) && digitsAt(11, 2) && Is(line, 13, ':')) {
        if (!digitsAt(14, 2) || !Is(line, 16, ':') || !digitsAt(17, 2)) return std::nullopt;
        end = 19;
        if (Is(line, end, '.')) {
            ++end;
            while (digitAt(end)) ++end;
        }
        if (Is(line, end, 'Z')) {
            ++end;
        } else if ((Is(line, end, '+') || Is(line, end, '-')) && Is(line, end + 3, ':')) {
            // The offset's digits are not looked at here; ParseUtcTime refuses wrong ones. The
            // length check below catches an offset cut short.
            end += 6;
        }
    }
    if (end > line.size()) return std::nullopt;
    std::string_view rest = line.substr(end);
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    const auto time = ParseUtcTime(line.substr(0, end));
    return StampedLine{time ? std::optional(time->Ms) : std::nullopt, line.substr(0, end), rest};
}

std::string NotATime(std::string_view what, bool dateTaken)
{
    return std::string(what) + " is no time; write " + (dateTaken ? "2026-12-13, " : "") +
           "2026-12-13T10:15:02Z or 2026-12-13 10:15:02 (UTC unless an offset such as +02:00 is written)";
}

}  // namespace tolvrin::archive
