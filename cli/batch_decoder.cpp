#include "batch_decoder.h"

#include "audio_file.h"
#include "frame_decoding.h"
#include "frame_writers.h"
#include "input_kind.h"
#include "line_reader.h"
#include "output_sink.h"
#include "recording_decoder.h"
#include "terminal_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace tolvrin::cli {
namespace {

void Report(std::FILE* err, const std::string& message)
{
    // Messages name files, whose names may hold anything.
    std::fprintf(err, "tolvrin-decode: %s\n", ForTerminal(message).c_str());
}

// One run over all inputs: every line, from a text file or heard in a recording,
// goes through the same decoding and the same writer.
class BatchRun {
public:
    BatchRun(const Options& options, const Streams& streams)
        : options_(options), streams_(streams), sink_(streams.Out), writer_(MakeWriter(options.Format))
    {
        writer_->Begin(sink_.Buffer());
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
            DecodeRecording(file, stream, firstBytes);
            if (!standardInput) std::fclose(stream);
            return;
        }
        if (const auto kind = BinaryKind(firstBytes)) {
            Trouble((standardInput ? std::string("standard input") : file) + " is neither beacon text nor a recording: " + *kind);
            if (!standardInput) std::fclose(stream);
            return;
        }
        DecodeText(file, stream, firstBytes);
        if (!standardInput) std::fclose(stream);
    }

    [[nodiscard]] int Finish()
    {
        sink_.Flush();
        if (sink_.Failed() && !sink_.ReaderGone()) {
            Report(streams_.Err, std::string("cannot write the output: ") + std::strerror(sink_.Error()));
            return ExitTrouble;
        }
        if (trouble_) return ExitTrouble;
        return frames_ > 0 ? ExitFramesDecoded : ExitNoFrame;
    }

    [[nodiscard]] bool OutputFailed() const { return sink_.Failed(); }

private:
    void DecodeText(const std::string& file, std::FILE* stream, std::string_view firstBytes)
    {
        LineReader reader(stream, LineReader::DefaultBlockBytes, firstBytes);
        InputLine line;
        while (!sink_.Failed() && reader.Next(line)) DecodeLine(file, line);
        if (reader.Error() != 0) Trouble("cannot read " + file + ": " + std::strerror(reader.Error()));
    }

    void DecodeRecording(const std::string& file, std::FILE* stream, std::string_view firstBytes)
    {
        const audio::RecordingResult result =
            audio::DecodeRecording(stream, firstBytes, file == "-" ? "on standard input" : file);
        for (std::size_t i = 0; i < result.Lines.size() && !sink_.Failed(); ++i) {
            const morse::HeardLine& heard = result.Lines[i];
            InputLine line;
            line.Text = heard.Text;
            line.Number = i + 1;
            if (options_.Explain) ExplainHeard(line.Number, heard);
            DecodeLine(file, line);
        }
        if (options_.Explain) ExplainTones(result.Tones);
        if (!result.Notice.empty()) Report(streams_.Err, result.Notice);
        if (!result.Error.empty()) Trouble(result.Error);
    }

    void ExplainTones(const std::vector<morse::HeardTone>& tones)
    {
        if (tones.empty()) std::fprintf(streams_.Err, "%s: no tone found in the band\n", shownFile_.c_str());
        for (const morse::HeardTone& tone : tones) {
            std::fprintf(streams_.Err, "%s: %s %.0f-%.0f Hz, %.1f-%.1f s%s\n", shownFile_.c_str(),
                         tone.Keyed ? "keyed tone" : "steady carrier", tone.LowestHz, tone.HighestHz, tone.StartSeconds,
                         tone.EndSeconds, tone.Keyed ? "" : ", not decoded");
        }
    }

    void ExplainHeard(std::size_t number, const morse::HeardLine& heard)
    {
        float lowest = 1;
        float sum = 0;
        for (float confidence : heard.Confidence) {
            lowest = std::min(lowest, confidence);
            sum += confidence;
        }
        const float mean = heard.Confidence.empty() ? 0 : sum / static_cast<float>(heard.Confidence.size());
        std::fprintf(streams_.Err, "%s:%zu: heard %.1f-%.1f s, tone %.0f Hz, %.1f WPM, confidence %.2f (lowest %.2f)%s\n",
                     shownFile_.c_str(), number, heard.StartSeconds, heard.EndSeconds, heard.ToneHz, heard.WordsPerMinute,
                     static_cast<double>(mean), static_cast<double>(lowest), heard.IsFrame ? ", a frame" : "");
    }

    void DecodeLine(const std::string& file, const InputLine& line)
    {
        writer_->Line(sink_.Buffer(), line.Text);
        if (line.Cut && options_.Format == OutputFormat::Text) {
            std::fprintf(streams_.Err, "%s:%zu: longer than %zu bytes; only its start is printed\n", shownFile_.c_str(),
                         line.Number, LineReader::MaxLineBytes);
        }
        // Lines are at most LineReader::MaxLineBytes long, so normalising every
        // one costs no more than looking at its shape.
        NormaliseLine(line.Text, normalised_, raw_);
        LineShape shape = ShapeOf(normalised_);
        shape.Length += line.NonBlankBeyondCut;
        if (line.Cut || !IsFrameShape(shape)) {
            if (options_.Explain) {
                std::string reason = NearMissReason(shape);
                if (line.Cut && IsFrameShape(shape)) reason = "a frame among more than 1 MiB of blanks, not decoded";
                if (!reason.empty()) std::fprintf(streams_.Err, "%s:%zu: %s\n", shownFile_.c_str(), line.Number, reason.c_str());
            }
        } else {
            DecodeFrame(normalised_, record_);
            ++frames_;
            writer_->Frame(sink_.Buffer(), FrameContext{frames_, file, line.Number, raw_, normalised_, {}}, record_);
        }
        sink_.FlushIfFull();
    }

    void Trouble(const std::string& message)
    {
        Report(streams_.Err, message);
        trouble_ = true;
    }

    const Options& options_;
    const Streams& streams_;
    OutputSink sink_;
    std::unique_ptr<FrameWriter> writer_;
    long long frames_ = 0;
    bool trouble_ = false;
    TelemetryRecord record_;
    // The input's name as messages show it.
    std::string shownFile_;
    // Buffers that live across lines, so that no line allocates.
    std::string normalised_;
    std::string raw_;
};

}  // namespace

int RunBatchDecoder(const Options& options, const Streams& streams)
{
    BatchRun run(options, streams);
    if (options.Files.empty()) {
        run.DecodeInput("-");
    } else {
        for (const std::string& file : options.Files) {
            if (run.OutputFailed()) break;
            run.DecodeInput(file);
        }
    }
    return run.Finish();
}

}  // namespace tolvrin::cli
