// Forwarding against a real HTTP server on 127.0.0.1 (sids_server.py): the
// fields sent, failed tries and their pauses, refusals, a forwarder killed in
// the middle, and the checks made before anything is sent.

#include "cli/forward_command.h"
#include "forward/forward_queue.h"
#include "forward/sids_client.h"

#include "support/batch_run.h"
#include "support/frames.h"
#include "support/sids_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace tolvrin::archive {
namespace {

using testing::FrameWith;
using testing::SidsServer;

constexpr std::int64_t FirstHeardMs = 1'797'156'902'250;  // 2026-12-13 10:15:02.250 UTC
const RetryPolicy ShortPauses{100, 400};

FrameToStore Heard(const std::string& line, std::int64_t receivedMs)
{
    FrameToStore frame;
    frame.Record.RawLine = ToCapitals(line);
    DecodeFrame(NormaliseLine(line), frame.Record);
    frame.Heard.ReceivedMs = receivedMs;
    frame.Heard.From = {SourceKind::Recording, "satnogs_1234_2026-12-13T10-15-00.ogg", 2'250};
    return frame;
}

std::string Numbered(int n)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    return FrameWith({{48, std::string{Hex[(n >> 8) & 15], Hex[(n >> 4) & 15], Hex[n & 15]}}});
}

struct ForwardRun {
    int Status = -1;
    std::string Out, Err;
};

ForwardRun Forward(const tool::ForwardRequest& request)
{
    cli::Streams streams{stdin, std::tmpfile(), std::tmpfile()};
    ForwardRun run;
    run.Status = tool::RunForward(request, streams);
    run.Out = testing::Drain(streams.Out);
    run.Err = testing::Drain(streams.Err);
    return run;
}

class ForwardTest : public ::testing::Test {
protected:
    // An archive whose forwarding began before the frames were stored.
    void StoreFrames(const std::vector<FrameToStore>& frames)
    {
        Archive archive(location_);
        ForwardQueue queue(archive);
        ASSERT_EQ(queue.Start(FirstHeardMs), "");
        ASSERT_EQ(archive.Store(frames), "");
    }
    void StoreNumbered(int count)
    {
        std::vector<FrameToStore> frames;
        for (int n = 0; n < count; ++n) frames.push_back(Heard(Numbered(n), FirstHeardMs + n * 1'000));
        StoreFrames(frames);
    }
    tool::ForwardRequest Request(const std::string& url) const
    {
        tool::ForwardRequest request;
        request.Location = location_;
        request.Url = url;
        request.CallSign = "dl1abc/p";
        request.Latitude = "-45.6";
        request.Longitude = "12.3";
        request.Version = "9.8.7";
        request.Pauses = ShortPauses;
        return request;
    }
    ForwardCounts Counts()
    {
        Archive archive(location_);
        ForwardQueue queue(archive);
        ForwardCounts counts;
        EXPECT_EQ(queue.Counts(SystemNowMs(), counts), "");
        return counts;
    }

    // The real tolvrin-archive forwarding to the server, as a process of its own
    // that the test can kill or signal; 0 when it did not start.
    pid_t SpawnForwarder(const std::string& url) const
    {
        std::vector<std::string> args{"tolvrin-archive", "forward", "--archive",  location_, "--url",       url,
                                      "--callsign",      "DL1ABC",  "--latitude", "45.6",    "--longitude", "-12.3"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t forwarder = 0;
        if (posix_spawn(&forwarder, TOLVRIN_TEST_ARCHIVE_TOOL, nullptr, nullptr, argv.data(), environ) != 0) return 0;
        return forwarder;
    }

    testing::TempDir folder_;
    std::string location_ = (folder_.Path() / "archive.sqlite").string();
    SidsStation station_{"DL1ABC", 45.6, -12.3};
};

TEST_F(ForwardTest, SendsEachFrameOnceWithTheExactFormFields)
{
    // A CAS-4A frame copied with blanks and lower-case letters, and a CAS-4B frame.
    const std::string spaced = "bj1sk 123456 " + std::string(testing::BaseFrame.substr(11));
    const std::string other = FrameWith({{5, "L"}, {64, "2"}});
    StoreFrames({Heard(spaced, FirstHeardMs), Heard(other, FirstHeardMs + 61'001)});
    SidsServer server("");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    const ForwardRun run = Forward(Request(server.Url()));
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("sent 2 frames this run; in the archive: 2 sent, 0 waiting, 0 refused"), std::string::npos)
        << run.Out;

    const auto hex = [](std::string_view line) {
        std::string text;
        char pair[3];
        for (unsigned char c : line) {
            std::snprintf(pair, sizeof pair, "%02X", c);
            text += pair;
        }
        return text;
    };
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Path, "/api/telemetry/");
    EXPECT_EQ(requests[0].ContentType, "application/x-www-form-urlencoded");
    const std::map<std::string, std::string> first{{"noradID", "42761"},
                                                   {"source", "DL1ABC/P"},
                                                   {"timestamp", "2026-12-13T10:15:02.250Z"},
                                                   {"frame", hex(testing::BaseFrame)},
                                                   {"locator", "longLat"},
                                                   {"longitude", "12.300E"},
                                                   {"latitude", "45.600S"},
                                                   {"version", "9.8.7"}};
    EXPECT_EQ(requests[0].Fields, first);
    EXPECT_EQ(requests[1].Fields.at("noradID"), "42759");
    EXPECT_EQ(requests[1].Fields.at("timestamp"), "2026-12-13T10:16:03.251Z");
    EXPECT_EQ(requests[1].Fields.at("frame"), hex(other));

    // A second run has nothing left to send.
    EXPECT_EQ(Forward(Request(server.Url())).Status, 0);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ForwardTest, TriesAgainAfterAServerErrorOnceThePauseIsOver)
{
    StoreNumbered(2);
    SidsServer server("503:busy,503:still busy");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    Archive archive(location_);
    ForwardQueue queue(archive);
    SidsClient client(server.Url());
    RoundReport report;
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report), "");
    EXPECT_TRUE(report.Waiting);
    EXPECT_EQ(report.LastFailure, "HTTP 503: busy");
    EXPECT_EQ(report.Sent, 0);
    // Held: nothing goes out before the pause is over, not even the other frame.
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report = {}), "");
    EXPECT_EQ(server.Requests().size(), 1u);

