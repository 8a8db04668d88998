/*
 * Carries out the archive tool's export, statistics, pass list and import, writing messages to the
 * error stream and returning an exit status. The first three share one path: OpenForReading turns
 * the request into an open archive and a period, the command fills an output buffer from it, and
 * Finish flushes the buffer and settles the status. Import runs the other way: it settles the time
 * and station first, then opens the archive, picks the beacon frames out of the input lines and
 * stores them in batches. For all four, trouble outranks the count of frames, which otherwise
 * decides between ExitFrames and ExitNoFrame.
 */
#include "archive_tool.h"

#include "batch_decoder.h"
#include "frame_writers.h"
#include "line_reader.h"
#include "output_sink.h"
#include "station.h"
#include "number_text.h"
#include "utc_time.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tolvrin::archive::tool {
namespace {

// The batch decoder's buffered output: a failed write is remembered and ends the run.
using cli::OutputSink;

// tolower is undefined for negative values, which plain char can give for bytes above 127, hence
// the detour through unsigned char.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// "cas-4a", "BJ1SK" or the whole name choose a satellite; other names are taken
// as stored (the number of an unknown satellite).
std::string StoredSatellite(std::string_view name)
{
    // Empty text is found in any name, so without this return a request without a satellite would
    // choose the first one.
    if (name.empty()) return {};
    // A part that occurs in both names chooses satellite 1, because it is tried first.
    for (double number : {1.0, 2.0}) {
        const std::string full(*SatelliteName(number));
        if (Lower(full).find(Lower(name)) != std::string::npos) return full;
    }
    return std::string(name);
}

// Holds the archive together with the period to read from it; the archive closes when this goes
// out of scope, so callers keep it until they have finished reading.
struct Opened {
    std::unique_ptr<Archive> Store;
    Period Range;
};

// The archive and period a request names, or the exit status after a message.
std::optional<Opened> OpenForReading(const Request& request, const Streams& streams, int& status)
{
    // Set at the start, so each early return below reports trouble; callers look at it only when
    // nothing was opened.
    status = ExitTrouble;
    Opened opened;
    // Gives milliseconds, or nothing after a message that names the option. For --to, a bare day
    // becomes its midnight plus 86,399,999 ms, which is 23:59:59.999; a written time of day is
    // taken as it stands, and --from a day starts at midnight.
    const auto time = [&](const std::string& text, const char* option, bool end) -> std::optional<std::int64_t> {
        const auto parsed = ParseUtcTime(text);
        if (!parsed) {
            std::fprintf(streams.Err,
                         "tolvrin-archive: %s %s is no time; write 2026-12-13, 2026-12-13 10:15:02 or "
                         "2026-12-13T10:15:02.250Z (UTC unless an offset is written)\n",
                         option, text.c_str());
            return std::nullopt;
        }
        // --to a day takes in the whole day.
        return end && parsed->DateOnly ? parsed->Ms + 86'400'000 - 1 : parsed->Ms;
    };
    // An option that was not given leaves its limit unset. The tests below ask whether a time is
    // present, so the time 0 is accepted.
    if (!request.From.empty()) {
        opened.Range.FromMs = time(request.From, "--from", false);
        if (!opened.Range.FromMs) return std::nullopt;
    }
    if (!request.To.empty()) {
        opened.Range.ToMs = time(request.To, "--to", true);
        if (!opened.Range.ToMs) return std::nullopt;
    }
    opened.Range.Satellite = StoredSatellite(request.Satellite);
    const std::string location = request.Location.empty() ? DefaultLocation() : request.Location;
    // Checked here because the SQLite engine creates a file that does not exist: a mistyped path
    // would leave a new file behind and then be reported as holding no frames. A PostgreSQL URL is
    // no path, so it is left to the connection.
    if (!IsPostgresUrl(location) && !std::filesystem::exists(location)) {
        std::fprintf(streams.Err, "tolvrin-archive: there is no archive %s\n", location.c_str());
        return std::nullopt;
    }
    // The SQLite engine refuses a file it may not write unless it is opened for reading only.
    Options reading;
    reading.ReadingOnly = true;
    opened.Store = std::make_unique<Archive>(location, reading);
    if (const std::string failed = opened.Store->Open(); !failed.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", failed.c_str());
        return std::nullopt;
    }
    return opened;
}

// Flushes first, so that a failure of the last write is already known when Failed is asked, and
// what was produced before a failed read still goes out. The archive's failure is reported ahead
// of the output's. When the reader has gone, the status follows the number of frames, as after a
// full run.
int Finish(OutputSink& out, const std::string& failed, std::int64_t frames, const Streams& streams)
{
    out.Flush();
    if (!failed.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", failed.c_str());
        return ExitTrouble;
    }
    if (out.Failed()) {
        // A reader that closed the pipe early (| head) had what it wanted.
        if (!out.ReaderGone()) {
            std::fprintf(streams.Err, "tolvrin-archive: cannot write the output: %s\n", std::strerror(out.Error()));
            return ExitTrouble;
        }
    }
    return frames > 0 ? ExitFrames : ExitNoFrame;
}

}  // namespace

