#pragma once
// Generated beacon signals: frame text keyed as a tone with shaped edges, at
// standard timing, with drift, fading and white Gaussian noise at a chosen SNR.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvrin::morse::testing {

struct SignalOptions {
    double SampleRate = 8000;
    double WordsPerMinute = 20;  // PARIS timing: a dot lasts 1.2 / WPM seconds
    double ToneHz = 700;
    double LinearDriftHz = 0;    // the tone moves by this much from start to end
    // An S-shaped swing of SCurveHz centred in the signal, like Doppler through
    // the closest approach, with SCurvePeakHzPerSecond as its steepest rate.
    double SCurveHz = 0;
    double SCurvePeakHzPerSecond = 100;
    double SCurveCentreSeconds = -1;  // below 0: the middle of the signal
    // Carrier power while the key is down against the noise power in 2500 Hz, in
    // dB. White noise of variance s2 at sample rate fs holds s2 * 2500 / (fs / 2)
    // in 2500 Hz, so s2 = (A^2 / 2) / 10^(SNR/10) * (fs / 2) / 2500 for a carrier
    // of amplitude A. Infinity: no noise.
    double SnrDb = std::numeric_limits<double>::infinity();
    double FadeDepthDb = 0;      // slow fading: the carrier dips this much, cosine-shaped
    double FadePeriodSeconds = 20;
    double PeakDbfs = -6;        // the loudest sample of the result
    double LeadSeconds = 2;      // before the first line
    double GapSeconds = 4;       // between lines
    double TailSeconds = 2;      // after the last line
    double EdgeSeconds = 0.005;  // raised-cosine rise and fall of each element
    std::uint32_t Seed = 1;
};

// The lines keyed one after the other (blanks are word gaps). Without lines, the
// result is LeadSeconds + TailSeconds of noise, scaled as if a carrier were there.
std::vector<float> RenderBeacon(const std::vector<std::string>& lines, const SignalOptions& options);

// A plausible frame of CAS-4A or CAS-4B with random telemetry, grouped with blanks
// as operators copy it. With cutNumbers some 0s and 9s are sent as T and N.
std::string RandomFrame(std::uint32_t seed, bool cutNumbers = false);

// Seconds the lines take at a speed, without lead, gaps and tail.
double KeyedSeconds(const std::string& line, double wordsPerMinute);

}  // namespace tolvrin::morse::testing
