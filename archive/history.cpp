// The history's queries, written once for both engines. A period is read from the
// coarsest totals that fit inside it (days, then hours, then minutes), and only its
// ragged ends frame by frame, so that its figures are exact and cost little.

#include "archive/history.h"

#include "archive/frame_storage.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tolvrin::archive {
namespace {

constexpr std::int64_t Earliest = std::numeric_limits<std::int64_t>::min() / 4;
constexpr std::int64_t Latest = std::numeric_limits<std::int64_t>::max() / 4;

// The satellite's id, from its name in parameter n.
std::string SatelliteId(int n) { return "(SELECT id FROM satellites WHERE name = $" + std::to_string(n) + ")"; }

// A row holds the frame count in column 0, then four columns a channel: garbled, lo, hi, sum.
// Summary reads them by position, so a change here must be made there too. The range is half open:
// $3 is in, $4 is out.
const std::string SummaryTotals = "SELECT frames" + TotalsColumns() +
                                  " FROM channel_summary WHERE span_ms = $1 AND satellite_id = " + SatelliteId(2) +
                                  " AND bucket_ms >= $3 AND bucket_ms < $4";
// Frames with their record (see frame_storage.h) from column 1.
const std::string FrameValues = "SELECT received_ms, " + RecordColumns() +
                                " FROM frames WHERE received_ms >= $1 "
                                "AND received_ms <= $2 AND satellite_id = " +
                                SatelliteId(3) + " ORDER BY received_ms, id";
// Back from the end of a period, for the channels' latest undamaged values.
const std::string LatestPage = "SELECT received_ms, " + RecordColumns() +
                               ", id FROM frames "
                               "WHERE (received_ms < $1 OR (received_ms = $1 AND id < $2)) AND received_ms >= $3 "
                               "AND ($4 = '' OR satellite_id = " +
                               SatelliteId(4) + ") ORDER BY received_ms DESC, id DESC LIMIT 100";
// Must equal the LIMIT in LatestPage: a page with fewer rows is taken as the end of the period, so
// a larger number here would stop the search after the first page.
constexpr std::int64_t LatestPageSize = 100;
// Pages go on from the last row's time and id together, so frames received in the same millisecond
// are neither lost nor repeated where a page ends between them. An empty $4 takes the frames of
// all satellites.
const std::string PassPage =
    "SELECT f.received_ms, f.id, sa.name, f.line, f.line_hash FROM frames f JOIN satellites sa ON sa.id = f.satellite_id "
    "WHERE (f.received_ms > $1 OR (f.received_ms = $1 AND f.id > $2)) AND f.received_ms <= $3 "
    "AND ($4 = '' OR f.satellite_id = " +
    SatelliteId(4) + ") ORDER BY f.received_ms, f.id LIMIT 20000";
// Must equal the LIMIT in PassPage, as ListPasses ends at the first page with fewer rows.
constexpr std::int64_t PassPageSize = 20000;
// 86400000 ms is a day (24 * 60 * 60 * 1000). Looking for one day's row per satellite spares a
// search through the frames.
const std::string Satellites =
    "SELECT sa.name FROM satellites sa WHERE EXISTS (SELECT 1 FROM channel_summary c WHERE c.span_ms = 86400000 "
    "AND c.satellite_id = sa.id) ORDER BY sa.name";
// min and max without a matching row still give one row, of NULLs; FrameTimes relies on this to
// recognise a satellite without frames.
const std::string SatelliteDays =
    "SELECT min(bucket_ms), max(bucket_ms) FROM channel_summary WHERE span_ms = 86400000 "
    "AND satellite_id = " +
    SatelliteId(1);
const std::string FirstOfDay =
    "SELECT min(received_ms) FROM frames WHERE received_ms >= $1 AND received_ms < $2 "
    "AND satellite_id = " +
    SatelliteId(3);
const std::string LastOfDay =
    "SELECT max(received_ms) FROM frames WHERE received_ms >= $1 AND received_ms < $2 "
    "AND satellite_id = " +
    SatelliteId(3);
const std::string FirstFrame = "SELECT min(received_ms) FROM frames";
const std::string LastFrame = "SELECT max(received_ms) FROM frames";
// Other frames at exactly $2 are passed over, which does no harm: LastPass needs the times alone,
// and it has that one already.
const std::string FramesBefore = "SELECT received_ms FROM frames WHERE satellite_id = " + SatelliteId(1) +
                                 " AND received_ms < $2 "
                                 "ORDER BY received_ms DESC LIMIT 500";
constexpr std::int64_t FramesBeforePage = 500;
const std::string NearAfter = "SELECT received_ms, " + RecordColumns() +
                              " FROM frames WHERE received_ms >= $1 "
                              "AND received_ms <= $2 AND satellite_id = " +
                              SatelliteId(3) + " ORDER BY received_ms, id LIMIT 1";
const std::string NearBefore = "SELECT received_ms, " + RecordColumns() +
                               " FROM frames WHERE received_ms >= $1 "
                               "AND received_ms <= $2 AND satellite_id = " +
                               SatelliteId(3) + " ORDER BY received_ms DESC, id DESC LIMIT 1";

// Puts the channel's number into column names, which cannot be query parameters: for channel 7,
// "garbled%1" becomes "garbled7". The loop ends because the digits put in never form a new "%1".
std::string ChannelStatement(const std::string& pattern, int channel)
{
    std::string sql = pattern;
    for (std::size_t at; (at = sql.find("%1")) != std::string::npos;) sql.replace(at, 2, std::to_string(channel));
    return sql;
}

// The statements are built together at the first call and live as long as the program, so the
// reference stays valid. The channel is not checked here; ReducePeriod does so before it calls.
// Column 1 of a row is the number of undamaged values, and the start $3 itself is left out.
const std::string& SpansOf(int channel)
{
    static const std::array<std::string, ChannelCount> statements = [] {
        std::array<std::string, ChannelCount> texts;
        for (int i = 0; i < ChannelCount; ++i) {
            texts[i] = ChannelStatement(
                "SELECT bucket_ms, frames - garbled%1, lo%1, hi%1 FROM channel_summary WHERE span_ms = $1 "
                "AND satellite_id = " +
                    SatelliteId(2) + " AND bucket_ms > $3 AND bucket_ms <= $4 ORDER BY bucket_ms",
                i);
        }
        return texts;
    }();
    return statements[static_cast<std::size_t>(channel)];
}

// Min starts at plus infinity and Max at minus infinity, so the first value sets both without a
// special case.
void AddValue(ChannelFigures& f, double v)
{
    ++f.Count;
    f.Min = std::min(f.Min, v);
    f.Max = std::max(f.Max, v);
    f.Sum += v;
}

// Adds one satellite's frames to figures that the caller owns and may share between several
// satellites: nothing is reset here. It keeps references to the archive, the name and the figures,
// which must outlive it.
class Statistics {
public:
    Statistics(Archive& archive, const std::string& satellite, PeriodFigures& figures)
        : archive_(archive), satellite_(satellite), figures_(figures)
    {
    }

