#include "cli/batch_decoder.h"

#include "archive/archive_writer.h"
#include "audio/audio_file.h"
#include "audio/recording_decoder.h"
#include "cli/input_kind.h"
#include "cli/line_reader.h"
#include "cli/station.h"
#include "decoder/frame_decoding.h"
#include "formats/frame_writers.h"
#include "formats/output_sink.h"
#include "formats/terminal_text.h"
#include "observations/observation_import.h"
#include "time/utc_time.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

namespace tolvrin::cli {
namespace {

using formats::ForTerminal;
using formats::FrameWriter;
using formats::MakeWriter;
using formats::OutputSink;
using formats::Plural;
using formats::WriterSink;

// Frames handed to the archive at a time; a text file's frames are also handed on
// at its end.
constexpr std::size_t StoreBatch = 5000;

// An input as the run takes it: recordings that are plain files are decoded
// several at once; anything else (text, standard input, pipes) in turn.
struct Input {
    std::string Name;
    bool Recording = false;
    std::string Fault;  // said when its turn comes: a folder that cannot be read or holds no recording
};

bool IsRecordingFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;  // named when it is read in turn
    char start[64];
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    return audio::LooksLikeAudio(std::string_view(start, got));
}

// One run over all inputs: every line, from a text file or heard in a recording,
// goes through the same decoding and the same writer.
class BatchRun {
public:
    BatchRun(const Options& options, const Streams& streams, std::optional<std::int64_t> startMs,
             archive::Station station)
        : options_(options), streams_(streams), sink_(streams.Out), writer_(MakeWriter(options.Format)),
          rows_(*writer_, sink_.Buffer()), path_({&rows_}), startMs_(startMs), station_(std::move(station)),
          showProgress_(isatty(fileno(streams.Err)) != 0)
    {
        writer_->Begin(sink_.Buffer());
        if (options.Archive) {
            // Other writers' turns are waited for, as by an import; frames that
            // wait longer still go to the journal.
            archive_ = std::make_unique<archive::Archive>(
                options.Archive->empty() ? archive::DefaultLocation() : *options.Archive,
                archive::Options{options.ArchiveBusyTimeoutMs});
            store_ = std::make_unique<archive::ArchiveWriter>(
                *archive_, [this](const std::string& message) { Report(message); }, std::chrono::seconds(10),
                StoreBatch);
            // An archive that cannot be opened is named now; the frames wait for it.
            store_->Open();
            path_.AddSink(*store_);
        }
    }

    void Run(const std::vector<Input>& inputs)
    {
        SkipImported(inputs);
        for (std::size_t i = 0; i < inputs.size() && !sink_.Failed();) {
            if (!inputs[i].Fault.empty()) {
                Trouble(inputs[i].Fault);
                ++i;
                continue;
            }
            if (!inputs[i].Recording) {
                DecodeInput(inputs[i].Name);
                ++i;
                continue;
            }
            // A run of recordings next to each other is decoded on all cores,
            // and written in the order given.
            std::vector<std::string> paths;
            for (; i < inputs.size() && inputs[i].Recording; ++i) {
                if (skipped_.contains(inputs[i].Name)) {
                    if (options_.Explain)
                        Explain(inputs[i].Name + ": this observation is in the archive already; skipped");
                    continue;
                }
                paths.push_back(inputs[i].Name);
            }
            DecodeRecordingFiles(paths);
        }
    }

    void Trouble(const std::string& message)
    {
        Report(message);
        trouble_ = true;
    }

    [[nodiscard]] int Finish()
    {
        sink_.Flush();
        if (sink_.Failed() && !sink_.ReaderGone()) {
            Report(std::string("cannot write the output: ") + std::strerror(sink_.Error()));
            return ExitTrouble;
        }
        if (store_) FinishArchive();
        if (trouble_) return ExitTrouble;
        return path_.Frames() > 0 || !skipped_.empty() ? ExitFramesDecoded : ExitNoFrame;
    }

private:
    void Report(std::string message)
    {
        ClearProgress();
        // A server's message may run over lines; one message, one line.
        for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
            const std::size_t end = message.find_first_not_of("\t ", at + 1);
            message.replace(at, (end == std::string::npos ? message.size() : end) - at, " ");
        }
        // Messages name files, whose names may hold anything.
        std::fprintf(streams_.Err, "tolvrin-decode: %s\n", ForTerminal(message).c_str());
    }

    void Explain(const std::string& message)
    {
        ClearProgress();
        std::fprintf(streams_.Err, "%s\n", ForTerminal(message).c_str());
    }

