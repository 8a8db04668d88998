/*
 * Writes the buffered rows to the stream in one block and remembers the first failure, after which
 * later rows are dropped unwritten.
 */
#include "formats/output_sink.h"

#include <cerrno>

namespace tolvrin::formats {

bool OutputSink::ReaderGone() const { return error_ == EPIPE; }

void OutputSink::Flush()
{
    if (error_ == 0 && !buffer_.empty()) {
        errno = 0;
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size()) {
            // EIO stands in when errno stayed 0, so the failure is still recorded.
            error_ = errno != 0 ? errno : EIO;
        }
    }
    buffer_.clear();
    if (error_ == 0 && std::fflush(stream_) != 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace tolvrin::formats
