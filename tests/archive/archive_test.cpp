// The archive against both engines: SQLite in a temporary folder and a real
// PostgreSQL server started for the test run (see pg_test_server.sh). Each test
// gets an archive of its own: a new file, or a new database on the server.

#include "archive/archive.h"
#include "archive/frame_storage.h"
#include "archive/history.h"

#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tolvrin::archive {
namespace {

using testing::BaseFrame;
using testing::FrameWith;
using testing::TempDir;

constexpr std::int64_t T0 = 1'797'156'902'000;  // 2026-12-13 10:15:02 UTC

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Runs statements on the test server outside any archive.
void ServerCommand(const std::string& socketDir, const std::string& sql)
{
    PGconn* connection = PQconnectdb(("postgresql://tolvrin@/postgres?host=" + socketDir).c_str());
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    PGresult* result = PQexec(connection, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
}

FrameToStore Heard(std::string_view line, std::int64_t receivedMs, std::string source = "pass.txt")
{
    FrameToStore frame;
    DecodeFrame(NormaliseLine(line), frame.Record);
    frame.Record.RawLine = ToCapitals(line);
    frame.Heard.ReceivedMs = receivedMs;
    frame.Heard.From = {SourceKind::Import, std::move(source), std::nullopt};
    frame.Heard.By = {"DL1ABC", "JO62qm"};
    return frame;
}

// A frame whose instruction counter (channel 14) carries n, so that frames differ.
std::string NumberedFrame(int n)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const std::string counter{Hex[(n >> 8) & 15], Hex[(n >> 4) & 15], Hex[n & 15]};
    return FrameWith({{48, counter}});
}

std::vector<StoredFrame> ReadAll(Archive& archive, const Period& period = {})
{
    std::vector<StoredFrame> frames;
    const std::string failed = archive.Read(period, [&](const StoredFrame& f) {
        frames.push_back(f);
        return true;
    });
    EXPECT_EQ(failed, "");
    return frames;
}

// The frame read back is the frame stored: its line, values, damage marks and
// first hearing.
void ExpectStoredAsGiven(const StoredFrame& out, const FrameToStore& in)
{
    EXPECT_EQ(out.Record.RawLine, in.Record.RawLine);
    for (int c = 0; c < ChannelCount; ++c) EXPECT_EQ(out.Record.Values[c], in.Record.Values[c]) << "channel " << c;
    EXPECT_EQ(out.Record.Garbled, in.Record.Garbled);
    EXPECT_EQ(out.First.ReceivedMs, in.Heard.ReceivedMs);
    EXPECT_EQ(out.First.From.Kind, in.Heard.From.Kind);
    EXPECT_EQ(out.First.From.Name, in.Heard.From.Name);
    EXPECT_EQ(out.First.From.OffsetMs, in.Heard.From.OffsetMs);
    EXPECT_EQ(out.First.By.CallSign, in.Heard.By.CallSign);
    EXPECT_EQ(out.First.By.Locator, in.Heard.By.Locator);
    EXPECT_EQ(out.First.Confidence, in.Heard.Confidence);
}

// An archive of an older version, opened: converted to the current one, it
// holds `frames` as they were stored, ids in their order, the first one seen
// twice.
void ExpectConvertedKeepingFirstSeenTwice(Archive& archive, const std::vector<FrameToStore>& frames)
{
    ASSERT_EQ(archive.Open(), "");
    EXPECT_EQ(archive.Version(), SchemaVersion);
    const std::vector<StoredFrame> stored = ReadAll(archive);
    ASSERT_EQ(stored.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].Id, static_cast<std::int64_t>(i + 1));
        ExpectStoredAsGiven(stored[i], frames[i]);
        EXPECT_EQ(stored[i].Satellite, SatelliteOf(frames[i].Record));
        EXPECT_EQ(stored[i].Sightings, i == 0 ? 2 : 1);
    }
}

class ArchiveTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "sqlite") {
            location_ = (folder_.Path() / "archive.sqlite").string();
            return;
        }
        socketDir_ = Env("TOLVRIN_TEST_PG_SOCKET");
        ASSERT_FALSE(socketDir_.empty()) << "run through ctest, which starts the PostgreSQL test server";
        static std::atomic<int> counter{0};
        database_ = "archive_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        ServerCommand(socketDir_, "CREATE DATABASE " + database_);
        location_ = PostgresUrl(database_);
    }
    void TearDown() override
    {
        if (!database_.empty()) ServerCommand(socketDir_, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }

    bool Postgres() const { return GetParam() == "postgresql"; }
    std::string PostgresUrl(const std::string& database, const std::string& dir = {}) const
    {
        return "postgresql://tolvrin@/" + database + "?host=" + (dir.empty() ? socketDir_ : dir);
    }

    TempDir folder_;
    std::string socketDir_;
    std::string database_;
    std::string location_;
};

// The forwarding queue as "<frame id> <state>" rows.
std::vector<std::string> ForwardStates(Archive& archive)
{
    std::vector<std::string> queue;
    EXPECT_EQ(archive.Query("SELECT frame_id, state FROM forward_queue ORDER BY frame_id", {},
                            [&](const ResultRow& row) {
                                queue.push_back(std::to_string(row.Integer(0)) + " " + std::string(row.Text(1)));
                            }),
              "");
    return queue;
}

