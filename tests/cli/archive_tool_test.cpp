// tolvrin-archive's commands on both engines, and its reading of times.

#include "cli/archive_tool.h"
#include "cli/station.h"
#include "time/utc_time.h"

#include "support/batch_run.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tolvrin::archive::tool {
namespace {

using testing::BaseFrame;
using testing::FrameWith;

// What one command left behind: its exit status and all it wrote to its two output streams.
struct ToolRun {
    int Status = -1;
    std::string Out, Err;
};

// Runs a command on temporary files in place of the standard streams. Files, unlike pipes, take
// output of any length without a reader, so the command can finish before anything is drained. The
// input must hold no NUL byte, since fputs stops there.
ToolRun RunTool(int (*command)(const Request&, const Streams&), const Request& request, const std::string& input = {})
{
    Streams streams{std::tmpfile(), std::tmpfile(), std::tmpfile()};
    std::fputs(input.c_str(), streams.In);
    // Without going back to the start the command would begin reading at the end of the input.
    std::rewind(streams.In);
    ToolRun run;
    run.Status = command(request, streams);
    std::fclose(streams.In);
    run.Out = testing::Drain(streams.Out);
    run.Err = testing::Drain(streams.Err);
    return run;
}

// Splits at LF only, so the CR of a CSV row stays on the line and the checks below look for it. A
// final LF adds no empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ArchiveToolTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);  // as tolvrin-archive's main() does
        if (GetParam() == "sqlite") {
            // Only the path is set; no file exists until a command creates it, which the test for
            // missing archives relies on.
            request_.Location = (folder_.Path() / "archive.sqlite").string();
            return;
        }
        const char* socket = std::getenv("TOLVRIN_TEST_PG_SOCKET");
        ASSERT_NE(socket, nullptr) << "run through ctest, which starts the PostgreSQL test server";
        socketDir_ = socket;
        // The process number keeps test processes that run side by side on one server apart.
        // Within a process TearDown drops the database before the next test creates it again.
        database_ = "tool_" + std::to_string(getpid());
        Admin("CREATE DATABASE " + database_);
        request_.Location = "postgresql://tolvrin@/" + database_ + "?host=" + socketDir_;
    }
    void TearDown() override
    {
        // The name is empty for SQLite, and also when SetUp stopped early, since TearDown runs
        // even then. FORCE ends connections still open to the database, which would otherwise make
        // the drop fail.
        if (!database_.empty()) Admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }
    void Admin(const std::string& sql)
    {
        // Connects to the postgres database, because PostgreSQL does not let a session drop the
        // database it is connected to.
        PGconn* connection = PQconnectdb(("postgresql://tolvrin@/postgres?host=" + socketDir_).c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
    }

    // Two passes of CAS-4A an hour and a half apart, one frame of CAS-4B in the
    // first, a damaged field, and a frame heard twice; CR LF, LF and a lone CR.
    void ImportLog()
    {
        const std::string b(FrameWith({{5, "L"}, {64, "2"}}));
        const std::string log = "2026-12-13 10:15:02 " + std::string(BaseFrame) +
                                "\r\n"
                                "2026-12-13T10:15:22.250Z " +
                                FrameWith({{15, "12T"}}) +  // cut-number T for 0: 12.0 V
                                "\n"
                                "noise between frames\r"
                                "2026-12-13T12:17:02+02:00 " +
                                FrameWith({{15, "1?5"}}) +  // damaged: 10:17:02 UTC
                                "\n"
                                "2026-12-13T10:16:00Z " +
                                b + "\n2026-12-13T10:18:00Z " + std::string(BaseFrame) +  // heard again
                                "\n2026-12-13T11:50:00Z " + FrameWith({{15, "118"}}) + "\n";
        request_.By = {"DL1ABC", "JO62qm"};
        const ToolRun run = RunTool(RunImport, request_, log);
        ASSERT_EQ(run.Status, ExitFrames) << run.Err;
        // The frame heard again is a sighting, not a sixth frame.
        EXPECT_NE(run.Err.find("5 frames stored in "), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("; 1 seen again (a sighting added to a stored frame)"), std::string::npos) << run.Err;
    }

    testing::TempDir folder_;
    std::string socketDir_, database_;
    Request request_;
};

