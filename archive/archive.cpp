// The archive's logic, written once for both engines: the schema and its
// migrations, storing with duplicates folded into sightings, reading a period.

#include "archive/archive.h"

#include "archive/engine.h"
#include "archive/frame_storage.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace tolvrin::archive {
namespace {

// Keeps telemetry frames in a SQLite or PostgreSQL database behind one Engine interface. The
// database is opened on demand, Connect runs the outstanding migrations, and calls that can fail
// return a message, or an empty string on success. Store queues frames in pending_ and Flush
// writes the whole queue in one transaction: StoreOne makes each a new frame, a sighting of a
// known one or nothing, and WriteSummary then adds the totals gathered on the way. A failed
// transaction leaves the queue for the next Flush. Read walks a period page by page.
std::string ValueColumns(std::string_view prefix, std::string_view suffix)
{
    std::string columns;
    for (int i = 0; i < ChannelCount; ++i) {
        // The comma comes first, so the result has to follow another column in a list. With the
        // prefix "f." it starts ", f.v0, f.v1"; with an empty prefix and a type as suffix it gives
        // the column definitions of migration 1.
        columns += ", ";
        columns += prefix;
        columns += "v" + std::to_string(i);
        columns += suffix;
    }
    return columns;
}

// Fills the channel summary of schema 4 to 10 from the frames stored: `value`
// names the value columns (v0 or ch0 ...), `satellite` the satellite's name,
// `from` the tables.
std::vector<std::string> SummaryFromFrames(const std::string& value, const std::string& satellite,
                                           const std::string& from)
{
    std::string totals;
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string kept = "CASE WHEN (garbled & " + std::to_string(1 << i) + ") = 0 THEN " + value +
                                 std::to_string(i) + " END";
        totals += ", count(" + kept + "), min(" + kept + "), max(" + kept + "), coalesce(sum(" + kept + "), 0)";
    }
    std::vector<std::string> statements;
    for (const std::int64_t span : SummarySpansMs) {
        const std::string s = std::to_string(span);
        const std::string bucket = "received_ms - ((received_ms % " + s + ") + " + s + ") % " + s;
        statements.push_back("INSERT INTO channel_summary (span_ms, satellite, bucket_ms, frames" + TotalsColumns("n") +
                             ") SELECT " + s + ", " + satellite + ", " + bucket + ", count(*)" + totals + " FROM " +
                             from + " GROUP BY " + satellite + ", " + bucket);
    }
    return statements;
}

// ToSummary in SQL, of a value column.
std::string ScaledForSummary(int channel, const std::string& value)
{
    const int scale = SummaryScale(channel);
    if (scale == 1) return value;
    const std::string s = std::to_string(scale), steps = "round(" + value + " * " + s + ")";
    return "CASE WHEN " + steps + " / " + s + " = " + value + " THEN " + steps + " ELSE " + value + " * " + s + " END";
}

// The channel summary from the frames stored, for each span.
std::vector<std::string> TotalsFromFrames()
{
    std::string totals;
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string kept = "CASE WHEN (garbled & " + std::to_string(1 << i) + ") = 0 THEN " +
                                 ScaledForSummary(i, "ch" + std::to_string(i)) + " END";
        totals += ", count(*) - count(" + kept + "), min(" + kept + "), max(" + kept + "), coalesce(sum(" + kept +
                  "), 0)";
    }
    std::vector<std::string> statements;
    for (const std::int64_t span : SummarySpansMs) {
        const std::string s = std::to_string(span);
        const std::string bucket = "received_ms - ((received_ms % " + s + ") + " + s + ") % " + s;
        statements.push_back("INSERT INTO channel_totals (span_ms, satellite_id, bucket_ms, frames" + TotalsColumns() +
                             ") SELECT " + s + ", satellite_id, " + bucket + ", count(*)" + totals +
                             " FROM frames GROUP BY satellite_id, " + bucket);
    }
    return statements;
}

