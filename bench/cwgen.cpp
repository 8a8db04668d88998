// Writes a generated beacon recording as a 16-bit WAV file, and the frames it
// holds as a text file, one per line.
//   cwgen OUT.wav TRUTH.txt [--frames N] [--rate HZ] [--wpm W] [--tone HZ] [--drift HZ]
//         [--scurve HZ] [--snr DB] [--fade DB] [--level DBFS] [--gap S] [--lead S] [--tail S]
//         [--seed N] [--cut]
// Without frames (--frames 0) it writes --lead plus --tail seconds of noise alone.

#include "recording_writer.h"
#include "test_signal.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace tolvrin::morse::testing;
    if (argc < 3) {
        std::cerr << "usage: cwgen OUT.wav TRUTH.txt [--frames N] [--rate HZ] [--wpm W] [--tone HZ] [--drift HZ]\n"
                     "             [--scurve HZ] [--snr DB] [--fade DB] [--level DBFS] [--gap S] [--lead S] [--tail S]\n"
                     "             [--seed N] [--cut]\n";
        return 2;
    }
    SignalOptions options;
    options.SampleRate = 22050;
    options.PeakDbfs = -1;
    int frames = 3;
    bool cut = false;
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--cut") {
            cut = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "cwgen: " << name << " needs a value\n";
            return 2;
        }
        const double value = std::atof(argv[++i]);
        if (name == "--frames") frames = static_cast<int>(value);
        else if (name == "--rate") options.SampleRate = value;
        else if (name == "--wpm") options.WordsPerMinute = value;
        else if (name == "--tone") options.ToneHz = value;
        else if (name == "--drift") options.LinearDriftHz = value;
        else if (name == "--scurve") options.SCurveHz = value;
        else if (name == "--snr") options.SnrDb = value;
        else if (name == "--fade") options.FadeDepthDb = value;
        else if (name == "--level") options.PeakDbfs = value;
        else if (name == "--gap") options.GapSeconds = value;
        else if (name == "--lead") options.LeadSeconds = value;
        else if (name == "--tail") options.TailSeconds = value;
        else if (name == "--seed") options.Seed = static_cast<std::uint32_t>(value);
        else {
            std::cerr << "cwgen: unknown option " << name << "\n";
            return 2;
        }
    }
    std::vector<std::string> lines;
    for (int f = 0; f < frames; ++f) lines.push_back(RandomFrame(options.Seed * 1000 + static_cast<std::uint32_t>(f), cut));
    const std::string error =
        tolvrin::audio::testing::WriteRecording(argv[1], RenderBeacon(lines, options), static_cast<int>(options.SampleRate));
    if (!error.empty()) {
        std::cerr << "cwgen: " << error << "\n";
        return 1;
    }
    std::ofstream truth(argv[2]);
    for (const auto& line : lines) truth << line << "\n";
    if (!truth) {
        std::cerr << "cwgen: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
