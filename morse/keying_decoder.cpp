#include "morse/keying_decoder.h"

#include "morse/carrier_notch.h"

#include "decoder/channels.h"
#include "morse/character_search.h"
#include "morse/frame_reader.h"
#include "morse/keying_grid.h"
#include "morse/morse_code.h"
#include "morse/slot_likelihoods.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <string>
#include <utility>

namespace tolvrin::morse {
namespace {

constexpr int LineGapDots = 40;
constexpr double SpeedCheckSeconds = 20;  // the part of the ticks a speed is checked on
constexpr double KeyerClockSeconds = 30;  // the part of the ticks a keyer's clock is looked for on
constexpr double HalfDotMarginRatio = 0.1;  // how much better half the dot must read

// The key edges of ticks keyed at about dotTicks: the ticks with the tracker's
// residual frequency taken out, their prefix sums, and the transitions of the
// edge detector of `Window` ticks.
struct Edges {
    std::vector<Tick> Ticks;
    std::vector<std::complex<double>> Sums;
    std::vector<double> Transitions;
    int Window = 0;
};

// The keyed tone alone: steady carriers beside it and the tracker's residual
// frequency taken out.
std::vector<Tick> KeyedTone(std::span<const Tick> rawTicks)
{
    return RemoveResidualFrequency(RemoveSteadyCarriers(rawTicks));
}

Edges FindEdges(std::span<const Tick> rawTicks, double tickSeconds, double dotTicks)
{
    Edges edges;
    edges.Ticks = KeyedTone(rawTicks);
    edges.Window = EdgeWindowTicks(dotTicks, tickSeconds);
    edges.Sums = PrefixSums(edges.Ticks);
    edges.Transitions = Transitions(edges.Sums, edges.Window);
    return edges;
}

// A slot grid of about `period` ticks laid over the key edges, and every slot's
// log-likelihood ratio of key-down; no likelihoods when the grid is too short
// or no block of it shows keying.
struct Slots {
    double Period = 0;
    std::vector<double> Bounds;
    std::vector<double> Llr;
};

Slots ReadSlots(const Edges& edges, double period, int perDot)
{
    Slots slots;
    slots.Period = RefinePeriod(edges.Transitions, period);
    slots.Bounds = SlotBoundaries(edges.Transitions, edges.Window, edges.Sums, slots.Period, perDot);
    if (slots.Bounds.size() < 8) return slots;
    const std::vector<double> amplitude = SlotAmplitudes(edges.Sums, slots.Bounds);
    slots.Llr = SlotLlrs(amplitude, SlotNoise(edges.Ticks, slots.Bounds, slots.Period, perDot), perDot);
    return slots;
}

// The slot grid a keying is read on: the slot, and how many slots make the
// keyer's dot. A finer grid's slot is the one that fits every measured length
// best (least squares over the dit, dah and both gaps in their slot counts),
// so the long elements, where an error adds up, weigh most: the dit alone is
// cut short by the threshold between marks and spaces (a mark 3 % short set a
// grid 1.5 % off the keying, which slipped a slot every few characters). A
// weighted keyer lengthens its marks by as much as it shortens its gaps, so its
// dot is half a dit and the gap after it.
struct Grid {
    double SlotTicks;
    double SlotsPerDot;
};

Grid GridOf(const KeyingWeight& weight, const Keying& keying, double dotTicks)
{
    if (keying.PerDot == 1) return {dotTicks, 1};
    double lengths = 0, squares = 0;
    for (const auto& [ticks, slots] :
         {std::pair{weight.DitTicks, keying.PerDot}, std::pair{weight.DahTicks, keying.Dah},
          std::pair{weight.ElementGapTicks, keying.ElementGap},
          std::pair{weight.CharacterGapTicks, keying.CharacterGap}})
        if (ticks > 0) lengths += ticks * slots, squares += static_cast<double>(slots) * slots;
    return {lengths / squares, (keying.PerDot + keying.ElementGap) / 2.0};
}

}  // namespace

double ResolveDotTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks)
{
    const double half = dotTicks / 2;
    if (dotTicks <= 0 || half < FastestDotSeconds / tickSeconds) return dotTicks;
    const std::size_t checked = std::min(ticks.size(), static_cast<std::size_t>(SpeedCheckSeconds / tickSeconds));
    const std::span<const Tick> head = std::span(ticks).first(checked);
    if (head.size() < static_cast<std::size_t>(8 * dotTicks)) return dotTicks;
    // Both readings on the same slots of half the dot, with the same likelihoods:
    // their scores differ only by the timing each claims, so they compare fairly.
    constexpr int SlotsPerDot = 2;
    const std::vector<double> llr = ReadSlots(FindEdges(head, tickSeconds, half), half, SlotsPerDot).Llr;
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
    return halvedScore > wholeScore + HalfDotMarginRatio * std::abs(wholeScore) ? half : dotTicks;
}

