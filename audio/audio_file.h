#pragma once
// Reads recordings (WAV, FLAC, Ogg Vorbis, MP3 and whatever else libsndfile
// knows) as mono samples, block by block, from files, FIFOs and pipes.

#include "audio/recording_source.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct sf_private_tag;  // libsndfile's file handle

namespace tolvrin::audio {

// Whether a file that begins with these bytes is a recording rather than text:
// the signatures of RIFF/WAVE, RF64, AIFF, AU, CAF, FLAC and Ogg, an ID3 tag, or
// an MPEG audio frame header (an MP3 without a tag). 12 bytes are enough.
bool LooksLikeAudio(std::string_view firstBytes);

// Channels mixed to one; more are refused, so that a hostile header cannot make
// the reading block large. 64 is more than any sound card or SDR program writes.
inline constexpr int MaximumChannels = 64;

class AudioReader {
public:
    // Opens the recording; when that fails, Error() says why, naming the path.
    // keepGoing is asked while a pipe or FIFO is awaited.
    explicit AudioReader(const std::string& path, const KeepGoingFunction& keepGoing = {});
    // A stream the caller opened and read firstBytes of; name is used in messages.
    AudioReader(std::FILE* stream, std::string_view firstBytes, const std::string& name,
                const KeepGoingFunction& keepGoing = {});
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    bool Cancelled() const { return source_.Cancelled(); }
    const std::string& Error() const { return error_; }
    // Not an error: what the reader found and did about it (a header that gave
    // no length or a length of 0, read to the real end).
    const std::string& Notice() const { return notice_; }
    // The date the file's metadata gives (Vorbis DATE, RIFF ICRD, ...), as written;
    // empty when it gives none.
    const std::string& DateTag() const { return dateTag_; }
    double SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    // Sample frames the file says it holds (estimated from its size for an MP3
    // without a length tag), or -1 when it does not say.
    long long Frames() const { return frames_; }
    long long FramesRead() const { return framesRead_; }
    // The share read so far, 0 to 1.
    double Done() const;

    // Reads up to maxFrames sample frames, the channels mixed to one, into out
    // (replacing its content). Returns false at the end of the recording or on a
    // read error (then Error() is set).
    [[nodiscard]] bool ReadMono(std::vector<float>& out, std::size_t maxFrames);

private:
    void OpenSource(const std::string& error);
    void MendEmptyDataSize(std::string_view head);
    void EndOfData();

    std::string name_;
    RecordingSource source_;
    sf_private_tag* file_ = nullptr;
    std::string error_;
    std::string notice_;
    std::string dateTag_;
    double sampleRate_ = 0;
    int channels_ = 0;
    long long frames_ = -1;
    long long framesRead_ = 0;
    bool dataSizeMended_ = false;
    bool lengthEstimated_ = false;  // frames_ is a guess: reading fewer is no fault
    std::vector<float> interleaved_;
};

}  // namespace tolvrin::audio
