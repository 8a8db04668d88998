/*
 * Gives a recording one seekable run of bytes, whether it comes from a regular file or from
 * something that cannot seek. Both Open overloads end either in UseDescriptor, which reads the
 * file in place from base_ on, or in StartSpool and a copying loop that hands each block to
 * SpoolWrite. Read and Seek then work on fd_, base_, length_ and position_ alone and need not know
 * which way was taken. An Open has to come first; Patch changes only what Read hands out, never
 * the file.
 */
#include "audio/recording_source.h"

#include "audio/audio_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvrin::audio {
namespace {

constexpr std::size_t CopyBytes = 64 * 1024;
constexpr std::int64_t SignatureBytes = 12;  // enough for LooksLikeAudio

std::string SystemError(const std::string& what, int error) { return what + std::strerror(error); }

std::string TemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

RecordingSource::~RecordingSource()
{
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

std::string RecordingSource::Open(const std::string& path, const KeepGoingFunction& keepGoing)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        // A directory opens for reading without an error, so EISDIR is supplied here. errno is
        // saved first because close may overwrite it.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        return std::strerror(error);
    }
    if (S_ISREG(status.st_mode)) return UseDescriptor(fd, true, 0);
    std::string error = StartSpool();
    // Once the copy ends, done, failed or cancelled, the input is closed: later reads use the
    // temporary file.
    if (error.empty()) error = SpoolDescriptor(fd, keepGoing);
    ::close(fd);
    return error;
}

std::string RecordingSource::Open(std::FILE* stream, std::string_view firstBytes, const KeepGoingFunction& keepGoing)
{
    const int fd = ::fileno(stream);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // The stream's buffer has read ahead; where the recording starts is known.
        const off_t after = ::ftello(stream);
        // A failed ftello gives -1, and a position below the size of firstBytes would put the
        // start before the file; both fall through to the copy. With 12 bytes read and the stream
        // at 112, the recording starts at 100.
        if (after >= static_cast<off_t>(firstBytes.size()))
            return UseDescriptor(fd, false,
                                 static_cast<std::int64_t>(after) - static_cast<std::int64_t>(firstBytes.size()));
    }
    std::string error = StartSpool();
    if (error.empty()) error = SpoolWrite(firstBytes.data(), firstBytes.size());
    if (error.empty()) error = SpoolStream(stream, keepGoing);
    return error;
}

std::string RecordingSource::UseDescriptor(int fd, bool owned, std::int64_t base)
{
    // Stored before fstat can fail, so that the destructor still closes an owned descriptor.
    fd_ = fd;
    ownsFd_ = owned;
    base_ = base;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    length_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(status.st_size) - base);
    return {};
}

std::string RecordingSource::StartSpool()
{
    spooled_ = true;
    ownsFd_ = true;
    const std::string folder = TemporaryFolder();
    // An unlinked file: it goes away with the descriptor, whatever happens.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = folder + "/tolvrin-recording-XXXXXX";
        // Not every file system supports O_TMPFILE. mkostemp writes the final name into the
        // string, and unlink needs that name.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return SystemError("cannot make a temporary file in " + folder + " to read it through: ", errno);
        ::unlink(name.c_str());
    }
    return {};
}

