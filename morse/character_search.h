#pragma once
// Whole characters chosen against the timing model: every character's score at
// every start slot from the slot likelihoods, the best sequence of characters by
// a Viterbi search on the slot grid, and how sure each chosen character is.

#include "morse/keying_grid.h"
#include "morse/morse_code.h"

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace tolvrin::morse {

struct Token {
    int Symbol;  // index into MorseAlphabet
    int Start;  // first slot of the character
    int End;  // slot after its last element
};

// Sum of the key-down slot likelihoods of every character at every start slot.
// A character takes its elements and the character gap behind it; key-up slots
// outside characters (longer gaps) add nothing. Every slot is covered once, so
// paths compare fairly.
class CharacterScores {
public:
    CharacterScores(const std::vector<double>& llr, const Keying& keying);
    int Slots() const { return slots_; }
    const Keying& Timing() const { return keying_; }
    int Span(int symbol) const { return spans_[static_cast<std::size_t>(symbol)]; }
    // Slots after a character's elements to the next character at the character gap.
    int Gap(int symbol) const
    {
        return spans_[static_cast<std::size_t>(symbol)] - lengths_[static_cast<std::size_t>(symbol)];
    }
    int Gap() const { return keying_.CharacterGap; }
    int LongestCharacter() const { return longest_; }
    Token At(int symbol, int start) const
    {
        return {symbol, start, start + lengths_[static_cast<std::size_t>(symbol)]};
    }
    double operator()(int symbol, int start) const
    {
        return scores_[static_cast<std::size_t>(symbol)][static_cast<std::size_t>(start)];
    }

private:
    int slots_;
    Keying keying_;
    int longest_ = 0;
    std::array<int, MorseAlphabet.size()> spans_{};
    std::array<int, MorseAlphabet.size()> lengths_{};
    std::array<std::vector<double>, MorseAlphabet.size()> scores_;
};

// The key-up slots between two characters beyond the character gap: none, or a
// word gap's worth or more, as a keyer spaces characters and words. A number in
// between (a character's first or last element lost to noise, or noise read as
// one) pays a little. Walks the slots of one reading in order: ended[s] is the
// best score of the readings whose last character, with its character gap,
// ends at slot s.
class Spacing {
public:
    // start: the score of a reading that has no character yet (minus infinity
    // where one must come first).
    Spacing(const Keying& keying, double start);
    // The best score of a reading a character may follow at slot s, and the
    // key-up slots it leaves before that character (-1: the reading's start).
    // Called for s = 0, 1, ... once ended[s] is known.
    double Before(std::span<const double> ended, int s, int* gap);
    // What a character pays for following `gap` key-up slots after the last one's character gap.
    double Cost(int gap) const;
    int WordGap() const { return wordGap_; }

private:
    int wordGap_;  // the word gap's slots beyond the character gap
    int slack_;  // slots a gap may lie off, on a grid that cannot hold the gaps exactly
    double start_;
    double longest_;  // the best of ended[s - wordGap_] and before
    int longestAt_ = -1;
};

struct Path {
    double Score = -std::numeric_limits<double>::infinity();
    std::vector<Token> Tokens;
};

// Best sequence of characters over slots [begin, end): a Viterbi search on the
// slot grid. The slots past the end count as key-up, so the last character may
// end right at the end. forward and backward, when given, receive the best
// scores up to and from every slot, for Confidences.
[[nodiscard]] Path BestText(const CharacterScores& scores, int begin, int end, std::vector<double>* forward = nullptr,
                            std::vector<double>* backward = nullptr);

// How sure each chosen character is: the score of the best path against the best
// path that does not read this character at this place, as a probability.
[[nodiscard]] std::vector<float> Confidences(const CharacterScores& scores, const Path& path,
                                             const std::vector<double>& forward, const std::vector<double>& backward);

}  // namespace tolvrin::morse
