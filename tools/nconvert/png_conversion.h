#pragma once
// Turns one image file into a PNG beside it, with Qt's image readers and writers
// and libimagequant for the colour reduction.

#include "tools/nconvert/converter_options.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tolvrin::nconvert {

// Larger sources are refused rather than read into memory; Qt's readers refuse
// pictures over 256 MB of pixels anyway.
inline constexpr qint64 MaxSourceBytes = qint64{256} << 20;

// What is wrong with a BMP file's bytes: a header that promises more bytes or
// pixel rows than the file holds (a file cut short while being written or
// copied). Empty when the bytes are whole or are no BMP; Qt's reader would fill
// the missing rows and report success.
[[nodiscard]] QString BmpDamage(const QByteArray& bytes);

// The image in 32-bit ARGB with the transparent colour at alpha 0 and, when
// options.Colours is set, as an 8-bit palette image of at most that many colours:
// all of them exactly when they fit, else a palette chosen by libimagequant, with
// the transparent colour exactly in it. A null image when the reduction fails
// (out of memory).
[[nodiscard]] QImage PrepareImage(const QImage& image, const ConverterOptions& options);

// Reads source, writes its PNG whole before it replaces any file of that name and,
// with DeleteSource, removes source afterwards. Returns the PNG's path, or an
// error naming the file; after an error the source is never deleted.
struct ConversionResult {
    QString PngPath;
    QString Error;
};
[[nodiscard]] ConversionResult ConvertFile(const QString& source, const ConverterOptions& options);

}  // namespace tolvrin::nconvert
