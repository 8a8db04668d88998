#include "recording_writer.h"

namespace tolvrin::audio::testing {

std::string WriteRecording(const std::string& path, const std::vector<float>& samples, int sampleRate, int format,
                           int channels)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return "cannot write " + path + ": " + sf_strerror(nullptr);
    std::vector<float> interleaved;
    interleaved.reserve(samples.size() * static_cast<std::size_t>(channels));
    for (float s : samples) interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), s);
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool whole = sf_writef_float(file, interleaved.data(), frames) == frames;
    const std::string error = whole ? std::string() : "cannot write " + path + ": " + sf_strerror(file);
    return sf_close(file) == 0 || !error.empty() ? error : "cannot write " + path;
}

}  // namespace tolvrin::audio::testing