    // The frames from a to b inclusive: whole spans from the summary, the rest
    // from the frames.
    std::string Cover(std::int64_t a, std::int64_t b, std::size_t level = SummarySpansMs.size())
    {
        // An empty stretch ends the recursion. It is usual: when a boundary falls exactly on a
        // span, the ragged end beside it has its first time just after its last.
        if (a > b) return {};
        if (level == 0) return Frames(a, b);
        // level counts the spans still to be tried, so the span in use is at level - 1, beginning
        // with the longest; level 0 means that none is left and the frames themselves are read.
        const std::int64_t span = SummarySpansMs[level - 1];
        // Rounds the start up and the end down to whole spans. With minutes, a = 90000 and b =
        // 299999: first = 120000 and end = 300000, so three minutes come from the summary, 90000
        // to 119999 from the frames, and 300000 to 299999 is empty.
        const std::int64_t first = SpanStart(a + span - 1, span);
        const std::int64_t end = SpanStart(b + 1, span);
        // No whole span fits between a and b, so the same stretch is tried with the next shorter
        // one.
        if (first >= end) return Cover(a, b, level - 1);
        if (std::string failed = Summary(span, first, end); !failed.empty()) return failed;
        // The two ends and the middle do not overlap, so no frame is counted twice. Each end goes
        // down a level, as it is shorter than the span just used.
        if (std::string failed = Cover(a, first - 1, level - 1); !failed.empty()) return failed;
        return Cover(end, b, level - 1);
    }

private:
    std::string Summary(std::int64_t span, std::int64_t from, std::int64_t end)
    {
        const std::vector<Parameter> parameters{span, std::string_view(satellite_), from, end};
        return archive_.Query(SummaryTotals, parameters, [&](const ResultRow& row) {
            const std::int64_t frames = row.Integer(0);
            figures_.Frames += frames;
            for (int i = 0; i < ChannelCount; ++i) {
                // Channel 5, for example, has garbled in column 21, lo in 22, hi in 23 and sum in
                // 24. Frames less the damaged ones are the values behind the other three.
                const std::int64_t count = frames - row.Integer(1 + 4 * i);
                // With the channel damaged in all frames of the span, lo, hi and sum have no value
                // behind them and must not touch the minimum or maximum.
                if (count == 0) continue;
                ChannelFigures& f = figures_.Channels[static_cast<std::size_t>(i)];
                f.Count += count;
                f.Min = std::min(f.Min, FromSummary(i, row.Real(2 + 4 * i)));
                f.Max = std::max(f.Max, FromSummary(i, row.Real(3 + 4 * i)));
                f.Sum += FromSummary(i, row.Real(4 + 4 * i));
            }
        });
    }

