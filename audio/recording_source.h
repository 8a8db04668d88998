#pragma once
// The bytes of a recording as libsndfile reads them. A regular file is read in
// place. A pipe, FIFO, socket or device cannot seek, and most formats seek when
// they are opened (WAV past its data for chunks after it, Ogg and MP3 to the end
// for the length and the ID3v1 tag, FLAC's decoder on a lost sync), so its bytes
// are first copied into an unlinked temporary file of at most SpoolLimitBytes and
// read from there, provided that it begins as a recording does (LooksLikeAudio).
// Decoding then starts when the writer has closed the pipe. Waiting for input never blocks without asking whether to go
// on: a FIFO whose writer stalls can be cancelled.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tolvrin::audio {

// Asked while input is awaited or copied; returning false stops the reading.
using KeepGoingFunction = std::function<bool()>;

class RecordingSource {
public:
    // A pipe's recording is refused beyond this, with a message: it could fill
    // the temporary folder. 4 GiB is the most a WAV can hold and more than a day
    // of 16-bit mono audio at 48 kHz.
    static constexpr std::int64_t SpoolLimitBytes = std::int64_t{4} << 30;
    // How long one wait for input lasts before asking whether to go on.
    static constexpr int PollMilliseconds = 100;

    RecordingSource() = default;
    ~RecordingSource();
    RecordingSource(const RecordingSource&) = delete;
    RecordingSource& operator=(const RecordingSource&) = delete;

    // Opens a path without blocking, even a FIFO that has no writer yet. Returns
    // what went wrong (without the path), or an empty text.
    [[nodiscard]] std::string Open(const std::string& path, const KeepGoingFunction& keepGoing);
    // A stream the caller opened and has already read firstBytes of (to tell a
    // recording from text); the caller keeps it and closes it afterwards.
    [[nodiscard]] std::string Open(std::FILE* stream, std::string_view firstBytes, const KeepGoingFunction& keepGoing);

    bool Cancelled() const { return cancelled_; }
    // Whether the bytes came through a pipe or a device rather than a file.
    bool Spooled() const { return spooled_; }

    std::int64_t Length() const { return length_; }
    std::int64_t Position() const { return position_; }
    // Up to count bytes at the position; fewer at the end. -1 on a read error.
    [[nodiscard]] std::int64_t Read(void* into, std::int64_t count);
    // As lseek: the new position, or -1 when it would be before the start.
    [[nodiscard]] std::int64_t Seek(std::int64_t offset, int whence);
    // Four bytes at offset are read as these instead: a header field mended.
    void Patch(std::int64_t offset, const unsigned char (&bytes)[4]);

private:
    [[nodiscard]] std::string UseDescriptor(int fd, bool owned, std::int64_t base);
    [[nodiscard]] std::string StartSpool();
    [[nodiscard]] std::string SpoolWrite(const char* data, std::size_t size);
    [[nodiscard]] std::string SpoolDescriptor(int in, const KeepGoingFunction& keepGoing);
    [[nodiscard]] std::string SpoolStream(std::FILE* in, const KeepGoingFunction& keepGoing);

    int fd_ = -1;
    bool ownsFd_ = false;
    std::int64_t base_ = 0;  // where the recording starts in fd_
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    bool cancelled_ = false;
    bool spooled_ = false;
    std::int64_t patchOffset_ = -1;
    unsigned char patch_[4] = {};
};

}  // namespace tolvrin::audio
