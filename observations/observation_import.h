#pragma once
// Recordings of passes into the archive: several decoded at once on all cores,
// each frame timed from the recording's start (from its name, its metadata or
// the user), observations already in the archive skipped. Used by tolvrin-decode
// and by the window's import; no Qt.

#include "archive/archive.h"
#include "audio/recording_decoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvrin::archive {

enum class StartFrom { Name, Metadata, Given, Unknown };

// Where a recording's frames come from, and when it began.
struct RecordingOrigin {
    std::string Source;  // "satnogs:<observation>", else the path as given
    std::optional<std::int64_t> Observation;
    std::optional<std::int64_t> StartMs;
    StartFrom Start = StartFrom::Unknown;
    // The file's size: an observation is imported again once its file changed
    // (it was cut short, and has been downloaded whole since).
    std::optional<std::int64_t> Bytes;
};

// The start from the name, else from the date tag, else the one given.
RecordingOrigin OriginOf(const std::string& path, std::string_view dateTag, std::optional<std::int64_t> givenStartMs);

// Called on the calling thread with the share of all the work done, 0 to 1;
// returning false cancels.
using ImportProgress = std::function<bool(double done)>;

// Decodes the recordings on `threads` threads (0: one per core) and hands each
// result to `done` on the calling thread in the order of the paths; `done`
// returning false stops the rest. While it waits it asks `progress` about ten
// times a second; when that returns false, recordings not yet begun are left and
// those under way stop (their results say Cancelled).
void DecodeRecordings(const std::vector<std::string>& paths, unsigned threads, const ImportProgress& progress,
                      const std::function<bool(std::size_t index, audio::RecordingResult& result)>& done);

// Every file of a folder that is a recording (told by its first bytes), in the
// order of their names with numbers compared as numbers; others are counted.
struct FolderRecordings {
    std::vector<std::string> Paths;
    std::size_t OtherFiles = 0;
    // Entries that look like recordings and cannot be one, each named with why: a
    // file named as a recording that is empty or holds something else, a link
    // to nothing, a link that loops.
    std::vector<std::string> Bad;
    std::string Error;  // the folder cannot be read
};
FolderRecordings RecordingsInFolder(const std::string& folder);

struct ImportOptions {
    Station By;
    // For recordings whose name and metadata give no start.
    std::optional<std::int64_t> StartMs;
    unsigned Threads = 0;  // 0: one per core
    bool Again = false;  // decode observations already in the archive too
};

enum class ImportOutcome {
    Stored,  // its frames are stored, or wait for the archive
    AlreadyImported,  // skipped, by its observation number
    NoStartTime,  // decoded, but not stored: its start is not known
    Failed,  // cannot be read; the frames heard before the fault are stored
    Cancelled,
};

struct ImportedFile {
    std::string Path;
    RecordingOrigin Origin;
    ImportOutcome Outcome = ImportOutcome::Stored;
    std::size_t Frames = 0;  // frames heard
    std::string Message;  // the fault or notice, naming the file
};

struct ImportSummary {
    std::vector<ImportedFile> Files;  // in the order given
    std::int64_t FramesStored = 0;
    std::size_t FramesWaiting = 0;  // not stored: the archive failed, ArchiveFault says why
    std::string ArchiveFault;
    bool Cancelled = false;
};

// Imports the recordings (files; use RecordingsInFolder for a folder) into the
// archive. fileDone, when given, hears of each file in order as it is done.
ImportSummary ImportObservations(Archive& archive, const std::vector<std::string>& paths, const ImportOptions& options,
                                 const ImportProgress& progress = {},
                                 const std::function<void(const ImportedFile&)>& fileDone = {});

}  // namespace tolvrin::archive