    // Observations already in the archive are not decoded again (by their number).
    void SkipImported(const std::vector<Input>& inputs)
    {
        if (!archive_ || options_.ImportAgain) return;
        std::vector<archive::Archive::SourceFile> sources;
        std::vector<const Input*> observations;
        for (const Input& input : inputs) {
            if (!input.Recording) continue;
            const archive::RecordingOrigin origin = archive::OriginOf(input.Name, {}, std::nullopt);
            if (!origin.Observation) continue;
            sources.push_back({origin.Source, origin.Bytes});
            observations.push_back(&input);
        }
        if (sources.empty()) return;
        std::set<std::string> imported;
        // When the archive cannot say, everything is decoded: a frame already
        // stored is not stored twice.
        if (archive_->Imported(sources, imported).empty()) {
            for (std::size_t i = 0; i < sources.size(); ++i) {
                if (imported.contains(sources[i].Source)) skipped_.insert(observations[i]->Name);
            }
        }
    }

    void DecodeInput(const std::string& file)
    {
        const bool standardInput = file == "-";
        shownFile_ = ForTerminal(file);
        std::FILE* stream = standardInput ? streams_.In : std::fopen(file.c_str(), "rb");
        if (stream == nullptr) {
            Trouble("cannot open " + file + ": " + std::strerror(errno));
            return;
        }
        // A recording, or a file that is no text at all, is told from text by
        // its first block.
        std::array<char, FirstBlockBytes> start;
        const std::size_t startBytes = std::fread(start.data(), 1, start.size(), stream);
        const std::string_view firstBytes(start.data(), startBytes);
        if (audio::LooksLikeAudio(firstBytes)) {
            // Read on from the open stream: a pipe cannot be opened a second time.
            audio::RecordingResult result = audio::DecodeRecording(stream, firstBytes,
                                                                   standardInput ? "on standard input" : file);
            if (!standardInput) std::fclose(stream);
            WriteRecording(file, result);
            return;
        }
        if (const auto kind = BinaryKind(firstBytes)) {
            Trouble((standardInput ? std::string("standard input") : file) +
                    " is neither beacon text nor a recording: " + *kind);
            if (!standardInput) std::fclose(stream);
            return;
        }
        DecodeText(file, stream, firstBytes);
        if (!standardInput) std::fclose(stream);
    }

    void DecodeText(const std::string& file, std::FILE* stream, std::string_view firstBytes)
    {
        rows_.SetInput(file);
        const std::int64_t untimedBefore = store_ ? store_->Untimed() : 0;
        std::int64_t badStamps = 0;  // told line by line
        // Old text: stored with the time it carries (or --start-time), never forwarded.
        ingest::Hearing heard{
            startMs_, {ingest::SourceKind::Import, file, std::nullopt}, station_, std::nullopt, false};
        LineReader reader(stream, LineReader::DefaultBlockBytes, firstBytes);
        InputLine line;
        while (!sink_.Failed() && reader.Next(line)) {
            writer_->Line(sink_.Buffer(), line.Text);
            // A time stamp before the frame, as Morse decoders log lines, is the
            // frame's time and no part of it.
            const auto stamped = archive::SplitTimeStamp(line.Text);
            heard.ReceivedMs = stamped ? stamped->Ms : startMs_;
            const long long before = path_.Frames();
            DecodeLine(
                {stamped ? stamped->Rest : std::string_view(line.Text), line.Number, line.Cut, line.NonBlankBeyondCut},
                heard);
            if (stamped && !stamped->Ms && path_.Frames() > before) {
                Trouble(shownFile_ + ":" + std::to_string(line.Number) + ": " + std::string(stamped->Stamp) +
                        " is no time (no such day or hour), so its frame has none" +
                        (store_ ? " and was not stored" : ""));
                ++badStamps;
            }
        }
        if (reader.Error() != 0) Trouble("cannot read " + file + ": " + std::strerror(reader.Error()));
        HandOn();
        if (store_) untimedText_ += store_->Untimed() - untimedBefore - badStamps;
    }

