#include "morse/stream_decoder.h"

#include "decoder/channels.h"
#include "morse/frame_reader.h"
#include "morse/front_end.h"
#include "morse/input_conditioner.h"
#include "morse/keying_decoder.h"
#include "morse/keying_grid.h"
#include "morse/line_copies.h"
#include "morse/morse_code.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace tolvrin::morse {
namespace {

// A frame takes 45 to 95 seconds; lines are decided on what has been heard so far,
// and what is not yet complete waits for more. Each attempt decodes the open
// segment again, so attempts are timed to when the frame being heard can end:
// after the characters it still lacks, at the pace of those heard, and a silence.
constexpr double AttemptEverySeconds = 24;  // at the latest, whatever was heard
constexpr double SoonestAttemptSeconds = 0.25;  // after the last, at the earliest
constexpr double ShortestFrameDots = 600;
constexpr double ShortestCharacterDots = ShortestFrameDots / FrameLength;
// The characters a frame still lacks before its suffix are taken to come at this
// share of the pace of those heard (its fields are alike, though cut numbers
// may be shorter), never faster than the shortest; the suffix's at their length
// at the standard weight and this much more, for heavier keying. An attempt a
// little early costs one more decoding of the segment, a late one only waits:
// a frame takes four or five attempts where it took six at the shortest pace,
// and comes out one or two seconds after its end.
constexpr double LackingPaceShare = 0.75;
constexpr double SuffixSlackRatio = 1.1;
constexpr double SpeedNeedsSeconds = 20;
// Silence heard past a frame's end before it is given out: two word gaps, the
// slack the frame reading looks past the line's last character; at slow speeds
// no more than this time, still longer than a word gap down to 10 WPM.
constexpr double CompleteAfterDots = 14;
constexpr double CompleteAfterAtMostSeconds = 1.2;
constexpr double HangoverSeconds = 3;  // kept after the tone is lost
// Bounds memory when the tone never stops: 2.9 MB a lane. Room for three frames
// at 10 WPM (two minutes each), as text that is no frame, such as a frame whose
// end was lost, is held until a frame after it is complete.
constexpr double LongestSegmentSeconds = 360;
constexpr std::size_t FeedPieceSamples = 4096;
// Text keyed on keeps its speed where its last line was read at least this surely.
constexpr double HeldSpeedConfidence = 0.9;
constexpr double ShortestToneSeconds = 1;  // a tone held less long is not listed

// Noise between frames, a blip or two taken for dits or dahs: a line of two
// elements at most (E, T, I, A, N, M, or two of E and T) tells the operator
// nothing.
bool IsNoiseBlip(const HeardLine& line)
{
    std::size_t elements = 0;
    for (char c : Characters(line)) elements += CodeOf(c).size();
    return elements <= 2;
}

// The frames heard on one tone lane, from the tone's acquisition on.
struct LaneDecoder {
    double TickSeconds = 0;
    std::vector<Tick> Segment;
    std::int64_t SegmentStart = 0;  // tick index of Segment[0] from the start of the audio
    std::int64_t TicksSeen = 0;
    std::size_t UnlockedRun = 0;
    std::size_t NextAttempt = 0;
    // Estimated once per frame from its first 20 to 30 seconds, then held.
    double DotTicks = 0;
    // The speed of the last line given out while the tone lasts: the display's
    // until this segment is long enough for its own estimate, so that the
    // silence after a frame is not read at a speed made up from noise.
    double GivenDotTicks = 0;

    std::size_t Ticks(double seconds) const { return static_cast<std::size_t>(seconds / TickSeconds); }

    // The tone being tracked on this lane, if any.
    bool Tracking = false;
    HeardTone Tone;
    std::size_t TrackedTicks = 0, KeyedTicks = 0;

    void FollowTone(const Tick& tick, std::vector<HeardTone>& tones)
    {
        const double seconds = static_cast<double>(TicksSeen) * TickSeconds;
        if (tick.Tracked && !Tracking) {
            Tracking = true;
            Tone = {seconds, seconds, tick.ToneHz, tick.ToneHz, false};
            TrackedTicks = KeyedTicks = 0;
        }
        if (tick.Tracked) {
            Tone.EndSeconds = seconds;
            Tone.LowestHz = std::min<double>(Tone.LowestHz, tick.ToneHz);
            Tone.HighestHz = std::max<double>(Tone.HighestHz, tick.ToneHz);
            ++TrackedTicks;
            KeyedTicks += tick.Locked;
            // A carrier may look keyed for its first seconds, a keyed tone
            // steady for a few in a fade: the most of its time decides.
            Tone.Keyed = 2 * KeyedTicks > TrackedTicks;
        } else {
            EndTone(tones);
        }
    }