int RunExport(const Request& request, const Streams& streams)
{
    int status = ExitTrouble;
    auto opened = OpenForReading(request, streams, status);
    if (!opened) return status;
    // Any format other than CSV is written as JSON Lines.
    const bool csv = request.Format == ExportFormat::Csv;
    // The batch decoder's fields, its received among them, then the archive's own.
    const auto writer =
        cli::MakeWriter(csv ? cli::OutputFormat::Csv : cli::OutputFormat::Jsonl, {"source", "sightings"});
    OutputSink out(streams.Out);
    // The sink's own buffer: the writer appends to it and the sink empties it. Begin runs before
    // the archive is read, so whatever it writes is there even when no frame matches.
    std::string& buffer = out.Buffer();
    writer->Begin(buffer);
    std::int64_t frames = 0;
    // Kept outside the callback so that their memory is used again from frame to frame.
    std::string normalised, capitals;
    const std::string failed = opened->Store->Read(opened->Range, [&](const StoredFrame& frame) {
        NormaliseLine(frame.Record.RawLine, normalised, capitals);
        const std::string received = FormatUtcTime(frame.First.ReceivedMs);
        const std::string sightings = std::to_string(frame.Sightings);
        // In the order of the two names given to MakeWriter: source, then sightings. The texts are
        // held in locals because they have to last until Frame returns.
        const cli::TrailingField trailing[] = {{SourceKindName(frame.First.From.Kind), false}, {sightings, true}};
        // Numbers the frames from 1; after the last one the same counter tells Finish how many
        // there were.
        const cli::FrameContext context{++frames, frame.First.From.Name, 0, frame.Record.RawLine, normalised, received,
                                        trailing};
        writer->Frame(buffer, context, frame.Record);
        out.FlushIfFull();
        return !out.Failed();  // a reader gone or a full disk ends the export
    });
    return Finish(out, failed, frames, streams);
}

