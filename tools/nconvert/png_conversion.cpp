#include "tools/nconvert/png_conversion.h"

#include "files/atomic_write.h"
#include "files/screenshot_naming.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>

#include <libimagequant.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvrin::nconvert {
namespace {

constexpr QRgb ColourMask = 0x00FFFFFF;
constexpr Qt::ImageConversionFlags NoDithering = Qt::ThresholdDither | Qt::ThresholdAlphaDither;

// BMP header layout: the 14-byte file header, then the DIB header, whose first
// field is its own size (12 for the old OS/2 form, 40 and more for Windows forms).
constexpr qsizetype FileHeaderSize = 14;
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;
// Compressions whose pixel rows have a fixed size: none, bit fields, alpha bit fields.
constexpr std::uint32_t BiRgb = 0, BiBitFields = 3, BiAlphaBitFields = 6;

std::uint32_t ReadLittleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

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

// Every colour of the image, or an empty list when there are more than limit.
QList<QRgb> ExactPalette(const QImage& image, int limit)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(line[x]);
            if (colours.size() > limit) return {};
        }
    }
    QList<QRgb> palette(colours.cbegin(), colours.cend());
    std::sort(palette.begin(), palette.end());  // the same file for the same picture
    return palette;
}

struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
template <typename T>
using LiqPointer = std::unique_ptr<T, LiqDeleter>;

// libimagequant's palette for an ARGB image (no premultiplication), applied
// without dithering: a window capture is text and flat areas, where dithering
// would sprinkle other colours into the letters. Small groups of pixels far from
// the rest, such as red text, get their own entry. The transparent colour is a
// fixed entry, with its RGB restored: the quantiser treats every fully
// transparent pixel alike and would not keep it.
[[nodiscard]] QImage Quantise(const QImage& argb, int colours, std::optional<QRgb> transparent)
{
    const QImage rgba = argb.convertToFormat(QImage::Format_RGBA8888);
    std::vector<void*> rows(static_cast<std::size_t>(rgba.height()));
    for (int y = 0; y < rgba.height(); ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<uchar*>(rgba.constScanLine(y));

    const LiqPointer<liq_attr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), colours) != LIQ_OK) return {};
    const LiqPointer<liq_image> input(
        liq_image_create_rgba_rows(attr.get(), rows.data(), rgba.width(), rgba.height(), 0));
    if (!input) return {};
    if (transparent) {
        const liq_color key{static_cast<unsigned char>(qRed(*transparent)),
                            static_cast<unsigned char>(qGreen(*transparent)),
                            static_cast<unsigned char>(qBlue(*transparent)), 0};
        if (liq_image_add_fixed_color(input.get(), key) != LIQ_OK) return {};
    }
    liq_result* quantised = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &quantised) != LIQ_OK) return {};
    const LiqPointer<liq_result> result(quantised);
    if (liq_set_dithering_level(result.get(), 0) != LIQ_OK) return {};

    QImage indexed(rgba.size(), QImage::Format_Indexed8);
    if (indexed.isNull()) return {};
    std::vector<unsigned char*> indexRows(static_cast<std::size_t>(indexed.height()));
    for (int y = 0; y < indexed.height(); ++y) indexRows[static_cast<std::size_t>(y)] = indexed.scanLine(y);
    if (liq_write_remapped_image_rows(result.get(), input.get(), indexRows.data()) != LIQ_OK) return {};

    const liq_palette* palette = liq_get_palette(result.get());
    QList<QRgb> table;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        table << (c.a == 0 && transparent ? (*transparent & ColourMask) : qRgba(c.r, c.g, c.b, c.a));
    }
    indexed.setColorTable(table);
    return indexed;
}

// The whole file, or why it cannot be had. Only regular files: opening a pipe
// would wait for a writer.
[[nodiscard]] QString ReadSource(const QString& source, QByteArray& bytes)
{
    const QFileInfo info(source);
    if (info.exists() && !info.isFile()) return QStringLiteral("it is not a regular file");
    const QString tooLarge = QStringLiteral("it is larger than %1 MB").arg(MaxSourceBytes >> 20);
    if (info.size() > MaxSourceBytes) return tooLarge;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return file.errorString();
    if (bytes.size() > MaxSourceBytes) return tooLarge;
    return {};
}

bool SameFile(const QString& a, const QString& b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

}  // namespace

