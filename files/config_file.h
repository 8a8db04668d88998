#pragma once
// The settings of conf.ini: KEY=VALUE lines, "#" comments in the first column.
// Pure text handling, so the window and the tests share it without a display.

#include <optional>
#include <string>
#include <string_view>

namespace tolvrin {

// What the file sets; a setting it does not mention stays empty, and the caller
// keeps its own start value for it.
struct ConfigSettings {
    std::optional<std::string> ImagePath;  // IMAGE_PATH, case kept (file systems are case-sensitive)
    std::optional<bool> ScreenshotVisible;  // SCREENSHOT: true for "YES" in any case, else false
};

// Lines end at CR LF or a lone LF; a last line without line end counts too. Keys
// are compared in capitals, the first "=" separates key and value, spaces (not
// tabs) are trimmed from both, and the last line of a key wins. Lines without
// "=", unknown keys and comments are ignored, so any bytes at all are safe.
ConfigSettings ParseConfig(std::string_view fileContent);

}  // namespace tolvrin
