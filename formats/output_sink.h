#pragma once
// The batch decoder's buffered output.

#include <cstddef>
#include <cstdio>
#include <string>

namespace tolvrin::formats {

// Rows are appended to Buffer() and written in large blocks. A reader that went
// away (a closed pipe) ends the run quietly; any other write failure is reported.
class OutputSink {
public:
    explicit OutputSink(std::FILE* stream) : stream_(stream) { buffer_.reserve(FlushBytes * 2); }

    std::string& Buffer() { return buffer_; }
    [[nodiscard]] bool Failed() const { return error_ != 0; }
    [[nodiscard]] bool ReaderGone() const;
    [[nodiscard]] int Error() const { return error_; }

    void FlushIfFull()
    {
        if (buffer_.size() >= FlushBytes) Flush();
    }

    void Flush();

private:
    static constexpr std::size_t FlushBytes = 1 << 16;
    std::FILE* stream_;
    std::string buffer_;
    int error_ = 0;
};

}  // namespace tolvrin::formats
