#include "morse/carrier_notch.h"

#include "morse/fft.h"
#include "morse/phase_rotation.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tolvrin::morse {
namespace {

using Complex = std::complex<double>;

// Ticks per block: about a second, so a carrier is a line of a few hertz with
// the window and a Doppler drift of a few hertz a second stays within it.
constexpr std::size_t BlockTicks = 512;
// The shortest block worth a spectrum, at the end of the ticks.
constexpr std::size_t ShortestBlockTicks = 128;
// A line this far above the median of the bins around it (15 dB) is a carrier
// when it is steady: noise alone reaches it once in a billion bins, and a keyed
// tone spreads its power over its sidebands. Around it, not over the whole
// spectrum: the lane's channel filter leaves the noise 15 dB weaker at 150 Hz
// than at the tone, so that a global median would let noise beside the tone
// pass for carriers.
constexpr double LineAboveMedianRatio = 30;
constexpr double LineAboveMeanRatio = 4;
constexpr std::size_t AroundBins = 32;  // either side, 16 Hz
constexpr std::size_t LobeBins = 6;  // the line's own main lobe, left out of its surroundings
// Steady: its phasors over the block's two halves differ by at most this share
// of their size. Keying sidebands come and go with the text.
constexpr double SteadyPhasorShare = 0.3;
constexpr int RefinePasses = 2;
constexpr std::size_t MostCarriersPerBlock = 12;  // hum's harmonics in the lane's 500 Hz

// The unit phasor of a tone advancing `radiansPerTick`, tick by tick from tick
// `from` on: a rotation a tick instead of a cosine and a sine.
class Turning {
public:
    Turning(double radiansPerTick, std::size_t from)
        : now_(std::polar(1.0, radiansPerTick * static_cast<double>(from))), step_(std::polar(1.0, radiansPerTick))
    {
    }
    Complex Next()
    {
        const Complex value = now_;
        now_ = Rotate(now_, step_);
        return value;
    }

private:
    Complex now_, step_;
};

// The phasor of a tone advancing `radiansPerTick` in ticks [from, to): their mean turned back by it.
Complex PhasorOf(std::span<const Tick> ticks, std::size_t from, std::size_t to, double radiansPerTick)
{
    Complex sum;
    Turning back(-radiansPerTick, from);
    for (std::size_t k = from; k < to; ++k) sum += Rotate(Complex(ticks[k].Z.real(), ticks[k].Z.imag()), back.Next());
    return sum / static_cast<double>(to - from);
}

// The turn that brings each tick of a block to a mixing at the tone of the
// block's middle tick. The mixer follows the tracked tone, which wanders by a
// few hertz as noise and keying pull it: a carrier beside the tone then moves
// in the ticks with every wander, a band some 10 Hz wide that no one line
// holds (a +10 dB carrier 50 Hz away was only 14 dB down after the notch).
// Undone, the carrier is one line again.
std::vector<Complex> SteadyMixing(std::span<const Tick> ticks)
{
    const double middleHz = ticks[ticks.size() / 2].ToneHz;
    std::vector<Complex> turns(ticks.size());
    double phase = 0;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        turns[k] = std::polar(1.0, phase);
        phase += HzToRadiansPerSample(ticks[k].ToneHz - middleHz, TickRateHz);
    }
    return turns;
}

void Turn(std::span<Tick> ticks, const std::vector<Complex>& turns, bool back)
{
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        const Complex by = back ? std::conj(turns[k]) : turns[k];
        const Complex z = Rotate(Complex(ticks[k].Z.real(), ticks[k].Z.imag()), by);
        ticks[k].Z = {static_cast<float>(z.real()), static_cast<float>(z.imag())};
    }
}

