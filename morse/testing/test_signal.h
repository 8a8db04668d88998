#pragma once
// Generated beacon signals that model real passes: frame text keyed as a tone
// with shaped edges at any speed, weight and timing jitter; drift and Doppler;
// sine-shaped and Rayleigh fading; a second keyed station; a steady carrier;
// impulsive clicks; and white Gaussian noise at a chosen SNR, which may change
// over the signal.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvrin::morse::testing {

// A second CW station in the band, keying its own text for the whole signal.
struct OtherStation {
    double OffsetHz = 150;  // from the beacon's tone
    double PowerDb = 0;  // key-down power against the beacon's
    double WordsPerMinute = 18;
    std::uint32_t Seed = 2;  // chooses its text
};

// A point of the SNR's course over the signal; between points it changes linearly.
struct SnrPoint {
    double Seconds;
    double SnrDb;
};

struct SignalOptions {
    double SampleRate = 8000;
    double WordsPerMinute = 20;  // PARIS timing: a dot lasts 1.2 / WPM seconds
    // Keying weight, in dots: a heavy keyer lengthens the dah and shortens the
    // gap between elements. Character and word gaps stay as the standard sets them.
    double DahDots = 3;
    double ElementGapDots = 1;
    // A keyer's weight control, in dots: every mark this much longer and every
    // gap after it as much shorter, the keyer's clock unchanged (negative: light
    // keying, as unixcw's cw sends marks 3 ms short at 20 WPM).
    double WeightDots = 0;
    // Standard deviation of every element and gap length, as a fraction of it:
    // a hand on a key, or a keyer clocked by a busy processor.
    double Jitter = 0;
    double ToneHz = 700;
    double LinearDriftHz = 0;  // the tone moves by this much from start to end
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
    // When not empty, the beacon's SNR follows these points instead (the noise
    // stays fixed at the level of the highest point, the beacon's power moves).
    std::vector<SnrPoint> SnrCourse;
    // Sine-shaped fading: the carrier dips FadeDepthDb once per FadePeriodSeconds,
    // as a small satellite's spin turns its antenna away.
    double FadeDepthDb = 0;
    double FadePeriodSeconds = 20;
    // Rayleigh fading of this Doppler bandwidth in hertz (0: none): many paths of
    // random phase, the amplitude's mean power kept at that of the plain carrier.
    double RayleighHz = 0;
    std::vector<OtherStation> Others;
    // A steady unkeyed carrier (a birdie) at an offset from the beacon's tone;
    // CarrierPowerDb against the beacon's key-down power, none when -infinity.
    double CarrierOffsetHz = 300;
    double CarrierPowerDb = -std::numeric_limits<double>::infinity();
    // Mains hum: 50 Hz and its harmonics up to 450 Hz, the k-th at 1/k of the
    // fundamental's amplitude, HumPowerDb against the beacon's key-down power;
    // none when -infinity.
    double HumPowerDb = -std::numeric_limits<double>::infinity();
    // Impulsive noise: clicks at random times, ClicksPerSecond on average, each a
    // burst of wideband noise decaying in a millisecond whose peak is ClickPeakDb
    // above the beacon's amplitude.
    double ClicksPerSecond = 0;
    double ClickPeakDb = 20;
    double PeakDbfs = -6;  // the loudest sample of the result
    double LeadSeconds = 2;  // before the first line
    double GapSeconds = 4;  // between lines
    double TailSeconds = 2;  // after the last line
    double EdgeSeconds = 0.005;  // raised-cosine rise and fall of each element
    std::uint32_t Seed = 1;
};

// The lines keyed one after the other (blanks are word gaps). Without lines, the
// result is LeadSeconds + TailSeconds of noise and other signals, scaled as if
// the beacon were there.
std::vector<float> RenderBeacon(const std::vector<std::string>& lines, const SignalOptions& options);

// A plausible frame of CAS-4A or CAS-4B with random telemetry, grouped with blanks
// as operators copy it. With cutNumbers some 0s and 9s are sent as T and N.
std::string RandomFrame(std::uint32_t seed, bool cutNumbers = false);

// Text another station might send: calls, reports and names, about `words` long.
std::string RandomQso(std::uint32_t seed, int words);

// Seconds the lines take at a speed, without lead, gaps and tail, at standard weight.
double KeyedSeconds(const std::string& line, double wordsPerMinute);

// A whole pass of about ten minutes: frames back to back with short pauses, an
// S-shaped Doppler swing of 2.8 kHz through the closest approach, the SNR rising
// from -9 dB to +6 dB and falling back, and slow fading. Fills the options and
// returns the frames keyed.
std::vector<std::string> SimulatedPass(std::uint32_t seed, SignalOptions& options);

// The characters misread between a line sent and the line heard: the fewest
// insertions, deletions and substitutions that turn one into the other; with
// anywhereInB, that turn some stretch of b into a (text around it costs nothing).
std::size_t EditDistance(const std::string& a, const std::string& b, bool anywhereInB = false);

}  // namespace tolvrin::morse::testing
