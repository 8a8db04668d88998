/*
 * Finds the recordings in a folder, decodes them on several threads and puts their frames into the
 * archive in the order of the paths. ImportObservations works out where each file comes from and
 * leaves out observations the archive already has. DecodeRecordings spreads the rest over worker
 * threads, which share a table of slots, a mutex and a condition variable with the caller, and
 * brings the results back to the calling thread. There the frames go through a FramePath into an
 * ArchiveWriter. A file's origin is worked out again after decoding, because its date tag is known
 * only then.
 */
#include "observations/observation_import.h"

#include "archive/archive_writer.h"
#include "audio/audio_file.h"
#include "decoder/frame_decoding.h"
#include "time/recording_time.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace tolvrin::archive {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "satnogs_999_..." before "satnogs_1000_...": runs of digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Each string has an index of its own, because equal numbers may differ in length: past "07"
    // and "7" the two positions are one apart.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && IsDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && IsDigit(b[jEnd])) ++jEnd;
            // Leading zeros aside, the longer run is the larger number.
            std::size_t iStart = i, jStart = j;
            while (iStart + 1 < iEnd && a[iStart] == '0') ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == '0') ++jStart;
            // The digits are compared as text and never converted, so a run too long for an
            // integer type cannot overflow. 0120 against 121 loses its zero, and the text of equal
            // length decides.
            const std::string_view x(a.data() + iStart, iEnd - iStart), y(b.data() + jStart, jEnd - jStart);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One string is used up here, and the one with less left comes first. If nothing is left of
    // either, they differ at most in leading zeros; the plain comparison then puts "pass_07"
    // before "pass_7", so that two different names never count as equal.
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

// The names recordings are given: a file so named is expected to be one.
bool NamedAsRecording(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    // std::tolower is undefined for negative values, which a plain char of a non-ASCII name may
    // have, hence the cast to unsigned char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known :
         {".ogg", ".oga", ".opus", ".wav", ".flac", ".mp3", ".aif", ".aiff", ".aifc", ".au", ".snd", ".caf"}) {
        if (extension == known) return true;
    }
    return false;
}

bool IsRecordingFile(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return true;  // named later, when it cannot be read
    char start[64];
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    return audio::LooksLikeAudio(std::string_view(start, got));
}

}  // namespace

RecordingOrigin OriginOf(const std::string& path, std::string_view dateTag, std::optional<std::int64_t> givenStartMs)
{
    RecordingOrigin origin;
    const RecordingName name = ReadRecordingName(path);
    origin.Observation = name.Observation;
    // An observation is known by its number and not by its path, so the same one in another folder
    // is still recognised.
    origin.Source = name.Observation ? ObservationSource(*name.Observation) : path;
    if (name.StartMs) {
        origin.StartMs = name.StartMs;
        origin.Start = StartFrom::Name;
    } else if (const auto tagged = StartFromDateTag(dateTag)) {
        origin.StartMs = tagged;
        origin.Start = StartFrom::Metadata;
    } else if (givenStartMs) {
        origin.StartMs = givenStartMs;
        origin.Start = StartFrom::Given;
    }
    std::error_code error;
    // The overload with an error code does not throw. A file whose size cannot be read leaves
    // Bytes empty, and the decoder meets the file later.
    if (const auto bytes = std::filesystem::file_size(path, error); !error)
        origin.Bytes = static_cast<std::int64_t>(bytes);
    return origin;
}

