/*
 * Synthesizes repeatable Morse test input: beacon frames and amateur radio chat as text, the audio
 * of such text on a drifting, fading tone among interference, and an edit distance to compare
 * texts with. Text becomes key-down intervals, the intervals an envelope with one value per
 * sample, and the envelope shapes an oscillator to which noise and the other disturbances are
 * added before one final scaling. SimulatedPass returns frames and also fills the signal options,
 * so RenderBeacon needs both from the same call. The generators start from given or fixed seeds,
 * so equal input gives equal output with the same standard library.
 */
#include "morse/testing/test_signal.h"

#include "morse/morse_code.h"
#include "morse/phase_rotation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace tolvrin::morse::testing {
namespace {

// One dot or dash as an interval from the start of the audio. KeyLine appends them in time order,
// and several lines share one list.
struct KeyDown {
    double Start, End;  // seconds
};

// Lengths are in units of Dot, so the speed can change without touching the proportions. Standard
// keying is 3 for the dah, 1 for the element gap, and no jitter or weight.
struct Timing {
    double Dot;  // seconds
    double DahDots;
    double ElementGapDots;
    double Jitter;  // relative standard deviation of each length
    double WeightDots;  // added to every mark, taken from the gap after it
};

// Appends the key-down elements of a line starting at t; returns when the last
// element ends.
double KeyLine(const std::string& line, double t, const Timing& timing, std::mt19937& random,
               std::vector<KeyDown>& elements)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    // A length of `dots` with jitter; never below a fifth of it.
    const auto length = [&](double dots) {
        // Without jitter no random number is drawn, so the generator passes on untouched. The
        // floor matters because a Gaussian has no lower limit: at Jitter 0.5 a draw of -3 would
        // give the factor -0.5, a length running backwards.
        return dots * timing.Dot * std::max(0.2, 1 + (timing.Jitter > 0 ? timing.Jitter * gauss(random) : 0.0));
    };
    // Two times are kept apart: t is where the next element would start, gap included, and end is
    // where the last mark stopped. A line without any mark returns its starting time.
    double end = t;
    bool first = true;
    for (char c : line) {
        if (c == ' ') {
            // The character gap was already added after the last mark, so a space adds just what
            // is missing to a word gap. Spaces before the first character add nothing.
            if (!first) t += length(WordGapUnits - CharacterGapUnits);
            continue;
        }
        const std::string_view code = CodeOf(c);
        for (std::size_t i = 0; i < code.size(); ++i) {
            end = t + length((code[i] == '-' ? timing.DahDots : 1) + timing.WeightDots);
            elements.push_back({t, end});
            // The weight lengthens the mark and shortens this gap equally, so without jitter the
            // pace stays the same: at weight 0.2 a dot and its gap take 1.2 + 0.8 = 2 dots.
            t = end + length((i + 1 < code.size() ? timing.ElementGapDots : CharacterGapUnits) - timing.WeightDots);
        }
        first = false;
    }
    return end;
}

// The key envelope at the sample rate: raised-cosine edges centred on the
// nominal edges, so that the elements keep their lengths.
std::vector<float> KeyEnvelope(const std::vector<KeyDown>& elements, std::size_t count, double sampleRate, double edge)
{
    std::vector<float> key(count, 0.0f);
    // Runs from 0 to 1 as x does and is 0.5 at x = 0.5. The 0.5 added by the callers below
    // therefore puts half amplitude exactly on the nominal edge: with a 5 ms edge the rise starts
    // 2.5 ms before Start and is complete 2.5 ms after.
    const auto shape = [&](double x) {
        return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    };
    for (const KeyDown& e : elements) {
        // The range reaches half an edge beyond the element on both sides. Negative times are
        // raised to 0 before the cast, as converting a negative double to an unsigned type is
        // undefined; elements beyond count are cut off.
        const auto first = static_cast<std::size_t>(std::max(0.0, (e.Start - edge / 2) * sampleRate));
        const auto last = std::min(count, static_cast<std::size_t>(std::max(0.0, (e.End + edge / 2) * sampleRate)) + 1);
        for (std::size_t n = first; n < last; ++n) {
            const double time = static_cast<double>(n) / sampleRate;
            const double rise = edge > 0 ? shape((time - e.Start) / edge + 0.5) : (time >= e.Start ? 1.0 : 0.0);
            const double fall = edge > 0 ? shape((e.End - time) / edge + 0.5) : (time < e.End ? 1.0 : 0.0);
            // The smaller of rise and fall lets a mark shorter than its edges peak below 1. The
            // larger of old and new value keeps neighbours whose edges overlap from adding up or
            // erasing each other.
            key[n] = std::max(key[n], static_cast<float>(std::min(rise, fall)));
        }
    }
    return key;
}

