/*
 * Turns command-line archive options into checked values and into the messages a run prints. The
 * checks return an empty string for success and otherwise a message that begins with the option at
 * fault, so a caller tests for emptiness before going on. The functions share no state; only the
 * archive check opens a file, and it closes it again before judging the bytes.
 */
#include "cli/station.h"

#include "audio/audio_file.h"
#include "cli/input_kind.h"
#include "formats/terminal_text.h"

#include <cstdio>
#include <filesystem>

namespace tolvrin::cli {

std::string ReadStationOptions(std::string_view callSign, std::string_view locator, archive::Station& station)
{
    const ingest::StationProblems problems = ingest::ReadStation(callSign, locator, station);
    // With both options wrong only the call sign is reported; the locator's message comes once
    // that is mended.
    if (!problems.CallSign.empty()) return "--callsign " + std::string(callSign) + " " + problems.CallSign;
    if (!problems.Locator.empty()) return "--locator " + std::string(locator) + " " + problems.Locator;
    return {};
}

std::string CheckArchiveLocation(const std::string& location)
{
    // Neither an empty location nor a server URL is a file path, so both pass before the file
    // system is touched.
    if (location.empty() || archive::IsPostgresUrl(location)) return {};
    if (std::string noFile = archive::NoArchiveFile(location); !noFile.empty()) return "--archive " + noFile;
    std::FILE* file = std::fopen(location.c_str(), "rb");
    if (file == nullptr) return {};  // a new archive, or a fault the archive names
    char start[FirstBlockBytes];
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    // The view ends at the bytes really read, since a short file leaves the rest of the buffer
    // unset.
    const std::string_view bytes(start, got);
    // The length is given because the header's 16th byte is a zero, at which a plain literal would
    // end after 15.
    constexpr std::string_view Sqlite("SQLite format 3\0", 16);
    // An empty file passes as an archive; a failed read also gives 0 and passes.
    if (got == 0 || bytes.starts_with(Sqlite)) return {};
    // A damaged archive is binary and left to the archive to name; a recording
    // or text is an input given where the archive was expected.
    if (audio::LooksLikeAudio(bytes) || !BinaryKind(bytes)) {
        return "--archive " + location +
               " is no archive but an input; to store in the default archive write --archive= or put --archive "
               "after the files, else give the archive first: --archive FILE.sqlite";
    }
    return {};
}

std::string StoredSummary(const archive::StoreCounts& counts, std::string_view location)
{
    std::string text = formats::Plural(counts.New, "frame", "frames") + " stored in " + std::string(location);
    // Zero counts are left out, while the new frames are stated even when there are none.
    if (counts.SeenAgain > 0)
        text += "; " + std::to_string(counts.SeenAgain) + " seen again (a sighting added to a stored frame)";
    if (counts.AlreadyStored > 0) text += "; " + std::to_string(counts.AlreadyStored) + " stored before";
    return text;
}

// `what` follows "the" in the sentence, so it is a bare noun such as "log".
std::string NoTimeNotStored(std::int64_t frames, std::string_view what)
{
    // Never the time of the run: the text may have been heard at any time.
    return formats::Plural(frames, "frame was", "frames were") + " not stored: the " + std::string(what) +
           " gives no time for " + (frames == 1 ? "it" : "them") + "; give the time " +
           (frames == 1 ? "it was" : "they were") + " heard with --start-time 2026-12-13T10:15:02Z";
}

void WarnOfPasswordInUrl(const std::string& location, const char* program)
{
    // A masked copy that differs from the location shows that there was a password to mask.
    if (!archive::IsPostgresUrl(location) || archive::MaskedLocation(location) == location) return;
    std::fprintf(stderr,
                 "%s: the archive URL holds a password, which every user of this machine can read (ps); give it in "
                 "PGPASSWORD or ~/.pgpass instead, or name a service (postgresql:///?service=NAME)\n",
                 program);
}

}  // namespace tolvrin::cli
