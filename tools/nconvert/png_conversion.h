#pragma once
// Turns one image file into a PNG beside it, with Qt's image readers and writers.

#include "converter_options.h"

#include <QImage>
#include <QString>

namespace tolvrin::nconvert {

// source with its extension replaced by png (".png" appended when it has none).
QString PngPathFor(const QString& source);

// The image in 32-bit ARGB with the transparent colour at alpha 0 and, when
// options.Colours is set, as an 8-bit palette image of at most that many colours:
// all of them when they fit, else the most frequent, every pixel mapped to the
// nearest without dithering.
QImage PrepareImage(const QImage& image, const ConverterOptions& options);

// Reads source, writes its PNG whole before it replaces any file of that name and,
// with DeleteSource, removes source afterwards. Returns the PNG's path, or an
// error naming the file.
struct ConversionResult {
    QString PngPath;
    QString Error;
};
ConversionResult ConvertFile(const QString& source, const ConverterOptions& options);

}  // namespace tolvrin::nconvert
