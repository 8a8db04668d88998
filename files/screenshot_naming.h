#pragma once
// The names around a window capture: the dated BMP, the PNG the converter makes
// of it, and the converter's argument list.

#include <string>
#include <string_view>
#include <vector>

namespace tolvrin {

inline constexpr std::string_view ConverterProgram = "nconvert";

// imagePath & "kelvo_" & DDMMYYYY & ".bmp". imagePath is a plain prefix: no
// separator is added, so a folder must end with one.
std::string CaptureFileName(std::string_view imagePath, int day, int month, int year);

// bmpPath with every "bmp" (lower case only) replaced by "png", anywhere in the path.
std::string PngName(std::string_view bmpPath);

// The converter's arguments after its program name: PNG output, the window's back
// colour 240, 240, 240 transparent, 256 colours, quiet, source deleted. The path is
// one argument of its own, whatever blanks or shell characters it holds.
std::vector<std::string> ConverterArguments(std::string_view bmpPath);

}  // namespace tolvrin
