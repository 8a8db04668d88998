#include "recording_decoder.h"

#include "audio_file.h"

namespace tolvrin::audio {

RecordingResult DecodeRecording(const std::string& path, const ProgressFunction& progress)
{
    RecordingResult result;
    AudioReader reader(path);
    if (!reader.IsOpen()) {
        result.Error = reader.Error();
        return result;
    }
    // About a second of audio a block: progress moves smoothly, memory stays small.
    const auto blockFrames = static_cast<std::size_t>(reader.SampleRate());
    morse::StreamDecoder decoder(reader.SampleRate());
    std::vector<float> block;
    while (reader.ReadMono(block, blockFrames)) {
        decoder.Feed(block.data(), block.size(), result.Lines);
        if (progress && reader.Frames() > 0 &&
            !progress(static_cast<double>(reader.FramesRead()) / static_cast<double>(reader.Frames()))) {
            result.Cancelled = true;
            break;
        }
    }
    result.Error = reader.Error();
    if (!result.Cancelled) decoder.Finish(result.Lines);
    result.Seconds = static_cast<double>(reader.FramesRead()) / reader.SampleRate();
    return result;
}

}  // namespace tolvrin::audio
