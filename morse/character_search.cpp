#include "character_search.h"

#include <algorithm>

namespace tolvrin::morse {
namespace {

constexpr double CharacterPenalty = 1.0;    // nats: a little against noise read as E or T

}  // namespace

CharacterScores::CharacterScores(const std::vector<double>& llr, const Keying& keying) : slots_(static_cast<int>(llr.size())), keying_(keying)
{
    for (std::size_t s = 0; s < MorseAlphabet.size(); ++s) {
        std::vector<double>& row = scores_[s];
        row.assign(llr.size(), -std::numeric_limits<double>::infinity());
        const std::vector<Keying::Element> elements = keying.Elements(MorseAlphabet[s].Code);
        const int units = elements.back().Offset + elements.back().Length;
        lengths_[s] = units;
        spans_[s] = keying.Span(MorseAlphabet[s].Code);
        longest_ = std::max(longest_, units);
        for (int start = 0; start + units <= slots_; ++start) {
            double sum = 0;
            for (const Keying::Element& e : elements)
                for (int i = 0; i < e.Length; ++i) sum += llr[static_cast<std::size_t>(start + e.Offset + i)];
            row[static_cast<std::size_t>(start)] = sum - CharacterPenalty;
        }
    }
}

Path BestText(const CharacterScores& scores, int begin, int end, std::vector<double>* forward, std::vector<double>* backward)
{
    const int n = end - begin;
    std::vector<double> best(static_cast<std::size_t>(n) + 1, -std::numeric_limits<double>::infinity());
    std::vector<int> from(static_cast<std::size_t>(n) + 1, -1);
    best[0] = 0;
    for (int s = 1; s <= n; ++s) {
        best[static_cast<std::size_t>(s)] = best[static_cast<std::size_t>(s - 1)];
        for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
            const int start = s - scores.Span(c);
            if (start < 0 || begin + start + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
            const double v = best[static_cast<std::size_t>(start)] + scores(c, begin + start);
            if (v > best[static_cast<std::size_t>(s)]) {
                best[static_cast<std::size_t>(s)] = v;
                from[static_cast<std::size_t>(s)] = c;
            }
        }
    }
    Path path;
    path.Score = best[static_cast<std::size_t>(n)];
    for (int s = n; s > 0;) {
        const int c = from[static_cast<std::size_t>(s)];
        if (c < 0) {
            --s;
            continue;
        }
        s -= scores.Span(c);
        path.Tokens.push_back(scores.At(c, begin + s));
    }
    std::reverse(path.Tokens.begin(), path.Tokens.end());
    if (forward) *forward = std::move(best);
    if (backward) {
        std::vector<double>& after = *backward;
        after.assign(static_cast<std::size_t>(n) + 1, -std::numeric_limits<double>::infinity());
        after[static_cast<std::size_t>(n)] = 0;
        for (int s = n - 1; s >= 0; --s) {
            double v = after[static_cast<std::size_t>(s + 1)];
            for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
                const int next = s + scores.Span(c);
                if (next > n || begin + s + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                v = std::max(v, scores(c, begin + s) + after[static_cast<std::size_t>(next)]);
            }
            after[static_cast<std::size_t>(s)] = v;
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
            alternative = std::max(alternative, forward[static_cast<std::size_t>(u)] + backward[static_cast<std::size_t>(u + 1)]);
        for (int s = std::max(0, token.Start - scores.LongestCharacter() - scores.Gap() + 1); s < token.End; ++s) {
            for (int c = 0; c < static_cast<int>(MorseAlphabet.size()); ++c) {
                if (c == token.Symbol && s == token.Start) continue;
                const int next = s + scores.Span(c);
                if (next <= token.Start || next > n || s + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                alternative = std::max(alternative, forward[static_cast<std::size_t>(s)] + scores(c, s) + backward[static_cast<std::size_t>(next)]);
            }
        }
        const double margin = std::max(0.0, path.Score - alternative);
        confidence.push_back(static_cast<float>(1 / (1 + std::exp(-margin))));
    }
    return confidence;
}

}  // namespace tolvrin::morse
