#pragma once
// The keying's timing: the dot length from the comb of key edges, the lengths a
// keyer gives its marks and spaces, the grid of slots they are decoded on, and
// where each slot of that grid begins.

#include "morse/mixer.h"
#include "morse/morse_code.h"
#include "morse/phase_rotation.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tolvrin::morse {

// The dot of PARIS timing lasts 1.2 s / WPM. Keyers run from 10 to 40 WPM; the
// speed search reaches a little beyond both ends so that a peak at an end is a peak.
inline constexpr double SlowestDotSeconds = DotSecondsAt(9.5);
inline constexpr double FastestDotSeconds = DotSecondsAt(42);

// The complex sum of ticks over a window, for all window starts: element k is the
// sum of ticks [0, k).
[[nodiscard]] std::vector<std::complex<double>> PrefixSums(std::span<const Tick> ticks);

// The sum of ticks [0, t) at a fractional tick t, from their prefix sums: the
// tick t falls in counts by the fraction of it before t; past the end, all ticks.
[[nodiscard]] std::complex<double> SumBefore(const std::vector<std::complex<double>>& sums, double t);

// Transition strength: how much the envelope over the next window differs from
// the one over the previous window. Peaks a window's length before each key edge.
[[nodiscard]] std::vector<double> Transitions(const std::vector<std::complex<double>>& sums, int window);

// The window, in ticks, of the transition detector that decoding uses at a dot
// length of dotTicks.
[[nodiscard]] int EdgeWindowTicks(double dotTicks, double tickSeconds);

// The period, near `period` ticks, whose comb line over all of d is strongest.
[[nodiscard]] double RefinePeriod(const std::vector<double>& d, double period);

// Where the first half minute shows no keying clearly (a weak start), the speed
// is looked for over this much of it.
inline constexpr double LongestSpeedSearchSeconds = 60;

// The dot length in ticks, 0 when the envelope shows no steady keying between 10
// and 40 words per minute. Looks at the first half minute for the comb, or up
// to LongestSpeedSearchSeconds where that shows none; the first minute for the
// key-down runs. confirmed, when given, tells
// whether those runs showed dits of about that length; where they did not (in
// deep noise, say), the dot may be a multiple of the keyer's.
[[nodiscard]] double EstimateDotTicks(std::span<const Tick> ticks, double tickSeconds, bool* confirmed = nullptr);

// The keying weight: the lengths a keyer gives its marks and spaces, in ticks,
// measured from the key-down and key-up runs of the signal. A keyer need not
// keep the standard 1 : 3 dot, dah and 1 : 3 element and character gaps.
// All zero when the runs show no two kinds of mark.
struct KeyingWeight {
    double DitTicks = 0;
    double DahTicks = 0;
    double ElementGapTicks = 0;
    double CharacterGapTicks = 0;
};

// Measures the weight on the first minute at most; dotTicks, a rough dot length,
// sets the envelope's smoothing.
[[nodiscard]] KeyingWeight EstimateKeyingWeight(std::span<const Tick> ticks, double tickSeconds, double dotTicks);

// The keying's lengths in grid slots.
struct Keying {
    int PerDot = 1;  // slots per dot, which is also the dit
    int Dah = 3;
    int ElementGap = 1;
    int CharacterGap = CharacterGapUnits;
    int WordGap = WordGapUnits;
    // Slots an element may lie off its place within a character: a fractional
    // grid cannot hold every gap of an odd weight exactly, nor a hand's jitter.
    int ElementSlack = 0;
    struct Element {
        int Offset;  // slots from the character's start
        int Length;
    };
    std::vector<Element> Elements(std::string_view code) const
    {
        std::vector<Element> elements;
        int at = 0;
        for (char e : code) {
            const int length = e == '-' ? Dah : PerDot;
            elements.push_back({at, length});
            at += length + ElementGap;
        }
        return elements;
    }
    // Slots from a character's start to the next character's, at the character gap.
    int Span(std::string_view code) const
    {
        const Element last = Elements(code).back();
        return last.Offset + last.Length + CharacterGap;
    }
};

// The grid for a keying weight: whole dots at the standard weight, otherwise the
// fraction of a dot that rounds the element gap (taken four times in a digit),
// the dah and the character gap least.
[[nodiscard]] Keying ChooseKeying(const KeyingWeight& weight);

// The period near `period` ticks on which the slots' energy shows one steady
// phase most strongly, a keyer's clock, where it shows it clearly better than on
// `period` and lies beyond RefinePeriod's reach of it; otherwise `period`.
[[nodiscard]] double SteadiestPeriod(const std::vector<std::complex<double>>& sums, double period, double tickSeconds);

// Slot boundaries in ticks, for slots of `period` ticks (perDot of them to a dot),
// over the ticks whose prefix sums are `sums`; d are their transitions for a
// detector of `window` ticks.
[[nodiscard]] std::vector<double> SlotBoundaries(const std::vector<double>& d, int window,
                                                 const std::vector<std::complex<double>>& sums, double period,
                                                 int perDot);

}  // namespace tolvrin::morse
