#pragma once
// The Morse alphabet the beacon uses, as element patterns on the dot grid.

#include "decoder/ascii_case.h"

#include <array>
#include <string_view>

namespace tolvrin::morse {

// PARIS timing: at W words per minute a dot lasts 1.2 / W seconds (the word
// PARIS and its word gap are 50 dots).
inline constexpr double DotSecondsAt(double wordsPerMinute) { return 1.2 / wordsPerMinute; }
inline constexpr double WordsPerMinuteOf(double dotSeconds) { return 1.2 / dotSeconds; }

struct MorseSymbol {
    char Character;
    std::string_view Code;  // '.' and '-'
};

// Letters and digits only: the beacon sends nothing else, and every extra symbol
// is one more way for noise to be read as a character.
inline constexpr std::array<MorseSymbol, 36> MorseAlphabet{{
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
}};

// Dot units of a character's key-down and inner key-up elements, without the gap after it.
constexpr int CodeUnits(std::string_view code)
{
    int units = 0;
    for (char e : code) units += e == '-' ? 3 : 1;
    return units + static_cast<int>(code.size()) - 1;
}

// The code of a character (letters in either case), empty when it has none.
constexpr std::string_view CodeOf(char c)
{
    c = AsciiUpper(c);
    for (const MorseSymbol& s : MorseAlphabet)
        if (s.Character == c) return s.Code;
    return {};
}

// Standard timing, in dot units.
inline constexpr int CharacterGapUnits = 3;
inline constexpr int WordGapUnits = 7;

}  // namespace tolvrin::morse
