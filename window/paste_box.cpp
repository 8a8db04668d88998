/*
 * Keeps a text in one of two states: editable, where the box's document holds it, or a view, where
 * decoderText_ holds it whole and the document shows a cut start. SetText and a paste choose the
 * state by total size and longest line, and both fill decoderText_ through AppendDecoderText
 * before ShowView reads it. Text and DecoderText look at view_ to know which of the two to read.
 */
#include "window/paste_box.h"

#include <QLocale>
#include <QMimeData>
#include <QTextBlock>

namespace tolvrin {
namespace {

bool IsLineEnd(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0x2028; }

// Counts the characters since the last line end: a line of exactly EditableLineLength passes, one
// more does not. The size test comes first, so the scan covers at most EditableSize characters.
bool IsTooLarge(QStringView text)
{
    if (text.size() > PasteBox::EditableSize) return true;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = IsLineEnd(c.unicode()) ? 0 : run + 1;
        if (run > PasteBox::EditableLineLength) return true;
    }
    return false;
}

// The end of a UTF-8 text cut at most at `length` bytes, on a character's start.
std::size_t CutAt(std::string_view line, std::size_t length)
{
    // This also keeps line[length] below inside the text. The loop then steps back over
    // continuation bytes: for a three-byte character at bytes 999 to 1001 and a length of 1000, it
    // stops at 999 and the character is left out whole.
    if (line.size() <= length) return line.size();
    while (length > 0 && (static_cast<unsigned char>(line[length]) & 0xC0) == 0x80) --length;
    return length;
}

}  // namespace

void AppendDecoderText(std::string& out, QStringView text)
{
    // One byte per character and a sixteenth more, so 1600 characters reserve 1700 bytes. A text
    // with many line ends or non-ASCII characters may still make the string grow.
    out.reserve(out.size() + static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.size()) / 16);
    const char16_t* c = text.utf16();
    const char16_t* const end = c + text.size();
    while (c < end) {
        const char16_t u = *c++;
        if (u < 0x80) {
            if (u == u'\r') {
                // CR LF counts as one line end; the test against end covers a CR that is the last
                // character.
                if (c < end && *c == u'\n') ++c;
                out += "\r\n";
            } else if (u == u'\n') {
                out += "\r\n";
            } else {
                out += static_cast<char>(u);
            }
        } else if (u == 0x2029 || u == 0x2028) {
            out += "\r\n";
        } else if (u == 0xA0) {
            out += ' ';
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && c < end && QChar::isLowSurrogate(*c)) {
            // The low half is consumed here too. U+1F600 arrives as D83D DE00 and leaves as the
            // bytes F0 9F 98 80.
            const char32_t point = QChar::surrogateToUcs4(u, *c++);
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            // A lone surrogate has no character; it is passed on as U+FFFD.
            const char16_t v = QChar::isSurrogate(u) ? char16_t(0xFFFD) : u;
            out += static_cast<char>(0xE0 | (v >> 12));
            out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
        }
    }
}

namespace {
const char* const NormalToolTip = "copy and paste the telemetry here - one record per line";
}  // namespace

PasteBox::PasteBox(QWidget* parent) : QPlainTextEdit(parent) { setToolTip(QString::fromLatin1(NormalToolTip)); }

void PasteBox::SetText(const QString& text)
{
    if (IsTooLarge(text)) {
        // clear() alone keeps the old capacity; this asks for it back before another large text is
        // built.
        decoderText_.clear();
        decoderText_.shrink_to_fit();
        AppendDecoderText(decoderText_, text);
        ShowView();
        return;
    }
    // The state changes before setPlainText, whose textChanged signal may lead a listener to ask
    // for the text.
    view_ = false;
    setReadOnly(false);
    setToolTip(QString::fromLatin1(NormalToolTip));
    decoderText_.clear();
    decoderText_.shrink_to_fit();
    setPlainText(text);
}

QString PasteBox::Text() const
{
    if (!view_) return toPlainText();
    // Rebuilt from the decoder's form, so no-break spaces come back as blanks and lone surrogates
    // as U+FFFD.
    QString text = QString::fromUtf8(decoderText_.data(), static_cast<qsizetype>(decoderText_.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

std::string_view PasteBox::DecoderText()
{
    if (view_) return decoderText_;
    // The document's text is read once, and written once in the decoder's form.
    decoderText_.clear();
    // toRawText() keeps the document's paragraph separators, which AppendDecoderText turns into CR
    // LF.
    AppendDecoderText(decoderText_, document()->toRawText());
    return decoderText_;
}

void PasteBox::insertFromMimeData(const QMimeData* source)
{
    if (view_ || isReadOnly() || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString pasted = source->text();
    // The sum still counts the selection about to be replaced, and characterCount() is 1 for an
    // empty document, so it errs towards the view.
    if (document()->characterCount() + pasted.size() <= EditableSize && !IsTooLarge(pasted)) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // The text as the paste makes it: the selection replaced by what was pasted.
    const QString before = document()->toRawText();
    const QTextCursor cursor = textCursor();
    decoderText_.clear();
    decoderText_.shrink_to_fit();
    // Without a selection, start and end are both the cursor's position, and the paste lands
    // between the two halves.
    AppendDecoderText(decoderText_, QStringView(before).left(cursor.selectionStart()));
    AppendDecoderText(decoderText_, pasted);
    AppendDecoderText(decoderText_, QStringView(before).mid(cursor.selectionEnd()));
    ShowView();
}

// The start of the text, each line cut, under a line that says what is shown.
void PasteBox::ShowView()
{
    view_ = true;
    setReadOnly(true);
    qsizetype lines = 0;
    QStringList shown;
    std::size_t start = 0;
    const std::string_view text = decoderText_;
    while (start < text.size() || (start == 0 && !text.empty())) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Lines past the limit are still counted, so the note gives the total for the whole text.
        // A CR LF at the very end opens no further line: "a", CR LF, "b", CR LF counts as two.
        if (lines < ShownLines) {
            const std::size_t cut = CutAt(line, static_cast<std::size_t>(ShownLineLength));
            QString piece = QString::fromUtf8(line.data(), static_cast<qsizetype>(cut));
            if (cut < line.size()) piece += QStringLiteral(" [… %1 more bytes]").arg(line.size() - cut);
            shown << piece;
        }
        ++lines;
        start = end + 2;
        if (end == text.size()) break;
    }
    const QLocale locale;
    const QString note =
        QStringLiteral(
            "[Too large to edit here: %1 bytes in %2 lines, all of them decoded. The box shows the first "
            "%3 lines, cut at %4 characters. Double-click to empty it.]")
            .arg(locale.toString(static_cast<qulonglong>(text.size())), locale.toString(lines),
                 locale.toString(std::min<qsizetype>(lines, ShownLines)), locale.toString(ShownLineLength));
    setToolTip(note);
    shown.prepend(note);
    setPlainText(shown.join(QLatin1Char('\n')));
}

}  // namespace tolvrin
