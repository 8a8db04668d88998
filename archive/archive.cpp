// The archive's logic, written once for both engines: the schema and its
// migrations, storing with duplicates folded into sightings, reading a period.

#include "archive.h"

#include "engine.h"

#include <filesystem>
#include <limits>
#include <vector>

namespace tolvrin::archive {
namespace {

// FNV-1a of the normalised line: a small index key for finding the same frame
// again; the line itself is compared before two hearings count as one.
std::int64_t LineHash(std::string_view normalised)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : normalised) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(hash);
}

std::string ValueColumns(std::string_view prefix, std::string_view suffix)
{
    std::string columns;
    for (int i = 0; i < ChannelCount; ++i) {
        columns += ", ";
        columns += prefix;
        columns += "v" + std::to_string(i);
        columns += suffix;
    }
    return columns;
}

// n0, lo0, hi0, sum0, n1, ... of the channel summary.
std::string SummaryColumns()
{
    std::string columns;
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string n = std::to_string(i);
        columns += ", n" + n + ", lo" + n + ", hi" + n + ", sum" + n;
    }
    return columns;
}

// Migration n brings the schema from version n - 1 to n. Never change one that
// has shipped: archives out there were made by it; add the next.
std::vector<std::string> Migration(int version, const Engine& engine)
{
    const std::string key(engine.KeyColumnType());
    const std::string source =
        "source_kind TEXT NOT NULL, source_name TEXT NOT NULL, source_offset_ms BIGINT, "
        "station_call TEXT NOT NULL, station_locator TEXT NOT NULL";
    switch (version) {
    case 1:
        return {
            "CREATE TABLE schema_version (version INTEGER NOT NULL)",
            "INSERT INTO schema_version (version) VALUES (0)",
            "CREATE TABLE frames (id " + key +
                ", received_ms BIGINT NOT NULL, satellite TEXT NOT NULL, raw_line TEXT NOT NULL, "
                "line_hash BIGINT NOT NULL" +
                ValueColumns("", " DOUBLE PRECISION NOT NULL") + ", garbled INTEGER NOT NULL, " + source + ")",
            "CREATE INDEX frames_by_line ON frames (line_hash, received_ms)",
            "CREATE TABLE sightings (id " + key +
                ", frame_id BIGINT NOT NULL REFERENCES frames (id), received_ms BIGINT NOT NULL, " + source + ")",
            "CREATE INDEX sightings_by_frame ON sightings (frame_id)",
        };
    case 2:
        // The Morse decoder's confidence, and periods read by time.
        return {
            "ALTER TABLE frames ADD COLUMN confidence DOUBLE PRECISION",
            "ALTER TABLE sightings ADD COLUMN confidence DOUBLE PRECISION",
            "CREATE INDEX frames_by_time ON frames (received_ms, id)",
        };
    case 3:
        // Sources imported whole (observation recordings), so that a folder can
        // be imported again without decoding what is in already.
        return {
            "CREATE TABLE imported_sources (source_name TEXT PRIMARY KEY, frames BIGINT NOT NULL, "
            "imported_ms BIGINT NOT NULL)",
        };
    case 4: {
        // Totals per satellite and span for the history: frames, and per channel
        // the count, minimum, maximum and sum of the values read from undamaged
        // fields. Kept at every store; filled here from the frames already stored.
        std::string columns, totals;
        for (int i = 0; i < ChannelCount; ++i) {
            const std::string n = std::to_string(i);
            columns += ", n" + n + " BIGINT NOT NULL, lo" + n + " DOUBLE PRECISION, hi" + n +
                       " DOUBLE PRECISION, sum" + n + " DOUBLE PRECISION NOT NULL";
            const std::string kept = "CASE WHEN (garbled & " + std::to_string(1 << i) + ") = 0 THEN v" + n + " END";
            totals += ", count(" + kept + "), min(" + kept + "), max(" + kept + "), coalesce(sum(" + kept + "), 0)";
        }
        std::vector<std::string> statements{
            "CREATE TABLE channel_summary (span_ms BIGINT NOT NULL, satellite TEXT NOT NULL, bucket_ms BIGINT NOT NULL, "
            "frames BIGINT NOT NULL" + columns + ", PRIMARY KEY (span_ms, satellite, bucket_ms))"};
        for (const std::int64_t span : SummarySpansMs) {
            const std::string s = std::to_string(span);
            const std::string bucket = "received_ms - ((received_ms % " + s + ") + " + s + ") % " + s;
            statements.push_back("INSERT INTO channel_summary (span_ms, satellite, bucket_ms, frames" +
                                 SummaryColumns() + ") SELECT " + s + ", satellite, " + bucket + ", count(*)" + totals +
                                 " FROM frames GROUP BY satellite, " + bucket);
        }
        return statements;
    }
    case 5:
        // Forwarding to a telemetry server: where it began, and each frame's state.
        return {
            "CREATE TABLE forward_start (started_ms BIGINT NOT NULL, last_frame_id BIGINT NOT NULL)",
            "CREATE TABLE forward_queue (frame_id BIGINT PRIMARY KEY REFERENCES frames (id), state TEXT NOT NULL, "
            "attempts INTEGER NOT NULL, next_try_ms BIGINT NOT NULL, claimed_ms BIGINT, sent_ms BIGINT, "
            "reason TEXT NOT NULL)",
            "CREATE INDEX forward_queue_by_state ON forward_queue (state, next_try_ms, frame_id)",
        };
    default: return {};
    }
}

