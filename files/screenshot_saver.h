#pragma once
// Saves a window capture as a BMP file.

#include <QImage>
#include <QString>

namespace tolvrin {

// Writes image to path as BMP, replacing a file of that name only once the new one
// is whole. Returns an empty text on success, else what went wrong, naming the path.
[[nodiscard]] QString SaveScreenshot(const QImage& image, const QString& path);

}  // namespace tolvrin
