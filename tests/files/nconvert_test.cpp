// The converter: its command line, its colour reduction, and the program run on
// real files the way the desktop program starts it.

#include "files/screenshot_naming.h"
#include "tools/nconvert/converter_options.h"
#include "tools/nconvert/png_conversion.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tolvrin::nconvert {
namespace {

// 0xF0 is 240, so this is the colour that qRgb(240, 240, 240) gives, with full alpha. It can
// therefore be compared directly with pixel() of an RGB32 image; a converted picture holds it with
// alpha 0, as 0x00F0F0F0.
constexpr QRgb Grey = 0xFFF0F0F0;  // the window's back colour, made transparent

// The arguments the desktop program passes for a capture.
QStringList WindowArguments(const QString& bmpPath)
{
    QStringList arguments;
    // The list comes from the desktop program's own function, so a change there reaches the parser
    // and converter tests too.
    for (const std::string& argument : ConverterArguments(bmpPath.toStdString(), QDir::currentPath().toStdString())) {
        arguments << QString::fromStdString(argument);
    }
    return arguments;
}

// A capture-like picture: the grey back colour around a gradient of 600 colours.
QImage Capture()
{
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(Grey);
    for (int y = 5; y < 25; ++y) {
        // The 30 columns and 20 rows give 600 different colours, because red (60 to 234) fixes x
        // and green (50 to 240) fixes y. Red stays below 240, so no gradient pixel is Grey. Pixel
        // (0, 0) lies in the border and (20, 10) in the gradient, which later checks rely on.
        for (int x = 10; x < 40; ++x) image.setPixel(x, y, qRgb(x * 6, y * 10, (x * y) % 256));
    }
    return image;
}

QSet<QRgb> Colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        // For an indexed picture pixel() looks up the colour table, so the set counts the colours
        // in use, not the table's entries.
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return colours;
}

// A picture like a window capture: the window colour, captions, value boxes with
// black and red digits, a chosen box, a frame and a chart with a smooth line, all
// anti-aliased, so that it holds far more than 256 colours.
QImage WindowLikeCapture()
{
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(Grey);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    painter.setFont(font);

    painter.setPen(QColor(160, 160, 160));  // a frame
    painter.drawRect(5, 5, 300, 380);
    for (int row = 0; row < 12; ++row) {
        const int y = 15 + row * 30;
        painter.setPen(QColor(128, 128, 128));  // caption
        painter.drawText(QRect(15, y, 150, 20), Qt::AlignVCenter, QStringLiteral("Primary Power Supply %1").arg(row));
        painter.fillRect(QRect(170, y, 80, 20), row == 3 ? QColor(255, 255, 192) : QColor(Qt::white));
        // Two values are damaged and shown in red, as the window does.
        painter.setPen(row == 4 || row == 9 ? QColor(Qt::red) : QColor(Qt::black));
        // Row 4 gives 9000548.28: 4 * 137 is 548, and 4 * 7 % 100 is 28.
        painter.drawText(QRect(173, y, 75, 20), Qt::AlignVCenter,
                         QStringLiteral("%1.%2").arg(9000000 + row * 137).arg(row * 7 % 100));
        painter.setPen(QColor(64, 64, 64));  // unit
        painter.drawText(QRect(255, y, 40, 20), Qt::AlignVCenter, QStringLiteral("mA"));
    }
    painter.setPen(QColor(128, 0, 128));  // satellite name
    painter.drawText(QRect(15, 375, 200, 20), Qt::AlignVCenter, QStringLiteral("CAS-4A"));

    QLinearGradient background(320, 10, 630, 390);  // the chart's background
    background.setColorAt(0, Qt::white);
    background.setColorAt(1, QColor(200, 210, 230));
    painter.fillRect(QRect(320, 10, 310, 380), background);
    QPainterPath line;
    line.moveTo(330, 300);
    for (int x = 0; x < 100; ++x) line.lineTo(330 + x * 3, 200 + 80 * std::sin(x / 7.0));
    painter.setPen(QPen(QColor(32, 159, 223), 2));
    painter.drawPath(line);
    return image;
}

struct Run {
    // Stays -1 when the program did not start, crashed or ran out of time, which matches neither
    // the 0 nor the 1 that the tests expect.
    int ExitCode = -1;
    QString Errors;
};