    std::string Frames(std::int64_t a, std::int64_t b)
    {
        const std::vector<Parameter> parameters{a, b, std::string_view(satellite_)};
        return archive_.Query(FrameValues, parameters, [&](const ResultRow& row) {
            // A frame counts even when all its channels are damaged, as it does in the summary's
            // frame count; a channel's Count may therefore be lower than Frames.
            ++figures_.Frames;
            RecordFromRow(row, 1, record_);
            for (int i = 0; i < ChannelCount; ++i) {
                if (record_.Garbled[i]) continue;
                AddValue(figures_.Channels[static_cast<std::size_t>(i)], record_.Values[i]);
            }
        });
    }

    Archive& archive_;
    const std::string& satellite_;
    PeriodFigures& figures_;
    // Scratch for Frames, kept here so that its storage can be used again from row to row.
    TelemetryRecord record_;
};

}  // namespace

std::string ListSatellites(Archive& archive, std::vector<std::string>& satellites)
{
    satellites.clear();
    return archive.Query(Satellites, {}, [&](const ResultRow& row) { satellites.emplace_back(row.Text(0)); });
}

std::string FrameTimes(Archive& archive, const std::string& satellite, std::optional<TimeRange>& range)
{
    range.reset();
    // Reads a single time. A NULL, which min and max give when no frame matches, leaves ms without
    // a value and is not a failure.
    const auto time = [&](const std::string& sql, std::span<const Parameter> parameters,
                          std::optional<std::int64_t>& ms) {
        return archive.Query(sql, parameters, [&](const ResultRow& row) {
            if (!row.IsNull(0)) ms = row.Integer(0);
        });
    };
    std::optional<std::int64_t> first, last;
    if (satellite.empty()) {
        if (std::string failed = time(FirstFrame, {}, first); !failed.empty()) return failed;
        if (std::string failed = time(LastFrame, {}, last); !failed.empty()) return failed;
    } else {
        // The first and last day from the summary, then the frames of those days only.
        std::optional<std::int64_t> firstDay, lastDay;
        const std::vector<Parameter> name{std::string_view(satellite)};
        std::string failed = archive.Query(SatelliteDays, name, [&](const ResultRow& row) {
            if (row.IsNull(0)) return;
            firstDay = row.Integer(0);
            lastDay = row.Integer(1);
        });
        // When there is no day, failed is empty here: the caller gets success and a range without
        // a value.
        if (!failed.empty() || !firstDay) return failed;
        constexpr std::int64_t Day = SummarySpansMs.back();
        // The summary names the day by its start, so the true first and last times lie somewhere
        // within the day that begins there; the queries leave out its end.
        const std::vector<Parameter> firstParameters{*firstDay, *firstDay + Day, std::string_view(satellite)};
        const std::vector<Parameter> lastParameters{*lastDay, *lastDay + Day, std::string_view(satellite)};
        if (failed = time(FirstOfDay, firstParameters, first); !failed.empty()) return failed;
        if (failed = time(LastOfDay, lastParameters, last); !failed.empty()) return failed;
    }
    if (first && last) range = TimeRange{*first, *last};
    return {};
}

