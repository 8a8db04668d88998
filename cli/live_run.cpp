/*
 * Decodes beacon audio while it arrives and writes each frame as soon as its line is complete.
 * RunLiveDecoder checks the settings, opens a UDP or standard input source and hands it with a
 * decoder to a LiveRun. There a pump feeds samples from the source to the decoder, and a loop
 * takes the finished lines and passes them through a frame path to the output and, if asked for,
 * the archive. The loop ends on a signal, the end of the input or a failed output, and the closing
 * steps must then run in order so that the frame being heard is not lost.
 */
#include "cli/live_run.h"

#include "archive/archive_writer.h"
#include "cli/station.h"
#include "decoder/frame_decoding.h"
#include "formats/frame_writers.h"
#include "formats/output_sink.h"
#include "formats/terminal_text.h"
#include "live/live_decoder.h"
#include "live/sample_input.h"
#include "time/utc_time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

namespace tolvrin::cli {
namespace {

using formats::ForTerminal;
using formats::FrameWriter;
using formats::MakeWriter;
using formats::OutputSink;
using formats::Plural;
using formats::WriterSink;

using namespace std::chrono_literals;

// Set by the signal handler, read by the loop that writes frames.
volatile std::sig_atomic_t stopSignal = 0;

// Does nothing but set the flag, because little else is allowed inside a signal handler. All real
// work of stopping is left to the loop in Listen.
extern "C" void NoteStop(int) { stopSignal = 1; }

// SIGINT and SIGTERM end the run through the flag, for as long as it lasts.
class StopSignals {
public:
    // The flag is cleared before the handlers are installed, so a signal left from an earlier run
    // does not end this one and a signal arriving right afterwards is kept. SA_RESTART is not set,
    // so a blocking call can return early with EINTR when a signal comes.
    StopSignals()
    {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    // A copy would put the old handlers back twice, the first time while the run still needs its
    // own.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

void Report(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "tolvrin-decode: %s\n", ForTerminal(message).c_str());
    std::fflush(err);
}

class LiveRun {
public:
    // Options and streams are held by reference and must outlive the run. The object must also
    // stay where it is: rows_ refers to the writer and the sink's buffer, and the archive's
    // message callback captures this.
    LiveRun(const Options& options, const Streams& streams, std::string input, archive::Station station)
        : options_(options), streams_(streams), input_(std::move(input)), sink_(streams.Out),
          writer_(MakeWriter(options.Format)), rows_(*writer_, sink_.Buffer()), path_({&rows_}),
          station_(std::move(station))
    {
        rows_.SetInput(input_);
        // Sent out at once, so a reader sees the CSV header before the first frame, which may be a
        // long time coming.
        writer_->Begin(sink_.Buffer());
        sink_.Flush();
        if (options.Archive) {
            archive_ = std::make_unique<archive::Archive>(options.Archive->empty() ? archive::DefaultLocation()
                                                                                   : *options.Archive);
            store_ = std::make_unique<archive::ArchiveWriter>(
                *archive_, [this](const std::string& message) { Report(streams_.Err, message); });
            // An archive that cannot be opened is named now; the frames wait for it.
            store_->Open();
            path_.AddSink(*store_);
        }
    }

