/*
 * Finds when a recording began, and its observation number, by trying fixed digit patterns along
 * the last component of a path. TimeAt checks the shape with Matches, reads the fields with Number
 * and lets Compose decide whether they form a real moment. Date tags take another way, through
 * ParseUtcTime, but end in the same milliseconds since 1970. The two functions for source names
 * write and read one prefix and have to change together.
 */
#include "time/recording_time.h"

#include "time/utc_time.h"

#include <charconv>
#include <chrono>

namespace tolvrin::archive {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks neither bounds nor characters, so Matches must have accepted the same stretch of text
// first.
int Number(std::string_view text, std::size_t at, std::size_t n)
{
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Digits where the pattern has 'D', the very character elsewhere, and one of
// "T_" where it has '|'.
bool Matches(std::string_view text, std::size_t at, std::string_view pattern)
{
    if (at + pattern.size() > text.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[at + i];
        const char p = pattern[i];
        if (p == 'D' ? !IsDigit(c) : p == '|' ? c != 'T' && c != '_' : c != p) return false;
    }
    return true;
}

std::optional<std::int64_t> Compose(int y, int mo, int d, int h, int mi, int s)
{
    using namespace std::chrono;
    // Recorders were not writing files before 1970; a number in a name that
    // reads as an earlier date is something else (a frequency, a counter).
    if (y < 1970 || y > 2199 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Month and day come from two digits and may be 00 or 99; this turns away month 13, day 0 or
    // 30 February.
    if (!date.ok()) return std::nullopt;
    // 10:15:02 gives (10 * 60 + 15) * 60 + 2 = 36902 seconds, so 36902000 ms on top of the day's
    // start.
    return duration_cast<milliseconds>(sys_days{date}.time_since_epoch()).count() + ((h * 60 + mi) * 60 + s) * 1000LL;
}

// A date and time at `at`, not run together with other digits.
std::optional<std::int64_t> TimeAt(std::string_view name, std::size_t at)
{
    // Without this, "120261213_101502" would be read as a date from its second digit on.
    if (at > 0 && IsDigit(name[at - 1])) return std::nullopt;
    std::optional<std::int64_t> ms;
    std::size_t end = at;
    if (Matches(name, at, "DDDD-DD-DD|DD-DD-DD")) {
        ms = Compose(Number(name, at, 4), Number(name, at + 5, 2), Number(name, at + 8, 2), Number(name, at + 11, 2),
                     Number(name, at + 14, 2), Number(name, at + 17, 2));
        end = at + 19;
    } else if (Matches(name, at, "DDDDDDDD|DDDDDD")) {
        ms = Compose(Number(name, at, 4), Number(name, at + 4, 2), Number(name, at + 6, 2), Number(name, at + 9, 2),
                     Number(name, at + 11, 2), Number(name, at + 13, 2));
        end = at + 15;
    }
    // A digit right after the time makes it part of a longer number; a "Z", a dot or the end of
    // the name is fine.
    if (!ms || (end < name.size() && IsDigit(name[end]))) return std::nullopt;
    return ms;
}

std::optional<std::int64_t> PositiveNumber(std::string_view digits)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops quietly at the first character it can't use and takes a minus sign, so
    // "12a" is caught by the end pointer, "-5" and "0" by the value, and a number too large for 64
    // bits by the error.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value <= 0)
        return std::nullopt;
    return value;
}

}  // namespace

RecordingName ReadRecordingName(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    RecordingName read;
    std::size_t timeFrom = 0;
    constexpr std::string_view SatnogsPrefix = "satnogs_";
    if (name.starts_with(SatnogsPrefix)) {
        const std::size_t numberEnd = name.find('_', SatnogsPrefix.size());
        if (numberEnd != std::string_view::npos) {
            const std::string_view digits = name.substr(SatnogsPrefix.size(), numberEnd - SatnogsPrefix.size());
            // In "satnogs_20261213_101502.ogg" the first digits become the observation and the
            // scan starts behind them, so no start is found. Without a valid number the whole name
            // is scanned.
            if (digits.find_first_not_of("0123456789") == std::string_view::npos)
                read.Observation = PositiveNumber(digits);
            // The time follows the number, which must not be read as a date.
            if (read.Observation) timeFrom = numberEnd;
        }
    }
    // The first position that yields a valid time wins; a match with an impossible date doesn't
    // end the scan.
    for (std::size_t at = timeFrom; at < name.size() && !read.StartMs; ++at) read.StartMs = TimeAt(name, at);
    return read;
}

std::optional<std::int64_t> StartFromDateTag(std::string_view tag)
{
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\0')) tag.remove_suffix(1);
    // ParseUtcTime refuses leftover characters, so the blanks and the NUL that ends RIFF text have
    // to be gone by now.
    const auto parsed = ParseUtcTime(tag);
    if (!parsed || parsed->DateOnly) return std::nullopt;
    return parsed->Ms;
}

std::string ObservationSource(std::int64_t observation) { return "satnogs:" + std::to_string(observation); }

// A bare "satnogs:" or a number of zero or less gives no value.
std::optional<std::int64_t> ObservationOfSource(std::string_view source)
{
    constexpr std::string_view Prefix = "satnogs:";
    if (!source.starts_with(Prefix)) return std::nullopt;
    return PositiveNumber(source.substr(Prefix.size()));
}

}  // namespace tolvrin::archive
