#include "morse/frame_reader.h"

#include "decoder/channels.h"
#include "decoder/field_conversion.h"
#include "morse/morse_code.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <span>
#include <string_view>

namespace tolvrin::morse {
namespace {

// The beginning of the suffix heard at a line's end may hold a misheard
// character per this many, such as the one still being keyed.
constexpr std::size_t SuffixCharactersPerMishearing = 4;

// Nats the frame structure may overrule: about three slots read with the full
// certainty a slot may have (30 nats), as the edges of a fade leave them where
// the key-down level is still being followed down. What keeps a line that is no
// frame from being read as one is the agreement on prefix and suffix below:
// text of another kind loses hundreds of nats to the frame's alphabets.
constexpr double MaxFrameLossNats = 100;
constexpr std::size_t MinimumAnchorCharacters = 10;  // of the 16 characters of prefix and suffix
// A fade over a frame's end at a weak pass's edge leaves its suffix in doubt
// rather than heard as other text: where the prefix and the call sign letter
// were heard as such, some of the suffix too, and the whole line reads as a
// frame at this little cost, it is the frame (its suffix holds no value). On
// simulated passes such frames lost 20 to 36 nats; text of another kind loses
// hundreds to the frame's alphabets.
constexpr std::size_t FadedEndSuffixCharacters = 3;
constexpr double FadedEndLossNats = 50;
// A character read letter by letter with at least this confidence (its best
// rival about 5 nats less likely) was clearly keyed: the frame's field types
// may not turn it into another one on the same slots, so a damaged field is
// shown as heard and marked, not mended. At 0.95 a character misread at a weak
// pass's start (X for 6, both eleven slots) overruled the frame's mending.
constexpr float ClearlyHeardConfidence = 0.99f;
// The letter after the prefix: BJ1SK is CAS-4A, BJ1SL CAS-4B.
constexpr const char* CallSignLetters = "KL";

// A satellite sends a field's digits as digits more often than as the cut-number
// letters that stand for them, and a fade that takes a digit's last elements
// leaves its short form (3 ...-- heard as V ...-): a cut letter is taken as one
// nat (e to 1) less likely than a digit. A letter and its digit give the same value.
constexpr double CutLetterNats = 1;

int SymbolIndex(char c)
{
    for (std::size_t i = 0; i < MorseAlphabet.size(); ++i)
        if (MorseAlphabet[i].Character == c) return static_cast<int>(i);
    return -1;
}

// A character a frame may hold at a position, and how much less likely it is there.
struct FrameChoice {
    int Symbol;  // index into MorseAlphabet
    double Nats;
};
using FrameChoices = std::vector<FrameChoice>;

// The characters of `characters`, then the cut letters among `cutLetters` that
// are not among them (C is a hex digit as well), less likely by CutLetterNats.
FrameChoices Choices(std::string_view characters, std::string_view cutLetters = {})
{
    FrameChoices choices;
    for (char c : characters) choices.push_back({SymbolIndex(c), 0});
    for (char c : cutLetters)
        if (characters.find(c) == std::string_view::npos) choices.push_back({SymbolIndex(c), CutLetterNats});
    return choices;
}

// What a frame may hold at each position: its prefix and suffix, the call
// sign's last letter, anything in the serial, digits and their cut-number
// letters in the decimal fields and sign characters, and hex digits as well in
// the hex fields.
std::array<FrameChoices, FrameLength> FrameAlphabets()
{
    std::string any, cutLetters;
    for (const MorseSymbol& s : MorseAlphabet) {
        any += s.Character;
        if (CutNumberDigit(s.Character) && !std::isdigit(static_cast<unsigned char>(s.Character)))
            cutLetters += s.Character;
    }
    const FrameChoices decimal = Choices("0123456789", cutLetters), hex = Choices("0123456789ABCDEF", cutLetters);
    std::array<FrameChoices, FrameLength> allowed;
    allowed.fill(Choices(any));
    for (std::size_t i = 0; i < FramePrefix.size(); ++i) allowed[i] = Choices(FramePrefix.substr(i, 1));
    allowed[FramePrefix.size()] = Choices(CallSignLetters);
    for (std::size_t i = 0; i < FrameSuffix.size(); ++i)
        allowed[FrameLength - FrameSuffix.size() + i] = Choices(FrameSuffix.substr(i, 1));
    for (const Channel& channel : Channels) {
        const FrameChoices& field = channel.FieldReading == Reading::Hex ? hex : decimal;
        for (int p = channel.FieldStart; p < channel.FieldStart + channel.FieldLength; ++p)
            allowed[static_cast<std::size_t>(p - 1)] = field;
        if (channel.SignPosition != 0) allowed[static_cast<std::size_t>(channel.SignPosition - 1)] = decimal;
    }
    return allowed;
}

}  // namespace

std::size_t DamagedCharacters(std::string_view frame)
{
    static const std::array<FrameChoices, FrameLength> allowed = FrameAlphabets();
    std::size_t damaged = 0;
    for (std::size_t p = 0; p < std::min(frame.size(), allowed.size()); ++p) {
        const int symbol = SymbolIndex(frame[p]);
        damaged += std::none_of(allowed[p].begin(), allowed[p].end(),
                                [&](const FrameChoice& c) { return c.Symbol == symbol; });
    }
    return damaged;
}

bool EndsWithSuffix(const std::string& text)
{
    if (text.size() < FrameSuffix.size()) return false;
    int mismatches = 0;
    for (std::size_t i = 0; i < FrameSuffix.size(); ++i)
        mismatches += text[text.size() - FrameSuffix.size() + i] != FrameSuffix[i];
    return mismatches <= 2;
}

std::size_t SuffixLacking(const std::string& text)
{
    for (std::size_t heard = std::min(text.size(), FrameSuffix.size()); heard > 0; --heard) {
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < heard; ++i) mismatches += text[text.size() - heard + i] != FrameSuffix[i];
        if (mismatches <= heard / SuffixCharactersPerMishearing) return FrameSuffix.size() - heard;
    }
    return FrameSuffix.size();
}