TEST_P(ArchiveToolTest, ExportsCsvWithTheBatchDecodersFieldsAndTheArchives)
{
    ImportLog();
    const ToolRun run = RunTool(RunExport, request_);
    ASSERT_EQ(run.Status, ExitFrames) << run.Err;
    const auto lines = Lines(run.Out);
    // Rows come in order of time, not of the log: the frame of 10:16:00 stands before that of
    // 10:17:02, which was logged earlier.
    ASSERT_EQ(lines.size(), 6u);  // header and five frames
    EXPECT_TRUE(lines[0].starts_with("record,file,line,raw,Current Operating Mode,")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(",garbled,received,source,sightings\r")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("1,standard input,0,BJ1SK")) << lines[1];
    // A repeat raises the sightings to 2 but keeps the time of the first hearing, 10:15:02 and not
    // 10:18:00.
    EXPECT_TRUE(lines[1].ends_with(",2026-12-13T10:15:02.000Z,import,2\r")) << lines[1];
    EXPECT_NE(lines[2].find(",12,"), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(",2026-12-13T10:15:22.250Z,import,1\r")) << lines[2];
    EXPECT_TRUE(lines[4].ends_with(",1,2026-12-13T10:17:02.000Z,import,1\r")) << lines[4];  // channel 1 damaged
}

TEST_P(ArchiveToolTest, ExportsJsonLinesOfAPeriodAndASatellite)
{
    ImportLog();
    request_.Format = ExportFormat::Jsonl;
    // Leaves out the frame of 10:15:02. With CAS-4B filtered out too, the frames of 10:15:22.250,
    // 10:17:02 and 11:50:00 remain.
    request_.From = "2026-12-13T10:15:10Z";
    request_.To = "2026-12-13";  // the whole day
    request_.Satellite = "cas-4a";
    const ToolRun run = RunTool(RunExport, request_);
    ASSERT_EQ(run.Status, ExitFrames) << run.Err;
    const auto lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 3u);
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["received"], "2026-12-13T10:15:22.250Z");
    EXPECT_EQ(first["source"], "import");
    EXPECT_EQ(first["sightings"], 1);
    EXPECT_EQ(first["satellite"], "CAS-4A (BJ1SK)");
    EXPECT_EQ(first["values"][1], 12);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["garbled"], nlohmann::json::array({1}));

    // To is still 2026-12-13, so the period ends before it begins; that counts as finding no
    // frame, not as trouble.
    request_.From = "2027-01-01";
    EXPECT_EQ(RunTool(RunExport, request_).Status, ExitNoFrame);
}

TEST_P(ArchiveToolTest, StatsLeaveDamagedValuesOut)
{
    ImportLog();
    // Here the satellite is chosen by call sign, in the JSON export by its name in lower case.
    request_.Satellite = "BJ1SK";
    const ToolRun run = RunTool(RunStats, request_);
    ASSERT_EQ(run.Status, ExitFrames) << run.Err;
    const auto lines = Lines(run.Out);
    // A header and one line for each of the 24 channels, so channel 1 is lines[2].
    ASSERT_EQ(lines.size(), 25u);
    // 12.3, 12.0 and 11.8 V; the damaged reading is left out.
    std::istringstream row(lines[2].substr(28));
    std::vector<std::string> columns;
    for (std::string column; row >> column;) columns.push_back(column);
    // Unit, latest value and its time, lowest, highest, mean and count. The mean is (12.3 + 12.0 +
    // 11.8) / 3 = 36.1 / 3; the frame heard twice counts once, otherwise it would be 48.4 / 4 =
    // 12.1.
    const std::vector<std::string> expected{"V", "11.8", "2026-12-13T11:50:00.000Z", "11.8", "12.3", "12.0333333333333",
                                            "3"};
    EXPECT_EQ(columns, expected) << lines[2];
}

