// The converter: its command line, its colour reduction, and the program run on
// real files the way the desktop program starts it.

#include "converter_options.h"
#include "png_conversion.h"
#include "screenshot_naming.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace tolvrin::nconvert {
namespace {

constexpr QRgb Grey = 0xFFF0F0F0;  // the window's back colour, made transparent

// The arguments the desktop program passes for a capture.
QStringList WindowArguments(const QString& bmpPath)
{
    QStringList arguments;
    for (const std::string& argument : ConverterArguments(bmpPath.toStdString())) arguments << QString::fromStdString(argument);
    return arguments;
}

// A capture-like picture: the grey back colour around a gradient of 600 colours.
QImage Capture()
{
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(Grey);
    for (int y = 5; y < 25; ++y) {
        for (int x = 10; x < 40; ++x) image.setPixel(x, y, qRgb(x * 6, y * 10, (x * y) % 256));
    }
    return image;
}

QSet<QRgb> Colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return colours;
}

struct Run {
    int ExitCode = -1;
    QString Errors;
};

Run RunConverter(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(TOLVRIN_NCONVERT), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

class NconvertTest : public QObject {
    Q_OBJECT

private slots:
    void ParsesTheWindowsCommandLine()
    {
        const ParsedArguments parsed = ParseConverterArguments(WindowArguments("/tmp/my shots/kelvo_02072017.bmp"));
        QCOMPARE(parsed.Error, QString());
        const ConverterOptions& options = parsed.Options;
        QCOMPARE(options.OutputFormat, "png");
        QCOMPARE(options.TransparentColour, std::optional<QRgb>(qRgb(240, 240, 240)));
        QCOMPARE(options.Colours, 256);
        QVERIFY(options.Quiet && options.DeleteSource);
        QCOMPARE(options.Files, QStringList{"/tmp/my shots/kelvo_02072017.bmp"});

        // Options end at the first file.
        const ParsedArguments files = ParseConverterArguments({"-out", "PNG", "a.bmp", "-D", "b.bmp"});
        QCOMPARE(files.Error, QString());
        QCOMPARE(files.Options.Files, (QStringList{"a.bmp", "-D", "b.bmp"}));
        QVERIFY(!files.Options.DeleteSource && !files.Options.TransparentColour && files.Options.Colours == 0);
    }

    void RejectsABadCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown option") << QStringList{"-out", "png", "-resize", "a.bmp"} << "unknown option -resize";
        QTest::newRow("format missing") << QStringList{"-out"} << "-out needs";
        QTest::newRow("other format") << QStringList{"-out", "jpg", "a.bmp"} << "jpg";
        QTest::newRow("no -out") << QStringList{"a.bmp"} << "-out png";
        QTest::newRow("no file") << QStringList{"-out", "png", "-D"} << "no file";
        QTest::newRow("colour count missing") << QStringList{"-out", "png", "-colors"} << "-colors needs";
        QTest::newRow("colour count too large") << QStringList{"-out", "png", "-colors", "257", "a.bmp"} << "-colors needs";
        QTest::newRow("colour count not a number") << QStringList{"-out", "png", "-colors", "many", "a.bmp"} << "-colors needs";
        QTest::newRow("two of three colour parts") << QStringList{"-out", "png", "-transpcolor", "240", "240", "a.bmp"} << "-transpcolor needs";
        QTest::newRow("colour part out of range") << QStringList{"-out", "png", "-transpcolor", "240", "256", "0", "a.bmp"} << "-transpcolor needs";
    }

    void RejectsABadCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const ParsedArguments parsed = ParseConverterArguments(arguments);
        QVERIFY2(parsed.Error.contains(expected), qPrintable(parsed.Error));
    }

    void PngPathReplacesTheExtension_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bmp") << "/a/bmp shots/kelvo_02072017.bmp" << "/a/bmp shots/kelvo_02072017.png";
        QTest::newRow("upper case") << "/a/X.BMP" << "/a/X.png";
        QTest::newRow("two dots") << "/a/x.tar.bmp" << "/a/x.tar.png";
        QTest::newRow("none") << "/a.d/x" << "/a.d/x.png";
    }

    void PngPathReplacesTheExtension()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(PngPathFor(source), expected);
    }

    void PrepareImageKeepsFewColoursExactly()
    {
        QImage image(4, 1, QImage::Format_RGB32);
        const QRgb colours[] = {Grey, qRgb(0x80, 0x80, 0x80), qRgb(0x40, 0x40, 0x40), qRgb(0xF0, 0xF0, 0xEF)};
        for (int x = 0; x < 4; ++x) image.setPixel(x, 0, colours[x]);
        ConverterOptions options;
        options.TransparentColour = qRgb(240, 240, 240);
        options.Colours = 256;

        const QImage prepared = PrepareImage(image, options);
        QCOMPARE(prepared.format(), QImage::Format_Indexed8);
        QCOMPARE(qAlpha(prepared.pixel(0, 0)), 0);
        for (int x = 1; x < 4; ++x) QCOMPARE(prepared.pixel(x, 0), colours[x]);
    }

    void PrepareImageLimitsManyColours()
    {
        const QImage image = Capture();
        QVERIFY(Colours(image).size() > 256);
        ConverterOptions options;
        options.TransparentColour = qRgb(240, 240, 240);
        for (int limit : {256, 16, 2}) {
            options.Colours = limit;
            const QImage prepared = PrepareImage(image, options);
            QVERIFY2(Colours(prepared).size() <= limit, qPrintable(QString::number(limit)));
            QCOMPARE(qAlpha(prepared.pixel(0, 0)), 0);
        }
    }

    void ConvertsACaptureAndDeletesIt()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("my shots; $(x)"));
        const QString bmp = dir.filePath("my shots; $(x)/kelvo_02072017.bmp");
        const QImage capture = Capture();
        QVERIFY(capture.save(bmp, "BMP"));

        const Run run = RunConverter(WindowArguments(bmp));
        QCOMPARE(run.ExitCode, 0);
        QCOMPARE(run.Errors, QString());  // -quiet

        const QString png = dir.filePath("my shots; $(x)/kelvo_02072017.png");
        QFile pngFile(png);
        QVERIFY(pngFile.open(QIODevice::ReadOnly));
        QCOMPARE(pngFile.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
        QVERIFY2(!QFileInfo::exists(bmp), "the source is deleted");

        const QImage converted(png);
        QCOMPARE(converted.size(), capture.size());
        QCOMPARE(converted.format(), QImage::Format_Indexed8);
        QVERIFY(converted.colorCount() <= 256);
        QCOMPARE(qAlpha(converted.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(converted.pixel(20, 10)), 255);
    }

    void FailsAndKeepsTheSource_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("pngIsFolder");
        QTest::addColumn<QString>("expected");
        const QStringList window{"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D"};
        // In the expected message %bmp and %png stand for the files' paths.
        QTest::newRow("unknown option") << QStringList{"-out", "png", "-x", "-D"} << QByteArray() << false << "unknown option -x";
        QTest::newRow("not an image") << window << QByteArray("BM but no picture") << false << "cannot read %bmp";
        QTest::newRow("PNG cannot be written") << window << QByteArray() << true << "cannot write %png";
    }

    void FailsAndKeepsTheSource()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, content);
        QFETCH(bool, pngIsFolder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString bmp = dir.filePath("kelvo_02072017.bmp");
        expected.replace("%bmp", bmp).replace("%png", dir.filePath("kelvo_02072017.png"));
        if (content.isEmpty()) {
            QVERIFY(Capture().save(bmp, "BMP"));
        } else {
            QFile file(bmp);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        if (pngIsFolder) QVERIFY(QDir(dir.path()).mkdir("kelvo_02072017.png"));

        const Run run = RunConverter(options << bmp);
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(run.Errors.contains(expected), qPrintable(run.Errors));
        QVERIFY2(QFileInfo(bmp).isFile(), "the source stays");
    }
};

}  // namespace tolvrin::nconvert

QTEST_GUILESS_MAIN(tolvrin::nconvert::NconvertTest)
#include "nconvert_test.moc"