void DecodeRecordings(const std::vector<std::string>& paths, unsigned threads, const ImportProgress& progress,
                      const std::function<bool(std::size_t index, audio::RecordingResult& result)>& done)
{
    const std::size_t count = paths.size();
    if (count == 0) return;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(threads, count);
    // Results wait for the caller in order; workers run at most this far ahead,
    // so that memory does not grow with the number of files.
    const std::size_t ahead = 2 * workers;

    // One recording's place in the table. Result stays empty until its worker has finished; Done
    // is the share decoded so far, 0 to 1. Both are touched only under the mutex.
    struct Slot {
        std::optional<audio::RecordingResult> Result;
        double Done = 0;
    };
    // Sized before any thread starts and not resized afterwards, so that workers can reach their
    // slots by index.
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> cancel{false};
    bool stop = false;
    std::size_t next = 0;  // the next recording to begin
    std::size_t consumed = 0;  // recordings handed to the caller

    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex);
                // With 4 workers, ahead is 8: recordings 0 to 7 may begin while none is consumed,
                // and number 8 must wait until the caller has taken number 0.
                changed.wait(lock, [&] { return stop || next >= count || next < consumed + ahead; });
                if (stop || next >= count) return;
                index = next++;
            }
            audio::RecordingResult result;
            // After a cancel the workers still go through the remaining indices, without decoding.
            // The caller waits for a result in each slot and would otherwise wait for ever.
            if (cancel) {
                result.Cancelled = true;
            } else {
                result = audio::DecodeRecording(paths[index], [&, index](double share) {
                    {
                        const std::lock_guard lock(mutex);
                        slots[index].Done = share;
                    }
                    return !cancel.load();
                });
            }
            {
                const std::lock_guard lock(mutex);
                slots[index].Result = std::move(result);
                slots[index].Done = 1;
            }
            // The caller and the workers wait on the same condition variable for different things,
            // so waking just one thread could wake the wrong one.
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < workers; ++i) pool.emplace_back(work);

    for (std::size_t index = 0; index < count; ++index) {
        std::unique_lock lock(mutex);
        while (!slots[index].Result) {
            if (progress) {
                double share = static_cast<double>(index);
                // Recordings before index count as 1 each. With 10 files, index 3, and slots 3 and
                // 4 at 0.5 and 1, the share is (3 + 1.5) / 10 = 0.45. Slots past the window have
                // not begun and would add nothing.
                for (std::size_t j = index; j < count && j < consumed + ahead + workers; ++j) share += slots[j].Done;
                // Progress runs without the lock, so a slow callback does not hold up workers that
                // want to store a result.
                lock.unlock();
                if (!progress(share / static_cast<double>(count))) cancel = true;
                lock.lock();
            }
            // The time limit keeps progress being asked while no recording finishes. It also
            // covers a notification sent while the lock was released above: the result is then
            // found after 100 ms at the latest.
            changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        audio::RecordingResult result = std::move(*slots[index].Result);
        // Moving consumed on lets the workers begin one more recording, so the old result is
        // released first to keep the number held in memory bounded.
        slots[index].Result.reset();
        consumed = index + 1;
        lock.unlock();
        changed.notify_all();
        if (!done(index, result)) {
            cancel = true;
            break;
        }
    }
    {
        // Set under the mutex, so that a worker between testing its condition and falling asleep
        // cannot miss the change.
        const std::lock_guard lock(mutex);
        stop = true;
    }
    cancel = true;
    changed.notify_all();
    // The workers use this function's local variables by reference, so all of them must have ended
    // before it returns.
    for (std::thread& worker : pool) worker.join();
}

FolderRecordings RecordingsInFolder(const std::string& folder)
{
    FolderRecordings found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // Failing to open or to advance sets the error and ends the loop without throwing; entries
    // found until then are kept.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        // symlink_status looks at the link itself and status at what it points to. Both are needed
        // to tell a broken link from an entry that is simply gone.
        std::error_code linkError, targetError;
        const std::filesystem::file_status link = std::filesystem::symlink_status(path, linkError);
        const std::filesystem::file_status target = std::filesystem::status(path, targetError);
        if (std::filesystem::is_symlink(link) && (targetError || !std::filesystem::exists(target))) {
            if (!NamedAsRecording(path)) continue;  // notes.txt pointing nowhere is no recording
            found.Bad.push_back(path.string() + (target.type() == std::filesystem::file_type::not_found
                                                     ? " is a link to nothing"
                                                     : " is a link that loops or cannot be followed"));
            continue;
        }
        if (!std::filesystem::is_regular_file(target)) continue;  // a folder, or an entry that vanished
        // The content is asked before the name, so a recording with an unusual extension is still
        // taken. A file that cannot be opened also passes, and its fault comes out when it is
        // decoded.
        if (IsRecordingFile(path)) {
            found.Paths.push_back(path.string());
        } else if (NamedAsRecording(path)) {
            std::error_code sizeError;
            found.Bad.push_back(path.string() + (std::filesystem::file_size(path, sizeError) == 0
                                                     ? " is empty"
                                                     : " is named as a recording but is none (its first bytes are "
                                                       "no sound format)"));
        } else {
            ++found.OtherFiles;
        }
    }
    if (error) found.Error = "cannot read the folder " + folder + ": " + error.message();
    std::sort(found.Paths.begin(), found.Paths.end(), NaturalLess);
    return found;
}