// One row a frame, for the tools operators use: the time as the exports write
// it, the satellite by its call sign, the line as heard, the 24 values, the
// damaged channels' indices joined by ';', sightings, source and station.
std::string FramesDecodedView(const Engine& engine)
{
    const std::string utc =
        engine.IsSqlite()
            ? "strftime('%Y-%m-%dT%H:%M:%fZ', f.received_ms / 1000.0, 'unixepoch')"
            : "to_char(to_timestamp(f.received_ms / 1000.0) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    // The archive files satellites under their shown names ("CAS-4A (BJ1SK)").
    std::string satellite = "CASE sa.name";
    for (const SatelliteFacts& facts : Satellites)
        satellite += " WHEN '" + std::string(facts.Shown) + "' THEN '" + std::string(facts.Name) + "'";
    satellite += " ELSE sa.name END";
    std::string values, garbled;
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string n = std::to_string(i);
        values += ", f.ch" + n + " AS ch" + n;
        garbled += std::string(i > 0 ? " || " : "") + "CASE WHEN (f.garbled & " + std::to_string(1 << i) +
                   ") <> 0 THEN '" + n + ";' ELSE '' END";
    }
    return "CREATE VIEW frames_decoded AS SELECT " + utc + " AS received_utc, " + satellite +
           " AS satellite, f.line AS line" + values + ", rtrim(" + garbled +
           ", ';') AS garbled, 1 + (SELECT count(*) FROM sightings s WHERE s.frame_id = f.id) AS sightings, "
           "so.kind AS source, st.call_sign AS station, f.received_ms AS received_ms FROM frames f "
           "JOIN satellites sa ON sa.id = f.satellite_id JOIN sources so ON so.id = f.source_id "
           "JOIN stations st ON st.id = f.station_id";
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
        std::string columns;
        for (int i = 0; i < ChannelCount; ++i) {
            const std::string n = std::to_string(i);
            columns += ", n" + n + " BIGINT NOT NULL, lo" + n + " DOUBLE PRECISION, hi" + n + " DOUBLE PRECISION, sum" +
                       n + " DOUBLE PRECISION NOT NULL";
        }
        std::vector<std::string> statements{
            "CREATE TABLE channel_summary (span_ms BIGINT NOT NULL, satellite TEXT NOT NULL, bucket_ms BIGINT NOT NULL, "
            "frames BIGINT NOT NULL" +
            columns + ", PRIMARY KEY (span_ms, satellite, bucket_ms))"};
        for (std::string& fill : SummaryFromFrames("v", "satellite", "frames")) statements.push_back(std::move(fill));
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
    case 6: {
        // Frames kept small: sources, stations and satellites once each in tables
        // of their own; the line packed and the values only where the line does
        // not give them back (see frame_storage.h); a 32-bit line key. The frames
        // are copied by PackFrames between these statements and the rest.
        const std::string blob(engine.BlobColumnType());
        return {
            "CREATE TABLE satellites (id " + key + ", name TEXT NOT NULL UNIQUE)",
            "CREATE TABLE sources (id " + key + ", kind TEXT NOT NULL, name TEXT NOT NULL, UNIQUE (kind, name))",
            "CREATE TABLE stations (id " + key +
                ", call_sign TEXT NOT NULL, locator TEXT NOT NULL, UNIQUE (call_sign, locator))",
            "INSERT INTO satellites (name) SELECT DISTINCT satellite FROM frames",
            "INSERT INTO sources (kind, name) SELECT source_kind, source_name FROM frames "
            "UNION SELECT source_kind, source_name FROM sightings",
            "INSERT INTO stations (call_sign, locator) SELECT station_call, station_locator FROM frames "
            "UNION SELECT station_call, station_locator FROM sightings",
            "CREATE TABLE packed_frames (id " + key +
                ", received_ms BIGINT NOT NULL, satellite_id BIGINT NOT NULL REFERENCES satellites (id), line " + blob +
                " NOT NULL, line_hash BIGINT NOT NULL, packed_values " + blob +
                ", source_id BIGINT NOT NULL REFERENCES sources (id), source_offset_ms BIGINT, "
                "station_id BIGINT NOT NULL REFERENCES stations (id), confidence DOUBLE PRECISION)",
        };
    }
    case 7:
        // Frames whose time the operator did not confirm (a paste, an import of
        // old text) are kept from telemetry servers.
        return {"ALTER TABLE frames ADD COLUMN forwardable INTEGER NOT NULL DEFAULT 1"};
    case 8:
        // Duplicates found by their line key: without it, frames that share a
        // time (a log given one --start-time) were looked for among all frames
        // of that time, which made such an import quadratic.
        return {"CREATE INDEX frames_by_line ON frames (line_hash, received_ms)"};
    case 9:
        // The size of an imported recording: a file cut short when it was imported
        // (0 frames, say) is imported again once it is whole. NULL: not known.
        return {"ALTER TABLE imported_sources ADD COLUMN bytes BIGINT"};
    case 10: {
        // The line as text and the values as columns, for other tools than this
        // one; the frames are copied over by PlainFrames between these
        // statements and AfterPlainFrames.
        std::vector<std::string> statements{"ALTER TABLE frames ADD COLUMN plain_line TEXT"};
        for (int i = 0; i < ChannelCount; ++i)
            statements.push_back("ALTER TABLE frames ADD COLUMN ch" + std::to_string(i) + " DOUBLE PRECISION");
        statements.push_back("ALTER TABLE frames ADD COLUMN garbled INTEGER NOT NULL DEFAULT 0");
        return statements;
    }
    case 11: {
        // A smaller channel summary: the satellite by its id, no row ids and no
        // second index beside its key (SQLite), per channel the frames whose
        // field was damaged (mostly none, which takes no byte) and the minimum,
        // maximum and sum in the channel's steps, whole numbers (ToSummary).
        // Made anew from the frames. The time index without the id, which an
        // SQLite index holds anyway.
        std::string columns;
        for (int i = 0; i < ChannelCount; ++i) {
            const std::string n = std::to_string(i);
            columns += ", garbled" + n + " BIGINT NOT NULL, lo" + n + " DOUBLE PRECISION, hi" + n +
                       " DOUBLE PRECISION, sum" + n + " DOUBLE PRECISION NOT NULL";
        }
        std::vector<std::string> statements{
            "CREATE TABLE channel_totals (span_ms BIGINT NOT NULL, satellite_id BIGINT NOT NULL REFERENCES satellites "
            "(id), bucket_ms BIGINT NOT NULL, frames BIGINT NOT NULL" +
            columns + ", PRIMARY KEY (span_ms, satellite_id, bucket_ms))" +
            (engine.IsSqlite() ? " WITHOUT ROWID" : "")};
        for (std::string& fill : TotalsFromFrames()) statements.push_back(std::move(fill));
        statements.push_back("DROP TABLE channel_summary");
        statements.push_back("ALTER TABLE channel_totals RENAME TO channel_summary");
        if (engine.IsSqlite()) {
            statements.push_back("DROP INDEX frames_by_time");
            statements.push_back("CREATE INDEX frames_by_time ON frames (received_ms)");
        }
        return statements;
    }
    default:
        return {};
    }
}

