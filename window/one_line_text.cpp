/*
 * Fits one-line texts into a label and a line edit, and gives what does not fit a place in the
 * tooltip. The label works out its shortened text afresh for each paint and each tooltip request,
 * so a resize needs no handling of its own. The line edit's tooltip is worked out once per
 * ShowFromStart call, from the box's width at that moment.
 */
#include "window/one_line_text.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace tolvrin {

QString StatusLine::ShownText() const
{
    QString line = text();
    // Each line feed becomes one blank, so a message with line feeds differs from text() and gets
    // the full tooltip in event() even when it fits.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideMiddle, contentsRect().width());
}

void StatusLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

bool StatusLine::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (ShownText() != text()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else if (toolTip().isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), toolTip(), this);
        }
        return true;
    }
    return QLabel::event(event);
}

namespace {

// The width a line edit draws its text in: its contents less the frame, the text
// margins and the two pixels it keeps on each side.
int TextWidth(const QLineEdit* box)
{
    constexpr int sideMargin = 2;
    const int frame = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) : 0;
    const QMargins margins = box->textMargins();
    // With contents 200 pixels wide, a frame of 2 and no text margins, 200 - 4 - 4 leaves 192
    // pixels.
    return box->contentsRect().width() - 2 * frame - margins.left() - margins.right() - 2 * sideMargin;
}

}  // namespace

void ShowFromStart(QLineEdit* box, const QString& text, const QString& note)
{
    // Setting an equal text again would clear the box's selection and undo history for nothing.
    if (box->text() != text) box->setText(text);
    box->setCursorPosition(0);
    QStringList tip;
    if (box->fontMetrics().horizontalAdvance(text) > TextWidth(box)) tip << text;
    if (!note.isEmpty()) tip << note;
    box->setToolTip(tip.join(QLatin1Char('\n')));
}

}  // namespace tolvrin
