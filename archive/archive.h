#pragma once
// The telemetry archive: every frame heard, with its UTC time, satellite, source
// and station, kept across runs in SQLite (a file, the default) or PostgreSQL (a
// postgresql:// URL). Frames that cannot be stored yet wait in memory, in order,
// and are stored when the archive works again; nothing stored is ever changed.

#include "archive/engine.h"
#include "decoder/channels.h"
#include "decoder/frame_decoding.h"
#include "ingest/heard_frame.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace tolvrin::archive {

class Engine;

using ingest::Source;
using ingest::SourceKind;
using ingest::SourceKindFromName;
using ingest::SourceKindName;
using ingest::Station;

// One hearing of a frame, as handed to the archive.
struct Sighting {
    std::int64_t ReceivedMs = 0;  // UTC, milliseconds since 1970
    Source From;
    Station By;
    std::optional<double> Confidence;  // the Morse decoder's, 0 to 1, for audio
    // Heard at that time, so a telemetry server may take it; frames stored
    // without it are never forwarded (see ingest::Hearing::Forward).
    bool Forward = true;
};

struct FrameToStore {
    TelemetryRecord Record;  // RawLine as heard
    Sighting Heard;
};

// A frame of the heard-frame path as the archive takes it, at the given time.
FrameToStore ToStore(const ingest::HeardFrame& frame, std::int64_t receivedMs);

// Gathers the frames of the heard-frame path for storing; those whose time is
// not known are never stored.
class FrameBatch : public ingest::FrameSink {
public:
    void Take(const ingest::HeardFrame& frame) override
    {
        if (frame.Heard.ReceivedMs) Frames.push_back(ToStore(frame, *frame.Heard.ReceivedMs));
    }
    std::vector<FrameToStore> Frames;
};

struct StoredFrame {
    std::int64_t Id = 0;
    std::string Satellite;  // the display name of channel 22, else its number
    TelemetryRecord Record;
    Sighting First;  // the first hearing; later ones only add to Sightings
    int Sightings = 1;
};

// What storing made of the frames handed in: new frames, later hearings of a
// stored frame (a sighting added), and hearings stored before (a log imported
// twice), which add nothing.
struct StoreCounts {
    std::int64_t New = 0;
    std::int64_t SeenAgain = 0;
    std::int64_t AlreadyStored = 0;
    std::int64_t All() const { return New + SeenAgain + AlreadyStored; }
    StoreCounts& operator+=(const StoreCounts& more)
    {
        New += more.New;
        SeenAgain += more.SeenAgain;
        AlreadyStored += more.AlreadyStored;
        return *this;
    }
};

struct Period {
    std::optional<std::int64_t> FromMs;  // inclusive
    std::optional<std::int64_t> ToMs;  // inclusive
    std::string Satellite;  // empty: all
};