// Rayleigh fading by a sum of sinusoids of random arrival angle and phase
// (Clarke's model of a scattered path, as simulated by Jakes, "Microwave Mobile
// Communications", 1974, ch. 1): the complex gain has unit mean power.
class RayleighGain {
public:
    RayleighGain(double dopplerHz, std::uint32_t seed)
    {
        // The seed is altered so that the paths do not reuse the random sequence RenderBeacon
        // draws from the same seed.
        std::mt19937 random(seed ^ 0x5eedu);
        std::uniform_real_distribution<double> angle(0, 2 * std::numbers::pi);
        // Each path is shifted by the Doppler frequency times the cosine of its arrival angle, so
        // the shifts lie between minus and plus dopplerHz.
        for (Path& p : paths_) p = {2 * std::numbers::pi * dopplerHz * std::cos(angle(random)), angle(random)};
    }
    std::complex<double> At(double seconds) const
    {
        std::complex<double> sum;
        for (const Path& p : paths_) sum += std::polar(1.0, p.RadiansPerSecond * seconds + p.Phase);
        // Sixteen unit phasors of independent random phase have a mean power of 16; dividing the
        // sum by 4 brings it to 1, so fading leaves the average SNR as set.
        return sum / std::sqrt(static_cast<double>(Paths));
    }

private:
    static constexpr int Paths = 16;  // enough for Rayleigh amplitude statistics
    struct Path {
        double RadiansPerSecond, Phase;
    };
    Path paths_[Paths];
};

// Interpolates linearly in dB and holds the end values outside the course, which must not be empty
// and must be in time order. Between (0 s, -9 dB) and (300 s, 6 dB), 150 s gives -1.5 dB. Two
// points at the same time make a step: the division is reached only where the two times differ.
double SnrAt(const std::vector<SnrPoint>& course, double seconds)
{
    if (seconds <= course.front().Seconds) return course.front().SnrDb;
    for (std::size_t i = 1; i < course.size(); ++i) {
        if (seconds <= course[i].Seconds) {
            const double t = (seconds - course[i - 1].Seconds) / (course[i].Seconds - course[i - 1].Seconds);
            return course[i - 1].SnrDb + t * (course[i].SnrDb - course[i - 1].SnrDb);
        }
    }
    return course.back().SnrDb;
}

}  // namespace

// Time from the first mark to the end of the last at standard proportions, without the silence
// around the line. With no jitter the fixed seed has no influence.
double KeyedSeconds(const std::string& line, double wordsPerMinute)
{
    std::vector<KeyDown> elements;
    std::mt19937 random(0);
    return KeyLine(line, 0, {DotSecondsAt(wordsPerMinute), 3, 1, 0, 0}, random, elements);
}

