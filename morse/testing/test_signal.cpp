#include "test_signal.h"

#include "morse_code.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tolvrin::morse::testing {
namespace {

struct KeyDown {
    double Start, End;  // seconds
};

// Appends the key-down elements of a line starting at t; returns when the last
// element ends.
double KeyLine(const std::string& line, double t, double dot, std::vector<KeyDown>& elements)
{
    double end = t;
    bool first = true;
    for (char c : line) {
        if (c == ' ') {
            if (!first) t += (WordGapUnits - CharacterGapUnits) * dot;
            continue;
        }
        for (char e : CodeOf(c)) {
            const double length = (e == '-' ? 3 : 1) * dot;
            elements.push_back({t, t + length});
            end = t + length;
            t = end + dot;
        }
        t += (CharacterGapUnits - 1) * dot;
        first = false;
    }
    return end;
}

}  // namespace

double KeyedSeconds(const std::string& line, double wordsPerMinute)
{
    std::vector<KeyDown> elements;
    return KeyLine(line, 0, 1.2 / wordsPerMinute, elements);
}

std::vector<float> RenderBeacon(const std::vector<std::string>& lines, const SignalOptions& o)
{
    const double dot = 1.2 / o.WordsPerMinute;
    std::vector<KeyDown> elements;
    double t = o.LeadSeconds;
    for (std::size_t i = 0; i < lines.size(); ++i) t = KeyLine(lines[i], t, dot, elements) + (i + 1 < lines.size() ? o.GapSeconds : 0);
    const double duration = t + o.TailSeconds;
    const auto count = static_cast<std::size_t>(duration * o.SampleRate);

    // Key envelope: raised-cosine edges centred on the nominal edges, so that the
    // elements keep their lengths.
    std::vector<float> key(count, 0.0f);
    const double edge = o.EdgeSeconds;
    const auto shape = [&](double x) { return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * x); };
    for (const KeyDown& e : elements) {
        const auto first = static_cast<std::size_t>(std::max(0.0, (e.Start - edge / 2) * o.SampleRate));
        const auto last = std::min(count, static_cast<std::size_t>((e.End + edge / 2) * o.SampleRate) + 1);
        for (std::size_t n = first; n < last; ++n) {
            const double time = static_cast<double>(n) / o.SampleRate;
            const double rise = edge > 0 ? shape((time - e.Start) / edge + 0.5) : (time >= e.Start ? 1.0 : 0.0);
            const double fall = edge > 0 ? shape((e.End - time) / edge + 0.5) : (time < e.End ? 1.0 : 0.0);
            key[n] = static_cast<float>(std::min(rise, fall));
        }
    }

    std::vector<float> out(count);
    const double tau = o.SCurveHz != 0 ? std::abs(o.SCurveHz) / (2 * o.SCurvePeakHzPerSecond) : 1.0;
    const double centre = o.SCurveCentreSeconds < 0 ? duration / 2 : o.SCurveCentreSeconds;
    double phase = 0;
    std::mt19937 random(o.Seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double noiseIn2500 = std::isinf(o.SnrDb) ? 0.0 : 0.5 / std::pow(10.0, o.SnrDb / 10);
    const double sigma = std::sqrt(noiseIn2500 * (o.SampleRate / 2) / 2500);
    for (std::size_t n = 0; n < count; ++n) {
        const double time = static_cast<double>(n) / o.SampleRate;
        const double hz = o.ToneHz + o.LinearDriftHz * time / duration + o.SCurveHz / 2 * std::tanh((time - centre) / tau);
        const double fade = std::pow(10.0, -o.FadeDepthDb / 20 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * time / o.FadePeriodSeconds)));
        double x = key[n] > 0 ? key[n] * fade * std::sin(phase) : 0.0;
        phase += 2 * std::numbers::pi * hz / o.SampleRate;
        if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
        if (sigma > 0) x += sigma * gauss(random);
        out[n] = static_cast<float>(x);
    }
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::abs(x));
    if (peak > 0) {
        const auto scale = static_cast<float>(std::pow(10.0, o.PeakDbfs / 20) / peak);
        for (float& x : out) x *= scale;
    }
    return out;
}

std::string RandomFrame(std::uint32_t seed, bool cutNumbers)
{
    std::mt19937 random(seed);
    const auto pick = [&](std::string_view from) { return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)]; };
    std::string frame = "BJ1S";
    frame += pick("KL");
    frame += ' ';
    for (int i = 0; i < 6; ++i) frame += pick("0123456789");
    // Telemetry groups of positions 12 to 65: decimal readings, then hex counters,
    // then the flags and the satellite and software numbers.
    constexpr int Groups[] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 3};
    int position = 12;
    for (int length : Groups) {
        frame += ' ';
        for (int i = 0; i < length; ++i, ++position) {
            char c = pick(position >= 45 && position <= 62 ? "0123456789ABCDEF" : "0123456789");
            if (cutNumbers && (c == '0' || c == '9') && std::uniform_int_distribution<int>(0, 1)(random) == 1) c = c == '0' ? 'T' : 'N';
            frame += c;
        }
    }
    frame += " CAMSAT CAMSAT";
    return frame;
}

}  // namespace tolvrin::morse::testing
