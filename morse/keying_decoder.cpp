#include "keying_decoder.h"

#include "channels.h"
#include "character_search.h"
#include "frame_reader.h"
#include "keying_grid.h"
#include "morse_code.h"
#include "slot_likelihoods.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <utility>

namespace tolvrin::morse {
namespace {

constexpr int LineGapDots = 40;
constexpr double SpeedCheckSeconds = 20;  // the part of the ticks a speed is checked on
constexpr double HalfDotMargin = 0.1;     // how much better half the dot must read

}  // namespace

double ResolveDotTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks)
{
    const double half = dotTicks / 2;
    if (dotTicks <= 0 || half < FastestDotSeconds / tickSeconds) return dotTicks;
    const std::size_t checked = std::min(ticks.size(), static_cast<std::size_t>(SpeedCheckSeconds / tickSeconds));
    const std::vector<Tick> head(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(checked));
    if (head.size() < static_cast<std::size_t>(8 * dotTicks)) return dotTicks;
    // Both readings on the same slots of half the dot, with the same likelihoods:
    // their scores differ only by the timing each claims, so they compare fairly.
    const std::vector<Tick> turned = RemoveResidualFrequency(head);
    const int window = EdgeWindowTicks(half, tickSeconds);
    const std::vector<std::complex<double>> sums = PrefixSums(turned);
    const std::vector<double> d = Transitions(sums, window);
    const double period = RefinePeriod(d, half);
    const std::vector<double> bounds = SlotBoundaries(d, window, period, turned.size());
    if (bounds.size() < 8) return dotTicks;
    constexpr int SlotsPerDot = 2;
    const std::vector<double> llr = SlotLlrs(SlotAmplitudes(turned, sums, bounds), SlotNoise(turned, bounds, period, SlotsPerDot), SlotsPerDot);
    if (llr.empty()) return dotTicks;
    Keying whole;  // the dot is two slots
    whole.PerDot = SlotsPerDot;
    whole.Dah = 3 * SlotsPerDot;
    whole.ElementGap = SlotsPerDot;
    whole.CharacterGap = CharacterGapUnits * SlotsPerDot;
    whole.WordGap = WordGapUnits * SlotsPerDot;
    const Keying halved;  // the dot is one slot
    const auto score = [&](const Keying& keying) {
        const CharacterScores scores(llr, keying);
        return BestText(scores, 0, scores.Slots() + scores.Gap()).Score;
    };
    const double wholeScore = score(whole), halvedScore = score(halved);
    return halvedScore > wholeScore + HalfDotMargin * std::abs(wholeScore) ? half : dotTicks;
}

std::vector<DecodedLine> DecodeTicks(const std::vector<Tick>& rawTicks, double tickSeconds, double dotTicks, std::size_t settledBefore)
{
    if (dotTicks <= 0 || rawTicks.size() < static_cast<std::size_t>(8 * dotTicks)) return {};
    const std::vector<Tick> ticks = RemoveResidualFrequency(rawTicks);
    const int window = EdgeWindowTicks(dotTicks, tickSeconds);
    const std::vector<std::complex<double>> sums = PrefixSums(ticks);
    const std::vector<double> d = Transitions(sums, window);
    // A keyer off the standard weight is decoded on a finer grid, whose slot is
    // the measured dit's fraction (the dot from the comb alone may be a fraction
    // of the dot at such a weight, or fit the sum of a dit and a gap).
    const KeyingWeight weight = EstimateKeyingWeight(ticks, tickSeconds, dotTicks);
    const Keying keying = ChooseKeying(weight);
    const double period = RefinePeriod(d, keying.PerDot > 1 ? weight.DitTicks / keying.PerDot : dotTicks);
    const std::vector<double> bounds = SlotBoundaries(d, window, period, ticks.size());
    if (bounds.size() < 8) return {};

    const std::vector<double> amplitude = SlotAmplitudes(ticks, sums, bounds);
    const std::vector<double> llr = SlotLlrs(amplitude, SlotNoise(ticks, bounds, period, keying.PerDot), keying.PerDot);
    if (llr.empty()) return {};

    const CharacterScores scores(llr, keying);
    std::vector<double> forward, backward;
    const Path path = BestText(scores, 0, scores.Slots() + scores.Gap(), &forward, &backward);
    const std::vector<float> confidence = Confidences(scores, path, forward, backward);

    std::vector<LineTokens> lines = SplitLines(path, confidence, LineGapDots * keying.PerDot, keying.WordGap);
    JoinCutFrames(lines);
    std::vector<DecodedLine> out;
    const auto at = [&](int slot) { return bounds[static_cast<std::size_t>(std::min<int>(slot, static_cast<int>(bounds.size()) - 1))]; };
    for (LineTokens& line : lines) {
        const bool settled = at(line.Tokens.back().End) <= static_cast<double>(settledBefore);
        const bool frame = settled && line.Tokens.size() + 20 >= static_cast<std::size_t>(FrameLength) &&
                           line.Tokens.size() <= static_cast<std::size_t>(FrameLength) + 30 && ReadAsFrame(scores, line);
        DecodedLine decoded;
        HeardLine& heard = decoded.Line;
        for (std::size_t i = 0; i < line.Tokens.size(); ++i) {
            const Token& token = line.Tokens[i];
            if (i > 0 && token.Start - line.Tokens[i - 1].End >= (keying.CharacterGap + keying.WordGap) / 2) {
                heard.Text += ' ';
                heard.Confidence.push_back(std::min(line.Confidence[i - 1], line.Confidence[i]));
            }
            heard.Text += MorseAlphabet[static_cast<std::size_t>(token.Symbol)].Character;
            heard.Confidence.push_back(line.Confidence[i]);
        }
        const double first = at(line.Tokens.front().Start), last = at(line.Tokens.back().End);
        heard.StartSeconds = first * tickSeconds;
        heard.EndSeconds = last * tickSeconds;
        heard.ToneHz = rawTicks[std::min(rawTicks.size() - 1, static_cast<std::size_t>((first + last) / 2))].ToneHz;
        heard.WordsPerMinute = 1.2 / (period * keying.PerDot * tickSeconds);
        heard.IsFrame = frame;
        decoded.EndTick = static_cast<std::size_t>(std::ceil(last));
        out.push_back(std::move(decoded));
    }
    return out;
}

}  // namespace tolvrin::morse