// Noise, clicks and jitter draw from one generator in turn, so switching on jitter or clicks also
// changes the noise of a given seed. The other stations have their own generators and leave it
// alone. The keyed tone has amplitude 1 before fading, and the levels in dB refer to that.
std::vector<float> RenderBeacon(const std::vector<std::string>& lines, const SignalOptions& o)
{
    std::mt19937 random(o.Seed);
    const Timing timing{DotSecondsAt(o.WordsPerMinute), o.DahDots, o.ElementGapDots, o.Jitter, o.WeightDots};
    std::vector<KeyDown> elements;
    double t = o.LeadSeconds;
    for (std::size_t i = 0; i < lines.size(); ++i)
        t = KeyLine(lines[i], t, timing, random, elements) + (i + 1 < lines.size() ? o.GapSeconds : 0);
    // The gap stands between lines only; after the last one comes just the tail. With no lines the
    // result is lead and tail with the disturbances alone.
    const double duration = t + o.TailSeconds;
    const auto count = static_cast<std::size_t>(duration * o.SampleRate);
    const std::vector<float> key = KeyEnvelope(elements, count, o.SampleRate, o.EdgeSeconds);

    // The other stations key their texts over and over, with pauses, from a random moment on.
    struct Other {
        std::vector<float> Key;
        double Amplitude, Hz, Phase = 0;
    };
    std::vector<Other> others;
    for (const OtherStation& s : o.Others) {
        std::mt19937 own(s.Seed);
        std::vector<KeyDown> keyed;
        double at = std::uniform_real_distribution<double>(0, 3)(own);
        // Each text gets its own seed from the station's and n, so the station does not repeat
        // itself. The last text may run past the end, where KeyEnvelope cuts it. These stations
        // stay on a fixed frequency, without the beacon's drift or fading.
        for (std::uint32_t n = 0; at < duration; ++n)
            at = KeyLine(RandomQso(s.Seed * 100 + n, 12), at, {DotSecondsAt(s.WordsPerMinute), 3, 1, 0, 0}, own,
                         keyed) +
                 2.5;
        others.push_back({KeyEnvelope(keyed, count, o.SampleRate, o.EdgeSeconds), std::pow(10.0, s.PowerDb / 20),
                          o.ToneHz + s.OffsetHz});
    }

    // The slope of the tanh curve at its centre is SCurveHz / (2 tau), so this tau makes it the
    // wanted peak rate: 2800 Hz at 100 Hz/s gives 14 s. Without an S-curve the 1 merely avoids
    // dividing by zero.
    const double tau = o.SCurveHz != 0 ? std::abs(o.SCurveHz) / (2 * o.SCurvePeakHzPerSecond) : 1.0;
    const double centre = o.SCurveCentreSeconds < 0 ? duration / 2 : o.SCurveCentreSeconds;
    std::normal_distribution<double> gauss(0.0, 1.0);
    // The noise stays constant and is set for the best moment of the course; elsewhere the tone is
    // lowered. In a course from -9 to 6 dB the tone starts 15 dB down, at 0.18 of its amplitude.
    double highestSnr = o.SnrDb;
    if (!o.SnrCourse.empty()) {
        highestSnr = o.SnrCourse.front().SnrDb;
        for (const SnrPoint& p : o.SnrCourse) highestSnr = std::max(highestSnr, p.SnrDb);
    }
    // A sine of amplitude 1 has power 0.5, and the SNR is defined in a bandwidth of 2500 Hz. An
    // infinite SNR means no noise.
    const double noiseIn2500 = std::isinf(highestSnr) ? 0.0 : 0.5 / std::pow(10.0, highestSnr / 10);
    // White noise spreads evenly up to half the sample rate, so its total power is scaled up from
    // 2500 Hz: at 8000 Hz and 0 dB, 0.5 * 4000 / 2500 = 0.8, a sigma of 0.89.
    const double sigma = std::sqrt(noiseIn2500 * (o.SampleRate / 2) / 2500);
    const double carrierAmplitude = std::pow(10.0, o.CarrierPowerDb / 20);
    const double clickAmplitude = std::pow(10.0, o.ClickPeakDb / 20);
    constexpr int HumHarmonics = 9;
    double humPower = 0;  // of harmonics of amplitude 1/k, for a fundamental of amplitude 1
    for (int k = 1; k <= HumHarmonics; ++k) humPower += 0.5 / (k * k);
    // Scaled so that all harmonics together, not the fundamental alone, have HumPowerDb relative
    // to the power of the unfaded tone.
    const double humAmplitude = std::sqrt(0.5 * std::pow(10.0, o.HumPowerDb / 10) / humPower);
    constexpr double ClickDecaySeconds = 0.001;
    std::exponential_distribution<double> clickWait(o.ClicksPerSecond > 0 ? o.ClicksPerSecond : 1);
    // With clicks off the first one lies past the end and is never reached. The distribution above
    // still gets a rate of 1, since it requires a positive one.
    double nextClick = o.ClicksPerSecond > 0 ? clickWait(random) : duration + 1;
    double clickStart = -1;
    const RayleighGain rayleigh(o.RayleighHz, o.Seed);
    // The fading gain changes slowly: computed once a millisecond.
    const std::size_t gainEvery = std::max<std::size_t>(1, static_cast<std::size_t>(o.SampleRate / 1000));
    std::complex<double> gain(1, 0);

    std::vector<float> out(count);
    double phase = 0, carrierPhase = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const double time = static_cast<double>(n) / o.SampleRate;
        if (n % gainEvery == 0) {
            const double fadeDb = o.FadeDepthDb *
                                  (0.5 - 0.5 * std::cos(2 * std::numbers::pi * time / o.FadePeriodSeconds));
            const double courseDb = o.SnrCourse.empty() ? 0.0 : SnrAt(o.SnrCourse, time) - highestSnr;
            gain = std::pow(10.0, (courseDb - fadeDb) / 20) *
                   (o.RayleighHz > 0 ? rayleigh.At(time) : std::complex<double>(1, 0));
        }
        const double hz = o.ToneHz + o.LinearDriftHz * time / duration +
                          o.SCurveHz / 2 * std::tanh((time - centre) / tau);
        // This is the imaginary part of gain times e^(i phase), so the complex gain shifts the
        // tone's phase as well as its amplitude.
        double x = key[n] > 0 ? key[n] * (gain.real() * std::sin(phase) + gain.imag() * std::cos(phase)) : 0.0;
        // The phase is accumulated, not computed from time, so a changing frequency causes no
        // jumps. It also advances while the key is up, which keeps the tone coherent from one
        // element to the next.
        phase = std::fmod(phase + HzToRadiansPerSample(hz, o.SampleRate), 2 * std::numbers::pi);
        for (Other& other : others) {
            if (other.Key[n] > 0) x += other.Amplitude * other.Key[n] * std::sin(other.Phase);
            other.Phase = std::fmod(other.Phase + HzToRadiansPerSample(other.Hz, o.SampleRate), 2 * std::numbers::pi);
        }
        if (carrierAmplitude > 0) {
            x += carrierAmplitude * std::sin(carrierPhase);
            carrierPhase = std::fmod(carrierPhase + HzToRadiansPerSample(o.ToneHz + o.CarrierOffsetHz, o.SampleRate),
                                     2 * std::numbers::pi);
        }
        if (humAmplitude > 0)
            for (int k = 1; k <= HumHarmonics; ++k)
                x += humAmplitude / k * std::sin(2 * std::numbers::pi * 50 * k * time);
        if (time >= nextClick) {
            clickStart = nextClick;
            nextClick += clickWait(random);
        }
        // A click is a burst of noise under a decaying exponential, dropped after 8 ms, where e^-8
        // leaves 0.03% of it. The clamp keeps it within ClickPeakDb.
        if (clickStart >= 0 && time - clickStart < 8 * ClickDecaySeconds)
            x += clickAmplitude * std::exp(-(time - clickStart) / ClickDecaySeconds) *
                 std::clamp(gauss(random) / 3, -1.0, 1.0);
        if (sigma > 0) x += sigma * gauss(random);
        out[n] = static_cast<float>(x);
    }
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::abs(x));
    if (peak > 0) {
        // One factor for the whole mixture leaves the SNR as it was; silence is left alone, as it
        // has no peak to divide by.
        const auto scale = static_cast<float>(std::pow(10.0, o.PeakDbfs / 20) / peak);
        for (float& x : out) x *= scale;
    }
    return out;
}

