#pragma once
// What the Morse decoder gives out: the lines it heard and the tones it followed.

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace tolvrin::morse {

struct HeardLine {
    std::string Text;  // characters as heard, word gaps as single blanks
    std::vector<float> Confidence;  // one per character of Text, 0 to 1
    double StartSeconds = 0;  // from the start of the audio
    double EndSeconds = 0;
    double ToneHz = 0;  // tone frequency in the middle of the line
    double WordsPerMinute = 0;  // keying speed the line was decoded at
    bool IsFrame = false;  // decided as a beacon frame: prefix, suffix and length fit
};

// A line's characters without the blanks between its words, as a frame is counted.
inline std::string Characters(const HeardLine& line)
{
    std::string plain = line.Text;
    std::erase(plain, ' ');
    return plain;
}

// The mean confidence of a line's characters; none for a line without any (as
// fldigi's are).
inline std::optional<double> MeanConfidence(const HeardLine& line)
{
    if (line.Confidence.empty()) return std::nullopt;
    return std::accumulate(line.Confidence.begin(), line.Confidence.end(), 0.0) /
           static_cast<double>(line.Confidence.size());
}

// A tone found in the band and tracked for a while: a keyed signal, decoded into
// lines of its own, or a steady carrier, tracked only so that it is not taken
// for a signal again.
struct HeardTone {
    double StartSeconds = 0;
    double EndSeconds = 0;
    double LowestHz = 0;  // the tone moves with Doppler and drift
    double HighestHz = 0;
    bool Keyed = false;
};

}  // namespace tolvrin::morse
