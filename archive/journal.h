#pragma once
// Frames that wait for an archive that does not work (unreachable, locked, full),
// kept in a file instead of memory: a program that hears or imports for hours
// while the archive is down stays small, and a frame still waiting when it ends
// is stored by the next program that opens that archive.
//
// Each program has a journal file of its own, beside the program's data, named
// after the archive and the process, and holds an exclusive lock on it while it
// runs. A journal whose lock can be taken belongs to a program that has ended;
// whoever opens the archive next takes it over.

#include "archive/archive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvrin::archive {

class Journal {
public:
    // The journal of this process for the archive at `location`, in `folder`;
    // nothing is made until frames are added.
    Journal(std::string folder, std::string_view location);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends the frames; a message naming the file when it cannot be written
    // (the frames then stay with the caller).
    [[nodiscard]] std::string Add(const std::vector<FrameToStore>& frames);
    // Up to `most` frames not read yet, oldest first.
    [[nodiscard]] std::string Read(std::size_t most, std::vector<FrameToStore>& frames);
    // Every frame added was read and stored: the file goes.
    void Clear();
    std::int64_t Unread() const { return added_ - read_; }
    const std::string& Path() const { return path_; }

    // Takes over the journals of ended programs for the same archive: their
    // frames are moved into this one. Returns how many frames came.
    [[nodiscard]] std::string Adopt(std::int64_t& frames);

private:
    std::string Open();

    std::string folder_;
    std::string prefix_;  // the archive's part of the file names
    std::string path_;
    std::FILE* file_ = nullptr;
    int lock_ = -1;
    long readAt_ = 0;
    std::int64_t added_ = 0, read_ = 0;
};

// The folder journals are kept in: beside the default archive.
std::string JournalFolder();

}  // namespace tolvrin::archive
