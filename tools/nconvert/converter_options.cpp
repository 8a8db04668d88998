/*
 * Turns a command line into converter options and a list of files, or into one error text. Options
 * come first; the first argument without a leading dash ends them, and the rest are files. The
 * parsing loop and TakeNumber share one index, which stays on the last argument used so that the
 * loop's own step reaches the next. Parsing stops at the first error.
 */
#include "tools/nconvert/converter_options.h"

namespace tolvrin::nconvert {
namespace {

// The next argument as a whole number within [low, high]; empty when it is
// missing or out of range.
[[nodiscard]] std::optional<int> TakeNumber(const QStringList& arguments, qsizetype& at, int low, int high)
{
    if (at + 1 >= arguments.size()) return std::nullopt;
    bool ok = false;
    const int value = arguments[at + 1].toInt(&ok);
    if (!ok || value < low || value > high) return std::nullopt;
    // Moves only after a valid number; on failure the index still stands on the argument before
    // the bad one.
    ++at;
    return value;
}

// "-transpcolor" with 3, 0 and 255 gives "-transpcolor needs 3 whole numbers from 0 to 255"; %3 is
// just the plural s.
QString NeedsNumbers(const QString& option, int count, int low, int high)
{
    return QStringLiteral("%1 needs %2 whole number%3 from %4 to %5")
        .arg(option, QString::number(count), count == 1 ? QString() : QStringLiteral("s"), QString::number(low),
             QString::number(high));
}

}  // namespace

// The colour range is written out here, while the parser uses MinColours and MaxColours; a change
// to those has to be repeated in this text.
QString UsageText()
{
    return QStringLiteral(
        "usage: nconvert [options] file...\n"
        "  -out png              write a PNG next to each file, its extension replaced by png\n"
        "  -transpcolor R G B    make pixels of this colour transparent (0 to 255 each)\n"
        "  -colors N             use at most N colours (2 to 256)\n"
        "  -quiet                no progress messages\n"
        "  -D                    delete each source file once its PNG is written\n"
        "  -help                 show this text\n");
}

ParsedArguments ParseConverterArguments(const QStringList& arguments)
{
    ParsedArguments parsed;
    ConverterOptions& options = parsed.Options;
    // Starts at index 0, so the list must come without the program name, which would otherwise
    // count as the first file.
    qsizetype at = 0;
    for (; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        // After the first file a dash has no meaning: in "a b -quiet" the last word is a file too.
        if (!argument.startsWith(QLatin1Char('-'))) break;

        if (argument == QLatin1String("-out")) {
            if (at + 1 >= arguments.size()) {
                parsed.Error = QStringLiteral("-out needs a format (png)");
                return parsed;
            }
            // Lower case makes "PNG" acceptable; the error below quotes the spelling as typed.
            options.OutputFormat = arguments[++at].toLower();
            if (options.OutputFormat != QLatin1String("png")) {
                parsed.Error = QStringLiteral("output format %1 is not supported; use png").arg(arguments[at]);
                return parsed;
            }
        } else if (argument == QLatin1String("-transpcolor")) {
            // A number is read only if the one before it was valid, so an empty blue stands for a
            // failure in any of the three.
            const auto red = TakeNumber(arguments, at, 0, 255);
            const auto green = red ? TakeNumber(arguments, at, 0, 255) : std::nullopt;
            const auto blue = green ? TakeNumber(arguments, at, 0, 255) : std::nullopt;
            if (!blue) {
                // The reference was bound before the index moved and still names the option.
                parsed.Error = NeedsNumbers(argument, 3, 0, 255);
                return parsed;
            }
            options.TransparentColour = qRgb(*red, *green, *blue);
        } else if (argument == QLatin1String("-colors")) {
            const auto colours = TakeNumber(arguments, at, MinColours, MaxColours);
            if (!colours) {
                parsed.Error = NeedsNumbers(argument, 1, MinColours, MaxColours);
                return parsed;
            }
            options.Colours = *colours;
        } else if (argument == QLatin1String("-quiet")) {
            options.Quiet = true;
        } else if (argument == QLatin1String("-D")) {
            options.DeleteSource = true;
        } else if (argument == QLatin1String("-help")) {
            // Returns before the checks at the end, so -help works without -out or a file.
            options.Help = true;
            return parsed;
        } else {
            parsed.Error = QStringLiteral("unknown option %1").arg(argument);
            return parsed;
        }
    }

    // With no files the index equals the size and mid gives an empty list.
    options.Files = arguments.mid(at);
    if (options.OutputFormat.isEmpty()) {
        parsed.Error = QStringLiteral("no output format given; use -out png");
    } else if (options.Files.isEmpty()) {
        parsed.Error = QStringLiteral("no file given");
    }
    return parsed;
}

}  // namespace tolvrin::nconvert
