#pragma once
// Lines and beacon frames from the best sequence of characters: lines cut at long
// silences and after the frame suffix, a frame cut by a fade joined again, and a
// line read as exactly one frame where what every frame shares (the prefix BJ1S,
// the suffix CAMSAT CAMSAT, 77 characters, the field characters) reads it better.

#include "character_search.h"

#include <string>
#include <vector>

namespace tolvrin::morse {

struct LineTokens {
    std::vector<Token> Tokens;
    std::vector<float> Confidence;  // one per token
};

// Whether text ends with the frame suffix, allowing two characters misheard.
[[nodiscard]] bool EndsWithSuffix(const std::string& text);

// The characters of the frame suffix that text does not end with yet: none when
// it ends with the whole suffix, all of them when it ends with no beginning of
// it; a misheard character in four is allowed.
[[nodiscard]] std::size_t SuffixLacking(const std::string& text);

// Lines end at long silences and after the frame suffix; a frame heard after
// other text, a pause longer than a word gap between them, is a line of its own.
[[nodiscard]] std::vector<LineTokens> SplitLines(const Path& path, const std::vector<float>& confidence, int lineGapSlots,
                                                 int wordGapSlots);

// A fade in mid-frame can read as a long silence: a line that ends with the
// suffix but is too short for a frame is joined to the line before it.
void JoinCutFrames(std::vector<LineTokens>& lines);

// The best reading of slots [begin, end) as exactly one beacon frame; no tokens
// when none fits.
[[nodiscard]] Path BestFrame(const CharacterScores& scores, int begin, int end);

// Where the frame structure reads the line not much worse than letter-by-letter
// decoding, and the prefix and suffix were mostly heard as such anyway, the line
// becomes that frame. Tells whether it did.
[[nodiscard]] bool ReadAsFrame(const CharacterScores& scores, LineTokens& line);

}  // namespace tolvrin::morse
