#pragma once
// One-line texts longer than their place: the status line and the window's boxes.

#include <QLabel>

class QLineEdit;

namespace tolvrin {

// The status line: a message too long for the line is shown with its middle left
// out, the whole message in its tooltip. text() is always the whole message.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // What the line shows: the message, or its start and end around "…".
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

// Shows text in a one-line box from its start; when the text is wider than the
// box, the tooltip holds it whole, followed by note (an explanation of the value).
void ShowFromStart(QLineEdit* box, const QString& text, const QString& note = QString());

}  // namespace tolvrin
