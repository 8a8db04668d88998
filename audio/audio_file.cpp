#include "audio_file.h"

#include <sndfile.h>

namespace tolvrin::audio {

bool LooksLikeAudio(std::string_view firstBytes)
{
    const auto startsWith = [&](std::string_view signature) { return firstBytes.substr(0, signature.size()) == signature; };
    if (startsWith("RIFF") || startsWith("RIFX") || startsWith("RF64")) {
        return firstBytes.size() >= 12 && firstBytes.substr(8, 4) == "WAVE";
    }
    return startsWith("fLaC") || startsWith("OggS");
}

AudioReader::AudioReader(const std::string& path) : path_(path)
{
    SF_INFO info{};
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
    if (handle == nullptr) {
        error_ = "cannot read the recording " + path + ": " + sf_strerror(nullptr);
        return;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(handle);
        error_ = "cannot read the recording " + path + ": it gives no sample rate or no channel";
        return;
    }
    file_ = handle;
    sampleRate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
}

AudioReader::~AudioReader()
{
    if (file_ != nullptr) sf_close(file_);
}

bool AudioReader::ReadMono(std::vector<float>& out, std::size_t maxFrames)
{
    out.clear();
    if (file_ == nullptr || maxFrames == 0) return false;
    const auto channels = static_cast<std::size_t>(channels_);
    interleaved_.resize(maxFrames * channels);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(maxFrames));
    if (got <= 0) {
        if (sf_error(file_) != SF_ERR_NO_ERROR) {
            error_ = "cannot read the recording " + path_ + ": " + sf_strerror(file_);
        } else if (framesRead_ < frames_) {
            error_ = "the recording " + path_ + " ends early: " + std::to_string(framesRead_) + " of " +
                     std::to_string(frames_) + " sample frames could be read";
        }
        return false;
    }
    framesRead_ += got;
    out.resize(static_cast<std::size_t>(got));
    for (std::size_t frame = 0; frame < out.size(); ++frame) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved_[frame * channels + c];
        out[frame] = sum / static_cast<float>(channels);
    }
    return true;
}

}  // namespace tolvrin::audio