// Two hearings of the same normalised line this close together are one frame.
inline constexpr std::int64_t DuplicateWindowMs = 5 * 60 * 1000;
inline constexpr int SchemaVersion = 11;
// The spans of the channel summary: totals per minute, hour and day, from which
// long periods are drawn and counted without reading every frame.
inline constexpr std::array<std::int64_t, 3> SummarySpansMs{60'000, 3'600'000, 86'400'000};
// The start of the span that holds the time.
constexpr std::int64_t SpanStart(std::int64_t ms, std::int64_t span) { return ms - ((ms % span) + span) % span; }
// The summary keeps a channel's minimum, maximum and sum in the channel's
// smallest step (a voltage in tenths as 122, not 12.2): SQLite stores a whole
// number in one to three bytes, a fraction in eight. Values the decoder makes
// come back exactly; one off its channel's steps is kept scaled as it is.
constexpr int SummaryScale(int channel)
{
    const int scale = DecimalScale(Channels[static_cast<std::size_t>(channel)].Scale);
    return scale > 0 ? scale : 1;
}
double ToSummary(int channel, double value);
inline double FromSummary(int channel, double stored) { return stored / SummaryScale(channel); }

struct Options {
    int BusyTimeoutMs = 5000;  // how long a writer waits for another before it says the archive is locked
    // For programs that only read (export, statistics): an archive file that
    // cannot be written is opened all the same; storing then says it is read-only.
    bool ReadingOnly = false;
};

// How long a program that stores a batch (an import, tolvrin-decode on files)
// waits for other writers: several imports at once take turns instead of
// giving up; a window or live reception keeps Options' shorter wait.
inline constexpr int BatchBusyTimeoutMs = 10 * 60 * 1000;

// Where the archive lives when the user names none: $XDG_DATA_HOME/tolvrin, else
// ~/.local/share/tolvrin, archive.sqlite.
std::string DefaultLocation();
bool IsPostgresUrl(std::string_view location);
// Why a path is no place for an archive file: a folder, a FIFO (opening it would
// wait for a writer for ever), a device or a socket. Empty for a file, or for
// nothing there yet.
std::string NoArchiveFile(const std::string& path);
// Why a postgresql:// URL would be misread (libpq would take part of its
// password for the host); empty when it is read as written.
std::string CheckPostgresUrl(std::string_view location);
// The location as it may be shown: a URL's password replaced by ***.
std::string MaskedLocation(std::string_view location);
// The satellite as stored: the name its call sign gives (SatelliteOfFrame), or
// UnknownSatellite.
inline constexpr std::string_view UnknownSatellite = "unknown";
std::string SatelliteOf(const TelemetryRecord& record);

// One connection; use an Archive from one thread at a time. Programs and threads
// that write at once each open their own: writers wait for each other (up to
// Options::BusyTimeoutMs) and no frame is lost or stored twice.
class Archive {
public:
    explicit Archive(std::string location, Options options = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens the archive and brings its schema up to date; a message naming the
    // archive when that fails, empty when it worked.
    [[nodiscard]] std::string Open();
    // Queues the frames and stores every waiting frame, in one transaction. On
    // failure the frames stay queued and the message says why; the next Store or
    // Flush tries again.
    [[nodiscard]] std::string Store(std::span<const FrameToStore> frames);
    // The same, taking the frames over; the vector is left empty.
    [[nodiscard]] std::string Store(std::vector<FrameToStore>&& frames);
    [[nodiscard]] std::string Flush();
    std::size_t Pending() const { return pending_.size(); }
    // Every frame stored since the archive was made, by what storing made of it.
    const StoreCounts& Counts() const { return counts_; }
    // The frames still waiting, handed over (to another archive) and no longer kept here.
    std::vector<FrameToStore> TakePending();

    // Calls the handler for each frame of the period, oldest first, until it
    // returns false. Frames whose stored bytes are damaged are left out and named
    // in the message returned once every other frame was read.
    [[nodiscard]] std::string Read(const Period& period, const std::function<bool(const StoredFrame&)>& frame);
    // Reads the line of every frame of the period and checks it against its
    // line key, as Read does: a message naming the damaged frames (as Read's),
    // or the engine's; empty when every line is whole. For readers that take
    // their figures from elsewhere (the channel summary).
    [[nodiscard]] std::string CheckLines(const Period& period);
    // What to say of frames that could not be read back; empty when there are none.
    std::string DamagedRows(const std::vector<std::int64_t>& ids) const;
    // Runs one reading statement (history queries); a message naming the archive
    // when it fails.
    [[nodiscard]] std::string Query(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row);

    // Which of these sources were imported whole before (see MarkImported): an
    // observation already in the archive is not decoded again. A source whose
    // file has another size than when it was marked (it was cut short then, and
    // downloaded whole since) is not among them.
    struct SourceFile {
        std::string Source;
        std::optional<std::int64_t> Bytes;  // none: not known
    };
    [[nodiscard]] std::string Imported(std::span<const SourceFile> sources, std::set<std::string>& imported);
    // Notes that every frame of a source is stored, with how many it gave (a
    // recording may give none) and the size of its file. Call it once its frames
    // are stored (Pending() is 0).
    [[nodiscard]] std::string MarkImported(std::string_view source, std::int64_t frames, std::int64_t atMs,
                                           std::optional<std::int64_t> bytes);

    const std::string& ShownLocation() const { return shown_; }
    // The location as given, to name files kept for this archive by; never shown.
    const std::string& LocationKey() const { return location_; }
    int Version() const { return version_; }

    // For tests: opens the archive and applies the migrations up to the given
    // version only; and runs one statement on it.
    [[nodiscard]] std::string OpenAtVersion(int version);
    [[nodiscard]] std::string RunStatement(std::string_view sql);

private:
    friend class ForwardQueue;  // keeps its queue in the same database, on this connection
    std::string Describe(const std::exception& error) const;
    void Connect(int targetVersion);
    // Which of the counts the frame adds to.
    std::int64_t StoreCounts::*StoreOne(const FrameToStore& frame);
    // The id of a source, station or satellite, added when new; kept for the
    // connection, forgotten when a transaction fails.
    std::int64_t IdOf(std::map<std::string, std::int64_t, std::less<>>& known, const std::string& find,
                      const std::string& add, std::span<const Parameter> key);
    void ForgetIds();
    // Before a transaction stores frames: the keys of the frames stored near
    // their times, so that a frame whose key is not among them is not looked for.
    void LoadNearbyKeys();
    void AddToSummary(std::int64_t satelliteId, const FrameToStore& frame);
    void WriteSummary();

    // Per-minute, -hour and -day totals of the frames stored in this transaction,
    // by span, satellite id and span start, written at its end; see history.h.
    // Min, Max and Sum as the summary keeps them (ToSummary).
    struct Totals {
        std::int64_t Frames = 0;
        std::array<std::int64_t, ChannelCount> Count{};
        std::array<double, ChannelCount> Min{}, Max{}, Sum{};
    };
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, Totals> summary_;

    std::string location_;
    std::string shown_;
    Options options_;
    std::unique_ptr<Engine> engine_;
    int version_ = 0;
    std::deque<FrameToStore> pending_;
    StoreCounts counts_;
    std::string normalised_, capitals_;  // scratch for StoreOne
    std::map<std::string, std::int64_t, std::less<>> sources_, stations_, satellites_;
    std::string idKey_;  // scratch for IdOf
    std::unordered_set<std::int64_t> nearbyKeys_;
    bool keysComplete_ = false;
    // New frames of the transaction not yet sent, as the parameters of one
    // multi-row insert: one round trip for many frames, which PostgreSQL needs.
    void FlushInserts();
    std::vector<Parameter> inserts_;
    std::unordered_set<std::int64_t> insertKeys_;  // their line keys
    std::map<std::size_t, std::string> insertStatements_;  // by frame count
    std::map<std::size_t, std::string> summaryStatements_;  // by row count
};

}  // namespace tolvrin::archive