TEST_P(ArchiveTest, StoresAndReadsBackEveryField)
{
    // A clean frame; one with cut-number letters (T for 0, N for 9) and a damaged
    // field; and a frame of CAS-4B.
    const std::string cut = FrameWith({{15, "1T3"}, {39, "1N0"}});
    const std::string damaged = FrameWith({{18, "0?5"}, {31, "X2"}});
    const std::string other = FrameWith({{5, "L"}, {64, "2"}});
    std::vector<FrameToStore> frames{Heard(BaseFrame, T0), Heard(cut, T0 + 20'000), Heard(damaged, T0 + 40'250),
                                     Heard(other, T0 + 3'600'000)};
    frames[1].Heard.From = {SourceKind::Recording, "satnogs_1234_2026-12-13T10-15-00.ogg", 22'500};
    frames[1].Heard.Confidence = 0.875;
    frames[2].Heard.From = {SourceKind::Live, "udp:7355", std::nullopt};
    frames[3].Heard.From = {SourceKind::Paste, "paste", std::nullopt};
    frames[3].Heard.By = {"", ""};

    Archive archive(location_);
    ASSERT_EQ(archive.Open(), "");
    EXPECT_EQ(archive.Version(), SchemaVersion);
    ASSERT_EQ(archive.Store(frames), "");
    EXPECT_EQ(archive.Pending(), 0u);

    Archive reader(location_);
    const std::vector<StoredFrame> stored = ReadAll(reader);
    ASSERT_EQ(stored.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const FrameToStore& in = frames[i];
        const StoredFrame& out = stored[i];
        ExpectStoredAsGiven(out, in);
        EXPECT_EQ(out.Sightings, 1);
    }
    EXPECT_TRUE(stored[2].Record.Garbled.any());
    EXPECT_EQ(stored[0].Satellite, "CAS-4A (BJ1SK)");
    EXPECT_EQ(stored[3].Satellite, "CAS-4B (BJ1SL)");

    // Periods are inclusive at both ends; a satellite narrows them.
    EXPECT_EQ(ReadAll(reader, {T0 + 20'000, T0 + 40'250, ""}).size(), 2u);
    EXPECT_EQ(ReadAll(reader, {T0 + 20'001, std::nullopt, ""}).size(), 2u);
    EXPECT_EQ(ReadAll(reader, {std::nullopt, std::nullopt, "CAS-4B (BJ1SL)"}).size(), 1u);
}

TEST_P(ArchiveTest, LongPeriodsAreReadInPagesInOrder)
{
    std::vector<FrameToStore> frames;
    for (int i = 0; i < 6000; ++i) frames.push_back(Heard(NumberedFrame(i % 4096), T0 + (i / 3) * 1000));
    Archive archive(location_);
    ASSERT_EQ(archive.Store(frames), "");
    std::int64_t last = 0, count = 0;
    ASSERT_EQ(archive.Read({},
                           [&](const StoredFrame& f) {
                               EXPECT_GE(f.First.ReceivedMs, last);
                               last = f.First.ReceivedMs;
                               return ++count < 5500;  // the handler ends the reading
                           }),
              "");
    EXPECT_EQ(count, 5500);
}

TEST_P(ArchiveTest, SameFrameWithinFiveMinutesIsOneFrameWithMoreSightings)
{
    Archive archive(location_);
    std::string typed(BaseFrame);
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    typed.insert(20, "  ");

    FrameToStore secondStation = Heard(typed, T0 + DuplicateWindowMs, "other station");
    secondStation.Heard.By = {"BG2XYZ", "PN11"};
    ASSERT_EQ(archive.Store(std::vector{Heard(BaseFrame, T0)}), "");
    ASSERT_EQ(archive.Store(std::vector{secondStation}), "");
    // The same hearing handed in twice (a file imported again) adds nothing.
    ASSERT_EQ(archive.Store(std::vector{secondStation, Heard(BaseFrame, T0)}), "");
    // Later than five minutes: heard on a new pass, a frame of its own.
    ASSERT_EQ(archive.Store(std::vector{Heard(BaseFrame, T0 + DuplicateWindowMs + 1)}), "");
    // A different frame at the same time is no duplicate.
    ASSERT_EQ(archive.Store(std::vector{Heard(NumberedFrame(7), T0)}), "");

    const std::vector<StoredFrame> stored = ReadAll(archive);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].Sightings + stored[1].Sightings, 3);  // the two at T0, in either order
    EXPECT_EQ(stored[2].First.ReceivedMs, T0 + DuplicateWindowMs + 1);
    EXPECT_EQ(stored[2].Sightings, 1);
}

TEST_P(ArchiveTest, TwoWritersAtOnceLoseNoFrame)
{
    // Each writer stores 300 frames in small batches; a third of them both hear.
    constexpr int PerWriter = 300;
    auto writer = [&](int first, std::string* failed) {
        Archive archive(location_);
        for (int i = 0; i < PerWriter; i += 10) {
            std::vector<FrameToStore> batch;
            for (int k = i; k < i + 10; ++k) {
                const int n = first + k;
                batch.push_back(Heard(NumberedFrame(n), T0 + n * 1000, "writer " + std::to_string(first)));
            }
            if (std::string message = archive.Store(batch); !message.empty()) *failed = message;
        }
    };
    ASSERT_EQ(Archive(location_).Open(), "");  // both writers find the schema made
    std::string failedA, failedB;
    std::thread a(writer, 0, &failedA);
    std::thread b(writer, 200, &failedB);
    a.join();
    b.join();
    EXPECT_EQ(failedA, "");
    EXPECT_EQ(failedB, "");

    Archive reader(location_);
    const std::vector<StoredFrame> stored = ReadAll(reader);
    EXPECT_EQ(stored.size(), 500u);
    int sightings = 0;
    for (const StoredFrame& f : stored) sightings += f.Sightings;
    EXPECT_EQ(sightings, 2 * PerWriter);
}

TEST_P(ArchiveTest, MigratesTheArchiveOfThePreviousVersion)
{
    {
        Archive old(location_);
        ASSERT_EQ(old.OpenAtVersion(1), "");
        ASSERT_EQ(old.Version(), 1);
        // A frame as the previous version stored it: no confidence yet.
        FrameToStore frame = Heard(BaseFrame, T0);
        std::string sql = "INSERT INTO frames (received_ms, satellite, raw_line, line_hash";
        for (int i = 0; i < ChannelCount; ++i) sql += ", v" + std::to_string(i);
        sql += ", garbled, source_kind, source_name, source_offset_ms, station_call, station_locator) VALUES (" +
               std::to_string(T0) + ", 'CAS-4A (BJ1SK)', '" + std::string(BaseFrame) + "', 0";
        for (double v : frame.Record.Values) sql += ", " + std::to_string(v);
        sql += ", 0, 'paste', 'paste', NULL, 'DL1ABC', 'JO62qm')";
        ASSERT_EQ(old.RunStatement(sql), "");
    }
    Archive archive(location_);
    ASSERT_EQ(archive.Open(), "");
    EXPECT_EQ(archive.Version(), SchemaVersion);
    FrameToStore later = Heard(NumberedFrame(5), T0 + 60'000);
    later.Heard.Confidence = 0.5;
    ASSERT_EQ(archive.Store(std::vector{later}), "");

    const std::vector<StoredFrame> stored = ReadAll(archive);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Record.RawLine, BaseFrame);
    EXPECT_EQ(stored[0].Record.Values[2], 45);
    EXPECT_EQ(stored[0].First.Confidence, std::nullopt);
    EXPECT_EQ(stored[1].First.Confidence, 0.5);

    // The history's totals take in the frame stored before the migration.
    PeriodFigures figures;
    ASSERT_EQ(ChannelStatistics(archive, {}, figures), "");
    EXPECT_EQ(figures.Frames, 2);
    EXPECT_EQ(figures.Channels[14].Count, 2);
    EXPECT_EQ(figures.Channels[14].Min, 5);
    EXPECT_EQ(figures.Channels[14].Max, 26);
}

TEST_P(ArchiveTest, MigratesAVersion5ArchiveToPackedFramesLosingNothing)
{
    // Frames as version 5 stored them: a clean one seen twice, one from a recording
    // with cut numbers, one whose values were given otherwise than by decoding its
    // line, and one of CAS-4B; a sighting, a forwarded frame, an imported source.
    const std::string cut = FrameWith({{15, "1T3"}, {39, "1N0"}, {18, "0?5"}});
    const std::string other = FrameWith({{5, "L"}, {64, "2"}});
    std::vector<FrameToStore> frames{Heard(BaseFrame, T0), Heard(cut, T0 + 20'000, "pass.ogg"),
                                     Heard(NumberedFrame(7), T0 + 40'000), Heard(other, T0 + 3'600'000)};
    frames[1].Heard.From = {SourceKind::Recording, "satnogs_1234_2026-12-13T10-15-00.ogg", 22'500};
    frames[1].Heard.Confidence = 0.875;
    frames[1].Heard.By = {"", ""};
    frames[2].Record.Values[2] = 45.25;
    frames[2].Record.Garbled.set(5);
    frames[3].Heard.From = {SourceKind::Paste, "paste", std::nullopt};
    {
        Archive old(location_);
        ASSERT_EQ(old.OpenAtVersion(5), "");
        const auto quoted = [](std::string_view text) { return "'" + std::string(text) + "'"; };
        for (const FrameToStore& f : frames) {
            std::string sql = "INSERT INTO frames (received_ms, satellite, raw_line, line_hash";
            for (int i = 0; i < ChannelCount; ++i) sql += ", v" + std::to_string(i);
            sql +=
                ", garbled, source_kind, source_name, source_offset_ms, station_call, station_locator, confidence) "
                "VALUES (" +
                std::to_string(f.Heard.ReceivedMs) + ", " + quoted(SatelliteOf(f.Record)) + ", " +
                quoted(f.Record.RawLine) + ", 12345";
            for (double v : f.Record.Values) sql += ", " + std::to_string(v);
            sql += ", " + std::to_string(f.Record.Garbled.to_ulong()) + ", " +
                   quoted(SourceKindName(f.Heard.From.Kind)) + ", " + quoted(f.Heard.From.Name) + ", " +
                   (f.Heard.From.OffsetMs ? std::to_string(*f.Heard.From.OffsetMs) : "NULL") + ", " +
                   quoted(f.Heard.By.CallSign) + ", " + quoted(f.Heard.By.Locator) + ", " +
                   (f.Heard.Confidence ? std::to_string(*f.Heard.Confidence) : "NULL") + ")";
            ASSERT_EQ(old.RunStatement(sql), "");
        }
        ASSERT_EQ(old.RunStatement("INSERT INTO sightings (frame_id, received_ms, source_kind, source_name, "
                                   "source_offset_ms, station_call, station_locator, confidence) VALUES "
                                   "(1, " +
                                   std::to_string(T0 + 2'000) + ", 'live', 'udp:7355', NULL, 'OK1XYZ', 'JN79', 0.5)"),
                  "");
        ASSERT_EQ(old.RunStatement("INSERT INTO forward_start (started_ms, last_frame_id) VALUES (1, 4)"), "");
        ASSERT_EQ(
            old.RunStatement("INSERT INTO forward_queue (frame_id, state, attempts, next_try_ms, sent_ms, reason) "
                             "VALUES (2, 'sent', 1, 0, 99, '')"),
            "");
        ASSERT_EQ(old.RunStatement(
                      "INSERT INTO imported_sources (source_name, frames, imported_ms) VALUES ('pass.ogg', 1, 5)"),
                  "");
    }

    Archive archive(location_);
    ASSERT_NO_FATAL_FAILURE(ExpectConvertedKeepingFirstSeenTwice(archive, frames));
    EXPECT_EQ(ForwardStates(archive), std::vector<std::string>{"2 sent"});
    std::set<std::string> imported;
    // A mark made before sizes were kept holds for the file at any size.
    ASSERT_EQ(
        archive.Imported(std::vector<Archive::SourceFile>{{"pass.ogg", 5}, {"other.ogg", std::nullopt}}, imported), "");
    EXPECT_EQ(imported, std::set<std::string>{"pass.ogg"});

    // After it: the same line again within 5 minutes is found (by its new key) and
    // is one more sighting; a new frame follows the old ids.
    ASSERT_EQ(
        archive.Store(std::vector{Heard(BaseFrame, T0 + 60'000, "again.txt"), Heard(NumberedFrame(9), T0 + 70'000)}),
        "");
    const std::vector<StoredFrame> stored = ReadAll(archive);
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[0].Sightings, 3);
    EXPECT_EQ(stored[3].Id, 5);
}

// Schema 9 kept the line packed and the values only where the line did not give
// them back, and filed frames by their Satellite Number digit. Converted, every
// frame keeps its line, values, sightings and forwarding state, a misfiled one
// moves to its call sign's satellite, and a row that cannot be unpacked stays,
// named as damaged when read.
TEST_P(ArchiveTest, MigratesAVersion9ArchiveToPlainColumnsLosingNothing)
{
    const std::string misread = FrameWith({{64, "5"}});  // BJ1SK, Satellite Number read as 5
    FrameToStore given = Heard(NumberedFrame(3), T0 + 20'000);
    given.Record.Values[2] = 45.25;  // values given otherwise than by decoding the line
    {
        Archive old(location_);
        ASSERT_EQ(old.OpenAtVersion(9), "");
        for (const char* statement :
             {"INSERT INTO satellites (name) VALUES ('5')", "INSERT INTO satellites (name) VALUES ('CAS-4A (BJ1SK)')",
              "INSERT INTO sources (kind, name) VALUES ('import', 'old.log')",
              "INSERT INTO stations (call_sign, locator) VALUES ('DL1ABC', 'JO62qm')"}) {
            ASSERT_EQ(old.RunStatement(statement), "");
        }
        const std::string insert =
            "INSERT INTO frames (id, received_ms, satellite_id, line, line_hash, packed_values, source_id, "
            "station_id, forwardable) VALUES ($1, $2, $3, $4, $5, $6, 1, 1, 1)";
        const auto store = [&](std::int64_t id, std::int64_t ms, std::int64_t satellite, const std::string& line,
                               const std::optional<std::string>& values, const std::string& raw) {
            const std::vector<Parameter> row{id,
                                             ms,
                                             satellite,
                                             Blob{line},
                                             LineHash(NormaliseLine(raw)),
                                             values ? Parameter(Blob{*values}) : Parameter()};
            ASSERT_EQ(old.Query(insert, row, {}), "");
        };
        store(1, T0, 1, PackLine(misread), std::nullopt, misread);
        const std::optional<std::string> values = PackValues(given.Record, NormaliseLine(given.Record.RawLine));
        ASSERT_TRUE(values);
        store(2, T0 + 20'000, 2, PackLine(given.Record.RawLine), values, given.Record.RawLine);
        store(3, T0 + 40'000, 2, std::string("\x7f\x01"), std::nullopt, std::string(BaseFrame));
        ASSERT_EQ(old.RunStatement("INSERT INTO sightings (frame_id, received_ms, source_id, station_id) VALUES (1, " +
                                   std::to_string(T0 + 1000) + ", 1, 1)"),
                  "");
        ASSERT_EQ(old.RunStatement("INSERT INTO forward_queue (frame_id, state, attempts, next_try_ms, reason) "
                                   "VALUES (2, 'sent', 1, 0, '')"),
                  "");
    }
    Archive archive(location_);
    ASSERT_EQ(archive.Open(), "");
    EXPECT_EQ(archive.Version(), SchemaVersion);
    std::vector<StoredFrame> stored;
    const std::string said = archive.Read({}, [&](const StoredFrame& f) {
        stored.push_back(f);
        return true;
    });
    EXPECT_NE(said.find("1 frame cannot be read back and was left out (frame id 3)"), std::string::npos) << said;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Record.RawLine, misread);
    EXPECT_EQ(stored[0].Satellite, "CAS-4A (BJ1SK)");
    EXPECT_EQ(stored[0].Sightings, 2);
    EXPECT_TRUE(stored[0].Record.Garbled[22]);  // the digit disagrees with the call sign
    EXPECT_EQ(stored[1].Record.Values[2], 45.25);
    EXPECT_EQ(ForwardStates(archive), std::vector<std::string>{"2 sent"});
    std::vector<std::string> satellites;
    ASSERT_EQ(ListSatellites(archive, satellites), "");
    EXPECT_EQ(satellites, std::vector<std::string>{"CAS-4A (BJ1SK)"});  // none named "5"
}

// Schema 10 kept the channel summary by satellite name, with a count of the
// undamaged values and the figures as they are. Converted, every frame keeps its
// line, values, sightings and forwarding state, the summary is made from the
// frames, and frames stored after it add to the totals converted.
TEST_P(ArchiveTest, MigratesAVersion10ArchiveToCompactTotalsLosingNothing)
{
    std::vector<FrameToStore> frames{Heard(BaseFrame, T0), Heard(FrameWith({{15, "1?7"}}), T0 + 20'000),
                                     Heard(FrameWith({{5, "L"}, {64, "2"}, {15, "087"}}), T0 + 3'600'000)};
    frames[0].Heard.Confidence = 0.75;
    frames[2].Heard.From = {SourceKind::Paste, "paste", std::nullopt};
    ASSERT_TRUE(frames[1].Record.Garbled[1]);
    {
        Archive old(location_);
        ASSERT_EQ(old.OpenAtVersion(10), "");
        for (const char* statement : {"INSERT INTO satellites (name) VALUES ('CAS-4A (BJ1SK)')",
                                      "INSERT INTO satellites (name) VALUES ('CAS-4B (BJ1SL)')",
                                      "INSERT INTO sources (kind, name) VALUES ('import', 'pass.txt')",
                                      "INSERT INTO sources (kind, name) VALUES ('paste', 'paste')",
                                      "INSERT INTO stations (call_sign, locator) VALUES ('DL1ABC', 'JO62qm')"}) {
            ASSERT_EQ(old.RunStatement(statement), "");
        }
        const std::string insert =
            "INSERT INTO frames (received_ms, satellite_id, line_hash, source_id, "
            "station_id, confidence, forwardable, " +
            RecordColumns() +
            ") VALUES ($1, $2, $3, $4, 1, $5, 1, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
            "$16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27, $28, $29, $30, $31)";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const FrameToStore& f = frames[i];
            std::vector<Parameter> row{f.Heard.ReceivedMs, std::int64_t{i == 2 ? 2 : 1},
                                       LineHash(NormaliseLine(f.Record.RawLine)), std::int64_t{i == 2 ? 2 : 1},
                                       f.Heard.Confidence ? Parameter(*f.Heard.Confidence) : Parameter()};
            row.resize(5 + RecordColumnCount);
            RecordParameters(f.Record, std::span<Parameter, RecordColumnCount>(row.data() + 5, RecordColumnCount));
            ASSERT_EQ(old.Query(insert, row, {}), "");
        }
        ASSERT_EQ(old.RunStatement("INSERT INTO sightings (frame_id, received_ms, source_id, station_id) VALUES (1, " +
                                   std::to_string(T0 + 1000) + ", 1, 1)"),
                  "");
        ASSERT_EQ(old.RunStatement("INSERT INTO forward_start (started_ms, last_frame_id) VALUES (1, 3)"), "");
        ASSERT_EQ(old.RunStatement("INSERT INTO forward_queue (frame_id, state, attempts, next_try_ms, reason) "
                                   "VALUES (2, 'refused', 1, 0, 'bad frame')"),
                  "");
    }
    Archive archive(location_);
    ASSERT_NO_FATAL_FAILURE(ExpectConvertedKeepingFirstSeenTwice(archive, frames));
    EXPECT_EQ(ForwardStates(archive), std::vector<std::string>{"2 refused"});

    const auto supplyVolts = [&](const std::string& satellite) {
        PeriodFigures figures;
        EXPECT_EQ(ChannelStatistics(archive, {std::nullopt, std::nullopt, satellite}, figures), "");
        return std::tuple{figures.Frames, figures.Channels[1].Count, figures.Channels[1].Min, figures.Channels[1].Max};
    };
    EXPECT_EQ(supplyVolts("CAS-4A (BJ1SK)"), std::tuple(2, 1, 12.3, 12.3));  // the damaged reading left out
    EXPECT_EQ(supplyVolts("CAS-4B (BJ1SL)"), std::tuple(1, 1, 8.7, 8.7));

    // A frame of the same minute adds to its converted totals.
    ASSERT_EQ(archive.Store(std::vector{Heard(FrameWith({{15, "131"}, {48, "777"}}), T0 + 40'000)}), "");
    EXPECT_EQ(supplyVolts("CAS-4A (BJ1SK)"), std::tuple(3, 2, 12.3, 13.1));
    std::vector<std::string> satellites;
    ASSERT_EQ(ListSatellites(archive, satellites), "");
    EXPECT_EQ(satellites, (std::vector<std::string>{"CAS-4A (BJ1SK)", "CAS-4B (BJ1SL)"}));
}

// The summary keeps minima, maxima and sums in each channel's steps (12.3 V as
// 123), so that they are whole numbers; what the history reads from it are the
// frames' own values, exactly, and a value off its channel's steps (given, not
// decoded) to within rounding.
TEST_P(ArchiveTest, SummaryKeepsFiguresInTheChannelsStepsAndGivesBackTheValues)
{
    // Channels 1, 3, 5, 8 and 10 read in tenths or hundredths.
    std::vector<FrameToStore> frames{
        Heard(BaseFrame, T0),
        Heard(FrameWith({{15, "087"}, {21, "047"}, {27, "331"}, {36, "007"}, {42, "999"}}), T0 + 10'000),
        Heard(FrameWith({{15, "131"}, {21, "999"}, {27, "001"}, {36, "999"}, {42, "000"}}), T0 + 20'000)};
    FrameToStore off = Heard(NumberedFrame(1), T0 + 60'000);  // the next minute
    off.Record.Values[1] = 12.34;
    off.Record.Values[3] = 0.1 + 0.2;
    off.Record.Values[8] = 1.0 / 3;
    frames.push_back(off);
    Archive archive(location_);
    ASSERT_EQ(archive.Store(frames), "");

    const std::int64_t minute = SpanStart(T0, 60'000);
    struct Steps {
        int Channel;
        double Lo, Hi, Sum;
    };
    for (const Steps& c : {Steps{1, 87, 131, 341}, Steps{3, 303, 1255, 1914}, Steps{5, 2, 662, 1314},
                           Steps{8, 7, 999, 1256}, Steps{10, 0, 999, 1122}}) {
        SCOPED_TRACE(c.Channel);
        const std::string n = std::to_string(c.Channel);
        std::vector<double> kept;
        ASSERT_EQ(archive.Query("SELECT lo" + n + ", hi" + n + ", sum" + n + ", garbled" + n +
                                    " FROM channel_summary WHERE span_ms = 60000 AND bucket_ms = $1",
                                std::vector<Parameter>{minute},
                                [&](const ResultRow& row) {
                                    for (int i = 0; i < 4; ++i) kept.push_back(row.Real(i));
                                }),
                  "");
        EXPECT_EQ(kept, (std::vector<double>{c.Lo, c.Hi, c.Sum, 0}));
    }

    const std::string satellite = "CAS-4A (BJ1SK)";
    const int channels[] = {1, 3, 5, 8, 10};
    std::vector<ChannelSeries> series;
    // Two columns of a minute each: drawn from the per-minute totals.
    ASSERT_EQ(ReducePeriod(archive, {minute, minute + 119'999, satellite}, channels, 2, series), "");
    ASSERT_EQ(series.size(), std::size(channels));
    for (const ChannelSeries& s : series) {
        SCOPED_TRACE(s.Channel);
        ASSERT_FALSE(s.EachFrame);
        ASSERT_EQ(s.Spans.size(), 2u);
        double lo = frames[0].Record.Values[s.Channel], hi = lo;
        for (int i = 1; i < 3; ++i) {
            lo = std::min(lo, frames[i].Record.Values[s.Channel]);
            hi = std::max(hi, frames[i].Record.Values[s.Channel]);
        }
        EXPECT_EQ(s.Spans[0].Min, lo);
        EXPECT_EQ(s.Spans[0].Max, hi);
        EXPECT_DOUBLE_EQ(s.Spans[1].Min, off.Record.Values[s.Channel]);
        EXPECT_DOUBLE_EQ(s.Spans[1].Max, off.Record.Values[s.Channel]);
    }
    PeriodFigures figures;
    ASSERT_EQ(ChannelStatistics(archive, {minute, minute + 59'999, satellite}, figures), "");
    EXPECT_EQ(figures.Channels[3].Min, 3.03);
    EXPECT_EQ(figures.Channels[3].Max, 12.55);
    EXPECT_DOUBLE_EQ(figures.Channels[3].Sum, 3.56 + 3.03 + 12.55);
    ASSERT_EQ(ChannelStatistics(archive, {minute + 60'000, minute + 119'999, satellite}, figures), "");
    EXPECT_DOUBLE_EQ(figures.Channels[8].Sum, 1.0 / 3);
}

TEST_P(ArchiveTest, AFrameHeardAgainIsFoundAmongManyHeardNearIt)
{
    // More frames within five minutes of each other than a store reads the keys
    // of at once: the one heard again is still found, and a new one still stored.
    std::vector<FrameToStore> many;
    for (int i = 0; i < 1200; ++i) many.push_back(Heard(NumberedFrame(i), T0 + i * 200));
    Archive archive(location_);
    ASSERT_EQ(archive.Store(many), "");
    ASSERT_EQ(archive.Store(std::vector{Heard(NumberedFrame(600), T0 + 121'000, "again.txt"),
                                        Heard(NumberedFrame(1300), T0 + 121'000)}),
              "");
    const std::vector<StoredFrame> stored = ReadAll(archive);
    ASSERT_EQ(stored.size(), 1201u);
    EXPECT_EQ(stored[600].Sightings, 2);
    EXPECT_EQ(stored[606].Record.RawLine, ToCapitals(NumberedFrame(1300)));  // after the one heard at the same time
}

TEST_P(ArchiveTest, FramesSharingOneTimeFoldDuplicatesAndCountWhatTheyWere)
{
    // A log given one --start-time: every frame at the same time, in batches.
    std::vector<FrameToStore> first, second;
    for (int i = 0; i < 3000; ++i) first.push_back(Heard(NumberedFrame(i), T0));
    for (int i = 0; i < 3000; i += 2) second.push_back(Heard(NumberedFrame(i), T0));  // the same hearing again
    for (int i = 1; i < 3000; i += 300) second.push_back(Heard(NumberedFrame(i), T0, "other.txt"));
    for (int i = 3000; i < 3010; ++i) second.push_back(Heard(NumberedFrame(i), T0));
    Archive archive(location_);
    ASSERT_EQ(archive.Store(first), "");
    ASSERT_EQ(archive.Store(second), "");
    const StoreCounts& counts = archive.Counts();
    EXPECT_EQ(counts.New, 3010);
    EXPECT_EQ(counts.SeenAgain, 10);
    EXPECT_EQ(counts.AlreadyStored, 1500);
    const std::vector<StoredFrame> stored = ReadAll(archive);
    ASSERT_EQ(stored.size(), 3010u);
    int sightings = 0;
    for (const StoredFrame& frame : stored) sightings += frame.Sightings;
    EXPECT_EQ(sightings, 3020);
}

// Two passes of CAS-4A, a night apart, and one of CAS-4B between them. The
// instruction counter (channel 14) climbs from 100, with one spike of 4000 and
// one frame whose counter is damaged (it would read lower than any other).
class HistoryTest : public ArchiveTest {
protected:
    static constexpr std::int64_t Night = 14 * 3'600'000;
    static constexpr std::int64_t Spike = T0 + 7 * 30'000 + 1;
    static constexpr int ChannelUnderTest = 14;

    void SetUp() override
    {
        ArchiveTest::SetUp();
        std::vector<FrameToStore> frames;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 24; ++i) {
                const std::int64_t t = T0 + pass * Night + i * 30'000 + 1;
                frames.push_back(Heard(NumberedFrame(t == Spike ? 4000 : 100 + pass * 100 + i), t));
            }
        }
        frames.push_back(Heard(FrameWith({{48, "0?1"}}), T0 + 3 * 30'000 + 500));
        frames.push_back(Heard(FrameWith({{5, "L"}, {64, "2"}, {48, "FFF"}}), T0 + 3 * 3'600'000));
        Archive archive(location_);
        ASSERT_EQ(archive.Store(frames), "");
    }
};

TEST_P(HistoryTest, ReductionKeepsEveryPeakAndBreaksAtGapsBetweenPasses)
{
    Archive archive(location_);
    const Period period{T0 - 2 * 86'400'000, T0 + Night + 2 * 86'400'000, "CAS-4A (BJ1SK)"};
    const int channels[] = {ChannelUnderTest, 2};
    struct Case {
        const char* Name;
        int Columns;
        bool EachFrame;
    };
    // From a span per column of a day down to every frame.
    for (const Case& c : {Case{"days", 1, false}, Case{"hours", 10, false}, Case{"minutes", 400, false},
                          Case{"frames", 10'000, true}}) {
        SCOPED_TRACE(c.Name);
        std::vector<ChannelSeries> series;
        ASSERT_EQ(ReducePeriod(archive, period, channels, c.Columns, series), "");
        ASSERT_EQ(series.size(), 2u);
        const ChannelSeries& counter = series[0];
        EXPECT_EQ(counter.Channel, ChannelUnderTest);
        EXPECT_EQ(counter.EachFrame, c.EachFrame);
        EXPECT_LE(counter.Spans.size(), static_cast<std::size_t>(std::min(c.Columns, 48)));
        double low = 1e9, high = -1e9;
        std::int64_t count = 0;
        int gaps = 0;
        for (std::size_t i = 0; i < counter.Spans.size(); ++i) {
            const PlotSpan& s = counter.Spans[i];
            EXPECT_GE(s.StartMs, *period.FromMs);
            EXPECT_LE(s.EndMs, *period.ToMs);
            low = std::min(low, s.Min);
            high = std::max(high, s.Max);
            count += s.Count;
            if (i > 0) gaps += IsGap(counter.Spans[i - 1], s) ? 1 : 0;
        }
        EXPECT_EQ(high, 4000);  // the spike, however wide the columns
        EXPECT_EQ(low, 100);  // the damaged counter left out
        EXPECT_EQ(count, 48);  // CAS-4B's frame is not CAS-4A's
        EXPECT_EQ(gaps, c.Columns >= 10 ? 1 : 0);
        std::int64_t otherCount = 0;
        for (const PlotSpan& s : series[1].Spans) otherCount += s.Count;
        EXPECT_EQ(otherCount, 49);  // the frame with the damaged counter counts for channel 2
    }
}

TEST_P(HistoryTest, FiguresOfRaggedPeriodsMatchTheFramesThemselves)
{
    Archive archive(location_);
    const Period periods[] = {
        {},
        {T0 + 45'000, T0 + Night + 5 * 30'000, ""},
        {T0 + 45'000, T0 + Night + 5 * 30'000, "CAS-4A (BJ1SK)"},
        {T0 - 86'400'000, T0 + 2 * 86'400'000, "CAS-4B (BJ1SL)"},
        {T0 + 1, T0 + 1, ""},
        {T0 + 2 * Night, std::nullopt, ""},
    };
    for (const Period& period : periods) {
        SCOPED_TRACE(period.Satellite + " " + std::to_string(period.FromMs.value_or(0)));
        PeriodFigures expected;
        for (const StoredFrame& f : ReadAll(archive, period)) {
            ++expected.Frames;
            for (int i = 0; i < ChannelCount; ++i) {
                if (f.Record.Garbled[i]) continue;
                ChannelFigures& c = expected.Channels[i];
                ++c.Count;
                c.Min = std::min(c.Min, f.Record.Values[i]);
                c.Max = std::max(c.Max, f.Record.Values[i]);
                c.Sum += f.Record.Values[i];
                c.Latest = f.Record.Values[i];
                c.LatestMs = f.First.ReceivedMs;
            }
        }
        PeriodFigures figures;
        ASSERT_EQ(ChannelStatistics(archive, period, figures), "");
        EXPECT_EQ(figures.Frames, expected.Frames);
        for (int i = 0; i < ChannelCount; ++i) {
            SCOPED_TRACE(i);
            const ChannelFigures& got = figures.Channels[i];
            const ChannelFigures& want = expected.Channels[i];
            EXPECT_EQ(got.Count, want.Count);
            EXPECT_EQ(got.Min, want.Min);
            EXPECT_EQ(got.Max, want.Max);
            EXPECT_NEAR(got.Sum, want.Sum, 1e-9 * std::abs(want.Sum));
            EXPECT_EQ(got.Latest, want.Latest);
            EXPECT_EQ(got.LatestMs, want.LatestMs);
        }
    }
}

TEST_P(HistoryTest, LastPassNearestFrameAndSatellites)
{
    Archive archive(location_);
    std::optional<TimeRange> pass;
    ASSERT_EQ(LastPass(archive, "CAS-4A (BJ1SK)", pass), "");
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->FirstMs, T0 + Night + 1);
    EXPECT_EQ(pass->LastMs, T0 + Night + 23 * 30'000 + 1);
    ASSERT_EQ(LastPass(archive, "nobody", pass), "");
    EXPECT_FALSE(pass);

    std::optional<NearFrame> near;
    ASSERT_EQ(NearestFrame(archive, "CAS-4A (BJ1SK)", Spike + 14'000, 60'000, near), "");
    ASSERT_TRUE(near);
    EXPECT_EQ(near->ReceivedMs, Spike);
    EXPECT_EQ(near->Record.Values[ChannelUnderTest], 4000);
    EXPECT_EQ(near->Record.RawLine, NumberedFrame(4000));
    ASSERT_EQ(NearestFrame(archive, "CAS-4A (BJ1SK)", T0 + Night / 2, 60'000, near), "");
    EXPECT_FALSE(near);

    std::vector<std::string> satellites;
    ASSERT_EQ(ListSatellites(archive, satellites), "");
    EXPECT_EQ(satellites, (std::vector<std::string>{"CAS-4A (BJ1SK)", "CAS-4B (BJ1SL)"}));
}

TEST_P(ArchiveTest, LockedArchiveKeepsFramesUntilItIsFree)
{
    Options quick;
    quick.BusyTimeoutMs = 200;
    Archive writer(location_, quick);
    ASSERT_EQ(writer.Store(std::vector{Heard(BaseFrame, T0)}), "");

    Archive locker(location_);
    ASSERT_EQ(locker.Open(), "");
    if (Postgres()) {
        ASSERT_EQ(locker.RunStatement("BEGIN"), "");
        ASSERT_EQ(locker.RunStatement("LOCK TABLE frames IN ACCESS EXCLUSIVE MODE"), "");
    } else {
        ASSERT_EQ(locker.RunStatement("BEGIN EXCLUSIVE"), "");
    }
    const std::string failed = writer.Store(
        std::vector{Heard(NumberedFrame(1), T0 + 1000), Heard(NumberedFrame(2), T0 + 2000)});
    EXPECT_NE(failed.find("is locked"), std::string::npos) << failed;
    EXPECT_NE(failed.find("2 frames wait"), std::string::npos) << failed;
    EXPECT_EQ(writer.Pending(), 2u);

    ASSERT_EQ(locker.RunStatement("ROLLBACK"), "");
    EXPECT_EQ(writer.Flush(), "");
    EXPECT_EQ(writer.Pending(), 0u);
    EXPECT_EQ(ReadAll(writer).size(), 3u);
}

TEST_P(ArchiveTest, ReadOnlyArchiveKeepsFramesUntilItCanBeWritten)
{
    Archive archive(location_);
    ASSERT_EQ(archive.Store(std::vector{Heard(BaseFrame, T0)}), "");
    if (Postgres()) {
        ServerCommand(socketDir_, "ALTER DATABASE " + database_ + " SET default_transaction_read_only = on");
        Archive writer(location_);
        const std::string failed = writer.Store(std::vector{Heard(NumberedFrame(1), T0 + 1000)});
        EXPECT_NE(failed.find("is read-only"), std::string::npos) << failed;
        EXPECT_EQ(writer.Pending(), 1u);
        ServerCommand(socketDir_, "ALTER DATABASE " + database_ + " SET default_transaction_read_only = off");
        EXPECT_EQ(writer.Flush(), "");
        EXPECT_EQ(ReadAll(writer).size(), 2u);
        return;
    }
    // Root writes any file, so the writer runs as nobody in a child process.
    chmod(location_.c_str(), 0444);
    chmod(folder_.Path().c_str(), 0555);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            Archive writer(location_);
            const std::string failed = writer.Store(std::vector{Heard(NumberedFrame(1), T0 + 1000)});
            std::fprintf(stderr, "%s\n", failed.c_str());
            // A program that only reads still reads it.
            Options reading;
            reading.ReadingOnly = true;
            Archive reader(location_, reading);
            int frames = 0;
            const std::string readFailed = reader.Read({}, [&](const StoredFrame&) { return ++frames > 0; });
            std::fprintf(stderr, "read: %s, %d frame\n", readFailed.c_str(), frames);
            std::_Exit(writer.Pending() == 1 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "archive .*archive.sqlite is read-only.*1 frame waits.*read: , 1 frame");
    chmod(folder_.Path().c_str(), 0755);
    chmod(location_.c_str(), 0644);
    Archive again(location_);
    EXPECT_EQ(ReadAll(again).size(), 1u);
}

TEST_P(ArchiveTest, UnreachableArchiveKeepsFramesUntilItIsBack)
{
    std::string location = location_;
    TempDir serverDir;
    const std::string script = TOLVRIN_TEST_PG_SCRIPT;
    const std::string dir = (serverDir.Path() / "pg").string();
    if (Postgres()) {
        // A server of its own, as the others' tests go on meanwhile.
        chmod(serverDir.Path().c_str(), 0755);
        ASSERT_EQ(std::system((script + " start " + dir).c_str()), 0);
        location = PostgresUrl("postgres", dir);
    } else {
        location = (folder_.Path() / "not yet" / "archive.sqlite").string();
    }
    Archive archive(location);
    if (Postgres()) {
        ASSERT_EQ(archive.Store(std::vector{Heard(BaseFrame, T0)}), "");
        ASSERT_EQ(std::system((script + " stop " + dir).c_str()), 0);
    }
    const std::string failed = archive.Store(
        std::vector{Heard(NumberedFrame(1), T0 + 1000), Heard(NumberedFrame(2), T0 + 2000)});
    EXPECT_NE(failed.find("cannot be opened"), std::string::npos) << failed;
    EXPECT_NE(failed.find("2 frames wait"), std::string::npos) << failed;
    EXPECT_EQ(archive.Pending(), 2u);
    // Still waiting while it is away, and one more arrives meanwhile.
    EXPECT_NE(archive.Store(std::vector{Heard(NumberedFrame(3), T0 + 3000)}), "");
    EXPECT_EQ(archive.Pending(), 3u);

    if (Postgres()) {
        ASSERT_EQ(std::system((script + " resume " + dir).c_str()), 0);
    } else {
        std::filesystem::create_directory(folder_.Path() / "not yet");
    }
    EXPECT_EQ(archive.Flush(), "");
    EXPECT_EQ(archive.Pending(), 0u);
    EXPECT_EQ(ReadAll(archive).size(), Postgres() ? 4u : 3u);
    if (Postgres()) std::system((script + " remove " + dir).c_str());
}

TEST_P(ArchiveTest, FullArchiveKeepsFramesUntilThereIsRoom)
{
    if (Postgres()) GTEST_SKIP() << "a server's disk cannot be filled from a test";
    Archive archive(location_);
    ASSERT_EQ(archive.Store(std::vector{Heard(BaseFrame, T0)}), "");
    // No page beyond those the file has: as a full disk would answer.
    ASSERT_EQ(archive.RunStatement("PRAGMA max_page_count = 1"), "");  // answers the current size
    std::vector<FrameToStore> many;
    for (int i = 1; i <= 2000; ++i) many.push_back(Heard(NumberedFrame(i), T0 + 3'600'000 + i * 1000));
    const std::string failed = archive.Store(many);
    EXPECT_NE(failed.find("is full"), std::string::npos) << failed;
    EXPECT_EQ(archive.Pending(), 2000u);
    ASSERT_EQ(archive.RunStatement("PRAGMA max_page_count = 1000000"), "");
    EXPECT_EQ(archive.Flush(), "");
    EXPECT_EQ(ReadAll(archive).size(), 2001u);
}

TEST_P(ArchiveTest, DamagedFileIsNamedAndLeftAsItIs)
{
    if (Postgres()) GTEST_SKIP() << "a server's storage cannot be damaged from a test";
    const std::string garbage(8192, 'x');
    folder_.Write("archive.sqlite", garbage);
    Archive archive(location_);
    const std::string failed = archive.Store(std::vector{Heard(BaseFrame, T0)});
    EXPECT_NE(failed.find("archive " + location_ + " is damaged or is no archive"), std::string::npos) << failed;
    EXPECT_EQ(archive.Pending(), 1u);
    EXPECT_EQ(testing::ReadAll(location_), garbage);
}

TEST_P(ArchiveTest, NewerSchemaIsRefused)
{
    Archive archive(location_);
    ASSERT_EQ(archive.Open(), "");
    ASSERT_EQ(archive.RunStatement("UPDATE schema_version SET version = 99"), "");
    Archive older(location_);
    const std::string failed = older.Open();
    EXPECT_NE(failed.find("newer Tolvrin (schema version 99"), std::string::npos) << failed;
}

TEST_P(ArchiveTest, PasswordIsNeverShown)
{
    if (!Postgres()) GTEST_SKIP() << "a file has no password";
    Archive archive("postgresql://tolvrin:s3cr%40t@/no_such_database?host=" + socketDir_ + "&password=s3cr3t2");
    const std::string failed = archive.Store(std::vector{Heard(BaseFrame, T0)});
    EXPECT_NE(failed.find("cannot be opened"), std::string::npos) << failed;
    EXPECT_NE(failed.find("postgresql://tolvrin:***@/no_such_database"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("s3cr"), std::string::npos) << failed;
    EXPECT_EQ(archive.ShownLocation().find("s3cr"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Engines, ArchiveTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(ArchiveLocation, PasswordsAreMasked)
{
    struct Case {
        const char* Name;
        const char* Location;
        const char* Shown;
    } cases[] = {
        {"file", "/home/me/archive.sqlite", "/home/me/archive.sqlite"},
        {"no password", "postgresql://club@db.example/tlm", "postgresql://club@db.example/tlm"},
        {"password", "postgresql://club:pw@db.example:5432/tlm", "postgresql://club:***@db.example:5432/tlm"},
        {"short scheme", "postgres://u:p@h/d", "postgres://u:***@h/d"},
        {"parameter", "postgresql://h/d?sslmode=require&password=pw&user=u",
         "postgresql://h/d?sslmode=require&password=***&user=u"},
        {"both", "postgresql://u:a@h/d?password=b", "postgresql://u:***@h/d?password=***"},
        {"at sign in a parameter", "postgresql://h/d?password=a@b", "postgresql://h/d?password=***"},
        {"unescaped at sign", "postgresql://u:p@ss@h/d", "postgresql://u:***@h/d"},
        {"unescaped slash", "postgresql://u:pa/ss@h/d", "postgresql://u:***@h/d"},
        {"at sign in the parameters", "postgresql://h:5432/d?password=a@b", "postgresql://h:5432/d?password=***"},
        {"unescaped question mark", "postgresql://u:pa?ss@h:5432/d", "postgresql://u:***@h:5432/d"},
        {"port without a password", "postgresql://h:5432/d?user=u", "postgresql://h:5432/d?user=u"},
        {"slash and question mark", "postgresql://u:a/b?c@h/d", "postgresql://u:***@h/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MaskedLocation(c.Location), c.Shown);
    }
    // libpq would take the part after the '/' for the host, and name it in its
    // message: such a URL is refused, saying how to write it.
    for (const char* misread : {"postgresql://u:pa/ss@h/d", "postgresql://u:p@ss@h/d", "postgresql://u:a/b?c@h/d"}) {
        SCOPED_TRACE(misread);
        EXPECT_NE(CheckPostgresUrl(misread).find("write them %40 and %2F"), std::string::npos);
    }
    EXPECT_EQ(CheckPostgresUrl("postgresql://u:p%2Fss@h/d?password=a@b"), "");
    EXPECT_EQ(CheckPostgresUrl("postgresql://u:pa?ss@h:5432/d"), "");
    Archive misread("postgresql://u:s3cr/et@127.0.0.1/d");
    const std::string said = misread.Open();
    EXPECT_NE(said.find("postgresql://u:***@127.0.0.1/d"), std::string::npos) << said;
    EXPECT_EQ(said.find("s3cr"), std::string::npos) << said;
    EXPECT_EQ(said.find("et@"), std::string::npos) << said;
}

TEST(ArchiveLocation, DefaultFollowsXdgDataHome)
{
    const std::string saved = Env("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(DefaultLocation(), "/srv/data/tolvrin/archive.sqlite");
    setenv("XDG_DATA_HOME", "relative", 1);  // invalid by the XDG rules
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(DefaultLocation(), "/home/op/.local/share/tolvrin/archive.sqlite");
    if (saved.empty()) {
        unsetenv("XDG_DATA_HOME");
    } else {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace tolvrin::archive