int ReadVersion(Engine& engine)
{
    bool hasTable = false;
    engine.Run(engine.KeyColumnType().starts_with("INTEGER")
                   ? "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"
                   : "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                     "AND tablename = 'schema_version'",
               {}, [&](const ResultRow&) { hasTable = true; });
    if (!hasTable) return 0;
    int version = 0;
    engine.Run("SELECT max(version) FROM schema_version", {},
               [&](const ResultRow& row) { version = static_cast<int>(row.Integer(0)); });
    return version;
}

std::string_view FaultText(Fault kind)
{
    switch (kind) {
    case Fault::Unreachable: return "cannot be opened";
    case Fault::Locked: return "is locked by another program";
    case Fault::ReadOnly: return "is read-only";
    case Fault::Full: return "is full (no space left)";
    case Fault::Corrupt: return "is damaged or is no archive; it is left as it is";
    case Fault::Other: return "failed";
    }
    return "failed";
}

const std::string InsertFrame =
    "INSERT INTO frames (received_ms, satellite, raw_line, line_hash" + ValueColumns("", "") +
    ", garbled, source_kind, source_name, source_offset_ms, station_call, station_locator, confidence) VALUES ($1" + [] {
        std::string marks;
        for (int i = 2; i <= 4 + ChannelCount + 7; ++i) marks += ", $" + std::to_string(i);
        return marks;
    }() + ")";

const std::string InsertSighting =
    "INSERT INTO sightings (frame_id, received_ms, source_kind, source_name, source_offset_ms, station_call, "
    "station_locator, confidence) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";

const std::string FindFrame =
    "SELECT id, raw_line, received_ms, source_kind, source_name, source_offset_ms FROM frames "
    "WHERE line_hash = $1 AND received_ms BETWEEN $2 AND $3 ORDER BY received_ms, id";

// Adds a transaction's totals to those stored. A minimum or maximum that is NULL
// (no undamaged value yet) gives way to any value.
const std::string AddSummary = [] {
    std::string sql = "INSERT INTO channel_summary (span_ms, satellite, bucket_ms, frames" + SummaryColumns() +
                      ") VALUES ($1, $2, $3, $4";
    for (int i = 5; i < 5 + 4 * ChannelCount; ++i) sql += ", $" + std::to_string(i);
    sql += ") ON CONFLICT (span_ms, satellite, bucket_ms) DO UPDATE SET frames = channel_summary.frames + excluded.frames";
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string n = std::to_string(i);
        const auto column = [&](const char* name) { return std::string(name) + n; };
        sql += ", " + column("n") + " = channel_summary." + column("n") + " + excluded." + column("n");
        sql += ", " + column("sum") + " = channel_summary." + column("sum") + " + excluded." + column("sum");
        sql += ", " + column("lo") + " = CASE WHEN excluded." + column("lo") + " IS NULL OR channel_summary." +
               column("lo") + " <= excluded." + column("lo") + " THEN channel_summary." + column("lo") +
               " ELSE excluded." + column("lo") + " END";
        sql += ", " + column("hi") + " = CASE WHEN excluded." + column("hi") + " IS NULL OR channel_summary." +
               column("hi") + " >= excluded." + column("hi") + " THEN channel_summary." + column("hi") +
               " ELSE excluded." + column("hi") + " END";
    }
    return sql;
}();