void NotchBlock(std::span<Tick> ticks, const Fft& fft, const std::vector<float>& window)
{
    const std::vector<Complex> turns = SteadyMixing(ticks);
    Turn(ticks, turns, false);
    const std::size_t n = fft.Size(), length = ticks.size();
    std::vector<float> real(n, 0.0f), imag(n, 0.0f);
    for (std::size_t k = 0; k < length; ++k) {
        const float w = window[k * n / length];  // the window stretched over the block
        real[k] = ticks[k].Z.real() * w;
        imag[k] = ticks[k].Z.imag() * w;
    }
    fft.Transform(real.data(), imag.data());
    std::vector<double> power(n);
    for (std::size_t k = 0; k < n; ++k)
        power[k] = static_cast<double>(real[k]) * real[k] + static_cast<double>(imag[k]) * imag[k];
    const auto hzOf = [&](double bin) {
        const double signedBin = bin >= static_cast<double>(n) / 2 ? bin - static_cast<double>(n) : bin;
        return signedBin / static_cast<double>(n) * TickRateHz;
    };
    struct Line {
        double Power;
        double Bin;
    };
    std::vector<Line> lines;
    // The mean of the same bins around each, from running sums over the
    // spectrum twice round, rules out at once the peaks of noise (a line 30
    // times the median stands at least 4 times the mean but where other lines
    // crowd it); only the few left take the median.
    std::vector<double> sums(2 * n + 1, 0.0);
    for (std::size_t k = 0; k < 2 * n; ++k) sums[k + 1] = sums[k] + power[k % n];
    const auto meanAround = [&](std::size_t k) {
        const std::size_t at = k + n;  // in the middle turn
        const double right = sums[at + AroundBins + 1] - sums[at + LobeBins + 1];
        const double left = sums[at - LobeBins] - sums[at - AroundBins];
        return (left + right) / static_cast<double>(2 * (AroundBins - LobeBins));
    };
    std::vector<double> around;
    const auto medianAround = [&](std::size_t k) {
        around.clear();
        for (std::size_t d = LobeBins + 1; d <= AroundBins; ++d) {
            around.push_back(power[(k + d) % n]);
            around.push_back(power[(k + n - d) % n]);
        }
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        return around[around.size() / 2];
    };
    for (std::size_t k = 0; k < n; ++k) {
        const double p = power[k], before = power[(k + n - 1) % n], after = power[(k + 1) % n];
        if (p < before || p <= after || std::abs(hzOf(static_cast<double>(k))) < CarrierNotchNearestHz) continue;
        if (p < LineAboveMeanRatio * meanAround(k) || p < LineAboveMedianRatio * medianAround(k)) continue;
        const double bin = static_cast<double>(k) + PeakOffsetBins(before, p, after);
        if (std::abs(hzOf(bin)) >= CarrierNotchNearestHz) lines.push_back({p, bin});
    }
    std::sort(lines.begin(), lines.end(), [](const Line& x, const Line& y) { return x.Power > y.Power; });
    if (lines.size() > MostCarriersPerBlock) lines.resize(MostCarriersPerBlock);
    const std::span<const Tick> view(ticks.data(), length);
    for (const Line& line : lines) {
        double radiansPerTick = HzToRadiansPerSample(hzOf(line.Bin), TickRateHz);
        // The spectrum places the line within a tenth of a bin; what is left
        // turns the phasor between the block's halves, and is taken out of the
        // frequency so that a carrier 20 dB above the tone leaves no trace.
        Complex first, second;
        for (int pass = 0; pass < RefinePasses; ++pass) {
            first = PhasorOf(view, 0, length / 2, radiansPerTick);
            second = PhasorOf(view, length / 2, length, radiansPerTick);
            radiansPerTick += std::arg(second * std::conj(first)) / static_cast<double>(length / 2);
        }
        first = PhasorOf(view, 0, length / 2, radiansPerTick);
        second = PhasorOf(view, length / 2, length, radiansPerTick);
        if (Magnitude(first - second) > SteadyPhasorShare * std::max(Magnitude(first), Magnitude(second))) continue;
        const Complex phasor = PhasorOf(view, 0, length, radiansPerTick);
        Turning turning(radiansPerTick, 0);
        for (std::size_t k = 0; k < length; ++k) {
            const Complex carrier = Rotate(phasor, turning.Next());
            ticks[k].Z -= std::complex<float>(static_cast<float>(carrier.real()), static_cast<float>(carrier.imag()));
        }
    }
    Turn(ticks, turns, true);
}

}  // namespace

std::vector<Tick> RemoveSteadyCarriers(std::span<const Tick> ticks)
{
    std::vector<Tick> out(ticks.begin(), ticks.end());
    if (out.size() < ShortestBlockTicks) return out;
    // Blocks are zero-padded to twice their length, so a short last block that
    // joins the one before still fits.
    static const Fft fft(2 * BlockTicks);
    static const std::vector<float> window = HannWindow(2 * BlockTicks);
    for (std::size_t from = 0; from < out.size();) {
        std::size_t length = std::min(BlockTicks, out.size() - from);
        if (out.size() - from - length < ShortestBlockTicks) length = out.size() - from;
        const std::span<Tick> block = std::span(out).subspan(from, length);
        if (std::any_of(block.begin(), block.end(), [](const Tick& t) { return t.CarrierNear; }))
            NotchBlock(block, fft, window);
        from += length;
    }
    return out;
}

}  // namespace tolvrin::morse