    // Noise may hold a lane for a moment: such blips are not tones.
    void EndTone(std::vector<HeardTone>& tones)
    {
        if (Tracking && Tone.EndSeconds - Tone.StartSeconds >= ShortestToneSeconds) tones.push_back(Tone);
        Tracking = false;
    }

    void Take(const std::vector<Tick>& fresh, std::vector<HeardLine>& lines, std::vector<HeardTone>& tones)
    {
        for (const Tick& tick : fresh) {
            FollowTone(tick, tones);
            if (tick.Locked || !Segment.empty()) {
                if (Segment.empty()) SegmentStart = TicksSeen;
                // Grown by a quarter, not doubled: a doubled segment holds room
                // for up to as many ticks again as it needs.
                if (Segment.size() == Segment.capacity())
                    Segment.reserve(Segment.size() + std::max(Segment.size() / 4, Ticks(HangoverSeconds)));
                Segment.push_back(tick);
                UnlockedRun = tick.Locked ? 0 : UnlockedRun + 1;
                if (UnlockedRun > Ticks(HangoverSeconds) || Segment.size() > Ticks(LongestSegmentSeconds)) {
                    if (UnlockedRun > Ticks(HangoverSeconds)) LeaveTakenTone();
                    Decode(true, lines);
                } else if (Segment.size() >= NextAttempt) {
                    Decode(false, lines);
                }
            }
            ++TicksSeen;
        }
    }

    // The ticks since the tone was lost were kept in case it came back to this
    // lane. A keyed tone that returns after a pause is often taken by another
    // lane: where one held it in that time, the ticks are that lane's, and read
    // here as well, the next frame's first characters came out twice.
    void LeaveTakenTone()
    {
        const std::size_t unlocked = std::min(UnlockedRun, Segment.size());
        const auto tail = Segment.end() - static_cast<std::ptrdiff_t>(unlocked);
        if (std::any_of(tail, Segment.end(), [](const Tick& t) { return t.KeyedElsewhere; }))
            Segment.erase(tail, Segment.end());
    }

    // The dot length the segment is read at: the one estimated for it; while it
    // is too short for a speed of its own and follows a line given out on this
    // tone, that line's (the same keyer's: a speed made up from its noise would
    // read the noise as text); otherwise an estimate, checked against half of it
    // where the key-down runs do not confirm it.
    double SegmentDotTicks() const
    {
        if (DotTicks > 0) return DotTicks;
        if (GivenDotTicks > 0 && Segment.size() < Ticks(SpeedNeedsSeconds)) return GivenDotTicks;
        if (Segment.empty()) return 0;
        bool confirmed = false;
        const double dotTicks = EstimateDotTicks(Segment, TickSeconds, &confirmed);
        return KeyerDotTicks(Segment, TickSeconds,
                             confirmed ? dotTicks : ResolveDotTicks(Segment, TickSeconds, dotTicks));
    }

    void Hearing(std::vector<HeardLine>& lines) const
    {
        if (!Tracking || !Tone.Keyed) return;
        const double dotTicks = SegmentDotTicks();
        HeardLine line;
        if (dotTicks > 0) {
            // Shown as heard: the frame reading waits until a line is given out.
            std::vector<DecodedLine> decoded = DecodeTicks(Segment, TickSeconds, dotTicks, 0);
            if (!decoded.empty()) line = std::move(decoded.back().Line);
            line.WordsPerMinute = WordsPerMinuteOf(dotTicks * TickSeconds);
        }
        line.StartSeconds += static_cast<double>(SegmentStart) * TickSeconds;
        line.EndSeconds = static_cast<double>(TicksSeen) * TickSeconds;
        line.ToneHz = Segment.empty() ? Tone.HighestHz : Segment.back().ToneHz;
        line.IsFrame = false;
        lines.push_back(std::move(line));
    }