TEST_P(ArchiveToolTest, PassesAreSplitAtGapsOfMoreThanTwentyMinutes)
{
    ImportLog();
    const ToolRun run = RunTool(RunPasses, request_);
    ASSERT_EQ(run.Status, ExitFrames) << run.Err;
    const auto lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 4u) << run.Out;
    // The repeat at 10:18:00 neither lengthens the pass nor adds to its count of 3.
    EXPECT_EQ(lines[1], "2026-12-13T10:15:02.000Z  2026-12-13T10:17:02.000Z        3  CAS-4A (BJ1SK)");
    // Passes are split for each satellite on its own: this one lies within the CAS-4A pass and
    // does not break it.
    EXPECT_EQ(lines[2], "2026-12-13T10:16:00.000Z  2026-12-13T10:16:00.000Z        1  CAS-4B (BJ1SL)");
    // From 10:17:02 to 11:50:00 is almost 93 minutes, well over the limit, so a new pass begins.
    EXPECT_EQ(lines[3], "2026-12-13T11:50:00.000Z  2026-12-13T11:50:00.000Z        1  CAS-4A (BJ1SK)");
}

TEST_P(ArchiveToolTest, ReaderThatClosesThePipeEndsTheExportQuietly)
{
    ImportLog();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the read end closed before the export starts, whatever reaches the pipe fails with
    // EPIPE. This only works while SIGPIPE is ignored, as SetUp arranges; otherwise the signal
    // would end the test process.
    close(ends[0]);
    std::FILE* closed = fdopen(ends[1], "w");
    std::FILE* err = std::tmpfile();
    const int status = RunExport(request_, {stdin, closed, err});  // SIGPIPE is ignored by the test
    std::fclose(closed);
    EXPECT_EQ(status, ExitFrames);
    EXPECT_EQ(testing::Drain(err), "");
}

TEST_P(ArchiveToolTest, ImportCountsStoredFramesInWords)
{
    const ToolRun one = RunTool(RunImport, request_, "2026-12-13T10:15:02Z " + std::string(BaseFrame) + "\n");
    EXPECT_EQ(one.Status, ExitFrames) << one.Err;
    EXPECT_NE(one.Err.find(": 1 frame stored in "), std::string::npos) << one.Err;
    // The archive already holds the frame of the first import, so the 0 shows that the message
    // counts this import and not the whole archive.
    const ToolRun none = RunTool(RunImport, request_, "no frame\n");
    EXPECT_EQ(none.Status, ExitNoFrame);
    EXPECT_NE(none.Err.find(": 0 frames stored in "), std::string::npos) << none.Err;
}

TEST(StoredSummary, SaysWhatStoringMadeOfTheFrames)
{
    EXPECT_EQ(cli::StoredSummary({3010, 10, 1500}, "a.sqlite"),
              "3010 frames stored in a.sqlite; 10 seen again (a sighting added to a stored frame); 1500 stored before");
    EXPECT_EQ(cli::StoredSummary({1, 0, 0}, "a.sqlite"), "1 frame stored in a.sqlite");
}

