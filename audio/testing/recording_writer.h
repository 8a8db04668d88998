#pragma once
// Writes generated samples as a recording file, for tests and benchmarks.

#include <sndfile.h>

#include <string>
#include <vector>

namespace tolvrin::audio::testing {

// Writes mono samples in a libsndfile format (SF_FORMAT_...), the same samples on
// every channel, with a date tag when one is given. Returns what went wrong, or an
// empty text.
std::string WriteRecording(const std::string& path, const std::vector<float>& samples, int sampleRate,
                           int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int channels = 1,
                           const std::string& dateTag = {});

}  // namespace tolvrin::audio::testing
