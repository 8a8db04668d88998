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

// path with the extension of its file name replaced by "png" (".png" appended
// when the file name has none). Folders are left alone, whatever they are called.
std::string PngName(std::string_view path);

// The converter's arguments after its program name: PNG output, the window's back
// colour 240, 240, 240 transparent, 256 colours, quiet, source deleted. The path is
// one argument of its own, whatever blanks or shell characters it holds, and
// absolute: a relative bmpPath is joined to workingDir (the converter's working
// directory, an absolute path), so that a path such as "-shots/x.bmp" cannot be read as an option.
std::vector<std::string> ConverterArguments(std::string_view bmpPath, std::string_view workingDir);

}  // namespace tolvrin