// After the frames: the tables that refer to them, made anew to refer to the new
// table, and the old ones dropped.
std::vector<std::string> AfterPackedFrames(const Engine& engine)
{
    const std::string key(engine.KeyColumnType());
    // The order matters. The frame ids in sightings and queue stay right because PackFrames kept
    // them. The tables that refer to frames are dropped before frames itself, the new tables take
    // the old names once those are free, and the indexes come after the drops because the old
    // tables had indexes of the same names.
    std::vector<std::string> statements{
        "CREATE TABLE packed_sightings (id " + key +
            ", frame_id BIGINT NOT NULL REFERENCES packed_frames (id), received_ms BIGINT NOT NULL, "
            "source_id BIGINT NOT NULL REFERENCES sources (id), source_offset_ms BIGINT, "
            "station_id BIGINT NOT NULL REFERENCES stations (id), confidence DOUBLE PRECISION)",
        "INSERT INTO packed_sightings (id, frame_id, received_ms, source_id, source_offset_ms, station_id, confidence) "
        "SELECT s.id, s.frame_id, s.received_ms, so.id, s.source_offset_ms, st.id, s.confidence FROM sightings s "
        "JOIN sources so ON so.kind = s.source_kind AND so.name = s.source_name "
        "JOIN stations st ON st.call_sign = s.station_call AND st.locator = s.station_locator",
        "CREATE TABLE packed_forward_queue (frame_id BIGINT PRIMARY KEY REFERENCES packed_frames (id), "
        "state TEXT NOT NULL, attempts INTEGER NOT NULL, next_try_ms BIGINT NOT NULL, claimed_ms BIGINT, "
        "sent_ms BIGINT, reason TEXT NOT NULL)",
        "INSERT INTO packed_forward_queue (frame_id, state, attempts, next_try_ms, claimed_ms, sent_ms, reason) "
        "SELECT frame_id, state, attempts, next_try_ms, claimed_ms, sent_ms, reason FROM forward_queue",
        "DROP TABLE forward_queue",
        "DROP TABLE sightings",
        "DROP TABLE frames",
        "ALTER TABLE packed_frames RENAME TO frames",
        "ALTER TABLE packed_sightings RENAME TO sightings",
        "ALTER TABLE packed_forward_queue RENAME TO forward_queue",
        "CREATE INDEX frames_by_time ON frames (received_ms, id)",
        "CREATE INDEX sightings_by_frame ON sightings (frame_id)",
        "CREATE INDEX forward_queue_by_state ON forward_queue (state, next_try_ms, frame_id)",
    };
    if (!engine.IsSqlite()) {
        // The copied rows kept their ids; new ones follow them.
        for (const char* table : {"frames", "sightings"}) {
            // With false as its last argument, setval makes the next id exactly the number given:
            // 42 when the highest id is 41, and 0 + 1 = 1 for an empty table. Without it the
            // sequence would start at ids that the copied rows already use.
            statements.push_back(std::string("SELECT setval(pg_get_serial_sequence('") + table +
                                 "', 'id'), coalesce(max(id), 0) + 1, false) FROM " + table);
        }
    }
    return statements;
}

// Copies the frames of a version 5 archive into packed_frames, a page at a time,
// with the same ids.
void PackFrames(Engine& engine)
{
    // The inner joins lose no frame, since migration 6 has just filled the three tables from these
    // same rows. Each page goes on after the last id of the one before.
    const std::string read = "SELECT f.id, f.received_ms, sa.id, f.raw_line" + ValueColumns("f.", "") +
                             ", f.garbled, so.id, f.source_offset_ms, st.id, f.confidence FROM frames f "
                             "JOIN satellites sa ON sa.name = f.satellite "
                             "JOIN sources so ON so.kind = f.source_kind AND so.name = f.source_name "
                             "JOIN stations st ON st.call_sign = f.station_call AND st.locator = f.station_locator "
                             "WHERE f.id > $1 ORDER BY f.id LIMIT 5000";
    const std::string insert =
        "INSERT INTO packed_frames (id, received_ms, satellite_id, line, line_hash, packed_values, source_id, "
        "source_offset_ms, station_id, confidence) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
    // One old frame as read. A page is collected whole and inserted after the SELECT has finished,
    // so no insert runs from inside its row handler.
    struct Row {
        std::int64_t Id, ReceivedMs, Satellite, Source, Station;
        TelemetryRecord Record;
        std::optional<std::int64_t> OffsetMs;
        std::optional<double> Confidence;
    };
    std::vector<Row> page;
    std::string normalised, capitals;
    for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
        page.clear();
        engine.Run(read, std::vector<Parameter>{after}, [&](const ResultRow& row) {
            // The columns are taken in the order of the SELECT, so the position has to move past
            // each one, also past a NULL. The new Row starts with empty optionals, and a NULL
            // leaves them so.
            Row& r = page.emplace_back();
            int c = 0;
            r.Id = row.Integer(c++);
            r.ReceivedMs = row.Integer(c++);
            r.Satellite = row.Integer(c++);
            r.Record.RawLine = row.Text(c++);
            for (int i = 0; i < ChannelCount; ++i) r.Record.Values[i] = row.Real(c++);
            r.Record.Garbled = std::bitset<ChannelCount>(static_cast<unsigned long long>(row.Integer(c++)));
            r.Source = row.Integer(c++);
            if (!row.IsNull(c)) r.OffsetMs = row.Integer(c);
            ++c;
            r.Station = row.Integer(c++);
            if (!row.IsNull(c)) r.Confidence = row.Real(c);
        });
        for (const Row& r : page) {
            // Key and packed values come from the normalised line just as in StoreOne. If the two
            // differed, a frame stored later would not be recognised as a repeat of one copied
            // here.
            NormaliseLine(r.Record.RawLine, normalised, capitals);
            const std::string line = PackLine(r.Record.RawLine);
            const std::optional<std::string> values = PackValues(r.Record, normalised);
            const std::array<Parameter, 10> row{r.Id,
                                                r.ReceivedMs,
                                                r.Satellite,
                                                Blob{line},
                                                LineHash(normalised),
                                                values ? Parameter(Blob{*values}) : Parameter(),
                                                r.Source,
                                                r.OffsetMs ? Parameter(*r.OffsetMs) : Parameter(),
                                                r.Station,
                                                r.Confidence ? Parameter(*r.Confidence) : Parameter()};
            engine.Run(insert, row);
        }
        // The number must equal the LIMIT of the SELECT, as a shorter page is taken for the last.
        // 12000 frames come as 5000, 5000 and 2000; exactly 5000 are followed by an empty page,
        // which ends the loop here before back() is called on it.
        if (page.size() < 5000) break;
        after = page.back().Id;
    }
}

