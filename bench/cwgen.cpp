// Writes a generated beacon recording as a 16-bit WAV file, and the frames it
// holds as a text file, one per line.
//   cwgen OUT.wav TRUTH.txt [--frames N] [--rate HZ] [--wpm W] [--tone HZ] [--drift HZ]
//         [--scurve HZ] [--snr DB] [--fade DB] [--fade-period S] [--rayleigh HZ]
//         [--dah DOTS] [--element-gap DOTS] [--jitter FRACTION]
//         [--other-offset HZ --other-db DB --other-wpm W] [--carrier-offset HZ --carrier-db DB] [--hum-db DB]
//         [--clicks PER_S] [--click-db DB] [--level DBFS] [--gap S] [--lead S] [--tail S]
//         [--seed N] [--cut] [--pass]
// Without frames (--frames 0) it writes --lead plus --tail seconds of noise alone.
// --pass writes a simulated ten-minute pass (its own frames, speed, Doppler, SNR
// course and fading; --rate, --seed and the other impairments still apply).

#include "audio/testing/recording_writer.h"
#include "morse/testing/test_signal.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace tolvrin::morse::testing;
    if (argc < 3) {
        std::cerr
            << "usage: cwgen OUT.wav TRUTH.txt [--frames N] [--rate HZ] [--wpm W] [--tone HZ] [--drift HZ]\n"
               "             [--scurve HZ] [--snr DB] [--fade DB] [--fade-period S] [--rayleigh HZ]\n"
               "             [--dah DOTS] [--element-gap DOTS] [--jitter FRACTION]\n"
               "             [--other-offset HZ --other-db DB --other-wpm W] [--carrier-offset HZ --carrier-db DB] [--hum-db DB]\n"
               "             [--clicks PER_S] [--click-db DB] [--level DBFS] [--gap S] [--lead S] [--tail S]\n"
               "             [--seed N] [--cut] [--pass]\n";
        return 2;
    }
    SignalOptions options;
    options.SampleRate = 22050;
    options.PeakDbfs = -1;
    int frames = 3;
    bool cut = false, pass = false;
    OtherStation other;
    bool haveOther = false;
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--cut" || name == "--pass") {
            (name == "--cut" ? cut : pass) = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "cwgen: " << name << " needs a value\n";
            return 2;
        }
        const double value = std::atof(argv[++i]);
        if (name == "--frames")
            frames = static_cast<int>(value);
        else if (name == "--rate")
            options.SampleRate = value;
        else if (name == "--wpm")
            options.WordsPerMinute = value;
        else if (name == "--tone")
            options.ToneHz = value;
        else if (name == "--drift")
            options.LinearDriftHz = value;
        else if (name == "--scurve")
            options.SCurveHz = value;
        else if (name == "--snr")
            options.SnrDb = value;
        else if (name == "--fade")
            options.FadeDepthDb = value;
        else if (name == "--fade-period")
            options.FadePeriodSeconds = value;
        else if (name == "--rayleigh")
            options.RayleighHz = value;
        else if (name == "--dah")
            options.DahDots = value;
        else if (name == "--element-gap")
            options.ElementGapDots = value;
        else if (name == "--jitter")
            options.Jitter = value;
        else if (name == "--other-offset")
            other.OffsetHz = value, haveOther = true;
        else if (name == "--other-db")
            other.PowerDb = value, haveOther = true;
        else if (name == "--other-wpm")
            other.WordsPerMinute = value, haveOther = true;
        else if (name == "--carrier-offset")
            options.CarrierOffsetHz = value;
        else if (name == "--carrier-db")
            options.CarrierPowerDb = value;
        else if (name == "--hum-db")
            options.HumPowerDb = value;
        else if (name == "--clicks")
            options.ClicksPerSecond = value;
        else if (name == "--click-db")
            options.ClickPeakDb = value;
        else if (name == "--level")
            options.PeakDbfs = value;
        else if (name == "--gap")
            options.GapSeconds = value;
        else if (name == "--lead")
            options.LeadSeconds = value;
        else if (name == "--tail")
            options.TailSeconds = value;
        else if (name == "--seed")
            options.Seed = static_cast<std::uint32_t>(value);
        else {
            std::cerr << "cwgen: unknown option " << name << "\n";
            return 2;
        }
    }
    if (haveOther) {
        other.Seed = options.Seed + 7;
        options.Others.push_back(other);
    }
    std::vector<std::string> lines;
    if (pass) {
        lines = SimulatedPass(options.Seed, options);
    } else {
        for (int f = 0; f < frames; ++f)
            lines.push_back(RandomFrame(options.Seed * 1000 + static_cast<std::uint32_t>(f), cut));
    }
    const std::string error = tolvrin::audio::testing::WriteRecording(argv[1], RenderBeacon(lines, options),
                                                                      static_cast<int>(options.SampleRate));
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