namespace {

// The first of tokens [first, last] that follows the widest pause.
std::size_t WidestPauseBefore(const std::vector<Token>& tokens, std::size_t first, std::size_t last)
{
    std::size_t widest = first;
    for (std::size_t i = first + 1; i <= last; ++i)
        if (tokens[i].Start - tokens[i - 1].End > tokens[widest].Start - tokens[widest - 1].End) widest = i;
    return widest;
}

bool PrefixAt(const std::vector<Token>& tokens, std::size_t at)
{
    for (std::size_t k = 0; k < FramePrefix.size(); ++k)
        if (MorseAlphabet[static_cast<std::size_t>(tokens[at + k].Symbol)].Character != FramePrefix[k]) return false;
    return true;
}

// How many of a frame reading's characters [from, to) the letter-by-letter
// reading `heard` holds as well, the same character on the same slots.
std::size_t HeardAt(const std::vector<Token>& frame, const std::vector<Token>& heard, std::size_t from, std::size_t to)
{
    std::size_t count = 0;
    for (std::size_t p = from; p < to; ++p)
        count += std::ranges::any_of(
            heard, [&](const Token& h) { return h.Symbol == frame[p].Symbol && h.Start == frame[p].Start; });
    return count;
}

// A line's characters.
std::string Letters(const LineTokens& line)
{
    std::string plain;
    for (const Token& t : line.Tokens) plain += MorseAlphabet[static_cast<std::size_t>(t.Symbol)].Character;
    return plain;
}

// Tokens [begin, end) of a line, with their confidences.
LineTokens Part(const LineTokens& line, std::size_t begin, std::size_t end)
{
    LineTokens part;
    part.Tokens.assign(line.Tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                       line.Tokens.begin() + static_cast<std::ptrdiff_t>(end));
    part.Confidence.assign(line.Confidence.begin() + static_cast<std::ptrdiff_t>(begin),
                           line.Confidence.begin() + static_cast<std::ptrdiff_t>(end));
    return part;
}

// A whole frame heard right after other text, within a line gap: the pause
// before the frame is longer than its word gaps. A frame misheard by a few
// characters still ends the line, so its start is looked for this many
// characters either way.
constexpr std::size_t FrameStartSlack = 3;
constexpr double PauseAgainstWordGapRatio = 1.5;
// Where neither marks it, the cuts that leave a frame-sized rest are tried as
// its start, the widest pauses first, this many at most; of the frame's prefix
// and call sign letter this many must have been heard as such.
constexpr std::size_t EndFrameTries = 6;
constexpr std::size_t EndFramePrefixHeard = 3;

// When the last line ends with the suffix and holds more than a frame, the
// frame at its end becomes a line of its own, cut at the longest pause where
// the frame can start, if that pause is longer than a word gap: so that text
// heard before a frame (a frame whose end was lost, another station) does not
// take the frame with it.
void SplitOffFrame(std::vector<LineTokens>& lines, int wordGapSlots)
{
    LineTokens& line = lines.back();
    const std::size_t n = line.Tokens.size();
    constexpr auto Length = static_cast<std::size_t>(FrameLength);
    if (n <= Length) return;
    const std::size_t first = n - Length - std::min(FrameStartSlack, n - Length - 1);
    const std::size_t last = n - Length + FrameStartSlack;
    // The frame's prefix heard as such marks its start, even after a word gap
    // only (a keyer's prosign or a word sent just before it).
    std::size_t cut = first;
    while (cut <= last && !PrefixAt(line.Tokens, cut)) ++cut;
    if (cut > last) {
        if (n <= Length + FrameStartSlack) return;
        cut = WidestPauseBefore(line.Tokens, first, last);
        if (line.Tokens[cut].Start - line.Tokens[cut - 1].End < PauseAgainstWordGapRatio * wordGapSlots) return;
    }
    LineTokens frame = Part(line, cut, n);
    line.Tokens.resize(cut);
    line.Confidence.resize(cut);
    lines.push_back(std::move(frame));
}

}  // namespace

