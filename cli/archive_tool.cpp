/*
 * Carries out the reading commands and the import of the archive tool, and turns what happened
 * into an exit status. Export, stats and passes take one path: OpenForReading checks the request
 * and opens the store, a query fills an OutputSink, and Finish flushes it and picks the status.
 * The import opens the archive for writing, stores what an earlier run left waiting, then sends
 * each line through a FramePath into ImportBatches, which stores whole batches. Failures travel as
 * strings, empty meaning success, and messages go to the error stream, apart from the results.
 */
#include "cli/archive_tool.h"

#include "archive/archive_writer.h"
#include "cli/batch_decoder.h"
#include "cli/line_reader.h"
#include "cli/station.h"
#include "decoder/number_text.h"
#include "formats/output_sink.h"
#include "formats/period_export.h"
#include "formats/terminal_text.h"
#include "time/utc_time.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tolvrin::archive::tool {
namespace {

// The batch decoder's buffered output: a failed write is remembered and ends the run.
using formats::OutputSink;

// Lowers byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 127 can be where char is signed.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// "cas-4a", "BJ1SK" or the whole name choose a satellite; other names are taken
// as stored ("unknown" for frames whose satellite could not be read).
std::string StoredSatellite(std::string_view name)
{
    // Without this an absent --satellite would select the first satellite, as an empty string is
    // found in every name.
    if (name.empty()) return {};
    for (const SatelliteFacts& satellite : Satellites) {
        // A part of the name is enough, whatever its case: "bj1sk" is found in "CAS-4A (BJ1SK)".
        // When a part fits several names, the first in the order of Satellites wins.
        if (Lower(satellite.Shown).find(Lower(name)) != std::string::npos) return std::string(satellite.Shown);
    }
    return std::string(name);
}

// Owns the open archive together with the checked period, so the caller must keep it for as long
// as it queries the store.
struct Opened {
    std::unique_ptr<Archive> Store;
    Period Range;
};

// The archive and period a request names, or the exit status after a message.
std::optional<Opened> OpenForReading(const Request& request, const Streams& streams, int& status)
{
    // Set before any check, so each early return below already carries the right status. Callers
    // read it only when they get no value back.
    status = ExitTrouble;
    Opened opened;
    // Gives the time in milliseconds, or prints the message and gives nothing. With `end` set, a
    // date alone moves to its last millisecond: --to 2026-12-13 becomes midnight plus 86,400,000 -
    // 1 ms, which is 23:59:59.999 of that day. A time of day is taken as written.
    const auto time = [&](const std::string& text, const char* option, bool end) -> std::optional<std::int64_t> {
        const auto parsed = ParseUtcTime(text);
        if (!parsed) {
            std::fprintf(streams.Err, "tolvrin-archive: %s\n",
                         NotATime(std::string(option) + " " + text, true).c_str());
            return std::nullopt;
        }
        // --to a day takes in the whole day.
        return end && parsed->DateOnly ? parsed->Ms + 86'400'000 - 1 : parsed->Ms;
    };
    if (!request.From.empty()) {
        opened.Range.FromMs = time(request.From, "--from", false);
        // An option not given leaves FromMs unset, which is also what a failed parse leaves.
        // Returning here keeps a mistyped time from passing for no limit at all.
        if (!opened.Range.FromMs) return std::nullopt;
    }
    if (!request.To.empty()) {
        opened.Range.ToMs = time(request.To, "--to", true);
        if (!opened.Range.ToMs) return std::nullopt;
    }
    opened.Range.Satellite = StoredSatellite(request.Satellite);
    const std::string location = request.Location.empty() ? DefaultLocation() : request.Location;
    // A URL is not a path, so only file locations are looked up. A mistyped path thus gets a plain
    // message before any attempt to open it.
    if (!IsPostgresUrl(location) && !std::filesystem::exists(location)) {
        std::fprintf(streams.Err, "tolvrin-archive: there is no archive %s\n", location.c_str());
        return std::nullopt;
    }
    Options reading;
    reading.ReadingOnly = true;
    opened.Store = std::make_unique<Archive>(location, reading);
    if (const std::string failed = opened.Store->Open(); !failed.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", failed.c_str());
        return std::nullopt;
    }
    return opened;
}

// Common end of the reading commands. A failed query outranks a failed write, and both outrank the
// count of frames; without trouble, zero frames gives ExitNoFrame and one or more ExitFrames.
int Finish(OutputSink& out, const std::string& failed, std::int64_t frames, const Streams& streams)
{
    // Flushing comes first even after a failed query: rows already buffered still get out, and an
    // error in writing the last of them shows up in Failed() below.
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

// ExportPeriod writes the rows into the sink itself and reports the number through `frames`, which
// Finish needs for the status.
int RunExport(const Request& request, const Streams& streams)
{
    int status = ExitTrouble;
    auto opened = OpenForReading(request, streams, status);
    if (!opened) return status;
    OutputSink out(streams.Out);
    std::int64_t frames = 0;
    const std::string failed = formats::ExportPeriod(
        *opened->Store, opened->Range,
        request.Format == ExportFormat::Csv ? formats::OutputFormat::Csv : formats::OutputFormat::Jsonl, out, frames);
    return Finish(out, failed, frames, streams);
}

// Prints one row per channel, channels without frames included, so the table has the same rows for
// any period.
int RunStats(const Request& request, const Streams& streams)
{
    int status = ExitTrouble;
    auto opened = OpenForReading(request, streams, status);
    if (!opened) return status;
    PeriodFigures figures;
    const std::string failed = ChannelStatistics(*opened->Store, opened->Range, figures);
    // The figures come from the totals kept at storing; the frames themselves
    // are read only to find damage, which is said after them.
    const std::string damaged = failed.empty() ? opened->Store->CheckLines(opened->Range) : std::string();
    OutputSink out(streams.Out);
    std::string& buffer = out.Buffer();
    if (failed.empty()) {
        // A row takes 139 characters with its line end when every column keeps its width; the
        // widths are minimums, so the rest is room for longer values.
        char line[256];
        std::snprintf(line, sizeof line, "%-28s %-5s %16s  %-24s %16s %16s %16s %9s\n", "channel", "unit", "latest",
                      "when (UTC)", "minimum", "maximum", "mean", "frames");
        buffer += line;
        for (const Channel& channel : Channels) {
            // Figures are looked up by the channel's own Index, not by its place in this loop.
            const ChannelFigures& f = figures.Channels[channel.Index];
            // A unit made of blanks alone is shown as empty. The copy into a std::string also
            // supplies the terminating null that %s needs and a string_view does not promise.
            const std::string unit(channel.Unit.find_first_not_of(' ') == std::string_view::npos ? "" : channel.Unit);
            // With no frames there is no latest value, minimum, maximum or mean to show, so dashes
            // stand in and Mean() is not called.
            if (f.Count == 0) {
                std::snprintf(line, sizeof line, "%-28s %-5s %16s  %-24s %16s %16s %16s %9d\n",
                              std::string(channel.Name).c_str(), unit.c_str(), "-", "-", "-", "-", "-", 0);
            } else {
                std::snprintf(line, sizeof line, "%-28s %-5s %16s  %-24s %16s %16s %16s %9lld\n",
                              std::string(channel.Name).c_str(), unit.c_str(), NumberToText(f.Latest).c_str(),
                              FormatUtcTime(f.LatestMs).c_str(), NumberToText(f.Min).c_str(),
                              NumberToText(f.Max).c_str(), NumberToText(f.Mean()).c_str(),
                              static_cast<long long>(f.Count));
            }
            buffer += line;
        }
    }
    // Damage found by CheckLines gives ExitTrouble although the table has been printed; it is
    // looked for only when the figures could be read.
    return Finish(out, failed.empty() ? damaged : failed, figures.Frames, streams);
}

// Lists one row per pass. A failure that comes with no passes at all prints not even the heading,
// only the message from Finish.
int RunPasses(const Request& request, const Streams& streams)
{
    int status = ExitTrouble;
    auto opened = OpenForReading(request, streams, status);
    if (!opened) return status;
    std::vector<Pass> passes;
    std::int64_t frames = 0;
    const std::string failed = ListPasses(*opened->Store, opened->Range, passes, frames);
    OutputSink out(streams.Out);
    // Passes listed with damaged frames left out, as an export writes the rest.
    if (failed.empty() || !passes.empty()) {
        std::string& buffer = out.Buffer();
        // The columns before the satellite's name take 61 characters, which leaves 138 for the
        // name and the line end.
        char line[200];
        std::snprintf(line, sizeof line, "%-24s  %-24s  %7s  %s\n", "first (UTC)", "last (UTC)", "frames", "satellite");
        buffer += line;
        for (const Pass& pass : passes) {
            std::snprintf(line, sizeof line, "%-24s  %-24s  %7lld  %s\n", FormatUtcTime(pass.FirstMs).c_str(),
                          FormatUtcTime(pass.LastMs).c_str(), static_cast<long long>(pass.Frames),
                          pass.Satellite.c_str());
            buffer += line;
            // The number of passes has no fixed bound, so the buffer is written out as it fills;
            // the statistics, one row per channel, do without this.
            out.FlushIfFull();
        }
    }
    return Finish(out, failed, frames, streams);
}

namespace {

// Frames are stored 20,000 at a time; the first failure ends the import.
class ImportBatches : public ingest::FrameSink {
public:
    // Keeps references only: the archive and the streams must outlive this object.
    ImportBatches(Archive& archive, const Streams& streams) : archive_(archive), streams_(streams)
    {
        batch_.reserve(Batch);
    }
    // Called by the frame path for each frame. After a failed store further frames are dropped,
    // since Take has no way to report it; RunImport asks Failed() after each line.
    void Take(const ingest::HeardFrame& frame) override
    {
        if (failed_) return;
        if (!frame.Heard.ReceivedMs) {
            ++untimed_;  // never a made-up time
            return;
        }
        batch_.push_back(ToStore(frame, *frame.Heard.ReceivedMs));
        // Only full batches are stored here. Of 45,000 frames, two batches of 20,000 go out from
        // this line and the last 5,000 wait for the Store() call at the end of RunImport.
        if (batch_.size() == Batch) Store();
    }
    // An empty batch counts as success, so a final call is fine after an exact multiple of the
    // batch size. Once a store has failed, the answer stays false.
    bool Store()
    {
        if (failed_ || batch_.empty()) return !failed_;
        // Read before the batch is moved away, as its size cannot be relied on afterwards.
        const std::size_t size = batch_.size();
        if (const std::string failed = archive_.Store(std::move(batch_)); !failed.empty()) {
            std::fprintf(streams_.Err,
                         "tolvrin-archive: %s\ntolvrin-archive: %lld frames were stored before; import again once "
                         "the archive works (a frame already stored is not stored twice)\n",
                         failed.c_str(), static_cast<long long>(stored_));
            failed_ = true;
            return false;
        }
        // Counts the frames of the batch handed over, those the archive already held included.
        // Importing the same log again therefore still ends with ExitFrames.
        stored_ += static_cast<std::int64_t>(size);
        return true;
    }
    bool Failed() const { return failed_; }
    std::int64_t Stored() const { return stored_; }
    std::int64_t Untimed() const { return untimed_; }

private:
    static constexpr std::size_t Batch = 20'000;
    Archive& archive_;
    const Streams& streams_;
    std::vector<FrameToStore> batch_;
    std::int64_t stored_ = 0;
    std::int64_t untimed_ = 0;
    bool failed_ = false;
};

}  // namespace

// Options are checked before the archive is opened, and waiting frames are stored before any log
// is read. A file that cannot be read does not stop the others, but an archive that fails ends the
// run at once.
int RunImport(const Request& request, const Streams& streams)
{
    // For lines without a time stamp; without it they are not stored.
    std::optional<std::int64_t> defaultMs;
    if (!request.StartTime.empty()) {
        const auto parsed = ParseUtcTime(request.StartTime);
        if (!parsed) {
            std::fprintf(streams.Err, "tolvrin-archive: %s\n",
                         NotATime("--start-time " + request.StartTime, false).c_str());
            return ExitTrouble;
        }
        // A date alone is accepted and means its first millisecond; the end-of-day rule of --to
        // does not apply to a start.
        defaultMs = parsed->Ms;
    }
    // The station is checked, and stored, as tolvrin-decode stores it.
    Station by;
    if (const std::string bad = cli::ReadStationOptions(request.By.CallSign, request.By.Locator, by); !bad.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", bad.c_str());
        return ExitTrouble;
    }
    // Unlike OpenForReading, this neither checks that the file is there nor sets ReadingOnly.
    Archive archive(request.Location.empty() ? DefaultLocation() : request.Location, {BatchBusyTimeoutMs});
    if (const std::string failed = archive.Open(); !failed.empty()) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", failed.c_str());
        return ExitTrouble;
    }
    {
        // Frames an ended program left waiting for this archive are stored first.
        ArchiveWriter left(archive, [&](const std::string& message) {
            std::fprintf(streams.Err, "tolvrin-archive: %s\n", message.c_str());
        });
        // The writer lives only in this block, so it is gone before the batches below use the same
        // archive directly.
        left.Open();
        if (!left.Flush()) return ExitTrouble;
    }
    ImportBatches batches(archive, streams);
    // The path holds a pointer to `batches`, so `batches` must be declared first and thereby
    // destroyed last.
    ingest::FramePath path({&batches});
    bool trouble = false;
    std::int64_t badStamps = 0;  // frames whose stamp names no time, told line by line
    const std::vector<std::string> files = request.Files.empty() ? std::vector<std::string>{"-"} : request.Files;
    for (const std::string& name : files) {
        // Binary mode keeps the C library from translating line ends, which the line reader tells
        // apart itself.
        std::FILE* in = name == "-" ? streams.In : std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(streams.Err, "tolvrin-archive: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
            trouble = true;
            continue;
        }
        // Old text: stored with its time stamps (else the given time), never forwarded.
        ingest::Hearing heard{defaultMs,
                              {SourceKind::Import, name == "-" ? "standard input" : name, std::nullopt},
                              by,
                              std::nullopt,
                              false};
        // Lines end as in the batch decoder and the paste box: CR LF, LF or a lone CR.
        cli::LineReader reader(in);
        cli::InputLine input;
        while (reader.Next(input)) {
            const auto stamped = SplitTimeStamp(input.Text);
            // A line without a stamp takes the --start-time, if one was given. A stamp that names
            // no real time leaves this empty even when there is a default, so its frame is counted
            // as untimed instead of being stored under a time the log contradicts.
            heard.ReceivedMs = stamped ? stamped->Ms : defaultMs;
            // The count before and after shows whether this line completed a frame; a bad stamp on
            // a line of other text is passed over in silence.
            const long long before = path.Frames();
            path.Take({stamped ? stamped->Rest : std::string_view(input.Text), input.Number, input.Cut,
                       input.NonBlankBeyondCut},
                      heard);
            if (stamped && !stamped->Ms && path.Frames() > before) {
                std::fprintf(streams.Err,
                             "tolvrin-archive: %s:%zu: %s is no time (no such day or hour), so its frame was not "
                             "stored\n",
                             formats::ForTerminal(heard.From.Name).c_str(), input.Number,
                             formats::ForTerminal(stamped->Stamp).c_str());
                ++badStamps;
                trouble = true;
            }
            // Storing happens deep inside path.Take, which hands back no result here, so a failure
            // is picked up after each line. The input stream is the caller's and is left open;
            // files opened above are closed.
            if (batches.Failed()) {
                if (in != streams.In) std::fclose(in);
                return ExitTrouble;
            }
        }
        // Next() also ends the loop on a read error, so the two cases are told apart here. Frames
        // read before the error stay in the import.
        if (reader.Error() != 0) {
            std::fprintf(streams.Err, "tolvrin-archive: cannot read %s: %s\n", name.c_str(),
                         std::strerror(reader.Error()));
            trouble = true;
        }
        if (in != streams.In) std::fclose(in);
    }
    // Stores the last, partly filled batch; without this call, a log of fewer than 20,000 frames
    // would leave nothing in the archive.
    if (!batches.Store()) return ExitTrouble;
    const std::int64_t stored = batches.Stored();
    std::fprintf(streams.Err, "tolvrin-archive: %s\n",
                 cli::StoredSummary(archive.Counts(), archive.ShownLocation()).c_str());
    // Bad stamps were already reported line by line, so they are taken off: with 5 untimed frames,
    // 2 of them from bad stamps, the summary speaks of 3.
    if (const std::int64_t untimed = batches.Untimed() - badStamps; untimed > 0) {
        std::fprintf(streams.Err, "tolvrin-archive: %s\n", cli::NoTimeNotStored(untimed, "log").c_str());
        trouble = true;
    }
    // Trouble outranks success: one unreadable file or untimed frame gives ExitTrouble even though
    // the other frames are in the archive.
    if (trouble) return ExitTrouble;
    return stored > 0 ? ExitFrames : ExitNoFrame;
}

}  // namespace tolvrin::archive::tool
