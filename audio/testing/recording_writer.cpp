/*
 * Writes mono samples through libsndfile in the order open, tag, blocks of samples, close, and
 * turns the first failure into a message.
 */
#include "audio/testing/recording_writer.h"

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
    // In blocks: libvorbis crashes when handed minutes of samples at once.
    constexpr std::size_t BlockFrames = 1 << 16;
    std::vector<float> interleaved;
    bool whole = true;
    // 150000 samples go out as blocks of 65536, 65536 and 18928 frames; a short write ends the
    // loop.
    for (std::size_t at = 0; at < samples.size() && whole; at += BlockFrames) {
        const std::size_t frames = std::min(BlockFrames, samples.size() - at);
        interleaved.clear();
        for (std::size_t i = at; i < at + frames; ++i) {
            // Repeats the sample once per channel: with two channels, a and b become a, a, b, b.
            interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), samples[i]);
        }
        whole = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)) ==
                static_cast<sf_count_t>(frames);
    }
    // The message is fetched before sf_close, after which the handle is no longer valid.
    const std::string error = whole ? std::string() : "cannot write " + path + ": " + sf_strerror(file);
    // sf_close comes first in the condition, so it runs after a failed write too. An earlier error
    // takes precedence over one from closing.
    return sf_close(file) == 0 || !error.empty() ? error : "cannot write " + path;
}

}  // namespace tolvrin::audio::testing
