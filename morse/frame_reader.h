#pragma once
// Lines and beacon frames from the best sequence of characters: lines cut at long
// silences and after the frame suffix, a frame cut by a fade joined again, and a
// line read as exactly one frame where what every frame shares (the prefix BJ1S,
// the suffix CAMSAT CAMSAT, 77 characters, the field characters) reads it better.

#include "decoder/channels.h"
#include "morse/character_search.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::morse {

struct LineTokens {
    std::vector<Token> Tokens;
    std::vector<float> Confidence;  // one per token
};

// A line may be read as a frame when it holds from this many characters fewer
// than a frame (some lost in fades) to this many more (noise read as characters).
inline constexpr std::size_t MostMissedCharacters = 20;
inline constexpr std::size_t MostExtraCharacters = 30;
inline constexpr std::size_t LongestFrameLine = FrameLength + MostExtraCharacters;

// How many characters of a frame (its 77, without blanks) its positions cannot
// hold, such as a letter that is no cut number in a decimal field: the
// characters of damaged fields, kept as they were heard.
[[nodiscard]] std::size_t DamagedCharacters(std::string_view frame);

// Whether text ends with the frame suffix, allowing two characters misheard.
[[nodiscard]] bool EndsWithSuffix(const std::string& text);

// The characters of the frame suffix that text does not end with yet: none when
// it ends with the whole suffix, all of them when it ends with no beginning of
// it; a misheard character in four is allowed.
[[nodiscard]] std::size_t SuffixLacking(const std::string& text);

// Lines end at long silences and after the frame suffix; a frame heard after
// other text, a pause longer than a word gap between them, is a line of its own.
[[nodiscard]] std::vector<LineTokens> SplitLines(const Path& path, const std::vector<float>& confidence,
                                                 int lineGapSlots, int wordGapSlots);

// Text keyed without a long silence, such as another station's, is cut into
// lines of one to two frames' length at their widest pauses, as long as more
// than LongestFrameLine characters stay behind: a frame ends a line, so one at
// the end stays whole, and what is cut off can be given out while more comes.
void SplitLongLines(std::vector<LineTokens>& lines);

// The tokens of `more` after those of `line`, with their confidences.
void AppendLine(LineTokens& line, const LineTokens& more);

// A fade in mid-frame can read as a long silence: a line that ends with the
// suffix but is too short for a frame is joined to the line before it.
void JoinCutFrames(std::vector<LineTokens>& lines);

// The best reading of slots [begin, end) as exactly one beacon frame; no tokens
// when none fits.
[[nodiscard]] Path BestFrame(const CharacterScores& scores, int begin, int end);

// Where the frame structure reads the line not much worse than letter-by-letter
// decoding, and the prefix and suffix were mostly heard as such anyway, the line
// becomes that frame; a field character heard clearly stays as heard, even one
// the field cannot hold. Tells whether it did. The line's neighbours' characters
// lie outside slots [after, before): the frame is looked for there only.
[[nodiscard]] bool ReadAsFrame(const CharacterScores& scores, LineTokens& line, int after = 0,
                               int before = std::numeric_limits<int>::max());

// Noise read between two frames of a weak pass can bridge the silence that
// parts them and blur the second's prefix, so that the line is cut nowhere:
// where line l, too long for one frame, ends with the suffix, it is cut where
// the rest reads as a frame whose beginning was heard, and the rest becomes
// line l + 1. Tells whether it was; `before` as for ReadAsFrame.
bool SplitOffEndFrame(const CharacterScores& scores, std::vector<LineTokens>& lines, std::size_t l,
                      int before = std::numeric_limits<int>::max());

}  // namespace tolvrin::morse
