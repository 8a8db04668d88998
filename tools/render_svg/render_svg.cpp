// render_svg IN.svg OUT.png|OUT.jpg WIDTH HEIGHT
//
// Draws an SVG picture at the given size and saves it in the format its file
// name ends with. Used by the build, so every failure names its file and ends
// with status 1.

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

constexpr int LargestSide = 8192;

[[nodiscard]] int Fail(const QString& message)
{
    std::fprintf(stderr, "render_svg: %s\n", qPrintable(message));
    return 1;
}

// A side length in pixels, or 0 when the text is not one.
[[nodiscard]] int ReadSide(const QString& text)
{
    bool ok = false;
    const int side = text.toInt(&ok);
    return ok && side > 0 && side <= LargestSide ? side : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing is shown: the offscreen platform works on build machines without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 5) {
        return Fail(QStringLiteral("usage: render_svg IN.svg OUT.png|OUT.jpg WIDTH HEIGHT"));
    }
    const QString in = args[1];
    const QString out = args[2];
    const int width = ReadSide(args[3]);
    const int height = ReadSide(args[4]);
    if (width == 0 || height == 0) {
        return Fail(QStringLiteral("width and height must be whole numbers from 1 to %1, not '%2' and '%3'")
                        .arg(LargestSide)
                        .arg(args[3], args[4]));
    }

    const QByteArray format = QFileInfo(out).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        return Fail(
            QStringLiteral("cannot write '%1': unknown picture type '%2'").arg(out, QString::fromLatin1(format)));
    }
    if (!QFileInfo(in).isFile()) {
        return Fail(QStringLiteral("cannot read '%1': no such file").arg(in));
    }
    QSvgRenderer svg(in);
    if (!svg.isValid()) {
        return Fail(QStringLiteral("cannot read '%1': not a valid SVG picture").arg(in));
    }

    // Only PNG keeps the transparent ground; JPEG would turn it black, so it gets white.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const bool keepsAlpha = format == "png";
    image.fill(keepsAlpha ? Qt::transparent : Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
    }
    if (!keepsAlpha) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }

    QImageWriter writer(out, format);
    if (format == "jpg" || format == "jpeg") {
        writer.setQuality(92);
    }
    if (!writer.write(image)) {
        return Fail(QStringLiteral("cannot write '%1': %2").arg(out, writer.errorString()));
    }
    return 0;
}