// Copies each frame of a version 9 archive into its plain columns, a page at a
// time, and files it under the satellite its call sign names (frames stored
// before that rule were filed by their Satellite Number digit). A row whose
// packed line cannot be read back keeps no line, and is named as damaged
// whenever it is read.
void PlainFrames(Engine& engine)
{
    const std::string read = "SELECT id, line, packed_values FROM frames WHERE id > $1 ORDER BY id LIMIT 5000";
    std::string update = "UPDATE frames SET plain_line = $2";
    for (int i = 0; i < ChannelCount; ++i) update += ", ch" + std::to_string(i) + " = $" + std::to_string(i + 3);
    update += ", garbled = $" + std::to_string(ChannelCount + 3) + ", satellite_id = $" +
              std::to_string(ChannelCount + 4) + " WHERE id = $1";
    std::map<std::string, std::int64_t> satellites;
    const auto satelliteId = [&](const std::string& name) {
        if (const auto found = satellites.find(name); found != satellites.end()) return found->second;
        const std::vector<Parameter> key{std::string_view(name)};
        engine.Run("INSERT INTO satellites (name) VALUES ($1) ON CONFLICT (name) DO NOTHING", key);
        std::int64_t id = 0;
        engine.Run("SELECT id FROM satellites WHERE name = $1", key,
                   [&](const ResultRow& row) { id = row.Integer(0); });
        return satellites[name] = id;
    };
    struct Row {
        std::int64_t Id = 0;
        std::optional<TelemetryRecord> Record;
    };
    std::vector<Row> page;
    for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
        page.clear();
        engine.Run(read, std::vector<Parameter>{after}, [&](const ResultRow& row) {
            Row& r = page.emplace_back();
            r.Id = row.Integer(0);
            try {
                PackedRecordFromRow(row, 1, r.Record.emplace());
            } catch (const EngineError& error) {
                if (error.Kind != Fault::Corrupt) throw;
                r.Record.reset();
            }
        });
        for (const Row& r : page) {
            if (!r.Record) continue;
            std::array<Parameter, RecordColumnCount + 2> row;
            row[0] = r.Id;
            RecordParameters(*r.Record, std::span<Parameter, RecordColumnCount>(row.data() + 1, RecordColumnCount));
            row[RecordColumnCount + 1] = satelliteId(SatelliteOf(*r.Record));
            engine.Run(update, row);
        }
        if (page.size() < 5000) break;
        after = page.back().Id;
    }
}

std::vector<std::string> AfterPlainFrames(const Engine& engine)
{
    std::vector<std::string> statements{
        "ALTER TABLE frames DROP COLUMN line",
        "ALTER TABLE frames DROP COLUMN packed_values",
        "ALTER TABLE frames RENAME COLUMN plain_line TO line",
        // Frames re-filed by their call sign move between satellites' totals.
        "DELETE FROM channel_summary",
    };
    for (std::string& fill :
         SummaryFromFrames("f.ch", "sa.name", "frames f JOIN satellites sa ON sa.id = f.satellite_id")) {
        statements.push_back(std::move(fill));
    }
    statements.push_back("DELETE FROM satellites WHERE id NOT IN (SELECT satellite_id FROM frames)");
    statements.push_back(FramesDecodedView(engine));
    return statements;
}

void Migrate(int version, Engine& engine)
{
    for (const std::string& statement : Migration(version, engine)) engine.Run(statement);
    if (version == 6) {
        PackFrames(engine);
        for (const std::string& statement : AfterPackedFrames(engine)) engine.Run(statement);
    }
    if (version == 10) {
        PlainFrames(engine);
        for (const std::string& statement : AfterPlainFrames(engine)) engine.Run(statement);
    }
}

// A database without the version table counts as version 0 and so gets the migrations from 1 on.
// The table is looked up in the catalogue first because selecting from a table that does not exist
// is an error, and in PostgreSQL an error would spoil the transaction in which Connect calls this
// a second time.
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

// A damaged page that storing does not reach (a zeroed one among the frames
// stored before) makes no error, and frames would go on being added to a
// damaged file; SQLite's quick check reads every page once (half a second
// for a million frames), before a writer adds anything.
void CheckPages(Engine& engine)
{
    std::string found;
    engine.Run("PRAGMA quick_check(3)", {}, [&](const ResultRow& row) {
        std::string text(row.Text(0));
        if (text == "ok") return;
        for (char& c : text) c = c == '\n' ? ' ' : c;
        constexpr std::string_view Banner = "*** in database main *** ";
        if (text.starts_with(Banner)) text.erase(0, Banner.size());
        found += (found.empty() ? "" : "; ") + text;
    });
    if (!found.empty()) throw EngineError(Fault::Corrupt, "SQLite's check of its pages finds: " + found);
}

// The texts continue "archive" and its name in Describe, which puts a colon and the detail after
// them. The switch has no default, so a compiler can warn of a new Fault without a text; the last
// return serves values outside the enumeration.
std::string_view FaultText(Fault kind)
{
    switch (kind) {
    case Fault::Unreachable:
        return "cannot be opened";
    case Fault::Locked:
        return "is locked by another program";
    case Fault::ReadOnly:
        return "is read-only";
    case Fault::Full:
        return "is full (no space left)";
    case Fault::Corrupt:
        return "is damaged or is no archive; it is left as it is";
    case Fault::Other:
        return "failed";
    }
    return "failed";
}

// Frames stored with one statement at a time, at most: within both engines'
// limits on parameters (34 a frame). A power of two: the rest of a batch goes
// in statements of halving sizes, so that few are ever prepared.
constexpr std::size_t InsertBatchFrames = 256;
constexpr std::size_t InsertColumns = 8 + RecordColumnCount;

// "($1, $2), ($3, $4)": the placeholders of a multi-row VALUES.
std::string ValueRows(std::size_t rows, std::size_t columns)
{
    std::string sql;
    std::size_t n = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        sql += r > 0 ? ", ($" : "($";
        sql += std::to_string(n++);
        for (std::size_t c = 1; c < columns; ++c) sql += ", $" + std::to_string(n++);
        sql += ")";
    }
    return sql;
}

// SQLite runs a prepared statement a row as fast as one for many rows; a server
// is spared a round trip a row.
std::size_t RowsPerStatement(const Engine& engine, std::size_t most) { return engine.IsSqlite() ? 1 : most; }

std::string InsertFrames(std::size_t frames)
{
    return "INSERT INTO frames (received_ms, satellite_id, line_hash, source_id, source_offset_ms, station_id, "
           "confidence, forwardable, " +
           RecordColumns() + ") VALUES " + ValueRows(frames, InsertColumns);
}

