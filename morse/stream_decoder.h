#pragma once
// Turns the audio of a CW beacon into text lines, one per beacon frame heard,
// each character with a confidence. Fed block by block, so that a recording and a
// live sound card use the same code.

#include "morse/heard_line.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tolvrin::morse {

class StreamDecoder {
public:
    explicit StreamDecoder(double sampleRate);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The sample rates served, in Hz: from telephone-grade audio to the fastest
    // sound cards. At any other rate (or NaN) a decoder hears nothing and gives
    // no line, rather than build a filter bank the rate cannot carry.
    static constexpr double LowestSampleRateHz = 4000;
    static constexpr double HighestSampleRateHz = 768000;
    static bool ServesSampleRate(double sampleRate)
    {
        return sampleRate >= LowestSampleRateHz && sampleRate <= HighestSampleRateHz;
    }

    // Mono samples at any level. Lines completed by these samples are appended to
    // lines, in the order they were heard.
    void Feed(const float* samples, std::size_t count, std::vector<HeardLine>& lines);
    // The end of the audio: what is still open is decided and appended.
    void Finish(std::vector<HeardLine>& lines);
    // What is being heard and not given out yet, for a live display: for each
    // keyed tone tracked now, its text so far (empty until its speed is known),
    // its tone and speed; times from the start of the audio. Decodes the open
    // audio again, so a display asks a few times a minute, not every block.
    void Hearing(std::vector<HeardLine>& lines) const;
    // The tones tracked for a second or more and since lost, in the order they
    // were lost; after Finish, all of them.
    const std::vector<HeardTone>& Tones() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvrin::morse
