#include "png_conversion.h"

#include "atomic_write.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <utility>
#include <vector>

namespace tolvrin::nconvert {
namespace {

constexpr QRgb ColourMask = 0x00FFFFFF;
constexpr Qt::ImageConversionFlags NoDithering = Qt::ThresholdDither | Qt::ThresholdAlphaDither;

void MakeTransparent(QImage& image, QRgb colour)
{
    const QRgb key = colour & ColourMask;  // the same colour at alpha 0
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & ColourMask) == key) line[x] = key;
        }
    }
}

// Every colour of the image when there are at most `limit`, else the `limit`
// most frequent ones (ties by colour value, so the result does not depend on
// hashing order).
QList<QRgb> Palette(const QImage& image, int limit)
{
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) ++counts[line[x]];
    }
    std::vector<std::pair<qsizetype, QRgb>> byUse;
    byUse.reserve(static_cast<std::size_t>(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) byUse.emplace_back(it.value(), it.key());
    const auto kept = std::min(byUse.size(), static_cast<std::size_t>(limit));
    std::partial_sort(byUse.begin(), byUse.begin() + static_cast<std::ptrdiff_t>(kept), byUse.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    QList<QRgb> palette;
    for (std::size_t i = 0; i < kept; ++i) palette << byUse[i].second;
    return palette;
}

bool SameFile(const QString& a, const QString& b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

}  // namespace

QString PngPathFor(const QString& source)
{
    const QString suffix = QFileInfo(source).suffix();
    if (suffix.isEmpty()) return source + QStringLiteral(".png");
    return source.left(source.size() - suffix.size()) + QStringLiteral("png");
}

QImage PrepareImage(const QImage& image, const ConverterOptions& options)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    if (options.TransparentColour) MakeTransparent(result, *options.TransparentColour);
    if (options.Colours > 0) result = result.convertToFormat(QImage::Format_Indexed8, Palette(result, options.Colours), NoDithering);
    return result;
}

ConversionResult ConvertFile(const QString& source, const ConverterOptions& options)
{
    ConversionResult result;
    QImageReader reader(source);
    const QImage image = reader.read();
    if (image.isNull()) {
        result.Error = QStringLiteral("cannot read %1: %2").arg(source, reader.errorString());
        return result;
    }

    const QString target = PngPathFor(source);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(PrepareImage(image, options))) {
        result.Error = QStringLiteral("cannot write %1: %2").arg(target, writer.errorString());
        return result;
    }
    // The source is deleted only after this, so a failed write loses nothing.
    if (const QString reason = WriteFileAtomically(target, png.data()); !reason.isEmpty()) {
        result.Error = QStringLiteral("cannot write %1: %2").arg(target, reason);
        return result;
    }

    // A source that already was the PNG has just been replaced, not copied.
    if (options.DeleteSource && !SameFile(source, target)) {
        QFile sourceFile(source);
        if (!sourceFile.remove()) {
            result.Error = QStringLiteral("wrote %1 but cannot delete %2: %3").arg(target, source, sourceFile.errorString());
            return result;
        }
    }
    result.PngPath = target;
    return result;
}

}  // namespace tolvrin::nconvert