const std::string InsertSighting =
    "INSERT INTO sightings (frame_id, received_ms, source_id, source_offset_ms, station_id, confidence) "
    "VALUES ($1, $2, $3, $4, $5, $6)";

// The key comes first in the parameters but the time range does the narrowing through the index
// frames_by_time. The line is selected too, because different lines can share a key and StoreOne
// has to compare the lines themselves.
const std::string FindFrame =
    "SELECT id, line, received_ms, source_id, source_offset_ms FROM frames "
    "WHERE received_ms BETWEEN $2 AND $3 AND line_hash = $1 ORDER BY received_ms, id";

// Sources, stations and satellites: found, else added (another writer may have
// added the same meanwhile; the first one stays).
const std::string FindSource = "SELECT id FROM sources WHERE kind = $1 AND name = $2";
// ON CONFLICT needs a unique constraint on exactly these columns, which migration 6 creates.
const std::string AddSource = "INSERT INTO sources (kind, name) VALUES ($1, $2) ON CONFLICT (kind, name) DO NOTHING";
const std::string FindStation = "SELECT id FROM stations WHERE call_sign = $1 AND locator = $2";
const std::string AddStation =
    "INSERT INTO stations (call_sign, locator) VALUES ($1, $2) ON CONFLICT (call_sign, locator) DO NOTHING";
const std::string FindSatellite = "SELECT id FROM satellites WHERE name = $1";
const std::string AddSatellite = "INSERT INTO satellites (name) VALUES ($1) ON CONFLICT (name) DO NOTHING";

// Rows of a transaction's totals in one statement at a time, at most; a power
// of two, as for frames.
constexpr std::size_t SummaryBatchRows = 32;
constexpr std::size_t SummaryColumnCount = 4 + 4 * ChannelCount;

// Adds a transaction's totals to those stored. A minimum or maximum that is NULL
// (no undamaged value yet) gives way to any value.
std::string AddSummaries(std::size_t rows)
{
    std::string sql = "INSERT INTO channel_summary (span_ms, satellite_id, bucket_ms, frames" + TotalsColumns() +
                      ") VALUES " + ValueRows(rows, SummaryColumnCount);
    sql +=
        " ON CONFLICT (span_ms, satellite_id, bucket_ms) DO UPDATE SET frames = channel_summary.frames + "
        "excluded.frames";
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string n = std::to_string(i);
        const auto column = [&](const char* name) { return std::string(name) + n; };
        sql += ", " + column("garbled") + " = channel_summary." + column("garbled") + " + excluded." +
               column("garbled");
        sql += ", " + column("sum") + " = channel_summary." + column("sum") + " + excluded." + column("sum");
        sql += ", " + column("lo") + " = CASE WHEN excluded." + column("lo") + " IS NULL OR channel_summary." +
               column("lo") + " <= excluded." + column("lo") + " THEN channel_summary." + column("lo") +
               " ELSE excluded." + column("lo") + " END";
        sql += ", " + column("hi") + " = CASE WHEN excluded." + column("hi") + " IS NULL OR channel_summary." +
               column("hi") + " >= excluded." + column("hi") + " THEN channel_summary." + column("hi") +
               " ELSE excluded." + column("hi") + " END";
    }
    return sql;
}

// Parameters of many rows, sent as statements of halving sizes up to `most` rows:
// one round trip for many rows, and few statements ever prepared.
void RunInBatches(Engine& engine, std::span<const Parameter> all, std::size_t columns, std::size_t most,
                  std::map<std::size_t, std::string>& statements, std::string (*statement)(std::size_t rows))
{
    for (std::size_t done = 0; done < all.size();) {
        std::size_t rows = most;
        while (rows * columns > all.size() - done) rows /= 2;
        std::string& sql = statements[rows];
        if (sql.empty()) sql = statement(rows);
        engine.Run(sql, all.subspan(done, rows * columns));
        done += rows * columns;
    }
}

// The line keys of the frames near the times of a transaction's frames; at most
// the given count (more: the keys are not used).
const std::string NearbyKeys = "SELECT line_hash FROM frames WHERE received_ms BETWEEN $1 AND $2 LIMIT $3";

// The offset within the source is left out: the same frame, time and source are enough to count as
// the same hearing.
const std::string FindSighting = "SELECT 1 FROM sightings WHERE frame_id = $1 AND received_ms = $2 AND source_id = $3";

// Pages of a period in (received_ms, id) order, so that neither engine holds
// more than a page of a long period at once.
const std::string ReadPage =
    "SELECT f.id, f.received_ms, sa.name, so.kind, so.name, f.source_offset_ms, st.call_sign, st.locator, "
    "f.confidence, (SELECT count(*) FROM sightings s WHERE s.frame_id = f.id), f.line_hash, " +
    RecordColumns("f.") +
    " FROM frames f "
    "JOIN satellites sa ON sa.id = f.satellite_id JOIN sources so ON so.id = f.source_id "
    "JOIN stations st ON st.id = f.station_id "
    "WHERE (f.received_ms > $1 OR (f.received_ms = $1 AND f.id > $2)) AND f.received_ms <= $3 "
    "AND ($4 = '' OR f.satellite_id = (SELECT id FROM satellites WHERE name = $4)) ORDER BY f.received_ms, f.id "
    "LIMIT 5000";
constexpr std::int64_t PageSize = 5000;
// The same pages with only what checks a line.
const std::string LinePage =
    "SELECT f.id, f.received_ms, f.line, f.line_hash FROM frames f "
    "WHERE (f.received_ms > $1 OR (f.received_ms = $1 AND f.id > $2)) AND f.received_ms <= $3 "
    "AND ($4 = '' OR f.satellite_id = (SELECT id FROM satellites WHERE name = $4)) ORDER BY f.received_ms, f.id "
    "LIMIT 5000";

// A Parameter made without a value is bound as NULL, so an offset or confidence that is not known
// stays distinct from 0.
Parameter OptionalInteger(const std::optional<std::int64_t>& value) { return value ? Parameter(*value) : Parameter(); }
Parameter OptionalReal(const std::optional<double>& value) { return value ? Parameter(*value) : Parameter(); }

}  // namespace