    void DecodeRecordingFiles(const std::vector<std::string>& paths)
    {
        std::size_t finished = 0;
        const auto progress = [&](double done) {
            ShowProgress("decoding " + Plural(static_cast<long long>(paths.size()), "recording", "recordings") + ": " +
                         std::to_string(finished) + " done, " + std::to_string(static_cast<int>(done * 100)) + " %");
            return true;
        };
        archive::DecodeRecordings(paths, options_.Threads, showProgress_ ? archive::ImportProgress(progress) : nullptr,
                                  [&](std::size_t index, audio::RecordingResult& result) {
                                      // Rows may go to the same terminal.
                                      ClearProgress();
                                      shownFile_ = ForTerminal(paths[index]);
                                      WriteRecording(paths[index], result);
                                      ++finished;
                                      return !sink_.Failed();
                                  });
        ClearProgress();
    }

    void WriteRecording(const std::string& file, const audio::RecordingResult& result)
    {
        const bool standardInput = file == "-";
        const archive::RecordingOrigin origin = archive::OriginOf(standardInput ? std::string() : file, result.DateTag,
                                                                  startMs_);
        rows_.SetInput(file);
        const long long framesBefore = path_.Frames();
        for (std::size_t i = 0; i < result.Lines.size() && !sink_.Failed(); ++i) {
            const morse::HeardLine& heard = result.Lines[i];
            if (options_.Explain) ExplainHeard(i + 1, heard);
            writer_->Line(sink_.Buffer(), heard.Text);
            // Without a known start the frames have no time: printed, not stored.
            DecodeLine({heard.Text, i + 1},
                       ingest::RecordingHearing(heard, origin.StartMs, standardInput ? file : origin.Source, station_));
        }
        if (options_.Explain) ExplainTones(result.Tones);
        if (!result.Notice.empty()) Report(result.Notice);
        if (!result.Error.empty()) Trouble(result.Error);
        const long long heardFrames = path_.Frames() - framesBefore;
        if (store_ && !origin.StartMs && heardFrames > 0) {
            // Never a guessed time in the archive: the frames are printed but not stored.
            Trouble("the start of the recording " + (standardInput ? std::string("on standard input") : file) +
                    " is not known (neither its name nor its metadata gives it), so its " +
                    Plural(heardFrames, "frame was", "frames were") +
                    " not stored; give it with --start-time 2026-12-13T10:15:02Z");
        }
        HandOn();
        // A whole observation is noted, so that it is skipped next time.
        if (store_ && origin.Observation && origin.StartMs && result.Error.empty() && !result.Cancelled &&
            !sink_.Failed()) {
            store_->AddImported(origin.Source, heardFrames, origin.Bytes);
        }
    }

    void ExplainTones(const std::vector<morse::HeardTone>& tones)
    {
        if (tones.empty()) Explain(shownFile_ + ": no tone found in the band");
        for (const morse::HeardTone& tone : tones) {
            char text[160];
            std::snprintf(text, sizeof text, ": %s %.0f-%.0f Hz, %.1f-%.1f s%s",
                          tone.Keyed ? "keyed tone" : "steady carrier", tone.LowestHz, tone.HighestHz,
                          tone.StartSeconds, tone.EndSeconds, tone.Keyed ? "" : ", not decoded");
            ClearProgress();
            std::fprintf(streams_.Err, "%s%s\n", shownFile_.c_str(), text);
        }
    }

    void ExplainHeard(std::size_t number, const morse::HeardLine& heard)
    {
        float lowest = 1;
        for (float confidence : heard.Confidence) lowest = std::min(lowest, confidence);
        ClearProgress();
        std::fprintf(
            streams_.Err, "%s:%zu: heard %.1f-%.1f s, tone %.0f Hz, %.1f WPM, confidence %.2f (lowest %.2f)%s\n",
            shownFile_.c_str(), number, heard.StartSeconds, heard.EndSeconds, heard.ToneHz, heard.WordsPerMinute,
            morse::MeanConfidence(heard).value_or(0), static_cast<double>(lowest), heard.IsFrame ? ", a frame" : "");
    }

    void DecodeLine(const ingest::TextLine& line, const ingest::Hearing& heard)
    {
        if (line.Cut && options_.Format == OutputFormat::Text) {
            std::fprintf(streams_.Err, "%s:%zu: longer than %zu bytes; only its start is printed\n", shownFile_.c_str(),
                         line.Number, LineReader::MaxLineBytes);
        }
        // Lines are at most LineReader::MaxLineBytes long, so normalising every
        // one costs no more than looking at its shape.
        const long long before = path_.Frames();
        const LineShape shape = path_.Take(line, heard);
        if (path_.Frames() == before && options_.Explain) {
            std::string reason = NearMissReason(shape);
            if (line.Cut && IsFrameShape(shape)) reason = "a frame among more than 1 MiB of blanks, not decoded";
            if (!reason.empty())
                std::fprintf(streams_.Err, "%s:%zu: %s\n", shownFile_.c_str(), line.Number, reason.c_str());
        }
        sink_.FlushIfFull();
    }