std::string RandomFrame(std::uint32_t seed, bool cutNumbers)
{
    std::mt19937 random(seed);
    const auto pick = [&](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::string frame = "BJ1S";
    frame += pick("KL");
    frame += ' ';
    for (int i = 0; i < 6; ++i) frame += pick("0123456789");
    // Telemetry groups of positions 12 to 65: decimal readings, then hex counters,
    // then the flags and the satellite and software numbers.
    constexpr int Groups[] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 3};
    // Counted from 1 without spaces: 5 characters of call sign and 6 digits come before. The
    // groups add up to 54 characters, ending at 65, so a changed group length also moves the hex
    // range below.
    int position = 12;
    for (int length : Groups) {
        frame += ' ';
        for (int i = 0; i < length; ++i, ++position) {
            char c = pick(position >= 45 && position <= 62 ? "0123456789ABCDEF" : "0123456789");
            // The coin is tossed only for a 0 or 9 with cut numbers on, so from the first such
            // digit the same seed gives a different frame than without them. The six digits after
            // the call sign are never cut.
            if (cutNumbers && (c == '0' || c == '9') && std::uniform_int_distribution<int>(0, 1)(random) == 1)
                c = c == '0' ? 'T' : 'N';
            frame += c;
        }
    }
    frame += " CAMSAT CAMSAT";
    return frame;
}

