/*
 * Gives the program's windows their fonts, group-box outlines, text colours and sizes. The font
 * helpers go through ClassicFont, which registers substitute families before it builds a font.
 * FrameStyle hands out one shared style object and needs an existing QApplication, whose style it
 * recreates by name.
 */
#include "look/look.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace tolvrin {

void InstallFontSubstitutes()
{
    const QStringList sans{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    const QStringList mono{QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                           QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")};
    // Inserting appends to a family's list, so the check keeps repeated calls from lengthening it
    // and leaves a list set elsewhere alone.
    if (QFont::substitutes(QStringLiteral("MS Sans Serif")).isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    }
    if (QFont::substitutes(QStringLiteral("Arial")).isEmpty()) {
        // mid(1) leaves out Microsoft Sans Serif, so Arial falls back to Liberation Sans first.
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

QFont ChartFont() { return ClassicFont(QStringLiteral("MS Sans Serif"), 8); }

namespace {

class OutlinedFrames : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The outline starts below the caption, where the base style puts its frame.
        constexpr int captionGap = 3;
        // The taller of check box and text counts: 13 and 16 pixels give a frame that starts 16 +
        // 3 = 19 below the top.
        const int captionHeight = std::max(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
        // An outline is drawn one pixel beyond a rectangle's width and height, so without the -1
        // its right and bottom edges would fall outside option->rect.
        const QRect frame = option->rect.adjusted(0, captionHeight + captionGap, -1, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(option->palette.window().color().darker(140));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame);
        painter->restore();
    }
};

}  // namespace

QStyle* FrameStyle()
{
    // Becomes null when the application deletes the style, so a later call makes a new one instead
    // of returning a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        // A proxy style takes ownership of its base, so it gets a fresh instance and not the
        // application's own style object.
        style = new OutlinedFrames(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void ResizeWithinScreen(QWidget& window, QSize wanted)
{
    // The title bar and the borders, which the available geometry does not count.
    constexpr int FrameWidth = 16, FrameHeight = 48;
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect room = screen->availableGeometry();
        wanted = wanted.boundedTo(QSize(room.width() - FrameWidth, room.height() - FrameHeight));
    }
    // The minimum comes last and wins over the screen limit. On a free area of 1366 x 728, a wish
    // for 1400 x 900 becomes 1350 x 680 unless the minimum is larger.
    window.resize(wanted.expandedTo(window.minimumSizeHint()));
}

}  // namespace tolvrin