const std::string FindSighting =
    "SELECT 1 FROM sightings WHERE frame_id = $1 AND received_ms = $2 AND source_kind = $3 AND source_name = $4";

// Pages of a period in (received_ms, id) order, so that neither engine holds
// more than a page of a long period at once.
const std::string ReadPage =
    "SELECT f.id, f.received_ms, f.satellite, f.raw_line" + ValueColumns("f.", "") +
    ", f.garbled, f.source_kind, f.source_name, f.source_offset_ms, f.station_call, f.station_locator, f.confidence, "
    "(SELECT count(*) FROM sightings s WHERE s.frame_id = f.id) FROM frames f "
    "WHERE (f.received_ms > $1 OR (f.received_ms = $1 AND f.id > $2)) AND f.received_ms <= $3 "
    "AND ($4 = '' OR f.satellite = $4) ORDER BY f.received_ms, f.id LIMIT 5000";
constexpr std::int64_t PageSize = 5000;

Parameter OptionalInteger(const std::optional<std::int64_t>& value)
{
    return value ? Parameter(*value) : Parameter();
}
Parameter OptionalReal(const std::optional<double>& value) { return value ? Parameter(*value) : Parameter(); }

}  // namespace

Archive::Archive(std::string location, Options options)
    : location_(std::move(location)), shown_(MaskedLocation(location_)), options_(options)
{
}

Archive::~Archive() = default;

std::string Archive::Describe(const std::exception& error) const
{
    std::string message = "archive " + shown_ + " ";
    if (const auto* engine = dynamic_cast<const EngineError*>(&error)) {
        message += FaultText(engine->Kind);
    } else {
        message += "failed";
    }
    message += ": ";
    // libpq repeats the connection string in no message, but say it once more
    // masked should a driver ever echo it.
    std::string detail = error.what();
    if (const std::size_t at = detail.find(location_); !location_.empty() && at != std::string::npos) {
        detail.replace(at, location_.size(), shown_);
    }
    return message + detail;
}

void Archive::Connect(int targetVersion)
{
    const EngineOptions engineOptions{options_.BusyTimeoutMs, options_.ReadingOnly};
    std::unique_ptr<Engine> engine;
    if (IsPostgresUrl(location_)) {
        engine = OpenPostgres(location_, engineOptions);
    } else {
        if (location_ == DefaultLocation()) {
            std::error_code ignored;  // a folder that cannot be made shows when the file cannot
            std::filesystem::create_directories(std::filesystem::path(location_).parent_path(), ignored);
        }
        engine = OpenSqlite(location_, engineOptions);
    }
    int version = ReadVersion(*engine);
    if (version > SchemaVersion) {
        throw EngineError(Fault::Other, "it was written by a newer Tolvrin (schema version " + std::to_string(version) +
                                            ", this one knows up to " + std::to_string(SchemaVersion) + ")");
    }
    if (version < targetVersion) {
        engine->BeginWrite();
        try {
            // Another program may have migrated it while this one waited.
            version = ReadVersion(*engine);
            for (int next = version + 1; next <= targetVersion; ++next) {
                for (const std::string& statement : Migration(next, *engine)) engine->Run(statement);
                engine->Run("UPDATE schema_version SET version = $1", std::vector<Parameter>{std::int64_t{next}});
            }
            engine->Commit();
        } catch (...) {
            engine->Rollback();
            throw;
        }
        version = std::max(version, targetVersion);
    }
    version_ = version;
    engine_ = std::move(engine);
}

std::string Archive::Open()
{
    if (engine_) return {};
    try {
        Connect(SchemaVersion);
        return {};
    } catch (const std::exception& error) {
        return Describe(error);
    }
}

std::string Archive::OpenAtVersion(int version)
{
    try {
        engine_.reset();
        Connect(version);
        return {};
    } catch (const std::exception& error) {
        return Describe(error);
    }
}

std::string Archive::RunStatement(std::string_view sql)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        engine_->Run(sql);
        return {};
    } catch (const std::exception& error) {
        return Describe(error);
    }
}

std::string Archive::Store(std::span<const FrameToStore> frames)
{
    pending_.insert(pending_.end(), frames.begin(), frames.end());
    return Flush();
}