std::string RecordingSource::SpoolWrite(const char* data, std::size_t size)
{
    // Tested before anything is written; a total of exactly the limit is still accepted.
    if (length_ + static_cast<std::int64_t>(size) > SpoolLimitBytes) {
        return "more than " + std::to_string(SpoolLimitBytes >> 30) +
               " GiB came through the pipe, more than is buffered; give it as a file";
    }
    // Checked as soon as the first bytes are in, so that a device or a pipe of
    // something else is not copied up to the limit first.
    if (length_ < SignatureBytes && length_ + static_cast<std::int64_t>(size) >= SignatureBytes) {
        char start[SignatureBytes];
        // The signature may arrive split over several writes. With 5 bytes spooled so far, those
        // are read back and 7 more are taken from data, which holds at least that many by the
        // condition above.
        const auto before = static_cast<std::size_t>(length_);
        if (::pread(fd_, start, before, 0) != static_cast<ssize_t>(before)) return std::strerror(errno);
        std::copy(data, data + (SignatureBytes - before), start + before);
        if (!LooksLikeAudio(std::string_view(start, SignatureBytes))) {
            return "it does not begin as a recording does (WAV, FLAC, Ogg, MP3, AIFF, AU or CAF)";
        }
    }
    while (size > 0) {
        // length_ is also the write offset, so after a partial write the next round goes on where
        // the last one stopped. position_ stays at 0, ready for the first Read.
        const ssize_t written = ::pwrite(fd_, data, size, length_);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            return SystemError("cannot buffer it in " + TemporaryFolder() + ": ", written < 0 ? errno : ENOSPC);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        length_ += written;
    }
    return {};
}

std::string RecordingSource::SpoolDescriptor(int in, const KeepGoingFunction& keepGoing)
{
    std::vector<char> buffer(CopyBytes);
    for (;;) {
        // Cancelling returns no error text; only cancelled_ tells it from a finished copy.
        if (keepGoing && !keepGoing()) {
            cancelled_ = true;
            return {};
        }
        pollfd wait{in, POLLIN, 0};
        const int ready = ::poll(&wait, 1, PollMilliseconds);
        if (ready < 0 && errno != EINTR) return std::strerror(errno);
        // A FIFO shows neither input nor hang-up before its first writer comes.
        if (ready <= 0) continue;
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return {};
        if (got < 0) {
            // The descriptor is non-blocking, so read can find nothing even after poll reported it
            // ready; the loop then waits again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return std::strerror(errno);
        }
        if (std::string error = SpoolWrite(buffer.data(), static_cast<std::size_t>(got)); !error.empty()) return error;
    }
}

std::string RecordingSource::SpoolStream(std::FILE* in, const KeepGoingFunction& keepGoing)
{
    std::vector<char> buffer(CopyBytes);
    for (;;) {
        if (keepGoing && !keepGoing()) {
            cancelled_ = true;
            return {};
        }
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (std::string error = SpoolWrite(buffer.data(), got); !error.empty()) return error;
        // fread returns less than a full block only at the end or on an error, and ferror tells
        // which. What it did deliver is already spooled.
        if (got < buffer.size()) return std::ferror(in) ? std::strerror(errno) : std::string();
    }
}

std::int64_t RecordingSource::Read(void* into, std::int64_t count)
{
    // After a seek past the end the difference is negative, and the read gives 0 bytes.
    count = std::min(count, length_ - position_);
    if (count <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(into);
    std::int64_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's own offset alone, which the caller's stream may share.
        const ssize_t got = ::pread(fd_, bytes + done, static_cast<std::size_t>(count - done),
                                    base_ + position_ + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;  // the file shrank while it was read
        done += got;
    }
    for (std::int64_t i = 0; i < 4; ++i) {
        // Lays the patch over whatever part of it this read covers. With the patch at 40 and a
        // read from 42, its last two bytes land in bytes[0] and bytes[1].
        const std::int64_t at = patchOffset_ + i - position_;
        if (patchOffset_ >= 0 && at >= 0 && at < done) bytes[at] = patch_[i];
    }
    position_ += done;
    return done;
}

std::int64_t RecordingSource::Seek(std::int64_t offset, int whence)
{
    const std::int64_t from = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
    // Checked before adding, so that the sum cannot overflow. From 10, an offset of -12 gives -1
    // and position_ stays put; going past the end is allowed.
    if ((offset < 0 && from < -offset) || (offset > 0 && from > INT64_MAX - offset)) return -1;
    position_ = from + offset;
    return position_;
}

void RecordingSource::Patch(std::int64_t offset, const unsigned char (&bytes)[4])
{
    patchOffset_ = offset;
    std::copy(std::begin(bytes), std::end(bytes), std::begin(patch_));
}

}  // namespace tolvrin::audio