double ToSummary(int channel, double value)
{
    const int scale = SummaryScale(channel);
    if (scale == 1) return value;
    const double steps = std::round(value * scale);
    return steps / scale == value ? steps : value * scale;
}

// Members are initialised in the order of their declaration, so location_ has to be declared
// before shown_, which is made from it. location_ serves to open the database, shown_ to name it
// in messages.
Archive::Archive(std::string location, Options options)
    : location_(std::move(location)), shown_(MaskedLocation(location_)), options_(options)
{
}

// Defined here, where engine.h gives the full Engine type that is needed to delete the one held by
// engine_.
Archive::~Archive() = default;

// Builds the message returned by the public calls: the masked location, the kind of fault where
// the engine gave one, and the detail. It needs no open engine, so it can be called after engine_
// has been reset.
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
    // An empty location would be found at position 0 of any text, hence the check for it.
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
        if (std::string misread = CheckPostgresUrl(location_); !misread.empty())
            throw EngineError(Fault::Other, misread);
        engine = OpenPostgres(location_, engineOptions);
    } else {
        if (location_ == DefaultLocation()) {
            std::error_code ignored;  // a folder that cannot be made shows when the file cannot
            std::filesystem::create_directories(std::filesystem::path(location_).parent_path(), ignored);
        }
        if (std::string noFile = NoArchiveFile(location_); !noFile.empty()) throw EngineError(Fault::Other, noFile);
        engine = OpenSqlite(location_, engineOptions);
    }
    int version = ReadVersion(*engine);
    if (version > 0 && !options_.ReadingOnly && engine->IsSqlite()) CheckPages(*engine);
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
                Migrate(next, *engine);
                engine->Run("UPDATE schema_version SET version = $1", std::vector<Parameter>{std::int64_t{next}});
            }
            engine->Commit();
        } catch (...) {
            engine->Rollback();
            throw;
        }
        // Frames and totals copied anew left the old ones' pages free inside the
        // file; give them back. When that fails (a full disk) they are used for
        // new frames.
        if (((version < 6 && targetVersion >= 6) || (version < 11 && targetVersion >= 10)) && engine->IsSqlite()) {
            try {
                engine->Run("VACUUM");
            } catch (const EngineError&) {
            }
        }
        version = std::max(version, targetVersion);
    }
    version_ = version;
    engine_ = std::move(engine);
}

std::string Archive::Open()
{
    // An engine that is open is kept at whatever version OpenAtVersion left it, which is why Flush
    // compares version_ itself.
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
        // The remembered ids belong to the database as it was open until now, so they go together
        // with the engine. The version is a lower bound: an archive already beyond it is not taken
        // back.
        engine_.reset();
        ForgetIds();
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
        // Runs without BeginWrite and Commit around it, and rows the statement may give do not
        // reach the caller.
        engine_->Run(sql);
        return {};
    } catch (const std::exception& error) {
        return Describe(error);
    }
}

std::string Archive::Store(std::span<const FrameToStore> frames)
{
    // Queued before anything is tried, so the frames are kept even when the archive cannot be
    // opened. Flush then writes the whole queue, and its result speaks for earlier frames as well
    // as for these.
    pending_.insert(pending_.end(), frames.begin(), frames.end());
    return Flush();
}