ImportSummary ImportObservations(Archive& archive, const std::vector<std::string>& paths, const ImportOptions& options,
                                 const ImportProgress& progress,
                                 const std::function<void(const ImportedFile&)>& fileDone)
{
    ImportSummary summary;
    summary.Files.resize(paths.size());
    std::vector<Archive::SourceFile> observations;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        summary.Files[i].Path = paths[i];
        // No date tag is known yet, so the start may still change. The lookup below needs only the
        // source and the size, which do not depend on it.
        const RecordingOrigin& origin = summary.Files[i].Origin = OriginOf(paths[i], {}, options.StartMs);
        if (origin.Observation) observations.push_back({origin.Source, origin.Bytes});
    }
    std::set<std::string> imported;
    if (!options.Again && !observations.empty()) {
        // An archive that cannot say: every file is decoded; a frame stored before
        // is not stored twice.
        if (std::string failed = archive.Imported(observations, imported); !failed.empty())
            summary.ArchiveFault = failed;
    }
    std::vector<std::string> decode;
    // Maps an index in decode back to one in paths. If files 0 and 2 of four are already imported,
    // decode holds files 1 and 3, and fileOf is {1, 3}.
    std::vector<std::size_t> fileOf;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ImportedFile& file = summary.Files[i];
        if (file.Origin.Observation && imported.contains(file.Origin.Source)) {
            file.Outcome = ImportOutcome::AlreadyImported;
        } else {
            decode.push_back(paths[i]);
            fileOf.push_back(i);
        }
    }

    // A recording's frames are handed on together, once it is decoded.
    ArchiveWriter writer(
        archive, [&](const std::string& message) { summary.ArchiveFault = message; }, std::chrono::seconds(10),
        SIZE_MAX);
    ingest::FramePath path({&writer});
    std::size_t told = 0;
    // Reports files in their original order, each once. In the example above, the result of file 1
    // first releases file 0, which was skipped, and then file 1 itself.
    const auto tellUpTo = [&](std::size_t end) {
        for (; told < end; ++told) {
            if (fileDone) fileDone(summary.Files[told]);
        }
    };
    DecodeRecordings(decode, options.Threads, progress, [&](std::size_t k, audio::RecordingResult& result) {
        const std::size_t index = fileOf[k];
        tellUpTo(index);
        ImportedFile& file = summary.Files[index];
        file.Origin = OriginOf(file.Path, result.DateTag, options.StartMs);
        // Frames heard before a fault or a cancel are stored all the same; only a
        // whole observation counts as imported, so the rest is decoded next time.
        // Without a start, they have no time and are not stored.
        const long long before = path.Frames();
        ingest::TakeRecordingLines(path, result.Lines, file.Origin.StartMs, file.Origin.Source, options.By);
        // The path counts frames over all recordings, so this one's share is the difference across
        // the call.
        file.Frames = static_cast<std::size_t>(path.Frames() - before);
        writer.HandOn();
        // A cancel is tested first and a fault before a missing start, so the outcome names what
        // cut the decoding short even when the start is unknown too.
        if (result.Cancelled) {
            file.Outcome = ImportOutcome::Cancelled;
            summary.Cancelled = true;
        } else if (!result.Error.empty()) {
            file.Outcome = ImportOutcome::Failed;
            file.Message = result.Error;
        } else if (!file.Origin.StartMs) {
            file.Outcome = ImportOutcome::NoStartTime;
            file.Message = "the start of the recording " + file.Path +
                           " is not known (neither its name nor its metadata gives it); its " +
                           std::to_string(file.Frames) + (file.Frames == 1 ? " frame is" : " frames are") +
                           " not stored";
        } else {
            file.Message = result.Notice;
        }
        // The source and size recorded here are the same two values that a later import looks up
        // before it decides to skip a file.
        if (file.Origin.StartMs && file.Outcome == ImportOutcome::Stored && file.Origin.Observation) {
            writer.AddImported(file.Origin.Source, static_cast<std::int64_t>(file.Frames), file.Origin.Bytes);
        }
        tellUpTo(index + 1);
        // A bad recording never stops the import; only progress can, and the results after a
        // cancel still arrive here, marked Cancelled.
        return true;
    });
    if (summary.Cancelled) {
        for (std::size_t i = told; i < summary.Files.size(); ++i) {
            if (summary.Files[i].Outcome == ImportOutcome::Stored) summary.Files[i].Outcome = ImportOutcome::Cancelled;
        }
    }
    // Reports the skipped files after the last decoded one, or all files when there was nothing to
    // decode.
    tellUpTo(summary.Files.size());
    // The counts are read only after the flush, which may still move frames from waiting to
    // stored.
    if (!writer.Flush()) summary.ArchiveFault = writer.Failure();
    summary.FramesStored = writer.Stored();
    summary.FramesWaiting = writer.Waiting();
    return summary;
}

}  // namespace tolvrin::archive
