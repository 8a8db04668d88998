#pragma once
// Reads a stream line by line in fixed-size blocks, so memory stays constant
// however long the input is.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tolvrin::cli {

struct InputLine {
    std::string_view Text;  // without its line end; valid until the next call
    std::size_t Number = 0;  // 1-based
    // The line was longer than LineReader::MaxLineBytes: Text holds its start only,
    // and NonBlankBeyondCut counts the characters other than blanks after it.
    bool Cut = false;
    std::size_t NonBlankBeyondCut = 0;
};

class LineReader {
public:
    static constexpr std::size_t MaxLineBytes = 1 << 20;
    static constexpr std::size_t DefaultBlockBytes = 1 << 18;

    // alreadyRead: bytes the caller took from the stream's start to look at them;
    // they are read first.
    explicit LineReader(std::FILE* stream, std::size_t blockBytes = DefaultBlockBytes,
                        std::string_view alreadyRead = {});

    // The next line, without its line end: CR LF, LF and a lone CR each end a
    // line, as for the paste box (FindLineEnd). False at the end of the input or
    // on a read error.
    [[nodiscard]] bool Next(InputLine& line);
    // The error of the stream (errno value), 0 when it read to its end cleanly.
    [[nodiscard]] int Error() const { return error_; }

private:
    [[nodiscard]] bool Refill();
    void AppendToCarry(std::string_view piece);

    std::FILE* stream_;
    // Not zero-filled: only what fread wrote is ever read.
    std::unique_ptr<char[]> block_;
    std::size_t blockBytes_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::string carry_;
    bool cut_ = false;
    std::size_t nonBlankBeyondCut_ = 0;
    // The last line ended with CR: an LF right after it belongs to the same line end,
    // even at the start of the next block.
    bool skipLf_ = false;
    std::size_t lineNumber_ = 0;
    int error_ = 0;
    bool eof_ = false;
};

}  // namespace tolvrin::cli