    // When the line being heard can next be a complete frame: once it ends with
    // the frame suffix, the silence that ends a frame after it; before, the
    // characters it still lacks, then that silence. Never
    // later than AttemptEverySeconds from now.
    std::size_t NextAttemptAfter(const std::vector<DecodedLine>& decoded, std::size_t complete) const
    {
        const std::size_t now = Segment.size();
        const std::size_t latest = now + Ticks(AttemptEverySeconds);
        std::size_t next = latest;
        const std::size_t length = static_cast<std::size_t>(FrameLength);
        const auto looksComplete = [&](const DecodedLine& line, const std::string& plain) {
            return line.Line.IsFrame || (plain.size() + MostMissedCharacters >= length && EndsWithSuffix(plain));
        };
        // A frame already heard whole, followed by the start of the next line,
        // is given out once the silence after it is heard.
        for (std::size_t i = 0; i + 1 < decoded.size(); ++i)
            if (decoded[i].EndTick + complete > now && looksComplete(decoded[i], Characters(decoded[i].Line)))
                next = std::min(next, decoded[i].EndTick + complete);
        if (!decoded.empty()) {
            const DecodedLine& last = decoded.back();
            const std::string plain = Characters(last.Line);
            if (looksComplete(last, plain)) {
                next = std::min(next, last.EndTick + complete);
            } else if (plain.size() <= LongestFrameLine) {
                // Short of a frame's length, and at least the part of the suffix not heard
                // yet: the suffix's characters at their own length, the others at the pace.
                const std::size_t suffixLacking = SuffixLacking(plain);
                const std::size_t others = length - std::min(length, plain.size() + suffixLacking);
                int suffixDots = 0;
                for (char c : FrameSuffix.substr(FrameSuffix.size() - suffixLacking))
                    suffixDots += CodeUnits(CodeOf(c)) + CharacterGapUnits;
                const double heardDots = (static_cast<double>(last.EndTick) - last.Line.StartSeconds / TickSeconds) /
                                         DotTicks;
                const double pace = std::max(
                    ShortestCharacterDots,
                    LackingPaceShare * heardDots / static_cast<double>(std::max<std::size_t>(1, plain.size())));
                const double dots = static_cast<double>(others) * pace + SuffixSlackRatio * suffixDots;
                next = std::min(next, last.EndTick + static_cast<std::size_t>(dots * DotTicks) + complete);
            }
        }
        return std::clamp(next, now + std::max<std::size_t>(1, Ticks(SoonestAttemptSeconds)), latest);
    }

    // Gives out the lines that are complete; with `all`, everything, and starts afresh.
    void Decode(bool all, std::vector<HeardLine>& lines)
    {
        NextAttempt = Segment.size() + Ticks(AttemptEverySeconds);
        DotTicks = SegmentDotTicks();
        std::size_t used = 0;
        std::size_t leftAttempt = 0;  // when the lines not given out can next be complete
        bool keyedOn = false;  // the first line left follows the last given out without a pause
        if (DotTicks > 0 && !all && Segment.size() < static_cast<std::size_t>(ShortestFrameDots * DotTicks)) {
            // Too short to hold a frame yet: wait until it could.
            NextAttempt = static_cast<std::size_t>(ShortestFrameDots * DotTicks);
        } else if (DotTicks > 0) {
            // While the tone lasts, lines are given out up to the last complete frame
            // heard well past its end; other lines may still be parts of a frame,
            // unless more than a frame's characters follow them. So another
            // station's text is not held, and decoded again, until its tone ends.
            const std::size_t complete = std::min(static_cast<std::size_t>(CompleteAfterDots * DotTicks),
                                                  Ticks(CompleteAfterAtMostSeconds));
            const std::size_t settled = all ? SIZE_MAX : Segment.size() - std::min(complete, Segment.size());
            const std::vector<DecodedLine> decoded = DecodeTicks(Segment, TickSeconds, DotTicks, settled);
            std::size_t count = decoded.size();
            if (!all) {
                while (count > 0 &&
                       !(decoded[count - 1].Line.IsFrame && decoded[count - 1].EndTick + complete <= Segment.size()))
                    --count;
                std::size_t following = 0;
                for (std::size_t i = decoded.size(); i > count; --i) {
                    if (following > LongestFrameLine) {
                        count = i;
                        break;
                    }
                    following += Characters(decoded[i - 1].Line).size();
                }
                if (count == 0) {
                    NextAttempt = NextAttemptAfter(decoded, complete);
                } else if (count < decoded.size()) {
                    leftAttempt = NextAttemptAfter(
                        {decoded.begin() + static_cast<std::ptrdiff_t>(count), decoded.end()}, complete);
                    const double pause = decoded[count].Line.StartSeconds / TickSeconds -
                                         static_cast<double>(decoded[count - 1].EndTick);
                    // Only where it was read well: a speed off the keyer's gets
                    // its next chance with the next estimate.
                    keyedOn = pause < 2 * WordGapUnits * DotTicks &&
                              MeanConfidence(decoded[count - 1].Line).value_or(0) >= HeldSpeedConfidence;
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                used = decoded[i].EndTick + static_cast<std::size_t>(DotTicks);
                if (IsNoiseBlip(decoded[i].Line)) continue;
                HeardLine line = decoded[i].Line;
                line.StartSeconds += static_cast<double>(SegmentStart) * TickSeconds;
                line.EndSeconds += static_cast<double>(SegmentStart) * TickSeconds;
                lines.push_back(std::move(line));
                GivenDotTicks = DotTicks;
            }
        } else if (!all && Segment.size() > Ticks(LongestSpeedSearchSeconds)) {
            // No steady keying over the longest search: look further on.
            used = Segment.size() - Ticks(SpeedNeedsSeconds);
        }
        if (all) {
            used = Segment.size();
            GivenDotTicks = 0;  // the tone is lost: what comes next may be another station
        }
        if (used == 0) return;
        used = std::min(used, Segment.size());
        Segment.erase(Segment.begin(), Segment.begin() + static_cast<std::ptrdiff_t>(used));
        SegmentStart += static_cast<std::int64_t>(used);
        const double readAt = DotTicks;
        NextAttempt = std::max(Segment.size(), Ticks(SpeedNeedsSeconds));
        DotTicks = 0;
        if (all) UnlockedRun = 0;
        if (leftAttempt > used) {
            // The lines left were read just now: read again when they can next
            // be complete, not at once. Text keyed on without a pause, cut into
            // lines, is the same keyer's: read at the same speed.
            DotTicks = keyedOn ? readAt : SegmentDotTicks();
            NextAttempt = std::max(
                {NextAttempt, leftAttempt - used, static_cast<std::size_t>(ShortestFrameDots * DotTicks)});
        }
    }
};

}  // namespace

struct StreamDecoder::State {
    explicit State(double sampleRate) : Conditioner(sampleRate), Front(sampleRate)
    {
        for (LaneDecoder& lane : Lanes) {
            lane.TickSeconds = Front.TickSeconds();
            lane.NextAttempt = lane.Ticks(SpeedNeedsSeconds);
        }
    }