// Lines without a time are never given the time of the run: a run again later
// would store them a second time. A stamp that names no day is told, not dropped.
TEST_P(ArchiveToolTest, ImportStoresNoFrameWithoutATimeAndSaysWhy)
{
    const std::string log = FrameWith({{15, "118"}}) + "\n" + FrameWith({{15, "117"}}) + "\n" +
                            "2026-02-30T10:00:00Z " + std::string(BaseFrame) + "\n";
    ToolRun run = RunTool(RunImport, request_, log);
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_NE(run.Err.find("standard input:3: 2026-02-30T10:00:00Z is no time (no such day or hour), so its frame was "
                           "not stored"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("2 frames were not stored: the log gives no time for them; give the time they were heard "
                           "with --start-time"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(Lines(RunTool(RunExport, request_).Out).size(), 1u);  // the header only

    // With the time given, a run again (the first one killed, say) adds nothing.
    request_.StartTime = "2026-12-13T09:00:00Z";
    for (const char* said : {": 2 frames stored in ", ": 0 frames stored in "}) {
        run = RunTool(RunImport, request_, log);
        EXPECT_NE(run.Err.find(said), std::string::npos) << run.Err;
    }
    EXPECT_NE(run.Err.find("; 2 stored before"), std::string::npos) << run.Err;
    EXPECT_EQ(Lines(RunTool(RunExport, request_).Out).size(), 3u);
}

TEST_P(ArchiveToolTest, BadTimesAndMissingArchivesAreUsageTrouble)
{
    // A copy, so that the bad time does not reach the later commands, which start from request_
    // again.
    Request request = request_;
    request.From = "yesterday";
    ToolRun run = RunTool(RunExport, request);
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_NE(run.Err.find("--from yesterday is no time"), std::string::npos) << run.Err;
    // Only SQLite can lack its archive here: for PostgreSQL, SetUp has already created the
    // database.
    if (GetParam() == "sqlite") {
        run = RunTool(RunPasses, request_);
        EXPECT_EQ(run.Status, ExitTrouble);
        EXPECT_NE(run.Err.find("there is no archive " + request_.Location), std::string::npos) << run.Err;
    }
    // A station that is no call sign is refused before anything is stored.
    request = request_;
    request.By = {"DL1ABC; DROP TABLE frames", ""};
    run = RunTool(RunImport, request, "2026-12-13T10:15:02Z " + std::string(BaseFrame) + "\n");
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_NE(run.Err.find("call sign"), std::string::npos) << run.Err;
}

// Another writer's transaction on the frames, as a second import holds it.
void LockFrames(Archive& locker, const std::string& location)
{
    const bool server = archive::IsPostgresUrl(location);
    ASSERT_EQ(locker.RunStatement(server ? "BEGIN" : "BEGIN EXCLUSIVE"), "");
    if (server) {
        ASSERT_EQ(locker.RunStatement("LOCK TABLE frames IN ACCESS EXCLUSIVE MODE"), "");
    }
}

// Imports at once take turns: one that finds the archive locked for longer than
// a window's wait (another import's transaction) waits for it, and stores all.
TEST_P(ArchiveToolTest, ImportWaitsForAnotherWriterInsteadOfGivingUp)
{
    ASSERT_EQ(RunTool(RunImport, request_, "2026-12-13T10:15:02Z " + std::string(BaseFrame) + "\n").Status, ExitFrames);
    Archive locker(request_.Location);
    LockFrames(locker, request_.Location);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(Options{}.BusyTimeoutMs + 1500));
        EXPECT_EQ(locker.RunStatement("ROLLBACK"), "");
    });
    const ToolRun run = RunTool(RunImport, request_, "2026-12-13T10:16:02Z " + FrameWith({{15, "118"}}) + "\n");
    release.join();
    EXPECT_EQ(run.Status, ExitFrames) << run.Err;
    EXPECT_NE(run.Err.find(": 1 frame stored in "), std::string::npos) << run.Err;
}

// tolvrin-decode --archive on a log takes turns alike: it waits for the other
// writer instead of leaving its frames in the journal.
TEST_P(ArchiveToolTest, DecodeWaitsForAnotherWriterInsteadOfGivingUp)
{
    ASSERT_EQ(RunTool(RunImport, request_, "2026-12-13T10:15:02Z " + std::string(BaseFrame) + "\n").Status, ExitFrames);
    Archive locker(request_.Location);
    LockFrames(locker, request_.Location);
    // Longer than two of a window's waits: the store as the log ends, and the
    // last try before the frames would go to the journal.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * Options{}.BusyTimeoutMs + 1500));
        EXPECT_EQ(locker.RunStatement("ROLLBACK"), "");
    });
    cli::Options options;
    options.Archive = request_.Location;
    const testing::DecodeRun run = testing::Decode(options, "2026-12-13T10:16:02Z " + FrameWith({{15, "118"}}) + "\n");
    release.join();
    EXPECT_EQ(run.Status, cli::ExitFramesDecoded) << run.Err;
    EXPECT_NE(run.Err.find(": 1 frame stored in "), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("journal"), std::string::npos) << run.Err;
    EXPECT_EQ(Lines(RunTool(RunExport, request_).Out).size(), 3u);
}

// Damage on disk: a row whose line is cut short, and one whose line was
// changed (another frame's bytes). Every reader names both and exits 2: the
// export writes the rest, the passes leave them out, the statistics (from the
// totals kept at storing) are shown all the same.
TEST_P(ArchiveToolTest, DamagedRowsAreNamedByEveryReader)
{
    ImportLog();
    {
        Archive archive(request_.Location);
        ASSERT_EQ(archive.RunStatement("UPDATE frames SET line = substr(line, 1, 3) WHERE id = 2"), "");
        ASSERT_EQ(archive.RunStatement("UPDATE frames SET line = (SELECT line FROM frames WHERE id = 1) WHERE id = 4"),
                  "");
    }
    const struct {
        const char* Name;
        int (*Command)(const Request&, const Streams&);
        std::size_t Lines;
    } readers[] = {
        {"export", RunExport, 4},  // header and the three frames undamaged
        {"passes", RunPasses, 3},  // header and the passes of CAS-4A: frame 4 was the only one of CAS-4B
        {"stats", RunStats, 25},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.Name);
        const ToolRun run = RunTool(reader.Command, request_);
        EXPECT_EQ(run.Status, ExitTrouble);
        EXPECT_EQ(Lines(run.Out).size(), reader.Lines) << run.Out;
        EXPECT_NE(run.Err.find("is damaged: 2 frames cannot be read back and were left out (frame ids 2, 4); every "
                               "other frame was read"),
                  std::string::npos)
            << run.Err;
    }
}