    void HandOn()
    {
        if (store_) store_->HandOn();
    }

    void FinishArchive()
    {
        HandOn();
        const bool allStored = store_->Flush();
        const std::string shown = archive_->ShownLocation();
        std::string summary = StoredSummary(archive_->Counts(), shown);
        if (!skipped_.empty()) {
            summary += "; " + Plural(static_cast<long long>(skipped_.size()), "observation", "observations") +
                       " already there skipped";
        }
        Report(summary);
        if (untimedText_ > 0) Trouble(NoTimeNotStored(untimedText_, "text"));
        if (!allStored) {
            const auto waiting = static_cast<long long>(store_->Waiting());
            // The fault itself was said when it happened.
            Trouble(Plural(waiting, "frame was", "frames were") + " not stored in " + shown + "; " +
                    (waiting == 1 ? "it waits" : "they wait") + " in " + store_->JournalPath() + " and " +
                    (waiting == 1 ? "is" : "are") +
                    " stored the next time a program stores into this archive (a frame already stored is not "
                    "stored twice)");
        }
    }

    void ShowProgress(const std::string& text)
    {
        std::fprintf(streams_.Err, "\r%s\x1b[K", text.c_str());
        std::fflush(streams_.Err);
        progressShown_ = true;
    }

    void ClearProgress()
    {
        if (!progressShown_) return;
        std::fprintf(streams_.Err, "\r\x1b[K");
        progressShown_ = false;
    }

    const Options& options_;
    const Streams& streams_;
    OutputSink sink_;
    std::unique_ptr<FrameWriter> writer_;
    WriterSink rows_;
    ingest::FramePath path_;
    bool trouble_ = false;
    // The input's name as messages show it.
    std::string shownFile_;

    // --start-time: for lines without a time stamp and recordings without a known start.
    std::optional<std::int64_t> startMs_;
    // Frames of text that came without a time and so were not stored.
    std::int64_t untimedText_ = 0;
    // The archive, when frames are stored.
    archive::Station station_;
    std::unique_ptr<archive::Archive> archive_;
    std::unique_ptr<archive::ArchiveWriter> store_;
    std::set<std::string> skipped_;

    bool showProgress_;
    bool progressShown_ = false;
};

}  // namespace

int RunBatchDecoder(const Options& options, const Streams& streams)
{
    const auto usage = [&](const std::string& message) {
        std::fprintf(streams.Err, "tolvrin-decode: %s\n", ForTerminal(message).c_str());
        return ExitTrouble;
    };
    std::optional<std::int64_t> startMs;
    if (!options.StartTime.empty()) {
        const auto parsed = archive::ParseUtcTime(options.StartTime);
        if (!parsed || parsed->DateOnly) {
            return usage(archive::NotATime("--start-time " + options.StartTime, false));
        }
        startMs = parsed->Ms;
    }
    archive::Station station;
    if (std::string failed = ReadStationOptions(options.CallSign, options.Locator, station); !failed.empty())
        return usage(failed);
    if (options.Archive) {
        if (std::string failed = CheckArchiveLocation(*options.Archive); !failed.empty()) return usage(failed);
    }
    BatchRun run(options, streams, startMs, std::move(station));
    std::vector<Input> inputs;
    for (const std::string& file : options.Files.empty() ? std::vector<std::string>{"-"} : options.Files) {
        std::error_code error;
        if (file != "-" && std::filesystem::is_directory(file, error)) {
            // A folder of observations: its recordings, in order of their names.
            const archive::FolderRecordings found = archive::RecordingsInFolder(file);
            for (const std::string& path : found.Paths) inputs.push_back({path, true, {}});
            for (const std::string& bad : found.Bad) inputs.push_back({bad, false, bad});
            if (!found.Error.empty()) {
                inputs.push_back({file, false, found.Error});
            } else if (found.Paths.empty() && found.Bad.empty()) {
                inputs.push_back(
                    {file, false,
                     "the folder " + file + " holds no recording" +
                         (found.OtherFiles > 0
                              ? " (" + Plural(static_cast<long long>(found.OtherFiles), "other file", "other files") +
                                    ")"
                              : std::string())});
            }
            continue;
        }
        inputs.push_back({file, file != "-" && IsRecordingFile(file), {}});
    }
    run.Run(inputs);
    return run.Finish();
}

}  // namespace tolvrin::cli