    // The pauses grow: 100 ms, then 200 ms, then the frames go out.
    std::vector<std::int64_t> pauses;
    while (report.Sent < 2) {
        std::optional<std::int64_t> next;
        ASSERT_EQ(queue.NextTry(next), "");
        ASSERT_TRUE(next);
        pauses.push_back(*next - SystemNowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<std::int64_t>(0, *next - SystemNowMs())));
        ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report), "");
    }
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_GT(pauses[1], 120);  // the second pause is twice the first
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Fields, requests[2].Fields);  // the same frame again
    EXPECT_NE(requests[2].Fields, requests[3].Fields);
}

TEST_F(ForwardTest, TriesAgainAfterARefusedConnectionWhenTheServerHasStarted)
{
    StoreNumbered(1);
    const int port = testing::FreePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/";
    Archive archive(location_);
    ForwardQueue queue(archive);
    SidsClient client(url);
    RoundReport report;
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report), "");
    EXPECT_TRUE(report.Waiting);
    EXPECT_NE(report.LastFailure.find("no connection"), std::string::npos) << report.LastFailure;

    SidsServer server("", port);
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortPauses.FirstPauseMs));
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report = {}), "");
    EXPECT_EQ(report.Sent, 1);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ForwardTest, AServerWhoseCertificateIsNotTrustedGetsNothing)
{
    StoreNumbered(1);
    SidsServer server("", 0, true);
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    ASSERT_EQ(CheckEndpoint(server.Url()), "");
    Archive archive(location_);
    ForwardQueue queue(archive);
    SidsClient client(server.Url());
    RoundReport report;
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report), "");
    EXPECT_TRUE(report.Waiting);
    EXPECT_NE(report.LastFailure.find("certificate"), std::string::npos) << report.LastFailure;
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ForwardTest, ABadRequestAnswerStopsThatFrameAndKeepsTheReason)
{
    StoreNumbered(2);
    SidsServer server("400:frame is not valid hex");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    const ForwardRun run = Forward(Request(server.Url()));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("refused: 2026-12-13T10:15:02.250Z: HTTP 400: frame is not valid hex"), std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("second line"), std::string::npos) << "more than the answer's first line was kept";
    EXPECT_NE(run.Out.find("1 sent, 0 waiting, 1 refused"), std::string::npos) << run.Out;
    Forward(Request(server.Url()));
    EXPECT_EQ(server.Requests().size(), 2u) << "a refused frame went out again";
    Archive archive(location_);
    ForwardQueue queue(archive);
    std::vector<std::string> reasons;
    ASSERT_EQ(queue.Refusals([&](const Refusal& r) { reasons.push_back(r.Reason); }), "");
    EXPECT_EQ(reasons, std::vector<std::string>{"HTTP 400: frame is not valid hex"});
}

