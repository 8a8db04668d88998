/*
 * Turns settings text already in memory into a ConfigSettings. ParseConfig cuts the text into
 * lines and passes each to ApplyLine, which writes into the one result they share, so a later line
 * overwrites an earlier one.
 */
#include "files/config_file.h"

#include "decoder/ascii_case.h"

namespace tolvrin {
namespace {

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    // Without this return, a text of blanks alone would make substr throw on npos.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Only text is raised to capitals; the second argument must already be in capitals.
bool EqualsInCapitals(std::string_view text, std::string_view capitals)
{
    if (text.size() != capitals.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (AsciiUpper(text[i]) != capitals[i]) return false;
    }
    return true;
}

void ApplyLine(std::string_view line, ConfigSettings& settings)
{
    if (line.empty() || line.front() == '#') return;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    const std::string_view value = TrimBlanks(line.substr(equals + 1));
    if (EqualsInCapitals(key, "IMAGE_PATH")) {
        // "IMAGE_PATH=" sets an empty text, which differs from a setting left out.
        settings.ImagePath = std::string(value);
    } else if (EqualsInCapitals(key, "SCREENSHOT")) {
        settings.ScreenshotVisible = EqualsInCapitals(value, "YES");
    }
}

}  // namespace

ConfigSettings ParseConfig(std::string_view fileContent)
{
    // Editors that save UTF-8 with a byte order mark would otherwise hide the
    // first line's key.
    if (fileContent.starts_with(Utf8ByteOrderMark)) fileContent.remove_prefix(Utf8ByteOrderMark.size());

    ConfigSettings settings;
    while (!fileContent.empty()) {
        const auto end = fileContent.find('\n');
        std::string_view line = fileContent.substr(0, end);
        // A CR counts as part of the line end only before an LF.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        ApplyLine(line, settings);
        if (end == std::string_view::npos) break;
        fileContent.remove_prefix(end + 1);
    }
    return settings;
}

}  // namespace tolvrin
