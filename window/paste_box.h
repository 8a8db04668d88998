#pragma once
// The paste box: the operator's beacon text. Every text is decoded whole, but a
// text too large to edit in a box (megabytes, or lines of many thousand
// characters, which the box would lay out for minutes) is kept apart and shown as
// a read-only view of its start; a double-click empties the box as always.

#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace tolvrin {

class PasteBox : public QPlainTextEdit {
    Q_OBJECT
public:
    // Texts above this many characters are shown as a view.
    static constexpr qsizetype EditableSize = 1 << 20;
    // So are texts with a line longer than this.
    static constexpr qsizetype EditableLineLength = 10000;
    // The view shows this many lines, each cut at ShownLineLength characters.
    static constexpr int ShownLines = 1000;
    static constexpr qsizetype ShownLineLength = 1000;

    explicit PasteBox(QWidget* parent = nullptr);

    // Replaces the whole text, as a view when it is too large to edit.
    void SetText(const QString& text);
    // The whole text, lines ended by LF.
    QString Text() const;
    // The whole text for the decoder: UTF-8, every line end (CR, LF or CR LF)
    // written as CR LF. Valid until the next change of the box.
    std::string_view DecoderText();
    bool IsView() const { return view_; }

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void ShowView();

    bool view_ = false;
    std::string decoderText_;
};

// Appends text to out as the decoder reads it: UTF-8, each line end (CR, LF, CR
// LF, or the box's paragraph and line separators) as CR LF, no-break spaces as
// blanks.
void AppendDecoderText(std::string& out, QStringView text);

}  // namespace tolvrin
