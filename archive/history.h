#pragma once
// What the history shows of a period: the channels' figures, the passes, and the
// values reduced to a minimum and maximum per pixel column. Long periods are read
// from the channel summary (totals per minute, hour and day kept at every store),
// never frame by frame, so a year of frames is drawn from a few thousand rows.

#include "archive/archive.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvrin::archive {

// Passes: frames of one satellite no more than this apart. Plots break their line
// across longer gaps.
inline constexpr std::int64_t PassGapMs = 20 * 60 * 1000;

// A channel over a period, values read from damaged fields left out: one misheard
// digit would otherwise set a minimum or maximum.
struct ChannelFigures {
    std::int64_t Count = 0;
    double Min = std::numeric_limits<double>::infinity();
    double Max = -std::numeric_limits<double>::infinity();
    double Sum = 0;
    double Latest = 0;
    std::int64_t LatestMs = 0;
    double Mean() const { return Count > 0 ? Sum / static_cast<double>(Count) : 0; }
};

struct PeriodFigures {
    std::int64_t Frames = 0;
    std::array<ChannelFigures, ChannelCount> Channels;
};

[[nodiscard]] std::string ChannelStatistics(Archive& archive, const Period& period, PeriodFigures& figures);

struct Pass {
    std::int64_t FirstMs = 0, LastMs = 0, Frames = 0;
    std::string Satellite;
};

// The passes of the period, by their first time; frames of two satellites heard at
// once belong to two passes. frames: every frame of the period. Frames whose
// line is damaged are left out and named in the message returned with the
// passes of the rest; on any other failure there are no passes.
[[nodiscard]] std::string ListPasses(Archive& archive, const Period& period, std::vector<Pass>& passes,
                                     std::int64_t& frames);

// The satellites in the archive, as stored.
[[nodiscard]] std::string ListSatellites(Archive& archive, std::vector<std::string>& satellites);

// The first and last time of the satellite's frames (all satellites when empty);
// no value when it has none.
struct TimeRange {
    std::int64_t FirstMs = 0, LastMs = 0;
};
[[nodiscard]] std::string FrameTimes(Archive& archive, const std::string& satellite, std::optional<TimeRange>& range);

// The satellite's last pass; no value when it has no frame.
[[nodiscard]] std::string LastPass(Archive& archive, const std::string& satellite, std::optional<TimeRange>& pass);

// A stretch of a channel's plot: one frame (StartMs == EndMs, Min == Max), or the
// frames of one pixel column.
struct PlotSpan {
    std::int64_t StartMs = 0, EndMs = 0;  // EndMs inclusive
    double Min = 0, Max = 0;
    std::int64_t Count = 0;
};

struct ChannelSeries {
    int Channel = 0;
    bool EachFrame = false;  // every frame a span of its own: the period is short
    std::vector<PlotSpan> Spans;  // oldest first, only where there are values
};

// The period's values of the channels, reduced to at most `columns` spans per
// channel (every peak kept), or frame by frame when a column is shorter than a
// minute. The period must have both ends and a satellite.
[[nodiscard]] std::string ReducePeriod(Archive& archive, const Period& period, std::span<const int> channels,
                                       int columns, std::vector<ChannelSeries>& series);

// True when the line between two spans of a plot would cross a gap between passes.
inline bool IsGap(const PlotSpan& before, const PlotSpan& after) { return after.StartMs - before.EndMs > PassGapMs; }

// The satellite's frame heard nearest to the time, no further than `within` from
// it; no value when there is none.
struct NearFrame {
    std::int64_t ReceivedMs = 0;
    TelemetryRecord Record;
};
[[nodiscard]] std::string NearestFrame(Archive& archive, const std::string& satellite, std::int64_t ms,
                                       std::int64_t within, std::optional<NearFrame>& frame);

// The frame with the channel's highest (or lowest) undamaged value from one time
// to another: the frame behind a peak of a reduced plot.
[[nodiscard]] std::string PeakFrame(Archive& archive, const std::string& satellite, int channel, std::int64_t fromMs,
                                    std::int64_t toMs, bool highest, std::optional<NearFrame>& frame);

}  // namespace tolvrin::archive