double KeyerDotTicks(const std::vector<Tick>& ticks, double tickSeconds, double dotTicks)
{
    if (dotTicks <= 0) return dotTicks;
    const std::size_t checked = std::min(ticks.size(), static_cast<std::size_t>(KeyerClockSeconds / tickSeconds));
    const std::span<const Tick> head = std::span(ticks).first(checked);
    return SteadiestPeriod(PrefixSums(KeyedTone(head)), dotTicks, tickSeconds);
}

namespace {

std::vector<DecodedLine> ReadOnGrid(const std::vector<Tick>& rawTicks, double tickSeconds, const Keying& keying,
                                    const Grid& grid, const Slots& slots, std::size_t settledBefore)
{
    const double period = slots.Period;
    const std::vector<double>& bounds = slots.Bounds;

    const CharacterScores scores(slots.Llr, keying);
    std::vector<double> forward, backward;
    const Path path = BestText(scores, 0, scores.Slots() + scores.Gap(), &forward, &backward);
    const std::vector<float> confidence = Confidences(scores, path, forward, backward);

    std::vector<LineTokens> lines = SplitLines(path, confidence, LineGapDots * keying.PerDot, keying.WordGap);
    JoinCutFrames(lines);
    SplitLongLines(lines);
    std::vector<DecodedLine> out;
    const auto at = [&](int slot) {
        return bounds[static_cast<std::size_t>(std::min<int>(slot, static_cast<int>(bounds.size()) - 1))];
    };
    const auto settled = [&](const LineTokens& line) {
        return at(line.Tokens.back().End) <= static_cast<double>(settledBefore);
    };
    const auto frameSized = [](const LineTokens& line) {
        return line.Tokens.size() + MostMissedCharacters >= static_cast<std::size_t>(FrameLength) &&
               line.Tokens.size() <= LongestFrameLine;
    };
    const auto startOf = [&](std::size_t l) {
        return l < lines.size() ? lines[l].Tokens.front().Start : std::numeric_limits<int>::max();
    };
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (settled(lines[l])) SplitOffEndFrame(scores, lines, l, startOf(l + 1));
        LineTokens& line = lines[l];
        const int after = l > 0 ? lines[l - 1].Tokens.back().End : 0;
        bool frame = settled(line) && frameSized(line) && ReadAsFrame(scores, line, after, startOf(l + 1));
        // A fade just after a frame's start can part its first characters from
        // the rest by a line's silence; the two are one line where together they
        // read as a frame.
        if (!frame && l + 1 < lines.size() && line.Tokens.size() < MostMissedCharacters && settled(lines[l + 1])) {
            LineTokens joined = line;
            AppendLine(joined, lines[l + 1]);
            if (frameSized(joined) && ReadAsFrame(scores, joined, after, startOf(l + 2))) {
                line = std::move(joined);
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(l) + 1);
                frame = true;
            }
        }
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
        heard.WordsPerMinute = WordsPerMinuteOf(period * grid.SlotsPerDot * tickSeconds);
        heard.IsFrame = frame;
        decoded.EndTick = static_cast<std::size_t>(std::ceil(last));
        out.push_back(std::move(decoded));
    }
    return out;
}

std::size_t Frames(const std::vector<DecodedLine>& lines)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const DecodedLine& line) { return line.Line.IsFrame; }));
}

// What the decoder expects to have misread in the frames, or in all lines: the
// sum of their characters' doubts, and how many characters there are.
struct Doubt {
    double Sum = 0;
    std::size_t Characters = 0;
};