// A URL without its last slash gets a redirect; following it is not safe and
// trying again for ever is no use: forwarding stops and names the address.
TEST_F(ForwardTest, ARedirectStopsForwardingAndNamesTheAddressGiven)
{
    StoreNumbered(2);
    SidsServer server("301");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    std::string url = server.Url();
    url.pop_back();
    const ForwardRun run = Forward(Request(url));
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(
        run.Err.find("forwarding stopped: HTTP 301: the server takes frames at " + server.Url() + "; correct the URL"),
        std::string::npos)
        << run.Err;
    EXPECT_EQ(server.Requests().size(), 1u) << "frames were sent on after the redirect";
    EXPECT_EQ(Counts().Waiting, 2);
    EXPECT_EQ(Counts().Refused, 0);
}

TEST_F(ForwardTest, AnAnswerThatNeverComesHoldsTheQueueAndLeavesTheFrameUnsentAgain)
{
    StoreNumbered(3);
    SidsServer server("hang");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    Archive archive(location_);
    ForwardQueue queue(archive);
    SidsClient client(server.Url(), {2'000, 1'000});
    RoundReport report;
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report), "");
    EXPECT_EQ(report.Unconfirmed, 1);
    EXPECT_EQ(report.Sent, 0);  // a hung server is not given the next frame at once
    EXPECT_TRUE(report.Waiting);
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report = {}), "");
    EXPECT_EQ(server.Requests().size(), 1u) << "the next frame went out before the pause";
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortPauses.FirstPauseMs + 50));
    ASSERT_EQ(ForwardDue(queue, client, station_, "1", ShortPauses, report = {}), "");
    EXPECT_EQ(report.Sent, 2);
    EXPECT_EQ(server.Requests().size(), 3u) << "a frame the server may have taken went out again";
}

TEST_F(ForwardTest, AForwarderKilledInTheMiddleSendsNothingTwiceAfterARestart)
{
    StoreNumbered(5);
    std::set<std::string> sent;
    std::size_t requests = 0;
    {
        SidsServer server("201,201,hang");
        ASSERT_TRUE(server.Listening()) << "the test server did not start";
        const pid_t forwarder = SpawnForwarder(server.Url());
        ASSERT_NE(forwarder, 0);
        ASSERT_TRUE(server.AwaitRequests(3));
        kill(forwarder, SIGKILL);  // while the third request waits for its answer
        waitpid(forwarder, nullptr, 0);
        for (const auto& r : server.Requests()) sent.insert(r.Fields.at("timestamp"));
        requests += server.Requests().size();
    }
    SidsServer restarted("");
    ASSERT_TRUE(restarted.Listening()) << "the test server did not start";
    const ForwardRun run = Forward(Request(restarted.Url()));
    EXPECT_EQ(run.Status, 1) << run.Err;  // the cut-off frame is not settled
    for (const auto& r : restarted.Requests()) sent.insert(r.Fields.at("timestamp"));
    requests += restarted.Requests().size();
    EXPECT_EQ(requests, 5u);
    EXPECT_EQ(sent.size(), 5u) << "a frame was sent twice";
    const ForwardCounts counts = Counts();
    EXPECT_EQ(counts.Sent, 4);
    EXPECT_EQ(counts.Waiting + counts.Unconfirmed, 1);
}

