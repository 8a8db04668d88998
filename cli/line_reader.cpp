/*
 * Splits a stream into lines from one reused block: Next searches the unread range from pos_ to
 * end_ and calls Refill when that range is empty. A line that lies within the block is handed out
 * as a view into it. One that runs over the block's end is gathered in carry_, up to MaxLineBytes.
 */
#include "cli/line_reader.h"

#include "decoder/line_ends.h"

#include <algorithm>
#include <cerrno>

namespace tolvrin::cli {

LineReader::LineReader(std::FILE* stream, std::size_t blockBytes, std::string_view alreadyRead)
    : stream_(stream), block_(std::make_unique_for_overwrite<char[]>(std::max(blockBytes, alreadyRead.size()))),
      blockBytes_(std::max(blockBytes, alreadyRead.size()))
{
    std::copy(alreadyRead.begin(), alreadyRead.end(), block_.get());
    end_ = alreadyRead.size();
}

bool LineReader::Refill()
{
    if (eof_) return false;
    pos_ = 0;
    errno = 0;
    end_ = std::fread(block_.get(), 1, blockBytes_, stream_);
    // A short read is not the end of the input; only a read of zero bytes is, and ferror then
    // tells a failure from a clean end.
    if (end_ == 0) {
        eof_ = true;
        if (std::ferror(stream_)) error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

void LineReader::AppendToCarry(std::string_view piece)
{
    if (piece.empty()) return;
    // Cannot wrap, as carry_ never grows past MaxLineBytes. With 1048570 bytes carried, a piece of
    // 10 has room for 6; the other 4 are only counted, if not blank.
    const std::size_t room = MaxLineBytes - carry_.size();
    if (piece.size() <= room && !cut_) {
        carry_.append(piece);
        return;
    }
    const std::size_t kept = cut_ ? 0 : room;
    carry_.append(piece.substr(0, kept));
    cut_ = true;
    for (char c : piece.substr(kept)) nonBlankBeyondCut_ += c != ' ';
}

bool LineReader::Next(InputLine& line)
{
    carry_.clear();
    cut_ = false;
    nonBlankBeyondCut_ = 0;
    bool started = false;

    for (;;) {
        if (pos_ == end_ && !Refill()) {
            if (!started) return false;
            break;  // a last line without a line end
        }
        if (skipLf_) {
            skipLf_ = false;
            if (block_[pos_] == '\n') {
                // This LF may be the block's last byte, so the loop starts over and refills before
                // it looks for a line.
                ++pos_;
                continue;
            }
        }
        const char* begin = block_.get() + pos_;
        const std::size_t lineEnd = static_cast<std::size_t>(FindLineEnd(begin, block_.get() + end_) - block_.get());
        if (lineEnd == end_) {
            AppendToCarry(std::string_view(begin, end_ - pos_));
            pos_ = end_;
            started = true;
            continue;
        }
        const std::string_view piece(begin, lineEnd - pos_);
        skipLf_ = block_[lineEnd] == '\r';
        pos_ = lineEnd + 1;
        if (!started) {
            // The whole line lies in the block: hand it out without copying.
            line.Text = piece;
            line.Number = ++lineNumber_;
            line.Cut = false;
            line.NonBlankBeyondCut = 0;
            return true;
        }
        AppendToCarry(piece);
        break;
    }

    line.Text = carry_;
    line.Number = ++lineNumber_;
    line.Cut = cut_;
    line.NonBlankBeyondCut = nonBlankBeyondCut_;
    return true;
}

}  // namespace tolvrin::cli