    [[nodiscard]] int Listen(live::SampleInput& source, live::LiveDecoder& decoder)
    {
        StopSignals signals;
        live::InputPump pump(source, decoder);
        bool quiet = false;
        // The wait below lasts at most 100 ms, which bounds how long a signal or the end of the
        // input goes unnoticed while no lines come.
        while (stopSignal == 0 && !pump.Ended() && !sink_.Failed()) {
            if (decoder.WaitForLines(100ms)) WriteLines(decoder);
            // A frame heard while the archive was down is stored once it is back,
            // whether or not another frame comes.
            if (store_) store_->TryAgainIfDue();
            // A network stream that goes quiet is said once, and its return too.
            const live::LiveStatus status = decoder.Status();
            // Comparing with quiet reports changes only. When the silence passes the limit, quiet
            // turns true and one message is written; further rounds of silence match it and say
            // nothing until audio returns. Silence before the first audio does not count, as
            // Started is still false.
            if (!source.CanWait() && status.Started &&
                (status.SecondsSinceInput > live::LiveDecoder::StallSeconds) != quiet) {
                quiet = !quiet;
                Report(streams_.Err,
                       input_ + (quiet ? ": no audio; the frame being heard is finished, listening goes on"
                                       : ": audio again"));
            }
        }
        // The order matters: the pump stops first so that no samples follow the end, Finish then
        // closes the line being heard, and the last WriteLines fetches it. Without that final call
        // the frame cut short by a signal would not be written.
        pump.Stop();
        decoder.Finish();
        WriteLines(decoder);
        const live::LiveStatus status = decoder.Status();
        // Lost audio is reported but does not change the exit status. The length is samples
        // divided by rate: 24000 samples at 48000 Hz are 0.5 s.
        if (status.SamplesDropped > 0) {
            Report(streams_.Err, input_ + ": " + std::to_string(status.SamplesDropped) + " samples (" +
                                     std::to_string(static_cast<double>(status.SamplesDropped) / decoder.SampleRate()) +
                                     " s) of audio lost: the decoder fell behind");
        }
        if (const std::uint64_t lost = source.PacketsLost(); lost > 0) {
            Report(streams_.Err, input_ + ": " + Plural(static_cast<long long>(lost), "datagram", "datagrams") +
                                     " lost: audio came faster than it could be read");
        }
        // Success here does not depend on a frame having been heard; only the failures below
        // change the status.
        int exit = ExitFramesDecoded;
        if (const std::string error = pump.Error(); !error.empty()) {
            Report(streams_.Err, input_ + ": " + error);
            exit = ExitTrouble;
        }
        sink_.Flush();
        // A reader that closed the pipe, as head does, ends the loop too but is no error.
        if (sink_.Failed() && !sink_.ReaderGone()) {
            Report(streams_.Err, std::string("cannot write the output: ") + std::strerror(sink_.Error()));
            exit = ExitTrouble;
        }
        if (store_) {
            // Flushed before the counts are read, so that the summary includes frames stored at
            // the last moment.
            const bool allStored = store_->Flush();
            Report(streams_.Err, StoredSummary(archive_->Counts(), archive_->ShownLocation()));
            if (!allStored) {
                Report(streams_.Err, std::to_string(store_->Waiting()) + " frames heard could not be stored (" +
                                         store_->Fault() + "); they are in the output above, and wait in " +
                                         store_->JournalPath() +
                                         " to be stored the next time a program stores "
                                         "into this archive");
                exit = ExitTrouble;
            }
        }
        return exit;
    }

private:
    void WriteLines(live::LiveDecoder& decoder)
    {
        lines_.clear();
        decoder.TakeLines(lines_);
        for (const live::LiveLine& line : lines_) {
            // Once the output has failed, the rest of the batch is dropped and Listen's loop ends
            // on the same condition.
            if (sink_.Failed()) return;
            ++lineNumber_;
            if (options_.Explain) Explain(line);
            writer_->Line(sink_.Buffer(), line.Heard.Text);
            // The frame count before and after Take tells whether this line gave a frame; if not,
            // its shape can explain the near miss.
            const long long before = path_.Frames();
            const LineShape shape = path_.Take(
                {line.Heard.Text, lineNumber_},
                {line.ReceivedMs,
                 {ingest::SourceKind::Live, input_ == "-" ? "standard input" : input_, std::nullopt},
                 station_,
                 morse::MeanConfidence(line.Heard),
                 true});
            if (path_.Frames() == before && options_.Explain) {
                if (const std::string reason = NearMissReason(shape); !reason.empty())
                    std::fprintf(streams_.Err, "%s:%zu: %s\n", shownInput_.c_str(), lineNumber_, reason.c_str());
            }
        }
        // Each frame as it comes: a reader follows the pass.
        sink_.Flush();
    }