std::string ChannelStatistics(Archive& archive, const Period& period, PeriodFigures& figures)
{
    figures = {};
    std::vector<std::string> satellites{period.Satellite};
    if (period.Satellite.empty()) {
        if (std::string failed = ListSatellites(archive, satellites); !failed.empty()) return failed;
    }
    for (const std::string& satellite : satellites) {
        std::optional<TimeRange> range;
        if (std::string failed = FrameTimes(archive, satellite, range); !failed.empty()) return failed;
        if (!range) continue;
        // Clipping to the satellite's own frames keeps an open period from reaching far beyond
        // them. A period wholly outside them gives from > to, for which Cover adds nothing.
        const std::int64_t from = std::max(period.FromMs.value_or(Earliest), range->FirstMs);
        const std::int64_t to = std::min(period.ToMs.value_or(Latest), range->LastMs);
        Statistics statistics(archive, satellite, figures);
        if (std::string failed = statistics.Cover(from, to); !failed.empty()) return failed;
    }
    // The latest undamaged value of each channel: a few frames back from the end at most.
    std::bitset<ChannelCount> wanted;
    // Only channels with an undamaged value in the period are looked for. One without any would
    // never be found, and the loop would read the whole period back to its start.
    for (int i = 0; i < ChannelCount; ++i) wanted[i] = figures.Channels[static_cast<std::size_t>(i)].Count > 0;
    // The highest possible id lets the first page take in frames received exactly at the end of
    // the period.
    std::int64_t beforeTime = period.ToMs.value_or(Latest), beforeId = std::numeric_limits<std::int64_t>::max();
    TelemetryRecord record;
    while (wanted.any()) {
        std::int64_t rows = 0;
        const std::vector<Parameter> page{beforeTime, beforeId, period.FromMs.value_or(Earliest),
                                          std::string_view(period.Satellite)};
        std::string failed = archive.Query(LatestPage, page, [&](const ResultRow& row) {
            ++rows;
            beforeTime = row.Integer(0);
            // The id follows the time and the record's 26 columns (line, 24 channels, garbled), so
            // it is column 27.
            beforeId = row.Integer(1 + RecordColumnCount);
            // The rest of the page still runs through here once all channels are found, but its
            // records are no longer read.
            if (wanted.none()) return;
            RecordFromRow(row, 1, record);
            for (int i = 0; i < ChannelCount; ++i) {
                // Rows come newest first, so the first undamaged value met is the latest, and
                // clearing the bit keeps older rows from replacing it.
                if (!wanted[i] || record.Garbled[i]) continue;
                ChannelFigures& f = figures.Channels[static_cast<std::size_t>(i)];
                f.LatestMs = beforeTime;
                f.Latest = record.Values[i];
                wanted[i] = false;
            }
        });
        if (!failed.empty()) return failed;
        if (rows < LatestPageSize) break;
    }
    return {};
}

std::string ListPasses(Archive& archive, const Period& period, std::vector<Pass>& passes, std::int64_t& frames)
{
    passes.clear();
    frames = 0;
    std::map<std::string, Pass, std::less<>> open;  // by satellite: two satellites may be heard at once
    // PassPage takes what comes after this position, so a start of 5000 becomes 4999 with the
    // highest id: frames at 5000 are in, those at 4999 are out.
    std::int64_t afterTime = period.FromMs ? *period.FromMs - 1 : Earliest;
    std::int64_t afterId = std::numeric_limits<std::int64_t>::max();
    const std::int64_t to = period.ToMs.value_or(Latest);
    std::vector<std::int64_t> damaged;
    std::string normalised, capitals;
    for (;;) {
        std::int64_t rows = 0;
        const std::vector<Parameter> page{afterTime, afterId, to, std::string_view(period.Satellite)};
        std::string failed = archive.Query(PassPage, page, [&](const ResultRow& row) {
            ++rows;
            const std::int64_t t = row.Integer(0);
            // The position moves on before the line is checked; otherwise a page ending in damaged
            // rows would have some of them read and reported again.
            afterTime = t;
            afterId = row.Integer(1);
            // A damaged frame is not counted and does not extend a pass, so the frames around it
            // are split if they are more than PassGapMs apart.
            if (!LineIsWhole(row.Text(3), row.Integer(4), normalised, capitals)) {
                damaged.push_back(afterId);
                return;
            }
            ++frames;
            const std::string_view satellite = row.Text(2);
            auto at = open.find(satellite);
            if (at == open.end()) {
                at = open.emplace(std::string(satellite), Pass{t, t, 0, std::string(satellite)}).first;
            } else if (t - at->second.LastMs > PassGapMs) {
                // The gap must be longer than 20 minutes: frames exactly 1200000 ms apart stay in
                // one pass. A new pass starts with 0 frames because the shared lines below count
                // this one.
                passes.push_back(at->second);
                at->second = Pass{t, t, 0, std::string(satellite)};
            }
            at->second.LastMs = t;
            ++at->second.Frames;
        });
        if (!failed.empty()) {
            passes.clear();
            return failed;
        }
        if (rows < PassPageSize) break;
    }
    // A pass is closed by a later frame of its satellite, so the last pass of each is still open
    // here.
    for (auto& [satellite, pass] : open) passes.push_back(pass);
    // Passes were added as they closed, not as they began: one satellite's long pass may come
    // after another's that began later and ended sooner.
    std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.FirstMs < b.FirstMs; });
    // The damaged rows are reported last, with the passes left in place, so a message from here
    // does not mean that the list is empty.
    return archive.DamagedRows(damaged);
}

