// nconvert: the image converter the desktop program starts on each window capture,
// for machines that have no converter of that name.

#include "tools/nconvert/converter_options.h"
#include "tools/nconvert/png_conversion.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The text goes to fputs as data, not as a format, so a percent sign in a file name prints
// unchanged.
void Print(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }

}  // namespace

int main(int argc, char* argv[])
{
    using namespace tolvrin::nconvert;
    // Must exist before the arguments() call below, which reads the command line through it.
    const QCoreApplication application(argc, argv);

    const ParsedArguments parsed = ParseConverterArguments(QCoreApplication::arguments().mid(1));
    // Tested before Help, so a bad command line ends with status 1 even if it also asks for help.
    if (!parsed.Error.isEmpty()) {
        Print(stderr, QStringLiteral("nconvert: %1\n").arg(parsed.Error) + UsageText());
        return 1;
    }
    if (parsed.Options.Help) {
        Print(stdout, UsageText());
        return 0;
    }

    int status = 0;
    for (const QString& source : parsed.Options.Files) {
        const ConversionResult result = ConvertFile(source, parsed.Options);
        if (!result.Error.isEmpty()) {
            Print(stderr, QStringLiteral("nconvert: %1\n").arg(result.Error));
            // The loop goes on: if the second of three files fails, the third is still converted
            // and the exit status stays 1.
            status = 1;
        } else if (!parsed.Options.Quiet) {
            Print(stdout, QStringLiteral("%1 converted into %2\n").arg(source, result.PngPath));
        }
    }
    return status;
}