std::string Archive::Store(std::vector<FrameToStore>&& frames)
{
    // The frames are moved out of the caller's vector, which ends up empty even when the flush
    // fails. From here on pending_ holds them, and handing them in again would queue them twice.
    pending_.insert(pending_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    frames.clear();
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
                LoadNearbyKeys();
                StoreCounts counts;
                inserts_.clear();
                insertKeys_.clear();
                for (const FrameToStore& frame : pending_) ++(counts.*StoreOne(frame));
                FlushInserts();
                WriteSummary();
                engine_->Commit();
                counts_ += counts;
                pending_.clear();
                return {};
            } catch (...) {
                engine_->Rollback();
                ForgetIds();  // those added in the transaction are gone with it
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

// Hands the waiting frames over for good: no later Flush knows of them, so keeping them is up to
// the caller. clear() is needed because elements that were moved from still count as elements.
std::vector<FrameToStore> Archive::TakePending()
{
    std::vector<FrameToStore> frames(std::make_move_iterator(pending_.begin()),
                                     std::make_move_iterator(pending_.end()));
    pending_.clear();
    return frames;
}

// Looks in the map, then in the table, and adds a row when neither has it, so a name seen before
// costs no statement. The parts of the key must be std::string_view values; std::get throws on any
// other kind.
std::int64_t Archive::IdOf(std::map<std::string, std::int64_t, std::less<>>& known, const std::string& find,
                           const std::string& add, std::span<const Parameter> key)
{
    std::string& name = idKey_;
    name.clear();
    for (const Parameter& part : key) {
        // The zero byte ends each part, so that "ab" with "c" and "a" with "bc" give different
        // keys.
        name += std::get<std::string_view>(part);
        name += '\0';
    }
    if (const auto found = known.find(std::string_view(name)); found != known.end()) return found->second;
    std::optional<std::int64_t> id;
    const auto read = [&](const ResultRow& row) { id = row.Integer(0); };
    engine_->Run(find, key, read);
    if (!id) {
        // The insert does nothing when another writer has added the row meanwhile, so the id is
        // read by a second search, which finds the row whoever made it.
        engine_->Run(add, key);
        engine_->Run(find, key, read);
        if (!id) throw EngineError(Fault::Other, "a new source, station or satellite could not be stored");
    }
    // Remembered before the transaction is committed. If it is rolled back the row is gone, and
    // Flush calls ForgetIds so that no later frame refers to it.
    known.emplace(name, *id);
    return *id;
}

// Reads the keys around the waiting frames in one statement, so that StoreOne can tell without a
// search that a line is new. keysComplete_ says whether that conclusion is allowed.
void Archive::LoadNearbyKeys()
{
    nearbyKeys_.clear();
    keysComplete_ = false;
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    for (const FrameToStore& frame : pending_) {
        first = std::min(first, frame.Heard.ReceivedMs);
        last = std::max(last, frame.Heard.ReceivedMs);
    }
    // Frames spread over a long time (with many stored between them) are looked
    // for one by one instead.
    const std::int64_t most = 4 * static_cast<std::int64_t>(pending_.size()) + 1000;
    std::int64_t rows = 0;
    // The range is widened by the duplicate window on both sides, as the first and last frame may
    // match one stored just outside. For 10 waiting frames the limit is 4 * 10 + 1000 = 1040 rows
    // and 1041 are asked for: the extra row shows that there are more than were to be read.
    const std::array<Parameter, 3> range{first - DuplicateWindowMs, last + DuplicateWindowMs, most + 1};
    engine_->Run(NearbyKeys, range, [&](const ResultRow& row) {
        // Rows are counted, not the entries of the set, because frames with the same key are one
        // entry there and would hide that the limit was passed.
        ++rows;
        nearbyKeys_.insert(row.Integer(0));
    });
    keysComplete_ = rows <= most;
}

std::int64_t StoreCounts::*Archive::StoreOne(const FrameToStore& frame)
{
    const TelemetryRecord& record = frame.Record;
    const Sighting& heard = frame.Heard;
    NormaliseLine(record.RawLine, normalised_, capitals_);
    const std::int64_t hash = LineHash(normalised_);
    const std::array<Parameter, 2> source{SourceKindName(heard.From.Kind), std::string_view(heard.From.Name)};
    const std::int64_t sourceId = IdOf(sources_, FindSource, AddSource, source);

    std::optional<std::int64_t> sameFrame;
    bool sameHearing = false;
    const std::array<Parameter, 3> find{hash, heard.ReceivedMs - DuplicateWindowMs,
                                        heard.ReceivedMs + DuplicateWindowMs};
    // This transaction holds the archive against other writers, so a key that is
    // not among those near its times, nor stored since, is in no frame near this one.
    if (!keysComplete_ || nearbyKeys_.contains(hash)) {
        if (insertKeys_.contains(hash)) FlushInserts();  // the same frame may be among them
        engine_->Run(FindFrame, find, [&](const ResultRow& row) {
            if (sameFrame || row.IsNull(1) || NormaliseLine(row.Text(1)) != normalised_) return;
            sameFrame = row.Integer(0);
            // The same hearing handed in again (a file imported twice) adds nothing.
            sameHearing = row.Integer(2) == heard.ReceivedMs && row.Integer(3) == sourceId &&
                          (row.IsNull(4) ? !heard.From.OffsetMs : heard.From.OffsetMs == row.Integer(4));
        });
    }
    const std::array<Parameter, 2> station{std::string_view(heard.By.CallSign), std::string_view(heard.By.Locator)};
    if (sameFrame) {
        if (sameHearing) return &StoreCounts::AlreadyStored;
        const std::array<Parameter, 3> again{*sameFrame, heard.ReceivedMs, sourceId};
        engine_->Run(FindSighting, again, [&](const ResultRow&) { sameHearing = true; });
        if (sameHearing) return &StoreCounts::AlreadyStored;
        const std::array<Parameter, 6> sighting{*sameFrame,
                                                heard.ReceivedMs,
                                                sourceId,
                                                OptionalInteger(heard.From.OffsetMs),
                                                IdOf(stations_, FindStation, AddStation, station),
                                                OptionalReal(heard.Confidence)};
        engine_->Run(InsertSighting, sighting);
        return &StoreCounts::SeenAgain;
    }
    const std::string satellite = SatelliteOf(record);
    const std::array<Parameter, 1> satelliteName{std::string_view(satellite)};
    const std::int64_t satelliteId = IdOf(satellites_, FindSatellite, AddSatellite, satelliteName);
    // The record's line stays in pending_ until the transaction ends, so the
    // parameters may refer to it until then.
    const std::size_t at = inserts_.size();
    inserts_.resize(at + InsertColumns);
    const Parameter fixed[] = {heard.ReceivedMs,
                               satelliteId,
                               hash,
                               sourceId,
                               OptionalInteger(heard.From.OffsetMs),
                               IdOf(stations_, FindStation, AddStation, station),
                               OptionalReal(heard.Confidence),
                               std::int64_t{heard.Forward ? 1 : 0}};
    std::copy(std::begin(fixed), std::end(fixed), inserts_.begin() + static_cast<std::ptrdiff_t>(at));
    RecordParameters(record, std::span<Parameter, RecordColumnCount>(inserts_.data() + at + 8, RecordColumnCount));
    insertKeys_.insert(hash);
    if (inserts_.size() >= RowsPerStatement(*engine_, InsertBatchFrames) * InsertColumns) FlushInserts();
    nearbyKeys_.insert(hash);
    AddToSummary(satelliteId, frame);
    return &StoreCounts::New;
}

void Archive::FlushInserts()
{
    RunInBatches(*engine_, inserts_, InsertColumns, RowsPerStatement(*engine_, InsertBatchFrames), insertStatements_,
                 InsertFrames);
    inserts_.clear();
    insertKeys_.clear();
}

// Needed whenever the rows behind the ids may no longer be there, as after a rollback. The next
// IdOf reads them from the tables again.
void Archive::ForgetIds()
{
    sources_.clear();
    stations_.clear();
    satellites_.clear();
}

void Archive::AddToSummary(std::int64_t satelliteId, const FrameToStore& frame)
{
    const TelemetryRecord& record = frame.Record;
    std::array<double, ChannelCount> scaled;
    for (int i = 0; i < ChannelCount; ++i) scaled[i] = ToSummary(i, record.Values[i]);
    for (const std::int64_t span : SummarySpansMs) {
        Totals& totals = summary_[{span, satelliteId, SpanStart(frame.Heard.ReceivedMs, span)}];
        ++totals.Frames;
        for (int i = 0; i < ChannelCount; ++i) {
            if (record.Garbled[i]) continue;
            const double v = scaled[i];
            if (totals.Count[i] == 0 || v < totals.Min[i]) totals.Min[i] = v;
            if (totals.Count[i] == 0 || v > totals.Max[i]) totals.Max[i] = v;
            ++totals.Count[i];
            totals.Sum[i] += v;
        }
    }
}

void Archive::WriteSummary()
{
    std::vector<Parameter> values;
    values.reserve(summary_.size() * SummaryColumnCount);
    for (const auto& [key, totals] : summary_) {
        const auto& [span, satellite, bucket] = key;
        values.push_back(span);
        values.push_back(satellite);
        values.push_back(bucket);
        values.push_back(totals.Frames);
        for (int i = 0; i < ChannelCount; ++i) {
            const bool any = totals.Count[i] > 0;
            values.push_back(totals.Frames - totals.Count[i]);
            values.push_back(any ? Parameter(totals.Min[i]) : Parameter());
            values.push_back(any ? Parameter(totals.Max[i]) : Parameter());
            values.push_back(totals.Sum[i]);
        }
    }
    RunInBatches(*engine_, values, SummaryColumnCount, RowsPerStatement(*engine_, SummaryBatchRows), summaryStatements_,
                 AddSummaries);
    summary_.clear();
}

std::string Archive::Query(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        engine_->Run(sql, parameters, row);
        return {};
    } catch (const std::exception& error) {
        // An engine that can no longer be used is dropped here, so that the next call opens a new
        // one through Open.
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
        // Rows whose bytes were damaged on disk are named at the end; the rest are read.
        std::vector<std::int64_t> damaged;
        std::string normalised, capitals;
        for (;;) {
            std::int64_t rows = 0;
            const std::vector<Parameter> page{afterTime, afterId, to, std::string_view(period.Satellite)};
            engine_->Run(ReadPage, page, [&](const ResultRow& row) {
                ++rows;
                if (stopped) return;
                int c = 0;
                stored.Id = row.Integer(c++);
                stored.First.ReceivedMs = row.Integer(c++);
                afterTime = stored.First.ReceivedMs;
                afterId = stored.Id;
                stored.Satellite = row.Text(c++);
                stored.First.From.Kind = SourceKindFromName(row.Text(c++)).value_or(SourceKind::Import);
                stored.First.From.Name = row.Text(c++);
                stored.First.From.OffsetMs = row.IsNull(c) ? std::nullopt : std::optional(row.Integer(c));
                ++c;
                stored.First.By.CallSign = row.Text(c++);
                stored.First.By.Locator = row.Text(c++);
                stored.First.Confidence = row.IsNull(c) ? std::nullopt : std::optional(row.Real(c));
                ++c;
                stored.Sightings = 1 + static_cast<int>(row.Integer(c++));
                const std::int64_t key = row.Integer(c++);
                RecordFromRow(row, c, stored.Record);
                if (!LineIsWhole(stored.Record.RawLine, key, normalised, capitals)) {
                    damaged.push_back(stored.Id);
                    return;
                }
                stopped = !frame(stored);
            });
            if (stopped || rows < PageSize) return DamagedRows(damaged);
        }
    } catch (const std::exception& error) {
        if (!engine_->Usable()) engine_.reset();
        return Describe(error);
    }
}

std::string Archive::CheckLines(const Period& period)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        std::int64_t afterTime = period.FromMs ? *period.FromMs - 1 : std::numeric_limits<std::int64_t>::min();
        std::int64_t afterId = std::numeric_limits<std::int64_t>::max();
        const std::int64_t to = period.ToMs.value_or(std::numeric_limits<std::int64_t>::max());
        std::vector<std::int64_t> damaged;
        std::string normalised, capitals;
        for (std::int64_t rows = PageSize; rows == PageSize;) {
            rows = 0;
            const std::vector<Parameter> page{afterTime, afterId, to, std::string_view(period.Satellite)};
            engine_->Run(LinePage, page, [&](const ResultRow& row) {
                ++rows;
                afterId = row.Integer(0);
                afterTime = row.Integer(1);
                if (!LineIsWhole(row.Text(2), row.Integer(3), normalised, capitals)) damaged.push_back(afterId);
            });
        }
        return DamagedRows(damaged);
    } catch (const std::exception& error) {
        if (!engine_->Usable()) engine_.reset();
        return Describe(error);
    }
}