// Lines end at long silences and after the frame suffix.
std::vector<LineTokens> SplitLines(const Path& path, const std::vector<float>& confidence, int lineGapSlots,
                                   int wordGapSlots)
{
    std::vector<LineTokens> lines;
    std::string plain;
    const auto endsFrame = [&] { return plain.size() >= FrameLength - 8 && EndsWithSuffix(plain); };
    for (std::size_t i = 0; i < path.Tokens.size(); ++i) {
        const Token& token = path.Tokens[i];
        const bool longGap = i > 0 && token.Start - path.Tokens[i - 1].End >= lineGapSlots;
        const bool afterFrame = endsFrame();
        if (afterFrame) SplitOffFrame(lines, wordGapSlots);
        if (lines.empty() || longGap || afterFrame) {
            lines.emplace_back();
            plain.clear();
        }
        lines.back().Tokens.push_back(token);
        lines.back().Confidence.push_back(confidence[i]);
        plain += MorseAlphabet[static_cast<std::size_t>(token.Symbol)].Character;
    }
    if (endsFrame()) SplitOffFrame(lines, wordGapSlots);
    return lines;
}

void SplitLongLines(std::vector<LineTokens>& lines)
{
    constexpr auto Length = static_cast<std::size_t>(FrameLength);
    std::vector<LineTokens> split;
    for (const LineTokens& line : lines) {
        std::size_t from = 0;
        while (line.Tokens.size() - from > Length + LongestFrameLine) {
            const std::size_t cut = WidestPauseBefore(
                line.Tokens, from + Length, std::min(from + 2 * Length, line.Tokens.size() - LongestFrameLine - 1));
            split.push_back(Part(line, from, cut));
            from = cut;
        }
        split.push_back(Part(line, from, line.Tokens.size()));
    }
    lines = std::move(split);
}

void AppendLine(LineTokens& line, const LineTokens& more)
{
    line.Tokens.insert(line.Tokens.end(), more.Tokens.begin(), more.Tokens.end());
    line.Confidence.insert(line.Confidence.end(), more.Confidence.begin(), more.Confidence.end());
}

void JoinCutFrames(std::vector<LineTokens>& lines)
{
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string plain = Letters(lines[i]);
        const std::size_t joined = lines[i - 1].Tokens.size() + lines[i].Tokens.size();
        if (EndsWithSuffix(plain) && plain.size() + 10 < static_cast<std::size_t>(FrameLength) &&
            joined <= static_cast<std::size_t>(FrameLength) + 10) {
            AppendLine(lines[i - 1], lines[i]);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
    }
}