    InputConditioner Conditioner;
    std::vector<float> Conditioned;
    FrontEnd Front;
    LaneTicks Fresh;
    std::array<LaneDecoder, ToneLanes> Lanes;
    std::vector<HeardTone> Tones;
    CopyFilter Copies;

    // Lines of all lanes, in the order they began (a harmonic's line that waited
    // for the lane on its fundamental may come after one that began later).
    void Take(std::vector<HeardLine>& lines, bool finish)
    {
        const std::size_t first = lines.size();
        for (std::size_t l = 0; l < Lanes.size(); ++l) {
            Lanes[l].Take(Fresh[l], lines, Tones);
            Fresh[l].clear();
            if (finish && !Lanes[l].Segment.empty()) Lanes[l].Decode(true, lines);
            if (finish) Lanes[l].EndTone(Tones);
        }
        // The keyed tones still heard or still being read (a lane that lost its
        // tone reads its segment to the end), whose lanes may yet give out a
        // line a harmonic's lane has read too.
        std::vector<HeardTone> keyed;
        for (const LaneDecoder& lane : Lanes)
            if (!finish && (lane.Tracking || !lane.Segment.empty()) && lane.Tone.Keyed) keyed.push_back(lane.Tone);
        Copies.Drop(lines, first, keyed, static_cast<double>(Lanes[0].TicksSeen) * Lanes[0].TickSeconds);
    }
};

StreamDecoder::StreamDecoder(double sampleRate)
{
    if (ServesSampleRate(sampleRate)) state_ = std::make_unique<State>(sampleRate);
}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::Feed(const float* samples, std::size_t count, std::vector<HeardLine>& lines)
{
    if (!state_) return;  // a sample rate outside the range served
    // A piece at a time, so that the sample buffers between the stages stay
    // small whatever block the caller reads.
    for (std::size_t at = 0; at < count; at += FeedPieceSamples) {
        state_->Conditioner.Feed(samples + at, std::min(FeedPieceSamples, count - at), state_->Conditioned);
        state_->Front.Feed(state_->Conditioned.data(), state_->Conditioned.size(), state_->Fresh);
        state_->Conditioned.clear();
    }
    state_->Take(lines, false);
}

void StreamDecoder::Finish(std::vector<HeardLine>& lines)
{
    if (!state_) return;  // a sample rate outside the range served
    state_->Conditioner.Finish(state_->Conditioned);
    state_->Front.Feed(state_->Conditioned.data(), state_->Conditioned.size(), state_->Fresh);
    state_->Conditioned.clear();
    state_->Front.Finish(state_->Fresh);
    state_->Take(lines, true);
}

void StreamDecoder::Hearing(std::vector<HeardLine>& lines) const
{
    if (!state_) return;
    for (const LaneDecoder& lane : state_->Lanes) lane.Hearing(lines);
}

const std::vector<HeardTone>& StreamDecoder::Tones() const
{
    static const std::vector<HeardTone> none;
    return state_ ? state_->Tones : none;
}

}  // namespace tolvrin::morse
