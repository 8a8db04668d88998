#pragma once
// A whole recording through the Morse decoder: the lines heard in it.

#include "morse/stream_decoder.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::audio {

struct RecordingResult {
    std::vector<morse::HeardLine> Lines;
    // Every tone found in the band, keyed or steady, for an operator who wonders
    // why a signal gave no line.
    std::vector<morse::HeardTone> Tones;
    // What went wrong, naming the path; the lines heard before a read error are kept.
    std::string Error;
    // Not an error, but worth saying: a header that gave no length or a length of
    // 0, and how much was read instead.
    std::string Notice;
    // The date the recording's metadata gives, as written; empty when none.
    std::string DateTag;
    bool Cancelled = false;
    double Seconds = 0;  // audio decoded
};

// Called between blocks with the share of the recording done, 0 to 1, and about
// ten times a second while a pipe or FIFO is awaited (then with 0: its length is
// not known until it ends); returning false stops the decoding.
using ProgressFunction = std::function<bool(double done)>;

[[nodiscard]] RecordingResult DecodeRecording(const std::string& path, const ProgressFunction& progress = {});
// A stream the caller opened and read firstBytes of to tell a recording from
// text (standard input, a pipe given as a path); name is used in messages. The
// caller closes the stream.
[[nodiscard]] RecordingResult DecodeRecording(std::FILE* stream, std::string_view firstBytes, const std::string& name,
                                              const ProgressFunction& progress = {});

}  // namespace tolvrin::audio