std::string RandomQso(std::uint32_t seed, int words)
{
    std::mt19937 random(seed);
    const auto pick = [&](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const auto call = [&] {
        std::string c;
        c += pick("DFGIKMNOPRSW");
        c += pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        c += pick("0123456789");
        for (int i = 0; i < 3; ++i) c += pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        return c;
    };
    const char* const phrases[] = {"CQ CQ DE", "UR RST 599 599", "NAME IS",     "QTH",         "TU 73",
                                   "PSE K",    "R R FB OM",      "WX HR SUNNY", "RIG IS 100W", "ANT DIPOLE"};
    std::string text;
    // Words are counted as spaces plus one, and a phrase is always added with its call sign, so
    // the text can overshoot: asked for 12 words, 11 may grow to 16. For words of 1 or less the
    // text stays empty.
    while (static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1 < words) {
        if (!text.empty()) text += ' ';
        // The upper bound 9 has to follow the number of phrases.
        text += phrases[std::uniform_int_distribution<int>(0, 9)(random)];
        text += ' ';
        text += call();
    }
    return text;
}

// Overwrites the options named below and leaves the others as the caller set them. The tone falls
// from about 3200 to 400 Hz, fastest at mid-pass, where the SNR is also highest.
std::vector<std::string> SimulatedPass(std::uint32_t seed, SignalOptions& o)
{
    constexpr int Frames = 9;
    constexpr double PassSeconds = 600;
    std::vector<std::string> frames;
    double keyed = 0;
    for (int f = 0; f < Frames; ++f) {
        frames.push_back(RandomFrame(seed * 100 + static_cast<std::uint32_t>(f), f % 3 == 1));
        keyed += KeyedSeconds(frames.back(), 20);
    }
    o.LeadSeconds = 5;
    o.TailSeconds = 5;
    o.GapSeconds = 4;
    // The keyer's speed chosen so that the frames fill the pass.
    o.WordsPerMinute = 20 * keyed / (PassSeconds - o.LeadSeconds - o.TailSeconds - (Frames - 1) * o.GapSeconds);
    o.ToneHz = 1800;
    o.SCurveHz = -2800;
    o.SCurvePeakHzPerSecond = 100;
    o.SCurveCentreSeconds = PassSeconds / 2;
    o.SnrCourse = {{0, -9}, {PassSeconds / 2, 6}, {PassSeconds, -9}};
    o.FadeDepthDb = 6;
    o.FadePeriodSeconds = 15;
    o.Seed = seed;
    return frames;
}

// Counts insertions, deletions and substitutions, keeping a single row of the table. "AB" against
// "XABY" gives 2, or 0 with anywhereInB, as what surrounds the match is then free.
std::size_t EditDistance(const std::string& a, const std::string& b, bool anywhereInB)
{
    // Rows over a, columns over b; where a stretch of b is matched, it may start
    // and end anywhere.
    std::vector<std::size_t> row(b.size() + 1);
    // Zeros let a match start at any column without cost; the minimum over the last row does the
    // same for its end.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = anywhereInB ? 0 : j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before it is overwritten: it is the diagonal neighbour
            // of the next column, while row[j - 1] already belongs to the new row.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return anywhereInB ? *std::min_element(row.begin(), row.end()) : row[b.size()];
}

}  // namespace tolvrin::morse::testing