// A zeroed page among the frames stored before, which storing more does not
// reach: a writer finds it when it opens the archive and stores nothing; the
// readers find it as they read. Every one names the file and exits 2.
TEST_P(ArchiveToolTest, ZeroedPageIsFoundByWritersAndReaders)
{
    if (GetParam() != "sqlite") GTEST_SKIP() << "a server's storage cannot be damaged from a test";
    std::string log;
    for (int i = 0; i < 2000; ++i) {
        log += FormatUtcTime(1'797'156'902'000 + i * 6000) + " " +
               FrameWith({{48, std::string{"0123456789ABCDEF"[(i >> 8) & 15], "0123456789ABCDEF"[(i >> 4) & 15],
                                           "0123456789ABCDEF"[i & 15]}}}) +
               "\n";
    }
    ASSERT_EQ(RunTool(RunImport, request_, log).Status, ExitFrames);
    std::int64_t page = 0;
    {
        Archive archive(request_.Location);
        ASSERT_EQ(archive.Query("SELECT pageno FROM dbstat WHERE name = 'frames' AND pagetype = 'leaf' "
                                "ORDER BY pageno LIMIT 1 OFFSET 10",
                                {}, [&](const ResultRow& row) { page = row.Integer(0); }),
                  "");
    }
    ASSERT_GT(page, 1);
    {
        std::FILE* file = std::fopen(request_.Location.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        const std::string zeros(4096, '\0');
        ASSERT_EQ(std::fseek(file, (page - 1) * 4096, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), file), zeros.size());
        std::fclose(file);
    }
    const std::string before = testing::ReadAll(request_.Location);
    const std::string damaged = "archive " + request_.Location + " is damaged";
    const std::string later = "2026-12-20T10:15:02Z " + std::string(BaseFrame) + "\n";
    ToolRun run = RunTool(RunImport, request_, later);
    EXPECT_EQ(run.Status, ExitTrouble);
    EXPECT_NE(run.Err.find(damaged), std::string::npos) << run.Err;
    cli::Options options;
    options.Archive = request_.Location;
    const testing::DecodeRun decode = testing::Decode(options, later);
    EXPECT_EQ(decode.Status, cli::ExitTrouble);
    EXPECT_NE(decode.Err.find(damaged), std::string::npos) << decode.Err;
    EXPECT_NE(decode.Err.find("1 frame was not stored"), std::string::npos) << decode.Err;
    EXPECT_EQ(testing::ReadAll(request_.Location), before);
    for (auto* reader : {RunExport, RunStats, RunPasses}) {
        run = RunTool(reader, request_);
        EXPECT_EQ(run.Status, ExitTrouble);
        EXPECT_NE(run.Err.find(damaged), std::string::npos) << run.Err;
    }
}

// The values double as test name suffixes, where GoogleTest allows only letters, digits and
// underscores. SetUp takes every value other than "sqlite" for PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, ArchiveToolTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// What is no file is refused by name before anything waits on it: a FIFO would
// block the open for ever.
TEST(ArchiveLocation, FoldersFifosAndDevicesAreRefusedByName)
{
    testing::TempDir dir;
    const std::string fifo = (dir.Path() / "archive.sqlite").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string Path, Said;
    } cases[] = {
        {fifo, " is a FIFO (named pipe), not an archive file"},
        {dir.Path().string(), " is a folder, not an archive file"},
        {"/dev/null", " is a device, not an archive file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        Request request;
        request.Location = c.Path;
        for (auto* command : {RunImport, RunExport}) {
            const ToolRun run = RunTool(command, request, "2026-12-13T10:15:02Z " + std::string(BaseFrame) + "\n");
            EXPECT_EQ(run.Status, ExitTrouble);
            EXPECT_NE(run.Err.find(c.Path + c.Said), std::string::npos) << run.Err;
        }
        cli::Options options;
        options.Archive = c.Path;
        const testing::DecodeRun decode = testing::Decode(options, std::string(BaseFrame) + "\n");
        EXPECT_EQ(decode.Status, cli::ExitTrouble);
        EXPECT_NE(decode.Err.find("--archive " + c.Path + c.Said), std::string::npos) << decode.Err;
    }
}