// The best reading of slots [begin, end) as exactly one beacon frame.
Path BestFrame(const CharacterScores& scores, int begin, int end)
{
    static const std::array<FrameChoices, FrameLength> allowed = FrameAlphabets();
    const int n = end - begin;
    const auto width = static_cast<std::size_t>(n) + 1;
    const double none = -std::numeric_limits<double>::infinity();
    // The first p characters take at least fewest[p] slots, the rest at least
    // fewest[FrameLength] - fewest[p]: no other end slot of character p can lie
    // on a whole frame's path.
    std::array<int, FrameLength + 1> fewest{};
    for (int p = 1; p <= FrameLength; ++p) {
        int shortest = std::numeric_limits<int>::max();
        for (const FrameChoice& c : allowed[static_cast<std::size_t>(p - 1)])
            shortest = std::min(shortest, scores.Span(c.Symbol));
        fewest[static_cast<std::size_t>(p)] = fewest[static_cast<std::size_t>(p - 1)] + shortest;
    }
    // ended[s]: the best reading whose p-th character's span ends at slot s;
    // before[s]: the best the (p + 1)-th character starting at s may follow.
    // Only the last row of each is needed; from and gap keep every row for
    // tracing the path back.
    std::vector<double> ended(width), before(width, 0), previous(width);  // leading key-up slots are free
    std::vector<signed char> from(width * (FrameLength + 1), -1);
    std::vector<int> gap(width * (FrameLength + 1), -1);
    for (int p = 1; p <= FrameLength; ++p) {
        const std::size_t row = static_cast<std::size_t>(p) * width;
        previous.swap(before);
        std::fill(ended.begin(), ended.end(), none);
        const int last = n - (fewest[FrameLength] - fewest[static_cast<std::size_t>(p)]);
        for (int s = std::max(1, fewest[static_cast<std::size_t>(p)]); s <= last; ++s) {
            double v = none;
            signed char choice = -1;
            for (const auto& [c, nats] : allowed[static_cast<std::size_t>(p - 1)]) {
                const int start = s - scores.Span(c);
                if (start < 0 || begin + start + scores.Span(c) - scores.Gap(c) > scores.Slots()) continue;
                const double w = previous[static_cast<std::size_t>(start)] + scores(c, begin + start) - nats;
                if (w > v) {
                    v = w;
                    choice = static_cast<signed char>(c);
                }
            }
            ended[static_cast<std::size_t>(s)] = v;
            from[row + static_cast<std::size_t>(s)] = choice;
        }
        if (p == FrameLength) break;
        Spacing spacing(scores.Timing(), none);
        for (int s = 0; s <= n; ++s)
            before[static_cast<std::size_t>(s)] = spacing.Before(ended, s, &gap[row + static_cast<std::size_t>(s)]);
    }
    // Key-up slots after the frame are free.
    Path path;
    int s = -1;
    for (int t = 0; t <= n; ++t)
        if (ended[static_cast<std::size_t>(t)] > path.Score) path.Score = ended[static_cast<std::size_t>(t)], s = t;
    if (path.Score == none) return path;
    for (int p = FrameLength; p > 0; --p) {
        const signed char c = from[static_cast<std::size_t>(p) * width + static_cast<std::size_t>(s)];
        s -= scores.Span(c);
        path.Tokens.push_back(scores.At(c, begin + s));
        if (p > 1) s -= gap[static_cast<std::size_t>(p - 1) * width + static_cast<std::size_t>(s)];
    }
    std::reverse(path.Tokens.begin(), path.Tokens.end());
    return path;
}

namespace {

// The frame reading of a line whose end faded, against the letter-by-letter
// reading `heard`: its beginning up to the call sign letter heard,
// FadedEndSuffixCharacters of the suffix, within FadedEndLossNats.
bool FadedEnd(const Path& frame, const Path& heard, double lossNats)
{
    constexpr std::size_t Beginning = FramePrefix.size() + 1;
    return lossNats <= FadedEndLossNats && HeardAt(frame.Tokens, heard.Tokens, 0, Beginning) == Beginning &&
           HeardAt(frame.Tokens, heard.Tokens, FrameLength - FrameSuffix.size(), FrameLength) >=
               FadedEndSuffixCharacters;
}

}  // namespace

