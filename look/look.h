#pragma once
// The measures, colours and fonts of the program's windows. Positions are laid
// out in twips, 15 to a pixel; colours are written as colour words 0x00BBGGRR.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QStyle;
class QWidget;

#include <cstdint>

namespace tolvrin {

constexpr int TwipsPerPixel = 15;

constexpr int Px(int twips) { return twips / TwipsPerPixel; }
constexpr QRect Twips(int left, int top, int width, int height)
{
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

inline QColor ColourWord(std::uint32_t bbggrr)
{
    return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                  static_cast<int>((bbggrr >> 16) & 0xFF));
}

namespace Colours {
constexpr std::uint32_t Window = 0xF0F0F0;
constexpr std::uint32_t Caption = 0x808080;
constexpr std::uint32_t SatelliteName = 0x800080;
constexpr std::uint32_t Unit = 0x404040;
constexpr std::uint32_t ValueBox = 0xFFFFFF;
constexpr std::uint32_t ChosenValueBox = 0xC0FFFF;
}  // namespace Colours

// Where the classic Windows faces are missing, the nearest installed ones stand
// in: metric-compatible Liberation faces first.
void InstallFontSubstitutes();

// A classic face ("MS Sans Serif", "Arial", "Courier New"), its substitutes
// installed. The weight is always set, so that it does not inherit a frame's bold.
QFont ClassicFont(const QString& family, double pointSize, bool bold = false);
QFont DefaultFont();  // "MS Sans Serif" 8.25 pt
QFont BoldFont(double pointSize = 8.25);  // "MS Sans Serif", bold
QFont FixedFont();  // "Courier New" 9 pt
QFont ChartFont();  // "MS Sans Serif" 8 pt, the chart's axis labels

// The style for the program's frames (group boxes): the application's style,
// except that a frame is drawn as an outline on the window colour, with no fill
// of its own, so that a window picture made transparent at the window colour has
// no boxes left in it. It lives as long as the application.
QStyle* FrameStyle();

// The widget's text in this colour, both as label text and as text-box text.
void SetTextColour(QWidget* widget, const QColor& colour);

// A window of its own at the size it asks for, but no larger than the screen it
// opens on leaves room for (a panel, the window's frame): at 1366 x 768 its
// bottom and its buttons stay on screen.
void ResizeWithinScreen(QWidget& window, QSize wanted);

}  // namespace tolvrin