    void Explain(const live::LiveLine& line)
    {
        // Starts at 1, so a line without confidences shows 1.00. Values of 0.97, 0.62 and 0.88
        // give 0.62, the weakest spot of the line.
        float lowest = 1;
        for (float confidence : line.Heard.Confidence) lowest = std::min(lowest, confidence);
        std::fprintf(streams_.Err, "%s:%zu: heard until %s, tone %.0f Hz, %.1f WPM, lowest confidence %.2f%s\n",
                     shownInput_.c_str(), lineNumber_, archive::FormatUtcTime(line.ReceivedMs).c_str(),
                     line.Heard.ToneHz, line.Heard.WordsPerMinute, static_cast<double>(lowest),
                     line.Heard.IsFrame ? ", a frame" : "");
    }

    const Options& options_;
    const Streams& streams_;
    std::string input_;
    // Initialised from input_, so it must stay declared after it. The same holds for rows_ and
    // path_, which are built from the members above them.
    std::string shownInput_ = ForTerminal(input_);
    OutputSink sink_;
    std::unique_ptr<FrameWriter> writer_;
    WriterSink rows_;
    ingest::FramePath path_;
    archive::Station station_;
    std::unique_ptr<archive::Archive> archive_;
    // Declared after archive_, so it is destroyed first, while the archive it refers to still
    // exists.
    std::unique_ptr<archive::ArchiveWriter> store_;
    std::vector<live::LiveLine> lines_;
    std::size_t lineNumber_ = 0;
};

}  // namespace

// Expects one of the two inputs to be set, as main makes sure. Settings are checked before a
// socket is opened or a sample read, so a mistake is reported at once and not after a pass.
int RunLiveDecoder(const Options& options, const LiveOptions& live, const Streams& streams)
{
    if (!live.Listen.empty() && !live.AudioStdin.empty()) {
        Report(streams.Err, "--listen and --audio-stdin cannot be used together");
        return ExitTrouble;
    }
    if (!options.Files.empty()) {
        Report(streams.Err, "files cannot be decoded while listening; run once for the files and once to listen");
        return ExitTrouble;
    }
    archive::Station station;
    if (std::string failed = ReadStationOptions(options.CallSign, options.Locator, station); !failed.empty()) {
        Report(streams.Err, failed);
        return ExitTrouble;
    }
    if (options.Archive) {
        if (std::string failed = CheckArchiveLocation(*options.Archive); !failed.empty()) {
            Report(streams.Err, failed);
            return ExitTrouble;
        }
    }
    std::string error;
    if (!live.Listen.empty()) {
        // The format is parsed only if the address was good, so error holds the message of the
        // first thing that was wrong.
        const auto address = live::ParseUdpAddress(live.Listen, error);
        const auto format = address ? live::ParseSampleFormat(live.UdpFormat, error) : std::nullopt;
        if (!address || !format) {
            Report(streams.Err, error);
            return ExitTrouble;
        }
        live::UdpInput input(format->Encoding);
        if (const std::string failure = input.Open(*address); !failure.empty()) {
            Report(streams.Err, failure);
            return ExitTrouble;
        }
        live::LiveDecoder decoder(format->Rate);
        // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from
        // the port: ::1 with port 7355 is shown as udp:[::1]:7355.
        const bool v6 = address->Host.find(':') != std::string::npos;
        const std::string shown = "udp:" + (v6 ? "[" + address->Host + "]" : address->Host) + ":" +
                                  std::to_string(input.Port());
        // Said, so that a chosen free port is known and the sender may start.
        Report(streams.Err, "listening on " + shown);
        LiveRun run(options, streams, shown, std::move(station));
        return run.Listen(input, decoder);
    }
    const auto format = live::ParseSampleFormat(live.AudioStdin, error);
    if (!format) {
        Report(streams.Err, error);
        return ExitTrouble;
    }
    // Reads the descriptor directly, past the stdio buffer. Nothing may read from streams.In
    // before this, or the bytes buffered there would be missing from the audio.
    live::DescriptorInput input(fileno(streams.In), format->Encoding);
    live::LiveDecoder decoder(format->Rate);
    LiveRun run(options, streams, "-", std::move(station));
    return run.Listen(input, decoder);
}

}  // namespace tolvrin::cli