// An archive in a folder that its reader may not write (a share mounted read-only)
// is exported all the same.
TEST(ArchiveLocation, ReadOnlyArchiveIsExported)
{
    testing::TempDir dir;
    Request request;
    request.Location = (dir.Path() / "archive.sqlite").string();
    ASSERT_EQ(RunTool(RunImport, request, "2026-12-13T10:15:02Z " + std::string(BaseFrame) + "\n").Status, ExitFrames);
    chmod(request.Location.c_str(), 0444);
    chmod(dir.Path().c_str(), 0555);
    // Root reads and writes anything, so the reader runs as nobody in a child process.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            const ToolRun run = RunTool(RunExport, request);
            std::fprintf(stderr, "status %d, %zu lines, said [%s]\n", run.Status, Lines(run.Out).size(),
                         run.Err.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "status 0, 2 lines, said \\[\\]");
    chmod(dir.Path().c_str(), 0755);
}

TEST(UtcTime, ReadsTheFormsMorseDecodersLog)
{
    // No value in Ms means that the text must be refused. The day starts at 1'797'120'000'000 and
    // 10:15:02 is 36'902 seconds later, which gives 1'797'156'902'000. A time without a zone is
    // UTC, +02:00 takes two hours off, and .25 means 250 ms.
    struct Case {
        const char* Text;
        std::optional<std::int64_t> Ms;
    } cases[] = {
        {"2026-12-13 10:15:02", 1'797'156'902'000},
        {"2026-12-13T10:15:02Z", 1'797'156'902'000},
        {"2026-12-13T10:15:02.250Z", 1'797'156'902'250},
        {"2026-12-13T10:15:02.25", 1'797'156'902'250},
        {"2026-12-13T12:15:02+02:00", 1'797'156'902'000},
        {"2026-12-13T08:15:02-02:00", 1'797'156'902'000},
        {"2026-12-13", 1'797'120'000'000},
        {"2026-02-30", std::nullopt},
        {"2026-12-13T25:00:00Z", std::nullopt},
        {"2026-12-13T10:15:02.Z", std::nullopt},
        {"2026-12-13T10:15:02Zjunk", std::nullopt},
        {"13.12.2026", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto parsed = ParseUtcTime(c.Text);
        // Stops here when only one side has a value, so c.Ms is never read while empty.
        ASSERT_EQ(parsed.has_value(), c.Ms.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->Ms, *c.Ms);
        }
    }
    EXPECT_EQ(FormatUtcTime(1'797'156'902'250), "2026-12-13T10:15:02.250Z");
    // Times before 1970 must round down to the earlier second; plain C++ division rounds toward
    // zero and would give second 0 with a remainder of -1.
    EXPECT_EQ(FormatUtcTime(-1), "1969-12-31T23:59:59.999Z");
}

TEST(UtcTime, SplitsTheTimeStampFromTheFrame)
{
    // The single blank between date and time belongs to the stamp; the blanks after the time are
    // dropped from the rest.
    auto stamped = SplitTimeStamp("2026-12-13 10:15:02  BJ1SK 123");
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->Ms, 1'797'156'902'000);
    EXPECT_EQ(stamped->Rest, "BJ1SK 123");
    stamped = SplitTimeStamp("2026-12-13T10:15:02.250Z\tBJ1SK");
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->Rest, "BJ1SK");
    EXPECT_FALSE(SplitTimeStamp("BJ1SK 123456 100"));
    // A stamp must be set off from the frame by a blank or tab, so a call sign right behind the Z
    // is refused.
    EXPECT_FALSE(SplitTimeStamp("2026-12-13T10:15:02ZBJ1SK"));
}

}  // namespace
}  // namespace tolvrin::archive::tool
