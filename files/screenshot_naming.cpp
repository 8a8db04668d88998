#include "screenshot_naming.h"

#include <cstdio>

namespace tolvrin {

std::string CaptureFileName(std::string_view imagePath, int day, int month, int year)
{
    char date[40];  // room for any three ints
    std::snprintf(date, sizeof date, "%02d%02d%04d", day, month, year);
    std::string name(imagePath);
    name += "kelvo_";
    name += date;
    name += ".bmp";
    return name;
}

std::string PngName(std::string_view bmpPath)
{
    std::string name(bmpPath);
    for (auto at = name.find("bmp"); at != std::string::npos; at = name.find("bmp", at + 3)) {
        name.replace(at, 3, "png");
    }
    return name;
}

std::vector<std::string> ConverterArguments(std::string_view bmpPath)
{
    return {"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", std::string(bmpPath)};
}

}  // namespace tolvrin
