#pragma once
// Reads recordings (WAV, FLAC, Ogg Vorbis and whatever else libsndfile knows) as
// mono samples, block by block.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct sf_private_tag;  // libsndfile's file handle

namespace tolvrin::audio {

// Whether a file that begins with these bytes is a recording rather than text:
// the signatures of RIFF/WAVE, FLAC and Ogg.
bool LooksLikeAudio(std::string_view firstBytes);

class AudioReader {
public:
    // Opens the recording; when that fails, Error() says why, naming the path.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Error() const { return error_; }
    double SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    // Sample frames the file says it holds.
    long long Frames() const { return frames_; }
    long long FramesRead() const { return framesRead_; }

    // Reads up to maxFrames sample frames, the channels mixed to one, into out
    // (replacing its content). Returns false at the end of the recording or on a
    // read error (then Error() is set).
    bool ReadMono(std::vector<float>& out, std::size_t maxFrames);

private:
    std::string path_;
    sf_private_tag* file_ = nullptr;
    std::string error_;
    double sampleRate_ = 0;
    int channels_ = 0;
    long long frames_ = 0;
    long long framesRead_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace tolvrin::audio
