#pragma once
// The command line of the converter: nconvert [options] file...

#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvrin::nconvert {

inline constexpr int MinColours = 2;
inline constexpr int MaxColours = 256;

struct ConverterOptions {
    QString OutputFormat;  // only "png" is written
    std::optional<QRgb> TransparentColour;  // pixels of this colour become transparent
    int Colours = 0;  // at most this many colours; 0 keeps them all
    bool Quiet = false;  // no progress messages; errors are still shown
    bool DeleteSource = false;  // remove each source once its PNG is written
    bool Help = false;
    QStringList Files;
};

struct ParsedArguments {
    ConverterOptions Options;
    QString Error;  // empty when the arguments are valid
};

// arguments without the program name. Options come first; the first argument
// that does not start with "-" and all after it are files.
[[nodiscard]] ParsedArguments ParseConverterArguments(const QStringList& arguments);

QString UsageText();

}  // namespace tolvrin::nconvert
