// The configuration parsing on any file content.

#include "files/config_file.h"
#include "fuzz/require.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace tolvrin;
using tolvrin::fuzz::Require;

namespace {

// The text with a CR put before every LF that has none.
std::string WithCrLfLineEnds(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result.push_back('\r');
        result.push_back(text[i]);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const ConfigSettings settings = ParseConfig(content);

    if (settings.ImagePath) {
        const std::string& path = *settings.ImagePath;
        Require(path.find('\n') == std::string::npos, "a value ends at its line end");
        Require(path.empty() || (path.front() != ' ' && path.back() != ' '), "blanks are trimmed from the value");
    }
    // A file saved with either line end means the same.
    const ConfigSettings crLf = ParseConfig(WithCrLfLineEnds(content));
    Require(crLf.ImagePath == settings.ImagePath && crLf.ScreenshotVisible == settings.ScreenshotVisible,
            "CR LF and LF line ends give the same settings");
    return 0;
}