QString BmpDamage(const QByteArray& bytes)
{
    if (!bytes.startsWith("BM")) return {};
    const qsizetype size = bytes.size();
    if (size < FileHeaderSize + 4) return QStringLiteral("the file ends inside its header");
    const std::uint32_t declaredSize = ReadLittleEndian(bytes, 2, 4);
    const std::uint32_t pixelsAt = ReadLittleEndian(bytes, 10, 4);
    const std::uint32_t headerSize = ReadLittleEndian(bytes, FileHeaderSize, 4);
    if (headerSize != CoreHeaderSize && headerSize < InfoHeaderSize) return {};  // not a form we know; Qt judges it
    if (size < FileHeaderSize + static_cast<qsizetype>(headerSize))
        return QStringLiteral("the file ends inside its header");
    if (declaredSize > size) {
        return QStringLiteral("the file is cut short: its header gives %1 bytes, the file holds %2")
            .arg(declaredSize)
            .arg(size);
    }

    std::int64_t width = 0, height = 0, bitsPerPixel = 0, compression = BiRgb, pixelBytes = 0;
    if (headerSize == CoreHeaderSize) {
        width = ReadLittleEndian(bytes, 18, 2);
        height = ReadLittleEndian(bytes, 20, 2);
        bitsPerPixel = ReadLittleEndian(bytes, 24, 2);
    } else {
        width = static_cast<std::int32_t>(ReadLittleEndian(bytes, 18, 4));
        height = static_cast<std::int32_t>(ReadLittleEndian(bytes, 22, 4));
        bitsPerPixel = ReadLittleEndian(bytes, 28, 2);
        compression = ReadLittleEndian(bytes, 30, 4);
        pixelBytes = ReadLittleEndian(bytes, 34, 4);  // the compressed size, when compressed
    }
    if (width <= 0 || bitsPerPixel <= 0) return {};  // nonsense that Qt refuses on its own
    const std::int64_t available = size - static_cast<std::int64_t>(pixelsAt);
    if (compression == BiRgb || compression == BiBitFields || compression == BiAlphaBitFields) {
        // Rows are padded to whole 32-bit words; a negative height stores them top down.
        const std::int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
        const std::int64_t rows = height < 0 ? -height : height;
        if (available < 0 || rows > available / rowBytes) {
            return QStringLiteral(
                       "the file is cut short: its header gives %1 rows of %2 bytes from byte %3, the file holds %4 bytes")
                .arg(rows)
                .arg(rowBytes)
                .arg(pixelsAt)
                .arg(size);
        }
    } else if (pixelBytes > available) {
        return QStringLiteral(
                   "the file is cut short: its header gives %1 bytes of pixels from byte %2, the file holds %3")
            .arg(pixelBytes)
            .arg(pixelsAt)
            .arg(size);
    }
    return {};
}

QImage PrepareImage(const QImage& image, const ConverterOptions& options)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    if (result.isNull()) return {};
    if (options.TransparentColour) MakeTransparent(result, *options.TransparentColour);
    if (options.Colours <= 0) return result;
    const QList<QRgb> exact = ExactPalette(result, options.Colours);
    if (!exact.isEmpty()) return result.convertToFormat(QImage::Format_Indexed8, exact, NoDithering);
    return Quantise(result, options.Colours, options.TransparentColour);
}

ConversionResult ConvertFile(const QString& source, const ConverterOptions& options)
{
    ConversionResult result;
    const auto cannotRead = [&](const QString& reason) {
        result.Error = QStringLiteral("cannot read %1: %2").arg(source, reason);
        return result;
    };
    // Read once, so that the bytes checked are the bytes converted.
    QByteArray bytes;
    if (const QString reason = ReadSource(source, bytes); !reason.isEmpty()) return cannotRead(reason);
    if (const QString damage = BmpDamage(bytes); !damage.isEmpty()) return cannotRead(damage);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull()) return cannotRead(reader.errorString());

    const QString target = QString::fromStdString(PngName(source.toStdString()));
    const QImage prepared = PrepareImage(image, options);
    if (prepared.isNull()) {
        result.Error = QStringLiteral("cannot reduce the colours of %1: not enough memory").arg(source);
        return result;
    }
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(prepared)) {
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
            result.Error =
                QStringLiteral("wrote %1 but cannot delete %2: %3").arg(target, source, sourceFile.errorString());
            return result;
        }
    }
    result.PngPath = target;
    return result;
}

}  // namespace tolvrin::nconvert