std::string LastPass(Archive& archive, const std::string& satellite, std::optional<TimeRange>& pass)
{
    pass.reset();
    std::optional<TimeRange> range;
    // Also returns when there is no frame; failed is then empty and pass has no value.
    if (std::string failed = FrameTimes(archive, satellite, range); !failed.empty() || !range) return failed;
    // Back from the last frame until a gap between passes.
    std::int64_t first = range->LastMs;
    for (bool gap = false; !gap;) {
        std::int64_t rows = 0;
        const std::vector<Parameter> page{std::string_view(satellite), first};
        std::string failed = archive.Query(FramesBefore, page, [&](const ResultRow& row) {
            ++rows;
            const std::int64_t t = row.Integer(0);
            // Each frame is measured against the one after it, not against the last. With frames
            // at 0, 30, 45 and 60 minutes, 45 and 30 join the pass, and 0, 30 minutes before the
            // next, ends it: the pass runs from 30 to 60.
            if (gap || first - t > PassGapMs) {
                gap = true;
                return;
            }
            first = t;
        });
        if (!failed.empty()) return failed;
        if (rows < FramesBeforePage) break;
    }
    pass = TimeRange{first, range->LastMs};
    return {};
}

std::string ReducePeriod(Archive& archive, const Period& period, std::span<const int> channels, int columns,
                         std::vector<ChannelSeries>& series)
{
    series.clear();
    // One series for each channel asked for, in the same order, also when the period cannot be
    // drawn or a channel does not exist; those stay without spans.
    for (int channel : channels) series.push_back({channel, false, {}});
    if (!period.FromMs || !period.ToMs || *period.FromMs > *period.ToMs || columns < 1) return {};
    const std::int64_t from = *period.FromMs, to = *period.ToMs;
    // Both ends belong to the period, hence the + 1: 0 to 3599999 in 60 columns gives 60000 ms a
    // column. The ends become doubles before the subtraction, so it cannot overflow.
    const double width = (static_cast<double>(to) - static_cast<double>(from) + 1) / columns;
    const auto columnOf = [&](std::int64_t ms) {
        // A span that begins before the period goes to column 0, and rounding cannot lead past the
        // last column.
        return std::min<std::int64_t>(columns - 1,
                                      static_cast<std::int64_t>(std::floor((std::max(ms, from) - from) / width)));
    };
    std::int64_t span = 0;
    for (const std::int64_t s : SummarySpansMs) {
        // Keeps the longest span that fits in a column: a week in 600 columns gives 1008000 ms a
        // column, so minutes are used, as an hour is too long. Below a minute span stays 0, which
        // selects the frames.
        if (static_cast<double>(s) <= width) span = s;
    }
    const std::string_view satellite(period.Satellite);

    if (span == 0) {
        // Short periods: every frame, at its own time.
        for (ChannelSeries& s : series) s.EachFrame = true;
        const std::vector<Parameter> parameters{from, to, satellite};
        TelemetryRecord record;
        return archive.Query(FrameValues, parameters, [&](const ResultRow& row) {
            const std::int64_t t = row.Integer(0);
            RecordFromRow(row, 1, record);
            for (ChannelSeries& s : series) {
                // The channel's range is tested first, as it is then used as an index into the
                // record.
                if (s.Channel < 0 || s.Channel >= ChannelCount || record.Garbled[s.Channel]) continue;
                const double v = record.Values[s.Channel];
                s.Spans.push_back({t, t, v, v, 1});
            }
        });
    }
    // Long periods: the totals of spans no longer than a column, folded into columns.
    for (ChannelSeries& s : series) {
        if (s.Channel < 0 || s.Channel >= ChannelCount) continue;
        // No column has this number, so the first row with values opens a span.
        std::int64_t lastColumn = -1;
        // The query leaves out from - span itself, so it starts with the span that holds `from`.
        // With from = 90000 and minutes, that is the one at 60000; one at 30000 would end at
        // 89999. Spans at both ends are read whole, so their lo and hi may come from frames just
        // outside the period.
        const std::vector<Parameter> parameters{span, satellite, from - span, to};
        std::string failed = archive.Query(SpansOf(s.Channel), parameters, [&](const ResultRow& row) {
            const std::int64_t count = row.Integer(1);
            if (count == 0) return;
            const std::int64_t start = row.Integer(0);
            const std::int64_t column = columnOf(start);
            const double lo = FromSummary(s.Channel, row.Real(2)), hi = FromSummary(s.Channel, row.Real(3));
            const std::int64_t end = std::min(to, start + span - 1);
            // Spans come in time order, so those of one column follow each other and comparing
            // with the last column is enough. The column goes by a span's start; its end may reach
            // into the next column.
            if (column == lastColumn) {
                PlotSpan& last = s.Spans.back();
                last.EndMs = end;
                last.Min = std::min(last.Min, lo);
                last.Max = std::max(last.Max, hi);
                last.Count += count;
            } else {
                // The times are cut to the period although the values are those of the whole span.
                s.Spans.push_back({std::max(start, from), end, lo, hi, count});
                lastColumn = column;
            }
        });
        if (!failed.empty()) return failed;
    }
    return {};
}