// Where the frame structure reads the line better than letter-by-letter decoding
// within MaxFrameLossNats, and the prefix and suffix were mostly heard as such anyway,
// the line becomes that frame.
bool ReadAsFrame(const CharacterScores& scores, LineTokens& line, int after, int before)
{
    // Room for a first or last character the line lost, but not for another
    // line's: its keyed slots would count against the frame.
    const int slack = 2 * scores.Timing().WordGap;
    const int begin = std::max({0, after, line.Tokens.front().Start - slack});
    const int end = std::min({scores.Slots() + scores.Gap(), before, line.Tokens.back().End + scores.Gap() + slack});
    const Path frame = BestFrame(scores, begin, end);
    if (frame.Tokens.size() != static_cast<std::size_t>(FrameLength)) return false;
    const Path free = BestText(scores, begin, end);
    if (free.Score - frame.Score > MaxFrameLossNats) return false;
    const std::size_t agreeing = HeardAt(frame.Tokens, free.Tokens, 0, FramePrefix.size()) +
                                 HeardAt(frame.Tokens, free.Tokens, FrameLength - FrameSuffix.size(), FrameLength);
    if (agreeing < MinimumAnchorCharacters && !FadedEnd(frame, free, free.Score - frame.Score)) return false;
    // Evidence before priors: within the fields, a character the signal leaves no
    // doubt about stays as heard where the frame reads another on its slots. The
    // prefix, call sign and suffix are what make the line a frame; they stay.
    const std::size_t fieldsEnd = FrameLength - FrameSuffix.size();
    LineTokens read;
    for (std::size_t p = 0; p < frame.Tokens.size(); ++p) {
        Token t = frame.Tokens[p];
        float confidence = 0.5f;
        for (std::size_t i = 0; i < line.Tokens.size(); ++i) {
            const Token& heardToken = line.Tokens[i];
            if (heardToken.Start != t.Start) continue;
            if (heardToken.Symbol == t.Symbol) {
                confidence = line.Confidence[i];
            } else if (p > FramePrefix.size() && p < fieldsEnd && heardToken.End == t.End &&
                       line.Confidence[i] >= ClearlyHeardConfidence) {
                t = heardToken;
                confidence = line.Confidence[i];
            }
        }
        read.Tokens.push_back(t);
        read.Confidence.push_back(confidence);
    }
    line = std::move(read);
    return true;
}

bool SplitOffEndFrame(const CharacterScores& scores, std::vector<LineTokens>& lines, std::size_t l, int before)
{
    const LineTokens& line = lines[l];
    const std::size_t n = line.Tokens.size();
    if (n <= LongestFrameLine || !EndsWithSuffix(Letters(line))) return false;
    std::vector<std::size_t> cuts;
    for (std::size_t cut = n - LongestFrameLine; cut <= n - (FrameLength - MostMissedCharacters); ++cut)
        cuts.push_back(cut);
    const auto pause = [&](std::size_t cut) { return line.Tokens[cut].Start - line.Tokens[cut - 1].End; };
    std::stable_sort(cuts.begin(), cuts.end(), [&](std::size_t a, std::size_t b) { return pause(a) > pause(b); });
    for (std::size_t t = 0; t < std::min(cuts.size(), EndFrameTries); ++t) {
        const LineTokens heard = Part(line, cuts[t], n);
        LineTokens frame = heard;
        if (!ReadAsFrame(scores, frame, line.Tokens[cuts[t] - 1].End, before)) continue;
        // The suffix alone makes a frame of anything before it: the frame's
        // beginning must have been heard too, or a cut inside the frame would
        // give out its fields shifted under a prefix made up over them.
        if (HeardAt(frame.Tokens, heard.Tokens, 0, FramePrefix.size() + 1) < EndFramePrefixHeard) continue;
        // Characters the frame reading passed over before its start stay with the text before it.
        std::size_t cut = cuts[t];
        while (cut < n && line.Tokens[cut].Start < frame.Tokens.front().Start) ++cut;
        LineTokens end = Part(line, cut, n), rest = Part(line, 0, cut);
        lines[l] = std::move(rest);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(l) + 1, std::move(end));
        return true;
    }
    return false;
}

}  // namespace tolvrin::morse