// The figures are complete before anything is printed, so a failed read gives a message and no
// half table. Each channel gets a row, even one without a value in the period.
int RunStats(const Request& request, const Streams& streams)
{
    int status = ExitTrouble;
    auto opened = OpenForReading(request, streams, status);
    if (!opened) return status;
    PeriodFigures figures;
    const std::string failed = ChannelStatistics(*opened->Store, opened->Range, figures);
    OutputSink out(streams.Out);
    std::string& buffer = out.Buffer();
    if (failed.empty()) {
        // The column widths and spaces add up to 139 characters with the newline, which leaves
        // room for entries wider than their column; snprintf stops at the end of the array.
        char line[256];
        std::snprintf(line, sizeof line, "%-28s %-5s %16s  %-24s %16s %16s %16s %9s\n", "channel", "unit", "latest",
                      "when (UTC)", "minimum", "maximum", "mean", "frames");
        buffer += line;
        for (const Channel& channel : Channels) {
            // Figures are found by the channel's Index, not by its place in the loop.
            const ChannelFigures& f = figures.Channels[channel.Index];
            // A unit made of blanks alone is printed as empty text.
            const std::string unit(channel.Unit.find_first_not_of(' ') == std::string_view::npos ? "" : channel.Unit);
            // Without a value there is no latest, minimum, maximum or mean, so dashes stand in for
            // them and the count is 0.
            if (f.Count == 0) {
                std::snprintf(line, sizeof line, "%-28s %-5s %16s  %-24s %16s %16s %16s %9d\n",
                              std::string(channel.Name).c_str(), unit.c_str(), "-", "-", "-", "-", "-", 0);
            } else {
                std::snprintf(line, sizeof line, "%-28s %-5s %16s  %-24s %16s %16s %16s %9lld\n",
                              std::string(channel.Name).c_str(), unit.c_str(), NumberToText(f.Latest).c_str(),
                              FormatUtcTime(f.LatestMs).c_str(), NumberToText(f.Min).c_str(), NumberToText(f.Max).c_str(),
                              NumberToText(f.Mean()).c_str(), static_cast<long long>(f.Count));
            }
            buffer += line;
        }
    }
    // The status depends on the frames read, not on the counts of single channels.
    return Finish(out, failed, figures.Frames, streams);
}

// ListPasses gives both the passes and the number of frames in them; the frames decide the exit
// status.
int RunPasses(const Request& request, const Streams& streams)
{
    int status = ExitTrouble;
    auto opened = OpenForReading(request, streams, status);
    if (!opened) return status;
    std::vector<Pass> passes;
    std::int64_t frames = 0;
    const std::string failed = ListPasses(*opened->Store, opened->Range, passes, frames);
    OutputSink out(streams.Out);
    if (failed.empty()) {
        std::string& buffer = out.Buffer();
        char line[200];
        std::snprintf(line, sizeof line, "%-24s  %-24s  %7s  %s\n", "first (UTC)", "last (UTC)", "frames", "satellite");
        buffer += line;
        for (const Pass& pass : passes) {
            std::snprintf(line, sizeof line, "%-24s  %-24s  %7lld  %s\n", FormatUtcTime(pass.FirstMs).c_str(),
                          FormatUtcTime(pass.LastMs).c_str(), static_cast<long long>(pass.Frames),
                          pass.Satellite.c_str());
            buffer += line;
            // The number of passes grows with the period, so the buffer is emptied on the way,
            // unlike the table of channels, which has a fixed number of rows.
            out.FlushIfFull();
        }
    }
    return Finish(out, failed, frames, streams);
}