std::string PeakFrame(Archive& archive, const std::string& satellite, int channel, std::int64_t fromMs,
                      std::int64_t toMs, bool highest, std::optional<NearFrame>& frame)
{
    frame.reset();
    if (channel < 0 || channel >= ChannelCount) return {};
    // The first frame with the highest (lowest) value: frames in time order, a
    // later one taking over only with a value truly beyond.
    const std::vector<Parameter> parameters{fromMs, toMs, std::string_view(satellite)};
    TelemetryRecord record;
    return archive.Query(FrameValues, parameters, [&](const ResultRow& row) {
        RecordFromRow(row, 1, record);
        if (record.Garbled[channel]) return;
        const double v = record.Values[channel];
        if (frame) {
            const double peak = frame->Record.Values[channel];
            // Written with a negation so that an equal value, or one that does not compare, leaves
            // the earlier frame in place.
            if (highest ? !(v > peak) : !(v < peak)) return;
        }
        // The record is copied because the next row overwrites it.
        frame = NearFrame{row.Integer(0), record};
    });
}

std::string NearestFrame(Archive& archive, const std::string& satellite, std::int64_t ms, std::int64_t within,
                         std::optional<NearFrame>& frame)
{
    frame.reset();
    const auto read = [&](const std::string& sql, std::int64_t a, std::int64_t b) {
        const std::vector<Parameter> parameters{a, b, std::string_view(satellite)};
        return archive.Query(sql, parameters, [&](const ResultRow& row) {
            const std::int64_t t = row.Integer(0);
            // On equal distances the frame already found stays. As the frames from ms on are read
            // first, a tie between one before and one after goes to the later.
            if (frame && std::llabs(frame->ReceivedMs - ms) <= std::llabs(t - ms)) return;
            NearFrame near;
            near.ReceivedMs = t;
            RecordFromRow(row, 1, near.Record);
            frame = std::move(near);
        });
    };
    // Both searches are needed, as either side may be nearer: for ms = 1000 with frames at 700 and
    // 1400, the first finds 1400 (400 away) and the second replaces it with 700 (300 away). A
    // failure in the second may leave the first one's frame set.
    if (std::string failed = read(NearAfter, ms, ms + within); !failed.empty()) return failed;
    return read(NearBefore, ms - within, ms);
}

}  // namespace tolvrin::archive
