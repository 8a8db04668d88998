#include "look.h"

#include <QWidget>

namespace tolvrin {

void InstallFontSubstitutes()
{
    const QStringList sans{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    const QStringList mono{QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                           QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")};
    if (QFont::substitutes(QStringLiteral("MS Sans Serif")).isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    }
    if (QFont::substitutes(QStringLiteral("Arial")).isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("Arial"), sans.mid(1));
    }
    if (QFont::substitutes(QStringLiteral("Courier New")).isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("Courier New"), mono);
    }
}

QFont ClassicFont(const QString& family, double pointSize, bool bold)
{
    InstallFontSubstitutes();
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont DefaultFont() { return ClassicFont(QStringLiteral("MS Sans Serif"), 8.25); }

QFont BoldFont(double pointSize) { return ClassicFont(QStringLiteral("MS Sans Serif"), pointSize, true); }

QFont FixedFont()
{
    QFont font = ClassicFont(QStringLiteral("Courier New"), 9);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace tolvrin
