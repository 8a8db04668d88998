#pragma once
// A whole recording through the Morse decoder: the lines heard in it.

#include "stream_decoder.h"

#include <functional>
#include <string>
#include <vector>

namespace tolvrin::audio {

struct RecordingResult {
    std::vector<morse::HeardLine> Lines;
    // What went wrong, naming the path; the lines heard before a read error are kept.
    std::string Error;
    bool Cancelled = false;
    double Seconds = 0;  // audio decoded
};

// Called between blocks with the share of the recording done, 0 to 1; returning
// false stops the decoding.
using ProgressFunction = std::function<bool(double done)>;

RecordingResult DecodeRecording(const std::string& path, const ProgressFunction& progress = {});

}  // namespace tolvrin::audio
