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
    const std::string own = Characters(line);
    return own.size() >= ShortestCopy &&
           static_cast<double>(CommonInOrder(own, Characters(of))) >= CharacterShare * static_cast<double>(own.size());
}

void CopyFilter::Drop(std::vector<HeardLine>& lines, std::size_t first, const std::vector<HeardTone>& keyed,
                      double nowSeconds)
{
    std::vector<HeardLine> candidates = std::move(waiting_);
    waiting_.clear();
    candidates.insert(candidates.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(lines.end()));
    lines.resize(first);
    std::stable_sort(candidates.begin(), candidates.end(), ReadsBetter);
    const auto onAHarmonic = [&](const HeardLine& line) {
        return nowSeconds < line.EndSeconds + WaitForFundamentalSeconds &&
               std::ranges::any_of(keyed, [&](const HeardTone& tone) {
                   return line.ToneHz > tone.HighestHz + SameToneHz &&
                          (AtAMultiple(line.ToneHz, tone.LowestHz) || AtAMultiple(line.ToneHz, tone.HighestHz));
               });
    };
    // Kept or waiting, best first: each later one is held against them.
    std::vector<const HeardLine*> kept;
    double newest = 0;
    for (HeardLine& line : candidates) {
        const auto copies = [&](const HeardLine& of) { return IsCopyOf(line, of); };
        if (std::ranges::any_of(given_, copies) ||
            std::ranges::any_of(kept, [&](const HeardLine* of) { return copies(*of); }))
            continue;
        kept.push_back(&line);
        if (onAHarmonic(line)) {
            waiting_.push_back(line);
            continue;
        }
        given_.push_back(line);
        newest = std::max(newest, line.EndSeconds);
        lines.push_back(std::move(line));
    }
    std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end(),
                     [](const HeardLine& a, const HeardLine& b) { return a.StartSeconds < b.StartSeconds; });
    std::erase_if(given_, [&](const HeardLine& g) { return g.EndSeconds < newest - LookBackSeconds; });
}

}  // namespace tolvrin::morse
