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

bool ReadsBetter(const HeardLine& a, const HeardLine& b)
{
    if (a.IsFrame != b.IsFrame) return a.IsFrame;
    return MeanConfidence(a).value_or(0) > MeanConfidence(b).value_or(0);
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

void CopyFilter::Drop(std::vector<HeardLine>& lines, std::size_t first)
{
    std::vector<std::size_t> order(lines.size() - first);
    std::iota(order.begin(), order.end(), first);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ReadsBetter(lines[a], lines[b]); });
    std::vector<bool> copy(lines.size(), false);
    double newest = 0;
    for (std::size_t i : order) {
        copy[i] = std::ranges::any_of(given_, [&](const HeardLine& g) { return IsCopyOf(lines[i], g); });
        if (copy[i]) continue;
        given_.push_back(lines[i]);
        newest = std::max(newest, lines[i].EndSeconds);
    }
    std::size_t kept = first;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (copy[i]) continue;
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
    std::erase_if(given_, [&](const HeardLine& g) { return g.EndSeconds < newest - LookBackSeconds; });
}

}  // namespace tolvrin::morse