// The time and station are checked before the archive is opened, so a bad option ends the run
// without touching it.
int RunImport(const Request& request, const Streams& streams)
{
    std::int64_t defaultMs = 0;
    if (!request.StartTime.empty()) {
        const auto parsed = ParseUtcTime(request.StartTime);
        if (!parsed) {
            std::fprintf(streams.Err, "tolvrin-archive: --start-time %s is no time; write 2026-12-13T10:15:02Z\n",
                         request.StartTime.c_str());
            return ExitTrouble;
        }
        defaultMs = parsed->Ms;
    } else {
        // Taken once, so all lines without a time stamp in this run share one time, whatever file
        // they come from.
        defaultMs = SystemNowMs();
    }
    // The station is checked, and stored, as tolvrin-decode stores it.
    Station by;
    if (const std::string bad = cli::ReadStation(request.By.CallSign, request.By.Locator, by); !bad.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", bad.c_str());
        return ExitTrouble;
    }
    // Opened for writing and without the check for an existing file, so a first import can create
    // the archive.
    Archive archive(request.Location.empty() ? DefaultLocation() : request.Location);
    if (const std::string failed = archive.Open(); !failed.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", failed.c_str());
        return ExitTrouble;
    }
    // Bounds the memory used however long the input is. With 45,000 frames the loop stores 20,000
    // twice, and the call after it stores the remaining 5,000.
    constexpr std::size_t Batch = 20'000;
    std::vector<FrameToStore> batch;
    batch.reserve(Batch);
    std::int64_t stored = 0;
    bool trouble = false;
    std::string normalised, capitals;
    // Hands the batch to the archive and counts it once that succeeded. The size is read first
    // because the batch is moved away. False means that the message is already written and the run
    // has to end.
    const auto store = [&]() {
        const std::size_t size = batch.size();
        if (const std::string failed = archive.Store(std::move(batch)); !failed.empty()) {
            std::fprintf(streams.Err,
                         "tolvrin-archive: %s\ntolvrin-archive: %lld frames were stored before; import again once "
                         "the archive works (a frame already stored is not stored twice)\n",
                         failed.c_str(), static_cast<long long>(stored));
            return false;
        }
        stored += static_cast<std::int64_t>(size);
        return true;
    };
    // No file at all means standard input, the same as naming "-".
    const std::vector<std::string> files = request.Files.empty() ? std::vector<std::string>{"-"} : request.Files;
    for (const std::string& name : files) {
        std::FILE* in = name == "-" ? streams.In : std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(streams.Err, "tolvrin-archive: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
            // A file that cannot be opened does not stop the others; it is remembered and makes
            // the final status trouble.
            trouble = true;
            continue;
        }
        const std::string sourceName = name == "-" ? "standard input" : name;
        // Lines end as in the batch decoder and the paste box: CR LF, LF or a lone CR.
        cli::LineReader reader(in);
        cli::InputLine input;
        while (reader.Next(input)) {
            std::string_view text = input.Text;
            std::int64_t ms = defaultMs;
            // A stamp at the start of the line replaces the default time and is cut off, so that
            // only the frame's own text is normalised.
            if (const auto stamped = SplitTimeStamp(text)) {
                ms = stamped->Ms;
                text = stamped->Rest;
            }
            NormaliseLine(text, normalised, capitals);
            // Lines that hold no beacon frame are passed over without a message, so a log with
            // other text in it can be imported.
            if (!IsBeaconFrame(normalised)) continue;
            // Built in place in the batch. The reference is used only up to the store below, which
            // moves the batch away.
            FrameToStore& frame = batch.emplace_back();
            DecodeFrame(normalised, frame.Record);
            // The normalised text is what gets decoded, while the other form NormaliseLine gives
            // is kept as the raw line.
            frame.Record.RawLine = capitals;
            frame.Heard = {ms, {SourceKind::Import, sourceName, std::nullopt}, by, std::nullopt};
            // An archive that fails once ends the whole import, unlike an unreadable file. The
            // file is closed here because this return skips the close below; standard input
            // belongs to the caller and stays open.
            if (batch.size() == Batch && !store()) {
                if (in != streams.In) std::fclose(in);
                return ExitTrouble;
            }
        }
        // Next returns false at the end of the input and on a read error alike; Error tells them
        // apart. Frames read before the error stay in the batch and are stored.
        if (reader.Error() != 0) {
            std::fprintf(streams.Err, "tolvrin-archive: cannot read %s: %s\n", name.c_str(),
                         std::strerror(reader.Error()));
            trouble = true;
        }
        if (in != streams.In) std::fclose(in);
    }
    // A batch runs on from one file to the next, so what is left is stored once, after the last
    // file.
    if (!batch.empty() && !store()) return ExitTrouble;
    std::fprintf(streams.Err, "tolvrin-archive: %lld %s stored in %s\n", static_cast<long long>(stored),
                 stored == 1 ? "frame" : "frames", archive.ShownLocation().c_str());
    // Trouble with one file decides the status even when frames from others were stored; the count
    // above still tells how many.
    if (trouble) return ExitTrouble;
    return stored > 0 ? ExitFrames : ExitNoFrame;
}

}  // namespace tolvrin::archive::tool
