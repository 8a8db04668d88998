#include "recording_writer.h"

#include <algorithm>

namespace tolvrin::audio::testing {

std::string WriteRecording(const std::string& path, const std::vector<float>& samples, int sampleRate, int format,
                           int channels, const std::string& dateTag)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return "cannot write " + path + ": " + sf_strerror(nullptr);
    // Strings go before the first samples, as Ogg writes its comments in the header.
    if (!dateTag.empty() && sf_set_string(file, SF_STR_DATE, dateTag.c_str()) != 0) {
        sf_close(file);
        return "cannot tag " + path + " with a date";
    }
    std::vector<float> interleaved;
    interleaved.reserve(samples.size() * static_cast<std::size_t>(channels));
    for (float s : samples) interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), s);
    // In blocks: libvorbis (Debian 12) crashes when given a minute of 48 kHz audio in one write.
    constexpr sf_count_t block = 4096;
    const auto frames = static_cast<sf_count_t>(samples.size());
    bool whole = true;
    for (sf_count_t at = 0; whole && at < frames; at += block) {
        const sf_count_t n = std::min(block, frames - at);
        whole = sf_writef_float(file, interleaved.data() + at * channels, n) == n;
    }
    const std::string error = whole ? std::string() : "cannot write " + path + ": " + sf_strerror(file);
    return sf_close(file) == 0 || !error.empty() ? error : "cannot write " + path;
}

}  // namespace tolvrin::audio::testing
