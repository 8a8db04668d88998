#include "morse/line_copies.h"

#include "morse/mixer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace tolvrin::morse {
namespace {

constexpr int HighestMultiple = 7;
constexpr double OverlapShare = 0.5;  // of the line's own time
constexpr double CharacterShare = 0.75;  // of the line's own characters, in order
// A harmonic too weak to read well reads little of the frame it copies (a
// clipped beacon's at 3 times the tone: 40 % of its characters in order, less
// than two different frames share); what tells it is that it is keyed at the
// frame's speed, during the frame, above its tone, and read poorly: another
// station that happens to key at that speed there is read surely (0.98 and
// more at 0 dB), the harmonic at 0.6 to 0.76.
constexpr double SameSpeedRatio = 0.02;
constexpr double PoorlyReadConfidence = 0.8;
// A few characters share that much with any frame.
constexpr std::size_t ShortestCopy = 20;
constexpr double LookBackSeconds = 300;
// Lanes on one keying decode at moments up to a few attempts apart.
constexpr double WaitForFundamentalSeconds = 3;

bool AtAMultiple(double aHz, double bHz)
{
    const double low = std::min(aHz, bHz), high = std::max(aHz, bHz);
    if (low <= 0) return false;
    const double multiple = std::round(high / low);
    return multiple <= HighestMultiple && std::abs(high - multiple * low) <= multiple * SameToneHz;
}

// How many characters both texts hold in the same order, others between them allowed.
std::size_t CommonInOrder(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (char c : a) {
        for (std::size_t j = 0; j < b.size(); ++j) next[j + 1] = c == b[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
        std::swap(row, next);
    }
    return row.back();
}

// The line read as a frame, else the one heard more surely; of two as good, the
// one on the lower tone, as a harmonic is the clipped copy.
bool ReadsBetter(const HeardLine& a, const HeardLine& b)
{
    if (a.IsFrame != b.IsFrame) return a.IsFrame;
    const double sureA = MeanConfidence(a).value_or(0), sureB = MeanConfidence(b).value_or(0);
    return sureA != sureB ? sureA > sureB : a.ToneHz < b.ToneHz;
}

}  // namespace

bool IsCopyOf(const HeardLine& line, const HeardLine& of)
{
    if ((line.IsFrame && !of.IsFrame) || !AtAMultiple(line.ToneHz, of.ToneHz)) return false;
    const double overlap = std::min(line.EndSeconds, of.EndSeconds) - std::max(line.StartSeconds, of.StartSeconds);
    if (overlap < OverlapShare * (line.EndSeconds - line.StartSeconds)) return false;
    if (of.IsFrame && !line.IsFrame && line.ToneHz > of.ToneHz + SameToneHz && of.WordsPerMinute > 0 &&
        std::abs(line.WordsPerMinute / of.WordsPerMinute - 1) <= SameSpeedRatio &&
        MeanConfidence(line).value_or(0) < std::min(PoorlyReadConfidence, MeanConfidence(of).value_or(0)))
        return true;
    const std::string own = Characters(line);
    return own.size() >= ShortestCopy &&
           static_cast<double>(CommonInOrder(own, Characters(of))) >= CharacterShare * static_cast<double>(own.size());
}

void CopyFilter::Drop(std::vector<HeardLine>& lines, std::size_t first, const std::vector<HeardTone>& keyed,
                      double nowSeconds)
{
    struct Candidate {
        HeardLine Line;
        double Since;  // when it came to the filter
        bool Kept = false;
        bool Beaten = false;  // a copy of it on a lower tone came and was dropped: it need wait no more
    };
    std::vector<Candidate> candidates;
    for (Waiting& waiting : waiting_) candidates.push_back({std::move(waiting.Line), waiting.Since});
    waiting_.clear();
    for (std::size_t i = first; i < lines.size(); ++i) candidates.push_back({std::move(lines[i]), nowSeconds});
    lines.resize(first);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return ReadsBetter(a.Line, b.Line); });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate& candidate = candidates[i];
        const auto copies = [&](const HeardLine& of) { return IsCopyOf(candidate.Line, of); };
        if (std::ranges::any_of(given_, copies)) continue;
        const auto better = std::find_if(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i),
                                         [&](const Candidate& c) { return c.Kept && copies(c.Line); });
        if (better != candidates.begin() + static_cast<std::ptrdiff_t>(i)) {
            better->Beaten = better->Beaten || candidate.Line.ToneHz < better->Line.ToneHz;
            continue;
        }
        candidate.Kept = true;
    }
    // A line on a multiple of a keyed tone still heard waits for that lane's reading.
    const auto waits = [&](const Candidate& c) {
        return !c.Beaten && nowSeconds < c.Since + WaitForFundamentalSeconds &&
               std::ranges::any_of(keyed, [&](const HeardTone& tone) {
                   return c.Line.ToneHz > tone.HighestHz + SameToneHz &&
                          (AtAMultiple(c.Line.ToneHz, tone.LowestHz) || AtAMultiple(c.Line.ToneHz, tone.HighestHz));
               });
    };
    double newest = 0;
    for (Candidate& candidate : candidates) {
        if (!candidate.Kept) continue;
        if (waits(candidate)) {
            waiting_.push_back({std::move(candidate.Line), candidate.Since});
            continue;
        }
        given_.push_back(candidate.Line);
        newest = std::max(newest, candidate.Line.EndSeconds);
        lines.push_back(std::move(candidate.Line));
    }
    std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end(),
                     [](const HeardLine& a, const HeardLine& b) { return a.StartSeconds < b.StartSeconds; });
    std::erase_if(given_, [&](const HeardLine& g) { return g.EndSeconds < newest - LookBackSeconds; });
}

}  // namespace tolvrin::morse
