#include "morse/character_search.h"

#include <algorithm>
#include <utility>

namespace tolvrin::morse {
namespace {

constexpr double CharacterPenaltyNats = 1.0;  // nats: a little against noise read as E or T
// Nats an element pays for lying a slot off its place: enough that noise does
// not pull clean elements about, little against a slot of keyed signal.
constexpr double ShiftPenaltyNats = 1.0;
// Nats a character pays for an uneven gap before it: the same as a misread
// key-down slot of little certainty, so noise in a gap cannot stretch the
// character after it for free. More would weigh on a keyer whose gaps are off
// standard (Farnsworth spacing), which pays it before every character.
constexpr double UnevenGapNats = 3;

}  // namespace

CharacterScores::CharacterScores(const std::vector<double>& llr, const Keying& keying)
    : slots_(static_cast<int>(llr.size())), keying_(keying)
{
    std::vector<double> sums(llr.size() + 1);
    for (std::size_t j = 0; j < llr.size(); ++j) sums[j + 1] = sums[j] + llr[j];
    // The key-down likelihood of an element of `length` slots at `at`.
    const auto element = [&](int at, int length) {
        if (at < 0 || at + length > slots_) return -std::numeric_limits<double>::infinity();
        return sums[static_cast<std::size_t>(at + length)] - sums[static_cast<std::size_t>(at)];
    };
    const int slack = keying.ElementSlack;
    const auto shifts = static_cast<std::size_t>(2 * slack + 1);
    std::vector<double> best(shifts), next(shifts);
    for (std::size_t s = 0; s < MorseAlphabet.size(); ++s) {
        std::vector<double>& row = scores_[s];
        row.assign(llr.size(), -std::numeric_limits<double>::infinity());
        const std::vector<Keying::Element> elements = keying.Elements(MorseAlphabet[s].Code);
        const int units = elements.back().Offset + elements.back().Length;
        lengths_[s] = units;
        spans_[s] = keying.Span(MorseAlphabet[s].Code);
        longest_ = std::max(longest_, units);
        for (int start = 0; start + units <= slots_; ++start) {
            if (slack == 0) {
                double sum = 0;
                for (const Keying::Element& e : elements) sum += element(start + e.Offset, e.Length);
                row[static_cast<std::size_t>(start)] = sum - CharacterPenaltyNats;
                continue;
            }
            // Each element may fall up to `slack` slots off its place, as long as
            // a key-up slot stays between elements: the best such placement, each
            // shifted element paying a little.
            for (int to = -slack; to <= slack; ++to)
                best[static_cast<std::size_t>(to + slack)] = element(start + to, elements.front().Length) -
                                                             (to != 0 ? ShiftPenaltyNats : 0.0);
            for (std::size_t k = 1; k < elements.size(); ++k) {
                const int gap = elements[k].Offset - elements[k - 1].Offset - elements[k - 1].Length;
                for (int to = -slack; to <= slack; ++to) {
                    double v = -std::numeric_limits<double>::infinity();
                    for (int from = -slack; from <= slack; ++from)
                        if (gap + to - from >= 1) v = std::max(v, best[static_cast<std::size_t>(from + slack)]);
                    next[static_cast<std::size_t>(to + slack)] = v +
                                                                 element(start + elements[k].Offset + to,
                                                                         elements[k].Length) -
                                                                 (to != 0 ? ShiftPenaltyNats : 0.0);
                }
                std::swap(best, next);
            }
            row[static_cast<std::size_t>(start)] = *std::max_element(best.begin(), best.end()) - CharacterPenaltyNats;
        }
    }
}

Spacing::Spacing(const Keying& keying, double start)
    : wordGap_(keying.WordGap - keying.CharacterGap), slack_(keying.ElementSlack), start_(start),
      longest_(-std::numeric_limits<double>::infinity())
{
}

double Spacing::Before(std::span<const double> ended, int s, int* gap)
{
    double best = start_;
    *gap = -1;
    const int from = s - wordGap_;
    if (from >= 0 && ended[static_cast<std::size_t>(from)] > longest_) {
        longest_ = ended[static_cast<std::size_t>(from)];
        longestAt_ = from;
    }
    if (longest_ > best) best = longest_, *gap = s - longestAt_;
    for (int e = 0; e < wordGap_ && e <= s; ++e) {
        const double v = ended[static_cast<std::size_t>(s - e)] - Cost(e);
        if (v > best) best = v, *gap = e;
    }
    return best;
}

double Spacing::Cost(int gap) const { return gap <= slack_ || gap >= wordGap_ - slack_ ? 0.0 : UnevenGapNats; }

Path BestText(const CharacterScores& scores, int begin, int end, std::vector<double>* forward,
              std::vector<double>* backward)
{
    const int n = end - begin;
    const double none = -std::numeric_limits<double>::infinity();
    // ended[s]: the best reading whose last character's span ends at s;
    // before[s]: the best a character starting at s may follow.
    std::vector<double> ended(static_cast<std::size_t>(n) + 1, none), before(static_cast<std::size_t>(n) + 1, none);
    std::vector<int> from(static_cast<std::size_t>(n) + 1, -1), gap(static_cast<std::size_t>(n) + 1, -1);
    Spacing spacing(scores.Timing(), 0);  // the first character may start anywhere
    for (int s = 0; s <= n; ++s) {
        for (int c = 0; s > 0 && c < static_cast<int>(MorseAlphabet.size()); ++c) {
            const int start = s - scores.Span(c);
            if (start < 0 || begin + start + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
            const double v = before[static_cast<std::size_t>(start)] + scores(c, begin + start);
            if (v > ended[static_cast<std::size_t>(s)]) {
                ended[static_cast<std::size_t>(s)] = v;
                from[static_cast<std::size_t>(s)] = c;
            }
        }
        before[static_cast<std::size_t>(s)] = spacing.Before(ended, s, &gap[static_cast<std::size_t>(s)]);
    }
    // Key-up slots after the last character are free.
    Path path;
    path.Score = 0;
    int s = -1;
    for (int t = 0; t <= n; ++t)
        if (ended[static_cast<std::size_t>(t)] > path.Score) path.Score = ended[static_cast<std::size_t>(t)], s = t;
    while (s > 0) {
        const int c = from[static_cast<std::size_t>(s)];
        s -= scores.Span(c);
        path.Tokens.push_back(scores.At(c, begin + s));
        const int e = gap[static_cast<std::size_t>(s)];
        s = e < 0 ? -1 : s - e;
    }
    std::reverse(path.Tokens.begin(), path.Tokens.end());
    if (forward) *forward = std::move(before);
    if (backward) {
        // The best reading of the slots from t on after a character that ends at t.
        std::vector<double>& after = *backward;
        after.assign(static_cast<std::size_t>(n) + 1, 0.0);
        // The best reading from a character starting at t, and from one starting at t or later.
        std::vector<double> start(static_cast<std::size_t>(n) + 2, none), later(static_cast<std::size_t>(n) + 2, none);
        for (int t = n - 1; t >= 0; --t) {
            for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
                const int next = t + scores.Span(c);
                if (next > n || begin + t + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                start[static_cast<std::size_t>(t)] = std::max(
                    start[static_cast<std::size_t>(t)], scores(c, begin + t) + after[static_cast<std::size_t>(next)]);
            }
            later[static_cast<std::size_t>(t)] = std::max(start[static_cast<std::size_t>(t)],
                                                          later[static_cast<std::size_t>(t) + 1]);
            double v = 0;  // nothing more
            for (int e = 0; e < spacing.WordGap() && t + e <= n; ++e)
                v = std::max(v, start[static_cast<std::size_t>(t + e)] - spacing.Cost(e));
            if (t + spacing.WordGap() <= n) v = std::max(v, later[static_cast<std::size_t>(t + spacing.WordGap())]);
            after[static_cast<std::size_t>(t)] = v;
        }
    }
    return path;
}

// How sure each chosen character is: the score of the best path against the best
// path that does not read this character at this place, as a probability.
std::vector<float> Confidences(const CharacterScores& scores, const Path& path, const std::vector<double>& forward,
                               const std::vector<double>& backward)
{
    const auto n = static_cast<int>(forward.size()) - 1;
    std::vector<float> confidence;
    for (const Token& token : path.Tokens) {
        double alternative = -std::numeric_limits<double>::infinity();
        for (int u = token.Start; u < token.End; ++u)
            alternative = std::max(alternative,
                                   forward[static_cast<std::size_t>(u)] + backward[static_cast<std::size_t>(u + 1)]);
        for (int s = std::max(0, token.Start - scores.LongestCharacter() - scores.Gap() + 1); s < token.End; ++s) {
            for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
                if (c == token.Symbol && s == token.Start) continue;
                const int next = s + scores.Span(c);
                if (next <= token.Start || next > n || s + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                alternative = std::max(alternative, forward[static_cast<std::size_t>(s)] + scores(c, s) +
                                                        backward[static_cast<std::size_t>(next)]);
            }
        }
        const double margin = std::max(0.0, path.Score - alternative);
        confidence.push_back(static_cast<float>(1 / (1 + std::exp(-margin))));
    }
    return confidence;
}

}  // namespace tolvrin::morse
