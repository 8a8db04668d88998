/*
 * Sets up the fonts of an old desktop look on machines that may lack them. InstallFontSubstitutes
 * registers fallback families with Qt, and the three font makers then ask for the old names and
 * leave the lookup to that table.
 */
#include "look.h"

namespace tolvrin {

void InstallFontSubstitutes()
{
    const QStringList sans{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    const QStringList mono{QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                           QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")};
    // A family that already has substitutes keeps its list unchanged.
    if (QFont::substitutes(QStringLiteral("MS Sans Serif")).isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    }
    if (QFont::substitutes(QStringLiteral("Arial")).isEmpty()) {
        // mid(1) drops "Microsoft Sans Serif", so Arial falls back to Liberation Sans first.
        QFont::insertSubstitutions(QStringLiteral("Arial"), sans.mid(1));
    }
    if (QFont::substitutes(QStringLiteral("Courier New")).isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("Courier New"), mono);
    }
}

QFont DefaultFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
    font.setBold(false);  // set, so that it does not inherit a frame's bold
    return font;
}

QFont BoldFont(double pointSize)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(pointSize);
    font.setBold(true);
    return font;
}

QFont FixedFont()
{
    QFont font(QStringLiteral("Courier New"), 9);
    // Asks for a typewriter face should no family match.
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

}  // namespace tolvrin