std::string Archive::DamagedRows(const std::vector<std::int64_t>& ids) const
{
    if (ids.empty()) return {};
    std::string text = "archive " + shown_ + " is damaged: " + std::to_string(ids.size()) +
                       (ids.size() == 1 ? " frame cannot be read back and was"
                                        : " frames cannot be read back and were") +
                       " left out (frame id";
    text += ids.size() == 1 ? " " : "s ";
    constexpr std::size_t Named = 10;
    for (std::size_t i = 0; i < std::min(ids.size(), Named); ++i) text += (i > 0 ? ", " : "") + std::to_string(ids[i]);
    if (ids.size() > Named) text += ", …";
    return text + "); every other frame was read";
}

std::string Archive::Imported(std::span<const SourceFile> sources, std::set<std::string>& imported)
{
    imported.clear();
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        for (const SourceFile& file : sources) {
            const std::vector<Parameter> name{std::string_view(file.Source)};
            engine_->Run("SELECT bytes FROM imported_sources WHERE source_name = $1", name, [&](const ResultRow& row) {
                if (row.IsNull(0) || !file.Bytes || row.Integer(0) == *file.Bytes) imported.insert(file.Source);
            });
        }
        return {};
    } catch (const std::exception& error) {
        if (!engine_->Usable()) engine_.reset();
        return Describe(error);
    }
}

std::string Archive::MarkImported(std::string_view source, std::int64_t frames, std::int64_t atMs,
                                  std::optional<std::int64_t> bytes)
{
    if (std::string failed = Open(); !failed.empty()) return failed;
    try {
        engine_->BeginWrite();
        try {
            // Imported again: by then the file was whole, or of another size; the
            // mark follows the file as it was last imported.
            const std::vector<Parameter> mark{source, frames, atMs, OptionalInteger(bytes)};
            engine_->Run(
                "INSERT INTO imported_sources (source_name, frames, imported_ms, bytes) VALUES ($1, $2, $3, $4) "
                "ON CONFLICT (source_name) DO UPDATE SET frames = excluded.frames, imported_ms = excluded.imported_ms, "
                "bytes = excluded.bytes",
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