std::size_t DamagedInFrames(const std::vector<DecodedLine>& lines)
{
    std::size_t damaged = 0;
    for (const DecodedLine& line : lines)
        if (line.Line.IsFrame) damaged += DamagedCharacters(Characters(line.Line));
    return damaged;
}

Doubt DoubtOf(const std::vector<DecodedLine>& lines, bool framesOnly)
{
    Doubt doubt;
    for (const DecodedLine& line : lines) {
        if (framesOnly && !line.Line.IsFrame) continue;
        for (float confidence : line.Line.Confidence) doubt.Sum += 1 - static_cast<double>(confidence);
        doubt.Characters += line.Line.Confidence.size();
    }
    return doubt;
}

// Of two readings of the same ticks on different grids, the one with more
// frames; with as many, the one whose frames hold fewer characters their fields
// cannot (a heavy keyer read on the whole dot: its frame's misread letters came
// with less doubt than the fine grid's right reading), then the one that leaves
// less in doubt in its frames, or where neither holds one, the one whose
// characters are surer on average (all doubt where it read none).
bool ReadsBetter(const std::vector<DecodedLine>& a, const std::vector<DecodedLine>& b)
{
    const std::size_t framesA = Frames(a), framesB = Frames(b);
    if (framesA != framesB) return framesA > framesB;
    if (framesA > 0) {
        const std::size_t damagedA = DamagedInFrames(a), damagedB = DamagedInFrames(b);
        if (damagedA != damagedB) return damagedA < damagedB;
        return DoubtOf(a, true).Sum < DoubtOf(b, true).Sum;
    }
    const auto mean = [](const Doubt& d) { return d.Characters > 0 ? d.Sum / static_cast<double>(d.Characters) : 1.0; };
    return mean(DoubtOf(a, false)) < mean(DoubtOf(b, false));
}

}  // namespace

std::vector<DecodedLine> DecodeTicks(const std::vector<Tick>& rawTicks, double tickSeconds, double dotTicks,
                                     std::size_t settledBefore)
{
    if (dotTicks <= 0 || rawTicks.size() < static_cast<std::size_t>(8 * dotTicks)) return {};
    const Edges edges = FindEdges(rawTicks, tickSeconds, dotTicks);
    // A keyer off the standard weight is decoded on a finer grid, whose slot
    // fits the measured lengths (the dot from the comb alone may be a fraction
    // of the dot at such a weight, or fit the sum of a dit and a gap).
    const KeyingWeight weight = EstimateKeyingWeight(edges.Ticks, tickSeconds, dotTicks);
    const Keying fine = ChooseKeying(weight);
    const Grid fineGrid = GridOf(weight, fine, dotTicks);
    const Slots fineSlots = ReadSlots(edges, fineGrid.SlotTicks, fine.PerDot);
    if (fine.PerDot == 1) {
        if (fineSlots.Llr.empty()) return {};
        return ReadOnGrid(rawTicks, tickSeconds, fine, fineGrid, fineSlots, settledBefore);
    }
    // Noise shortens the gaps of fast keying and a fade the marks, so the
    // measured lengths may ask for a finer grid that the keyer does not use;
    // read on it, elements slip. The whole dot is read as well, and kept where
    // it reads better; where a fine grid's slots are too short to tell key-down
    // from noise, the whole dot only. A keyer at the standard weight whose edges'
    // shaping makes its marks look short reads as many frames on either grid,
    // but the fine slot, from the measured lengths, lies 1-2 % off its speed and
    // its frames read with more doubt than on the dot the comb measures.
    const Keying whole;
    const Grid wholeGrid = GridOf(weight, whole, dotTicks);
    const Slots wholeSlots = ReadSlots(edges, wholeGrid.SlotTicks, whole.PerDot);
    std::vector<DecodedLine> fineLines;
    if (!fineSlots.Llr.empty()) fineLines = ReadOnGrid(rawTicks, tickSeconds, fine, fineGrid, fineSlots, settledBefore);
    if (wholeSlots.Llr.empty()) return fineLines;
    std::vector<DecodedLine> wholeLines = ReadOnGrid(rawTicks, tickSeconds, whole, wholeGrid, wholeSlots,
                                                     settledBefore);
    return fineSlots.Llr.empty() || ReadsBetter(wholeLines, fineLines) ? wholeLines : fineLines;
}

}  // namespace tolvrin::morse