TEST_F(ForwardTest, TerminatedWhileWaitingForAnAnswerItStopsAtOnceAndSaysWhatIsUnsure)
{
    StoreNumbered(3);
    SidsServer server("201,hang");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    const pid_t forwarder = SpawnForwarder(server.Url());
    ASSERT_NE(forwarder, 0);
    ASSERT_TRUE(server.AwaitRequests(2));
    kill(forwarder, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(forwarder, &status, WNOHANG) == forwarder;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(forwarder, SIGKILL);
        waitpid(forwarder, &status, 0);
    }
    ASSERT_TRUE(ended) << "still waiting for the answer five seconds after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const ForwardCounts counts = Counts();
    EXPECT_EQ(counts.Sent, 1);
    EXPECT_EQ(counts.Unconfirmed, 1);
    EXPECT_EQ(counts.Waiting, 1);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ForwardTest, DryRunShowsTheRequestsAndSendsAndChangesNothing)
{
    StoreNumbered(2);
    SidsServer server("");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    tool::ForwardRequest request = Request(server.Url());
    request.DryRun = true;
    const ForwardRun run = Forward(request);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("POST " + server.Url() +
                           "\n  noradID=42761\n  source=DL1ABC/P\n"
                           "  timestamp=2026-12-13T10:15:03.250Z\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("dry run: 2 frames would be sent"), std::string::npos) << run.Out;
    EXPECT_TRUE(server.Requests().empty());
    const ForwardCounts counts = Counts();
    EXPECT_EQ(counts.Waiting, 2);
    EXPECT_EQ(counts.Sent, 0);
}

TEST_F(ForwardTest, WrongSettingsAreRefusedBeforeAnythingIsSent)
{
    StoreNumbered(1);
    SidsServer server("");
    ASSERT_TRUE(server.Listening()) << "the test server did not start";
    struct Case {
        const char* Name;
        std::string CallSign, Latitude, Longitude, Url;
        std::string Says;
    };
    const std::string local = server.Url();
    const Case cases[] = {
        {"no call sign", "", "45.6", "12.3", local, "no call sign is set"},
        {"digits only", "12345", "45.6", "12.3", local, "\"12345\" is no amateur call sign"},
        {"no digit", "DLABC", "45.6", "12.3", local, "is no amateur call sign"},
        {"text after the call", "DL1ABC; rm", "45.6", "12.3", local, "is no amateur call sign"},
        {"latitude beyond the pole", "DL1ABC", "90.5", "12.3", local, "latitude 90.5 lies outside -90 to 90"},
        {"longitude beyond 180", "DL1ABC", "45.6", "-181", local, "longitude -181 lies outside -180 to 180"},
        {"latitude with a letter", "DL1ABC", "45.6N", "12.3", local, "latitude \"45.6N\" is no number"},
        {"no number", "DL1ABC", "45.6", "nan", local, "longitude \"nan\" is no number"},
        {"plain http elsewhere", "DL1ABC", "45.6", "12.3", "http://db.example.org/api/telemetry/",
         "plain http:// is only for a test server on this machine"},
        {"another scheme", "DL1ABC", "45.6", "12.3", "ftp://127.0.0.1/", "must begin with https://"},
        {"a password in the URL", "DL1ABC", "45.6", "12.3", "https://me:secret@db.example.org/",
         "user name or password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tool::ForwardRequest request = Request(c.Url);
        request.CallSign = c.CallSign;
        request.Latitude = c.Latitude;
        request.Longitude = c.Longitude;
        const ForwardRun run = Forward(request);
        EXPECT_EQ(run.Status, 2);
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("secret"), std::string::npos);
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Counts().Waiting, 1);
}

TEST(CallSign, AcceptsAmateurCallSignsWithASuffix)
{
    for (const char* good : {"DL1ABC", "bj1sk", "2E0XYZ", "9A1AA", "K1A", "VK2ABC/P", "DL1ABC/QRP", " W1AW "}) {
        std::string call;
        EXPECT_EQ(CheckCallSign(good, call), "") << good;
    }
    for (const char* bad : {"DL1", "ABCDEF", "DL1ABC/", "DL1ABC/TOOLONG", "DL-1ABC", "DL1ABC\n", "1A", "DL1ABC1"}) {
        std::string call;
        EXPECT_NE(CheckCallSign(bad, call), "") << bad;
    }
}

}  // namespace
}  // namespace tolvrin::archive