std::string Archive::Flush()
{
    if (pending_.empty()) return {};
    std::string failed = Open();
    if (failed.empty() && version_ != SchemaVersion) failed = "archive " + shown_ + " is at an older schema version";
    if (failed.empty()) {
        try {
            engine_->BeginWrite();
            try {
                summary_.clear();
                for (const FrameToStore& frame : pending_) StoreOne(frame);
                WriteSummary();
                engine_->Commit();
                pending_.clear();
                return {};
            } catch (...) {
                engine_->Rollback();
                throw;
            }
        } catch (const std::exception& error) {
            failed = Describe(error);
            // A lost server connection is made anew on the next try.
            if (!engine_->Usable() || IsPostgresUrl(location_)) engine_.reset();
        }
    }
    return failed + "; " + std::to_string(pending_.size()) + (pending_.size() == 1 ? " frame waits" : " frames wait") +
           " to be stored";
}

std::vector<FrameToStore> Archive::TakePending()
{
    std::vector<FrameToStore> frames(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return frames;
}

void Archive::StoreOne(const FrameToStore& frame)
{
    const TelemetryRecord& record = frame.Record;
    const Sighting& heard = frame.Heard;
    NormaliseLine(record.RawLine, normalised_, capitals_);
    const std::int64_t hash = LineHash(normalised_);
    const std::string_view kind = SourceKindName(heard.From.Kind);

    std::optional<std::int64_t> sameFrame;
    bool sameHearing = false;
    const std::vector<Parameter> find{hash, heard.ReceivedMs - DuplicateWindowMs, heard.ReceivedMs + DuplicateWindowMs};
    engine_->Run(FindFrame, find, [&](const ResultRow& row) {
        if (sameFrame || NormaliseLine(row.Text(1)) != normalised_) return;
        sameFrame = row.Integer(0);
        // The same hearing handed in again (a file imported twice) adds nothing.
        sameHearing = row.Integer(2) == heard.ReceivedMs && row.Text(3) == kind && row.Text(4) == heard.From.Name &&
                      (row.IsNull(5) ? !heard.From.OffsetMs : heard.From.OffsetMs == row.Integer(5));
    });
    if (sameFrame) {
        if (sameHearing) return;
        const std::vector<Parameter> again{*sameFrame, heard.ReceivedMs, kind, std::string_view(heard.From.Name)};
        engine_->Run(FindSighting, again, [&](const ResultRow&) { sameHearing = true; });
        if (sameHearing) return;
        const std::vector<Parameter> sighting{*sameFrame,
                                              heard.ReceivedMs,
                                              kind,
                                              std::string_view(heard.From.Name),
                                              OptionalInteger(heard.From.OffsetMs),
                                              std::string_view(heard.By.CallSign),
                                              std::string_view(heard.By.Locator),
                                              OptionalReal(heard.Confidence)};
        engine_->Run(InsertSighting, sighting);
        return;
    }
    const std::string satellite = SatelliteOf(record);
    std::array<Parameter, 4 + ChannelCount + 7> values;
    values[0] = heard.ReceivedMs;
    values[1] = std::string_view(satellite);
    values[2] = std::string_view(record.RawLine);
    values[3] = hash;
    for (int i = 0; i < ChannelCount; ++i) values[4 + i] = record.Values[i];
    std::size_t next = 4 + ChannelCount;
    values[next++] = static_cast<std::int64_t>(record.Garbled.to_ulong());
    values[next++] = kind;
    values[next++] = std::string_view(heard.From.Name);
    values[next++] = OptionalInteger(heard.From.OffsetMs);
    values[next++] = std::string_view(heard.By.CallSign);
    values[next++] = std::string_view(heard.By.Locator);
    values[next++] = OptionalReal(heard.Confidence);
    engine_->Run(InsertFrame, values);
    AddToSummary(satellite, frame);
}

void Archive::AddToSummary(const std::string& satellite, const FrameToStore& frame)
{
    const TelemetryRecord& record = frame.Record;
    for (const std::int64_t span : SummarySpansMs) {
        Totals& totals = summary_[{span, satellite, SpanStart(frame.Heard.ReceivedMs, span)}];
        ++totals.Frames;
        for (int i = 0; i < ChannelCount; ++i) {
            if (record.Garbled[i]) continue;
            const double v = record.Values[i];
            if (totals.Count[i] == 0 || v < totals.Min[i]) totals.Min[i] = v;
            if (totals.Count[i] == 0 || v > totals.Max[i]) totals.Max[i] = v;
            ++totals.Count[i];
            totals.Sum[i] += v;
        }
    }
}

void Archive::WriteSummary()
{
    std::array<Parameter, 4 + 4 * ChannelCount> values;
    for (const auto& [key, totals] : summary_) {
        const auto& [span, satellite, bucket] = key;
        values[0] = span;
        values[1] = std::string_view(satellite);
        values[2] = bucket;
        values[3] = totals.Frames;
        for (int i = 0; i < ChannelCount; ++i) {
            const bool any = totals.Count[i] > 0;
            values[4 + 4 * i] = totals.Count[i];
            values[5 + 4 * i] = any ? Parameter(totals.Min[i]) : Parameter();
            values[6 + 4 * i] = any ? Parameter(totals.Max[i]) : Parameter();
            values[7 + 4 * i] = totals.Sum[i];
        }
        engine_->Run(AddSummary, values);
    }
    summary_.clear();
}

std::string Archive::Query(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        engine_->Run(sql, parameters, row);
        return {};
    } catch (const std::exception& error) {
        if (!engine_->Usable()) engine_.reset();
        return Describe(error);
    }
}