Run RunConverter(const QStringList& arguments)
{
    QProcess process;
    // QProcess hands over the list without a shell, so blanks and shell characters in a path
    // arrive unchanged.
    process.start(QStringLiteral(TOLVRIN_NCONVERT), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

// The parser and PrepareImage are called directly; the built program is run on files in a
// temporary folder. Qt Test runs a slot ending in _data first, then the slot of the same name once
// for each of its rows.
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
        // The -D after a.bmp is a file name here, so DeleteSource stays off. The next line also
        // pins the defaults for absent options: no transparent colour and a colour count of 0.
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
        QTest::newRow("colour count too large")
            << QStringList{"-out", "png", "-colors", "257", "a.bmp"} << "-colors needs";
        QTest::newRow("colour count not a number")
            << QStringList{"-out", "png", "-colors", "many", "a.bmp"} << "-colors needs";
        // a.bmp stands where the third part is due, so the parser has to reject it rather than
        // take it as the file.
        QTest::newRow("two of three colour parts")
            << QStringList{"-out", "png", "-transpcolor", "240", "240", "a.bmp"} << "-transpcolor needs";
        QTest::newRow("colour part out of range")
            << QStringList{"-out", "png", "-transpcolor", "240", "256", "0", "a.bmp"} << "-transpcolor needs";
    }

    void RejectsABadCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const ParsedArguments parsed = ParseConverterArguments(arguments);
        QVERIFY2(parsed.Error.contains(expected), qPrintable(parsed.Error));
    }

    void PrepareImageKeepsFewColoursExactly()
    {
        QImage image(4, 1, QImage::Format_RGB32);
        // The last colour differs from Grey by one step of blue, 239 against 240, so it shows that
        // only the exact colour turns transparent.
        const QRgb colours[] = {Grey, qRgb(0x80, 0x80, 0x80), qRgb(0x40, 0x40, 0x40), qRgb(0xF0, 0xF0, 0xEF)};
        for (int x = 0; x < 4; ++x) image.setPixel(x, 0, colours[x]);
        ConverterOptions options;
        options.TransparentColour = qRgb(240, 240, 240);
        options.Colours = 256;

        const QImage prepared = PrepareImage(image, options);
        QCOMPARE(prepared.format(), QImage::Format_Indexed8);
        QCOMPARE(qAlpha(prepared.pixel(0, 0)), 0);
        // qRgb sets full alpha, so equality here also proves that these pixels stay opaque.
        for (int x = 1; x < 4; ++x) QCOMPARE(prepared.pixel(x, 0), colours[x]);
    }

    void PrepareImageLimitsManyColours()
    {
        const QImage image = Capture();
        QVERIFY(Colours(image).size() > 256);
        ConverterOptions options;
        options.TransparentColour = qRgb(240, 240, 240);
        // The transparent colour counts towards the limit, so with 2 at most one colour is left
        // for the whole gradient, and the border still has to be transparent.
        for (int limit : {256, 16, 2}) {
            options.Colours = limit;
            const QImage prepared = PrepareImage(image, options);
            QVERIFY2(Colours(prepared).size() <= limit, qPrintable(QString::number(limit)));
            QCOMPARE(qAlpha(prepared.pixel(0, 0)), 0);
        }
    }

    void ReductionKeepsTheColoursThatMatter()
    {
        const QImage capture = WindowLikeCapture();
        QVERIFY(Colours(capture).size() > 256);
        QTemporaryDir dir;
        const QString bmp = dir.filePath("kelvo_02072017.bmp");
        QVERIFY(capture.save(bmp, "BMP"));

        const Run run = RunConverter(WindowArguments(bmp));
        QCOMPARE(run.ExitCode, 0);
        const QImage converted(dir.filePath("kelvo_02072017.png"));
        QCOMPARE(converted.format(), QImage::Format_Indexed8);
        QVERIFY(converted.colorCount() <= 256);
        QVERIFY2(converted.colorTable().contains(Grey & 0x00FFFFFF), "the window colour, exactly and transparent");

        // The window colour stays exact and transparent. Every other pixel stays near
        // its colour, and the ink of text (red above all, which marks the damaged
        // values) nearer still.
        struct Ink {
            const char* Name;
            bool (*Is)(QRgb);
            int Tolerance;
            int Pixels = 0;
            QString Worst;  // the pixel furthest off, when beyond the tolerance
            int WorstError = 0;
        };
        // The first match wins, so the narrow kinds come before the catch-all. Half-covered red on
        // white, (255, 128, 128), scores 127 and is still red text; (255, 160, 160) scores 95 and
        // falls to the last entry. The units' (64, 64, 64) counts as black text.
        Ink inks[] = {
            {"red text", [](QRgb c) { return qRed(c) - std::max(qGreen(c), qBlue(c)) >= 96; }, 16, 0, {}, 0},
            {"black text",
             [](QRgb c) {
                 return std::max({qRed(c), qGreen(c), qBlue(c)}) <= 64;
             },
             16,
             0,
             {},
             0},
            {"anything else", [](QRgb c) { return c != Grey; }, 32, 0, {}, 0},
        };
        for (int y = 0; y < capture.height(); ++y) {
            for (int x = 0; x < capture.width(); ++x) {
                const QRgb source = capture.pixel(x, y);
                const QRgb got = converted.pixel(x, y);
                const auto where = [&] {
                    return QStringLiteral("%1 at %2,%3 became %4")
                        .arg(QString::number(source, 16), QString::number(x), QString::number(y),
                             QString::number(got, 16));
                };
                if (source == Grey) {
                    QVERIFY2(got == (Grey & 0x00FFFFFF), qPrintable(where()));
                    continue;
                }
                // An entry is always found, because Grey was dealt with above and the last test
                // accepts every other colour. Dereferencing the result depends on that order.
                Ink& ink = *std::find_if(std::begin(inks), std::end(inks),
                                         [source](const Ink& i) { return i.Is(source); });
                ++ink.Pixels;
                // The error is the largest difference in a single channel: (255, 0, 0) turned into
                // (245, 12, 3) scores 12 and passes as red text. A pixel that is not fully opaque
                // scores 255, beyond every tolerance.
                const int error = qAlpha(got) != 255 ? 255
                                                     : std::max({std::abs(qRed(got) - qRed(source)),
                                                                 std::abs(qGreen(got) - qGreen(source)),
                                                                 std::abs(qBlue(got) - qBlue(source))});
                // Worst stays empty unless a tolerance is exceeded, so it doubles as the verdict.
                // Judging after the loop reports the worst pixel of a kind instead of the first.
                if (error > ink.Tolerance && error > ink.WorstError) {
                    ink.WorstError = error;
                    ink.Worst = where();
                }
            }
        }
        for (const Ink& ink : inks) {
            // Without enough pixels of a kind, its colour check would pass with next to nothing
            // examined.
            QVERIFY2(ink.Pixels > 100, ink.Name);
            QVERIFY2(ink.Worst.isEmpty(), qPrintable(QString::fromLatin1(ink.Name) + ": " + ink.Worst));
        }
    }

    void ConvertsACaptureAndDeletesIt()
    {
        QTemporaryDir dir;
        // The folder name holds a blank, a semicolon and $(x), which a shell would split or
        // expand; the run succeeds only if the path travels as one argument.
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
        // The eight-byte signature that every PNG begins with. It holds no zero byte, so building
        // the QByteArray from a C string keeps it whole.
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
        // Empty content means that the test writes a good capture, so the failure has to come from
        // the options or the blocked target.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("pngIsFolder");
        QTest::addColumn<QString>("expected");
        // The test appends the BMP's path, which must come last since options end at the first
        // file. Every row passes -D, so a surviving source shows that deletion waits for success.
        const QStringList window{"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D"};
        // In the expected message %bmp and %png stand for the files' paths.
        QTest::newRow("unknown option") << QStringList{"-out", "png", "-x", "-D"} << QByteArray() << false
                                        << "unknown option -x";
        QTest::newRow("not an image") << window << QByteArray("BM but no picture") << false << "cannot read %bmp";
        QTest::newRow("PNG cannot be written") << window << QByteArray() << true << "cannot write %png";

        // A BMP cut short while it was written or copied: Qt's reader fills the
        // missing rows and calls it a success.
        QBuffer whole;
        whole.open(QIODevice::WriteOnly);
        QVERIFY(Capture().save(&whole, "BMP"));
        const QByteArray bmp = whole.data();
        QTest::newRow("BMP cut in its pixels")
            << window << bmp.left(bmp.size() / 2) << false << "cannot read %bmp: the file is cut short";
        // A BMP begins with a 14-byte file header, so 20 bytes end inside the header that follows
        // it.
        QTest::newRow("BMP cut in its header")
            << window << bmp.left(20) << false << "cannot read %bmp: the file ends inside its header";
        // The file size in the header mended to match; the rows are still missing.
        QByteArray rowsMissing = bmp.left(bmp.size() - 100);
        const quint32 size = static_cast<quint32>(rowsMissing.size());
        // The size field is four bytes at offset 2, lowest byte first: 0x1234 is stored as 34 12
        // 00 00. Once it agrees with the file's length, comparing those two alone would not notice
        // the loss.
        for (int i = 0; i < 4; ++i) rowsMissing[2 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        QTest::newRow("BMP without its last rows")
            << window << rowsMissing << false << "cannot read %bmp: the file is cut short";
    }

    void FailsAndKeepsTheSource()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, content);
        QFETCH(bool, pngIsFolder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString bmp = dir.filePath("kelvo_02072017.bmp");
        // The temporary folder's path is known only at run time, so the markers are filled in
        // here. QFETCH gave local copies, which is why expected and options may be changed.
        expected.replace("%bmp", bmp).replace("%png", dir.filePath("kelvo_02072017.png"));
        if (content.isEmpty()) {
            QVERIFY(Capture().save(bmp, "BMP"));
        } else {
            QFile file(bmp);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        if (pngIsFolder) QVERIFY(QDir(dir.path()).mkdir("kelvo_02072017.png"));

        const Run run = RunConverter(options << bmp);
        // A crash or a timeout would show as -1, so 1 means that the converter itself reported the
        // failure.
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(run.Errors.contains(expected), qPrintable(run.Errors));
        QVERIFY2(QFileInfo(bmp).isFile(), "the source stays");
    }
};

}  // namespace tolvrin::nconvert

// Creates the application object that drawing text with QPainter needs. The moc file is included
// after it because a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tolvrin::nconvert::NconvertTest)
#include "nconvert_test.moc"
