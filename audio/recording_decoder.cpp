#include "audio/recording_decoder.h"

#include "audio/audio_file.h"

#include <algorithm>

namespace tolvrin::audio {
namespace {

// Samples of all channels read at a time: about 1.4 s of 48 kHz mono, so that
// progress moves smoothly, and never more memory whatever the header says.
constexpr std::size_t BlockSamples = 64 * 1024;

RecordingResult Decode(AudioReader& reader, const ProgressFunction& progress)
{
    RecordingResult result;
    result.Cancelled = reader.Cancelled();
    if (!reader.IsOpen()) {
        result.Error = reader.Error();
        return result;
    }
    const std::size_t blockFrames = BlockSamples / static_cast<std::size_t>(reader.Channels());
    morse::StreamDecoder decoder(reader.SampleRate());
    std::vector<float> block;
    double done = 0;
    while (reader.ReadMono(block, blockFrames)) {
        decoder.Feed(block.data(), block.size(), result.Lines);
        done = std::max(done, reader.Done());
        if (progress && !progress(done)) {
            result.Cancelled = true;
            break;
        }
    }
    result.Error = reader.Error();
    result.Notice = reader.Notice();
    result.DateTag = reader.DateTag();
    if (!result.Cancelled) {
        decoder.Finish(result.Lines);
        result.Tones = decoder.Tones();
        // The share is counted in frames or bytes, and a file's last bytes may be
        // no samples: the end is the end.
        if (progress && done < 1 && result.Error.empty()) progress(1);
    }
    result.Seconds = static_cast<double>(reader.FramesRead()) / reader.SampleRate();
    return result;
}

KeepGoingFunction AskProgress(const ProgressFunction& progress)
{
    if (!progress) return {};
    return [&progress] { return progress(0); };
}

}  // namespace

RecordingResult DecodeRecording(const std::string& path, const ProgressFunction& progress)
{
    AudioReader reader(path, AskProgress(progress));
    return Decode(reader, progress);
}

RecordingResult DecodeRecording(std::FILE* stream, std::string_view firstBytes, const std::string& name,
                                const ProgressFunction& progress)
{
    AudioReader reader(stream, firstBytes, name, AskProgress(progress));
    return Decode(reader, progress);
}

}  // namespace tolvrin::audio
