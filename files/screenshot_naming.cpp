/*
 * Works on the texts of paths alone and never looks at the disk. The platform's separators decide
 * where a file name starts and whether a folder needs one more separator before a name is joined
 * to it.
 */
#include "files/screenshot_naming.h"

#include <cstdio>

namespace tolvrin {
namespace {

#ifdef _WIN32
constexpr std::string_view Separators = "/\\";
constexpr char NativeSeparator = '\\';
#else
constexpr std::string_view Separators = "/";
constexpr char NativeSeparator = '/';
#endif

bool IsAbsolutePath(std::string_view path)
{
#ifdef _WIN32
    // C:\x, C:/x and \\server\share; a bare "\x" is relative to the current drive.
    const bool drive = path.size() >= 3 && path[1] == ':' && Separators.find(path[2]) != std::string_view::npos;
    return drive || path.starts_with("\\\\") || path.starts_with("//");
#else
    return path.starts_with('/');
#endif
}

}  // namespace

std::string CaptureFileName(std::string_view imagePath, int day, int month, int year)
{
    char date[40];  // room for any three ints
    // Day 5, month 3, year 2024 gives 05032024; there is no time in it, so captures of one day
    // with the same prefix share a name.
    std::snprintf(date, sizeof date, "%02d%02d%04d", day, month, year);
    std::string name(imagePath);
    name += "kelvo_";
    name += date;
    name += ".bmp";
    return name;
}

std::string PngName(std::string_view path)
{
    const auto separator = path.find_last_of(Separators);
    const auto nameStart = separator == std::string_view::npos ? 0 : separator + 1;
    const auto dot = path.rfind('.');
    std::string name(path);
    // A dot before nameStart belongs to a folder: shots.d/x becomes shots.d/x.png.
    if (dot == std::string_view::npos || dot < nameStart) return name + ".png";
    name.replace(dot + 1, std::string::npos, "png");
    return name;
}

std::vector<std::string> ConverterArguments(std::string_view bmpPath, std::string_view workingDir)
{
    std::string path(bmpPath);
    if (!IsAbsolutePath(bmpPath)) {
        path = std::string(workingDir);
        // The test for an empty workingDir comes first because back() must not be called on an
        // empty string.
        if (path.empty() || Separators.find(path.back()) == std::string_view::npos) path += NativeSeparator;
        path += bmpPath;
    }
    return {"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", path};
}

}  // namespace tolvrin