std::string Archive::Read(const Period& period, const std::function<bool(const StoredFrame&)>& frame)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        std::int64_t afterTime = period.FromMs ? *period.FromMs - 1 : std::numeric_limits<std::int64_t>::min();
        std::int64_t afterId = std::numeric_limits<std::int64_t>::max();
        const std::int64_t to = period.ToMs.value_or(std::numeric_limits<std::int64_t>::max());
        StoredFrame stored;
        bool stopped = false;
        for (;;) {
            std::int64_t rows = 0;
            const std::vector<Parameter> page{afterTime, afterId, to, std::string_view(period.Satellite)};
            engine_->Run(ReadPage, page, [&](const ResultRow& row) {
                ++rows;
                if (stopped) return;
                int c = 0;
                stored.Id = row.Integer(c++);
                stored.First.ReceivedMs = row.Integer(c++);
                stored.Satellite = row.Text(c++);
                stored.Record.RawLine = row.Text(c++);
                for (int i = 0; i < ChannelCount; ++i) stored.Record.Values[i] = row.Real(c++);
                stored.Record.Garbled = std::bitset<ChannelCount>(static_cast<unsigned long long>(row.Integer(c++)));
                stored.First.From.Kind = SourceKindFromName(row.Text(c++)).value_or(SourceKind::Import);
                stored.First.From.Name = row.Text(c++);
                stored.First.From.OffsetMs = row.IsNull(c) ? std::nullopt : std::optional(row.Integer(c));
                ++c;
                stored.First.By.CallSign = row.Text(c++);
                stored.First.By.Locator = row.Text(c++);
                stored.First.Confidence = row.IsNull(c) ? std::nullopt : std::optional(row.Real(c));
                ++c;
                stored.Sightings = 1 + static_cast<int>(row.Integer(c++));
                afterTime = stored.First.ReceivedMs;
                afterId = stored.Id;
                stopped = !frame(stored);
            });
            if (stopped || rows < PageSize) return {};
        }
    } catch (const std::exception& error) {
        if (!engine_->Usable()) engine_.reset();
        return Describe(error);
    }
}

std::string Archive::Imported(std::span<const std::string> sources, std::set<std::string>& imported)
{
    imported.clear();
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        for (const std::string& source : sources) {
            const std::vector<Parameter> name{std::string_view(source)};
            engine_->Run("SELECT 1 FROM imported_sources WHERE source_name = $1", name,
                         [&](const ResultRow&) { imported.insert(source); });
        }
        return {};
    } catch (const std::exception& error) {
        if (!engine_->Usable()) engine_.reset();
        return Describe(error);
    }
}

std::string Archive::MarkImported(std::string_view source, std::int64_t frames, std::int64_t atMs)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        engine_->BeginWrite();
        try {
            // Imported again (after a failed mark, or by two programs at once): the first mark stays.
            const std::vector<Parameter> mark{source, frames, atMs};
            engine_->Run("INSERT INTO imported_sources (source_name, frames, imported_ms) VALUES ($1, $2, $3) "
                         "ON CONFLICT (source_name) DO NOTHING",
                         mark);
            engine_->Commit();
            return {};
        } catch (...) {
            engine_->Rollback();
            throw;
        }
    } catch (const std::exception& error) {
        if (!engine_->Usable() || IsPostgresUrl(location_)) engine_.reset();
        return Describe(error);
    }
}

}  // namespace tolvrin::archive
