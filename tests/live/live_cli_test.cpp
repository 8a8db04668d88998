// tolvrin-decode listening live: the real program, fed over UDP on 127.0.0.1 and
// through a pipe, stopped by a signal.

#include "archive/archive.h"
#include "live/live_support.h"
#include "morse/testing/test_signal.h"
#include "support/temp_dir.h"
#include "time/utc_time.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvrin {
namespace {

using namespace std::chrono_literals;
using morse::testing::RandomFrame;
using morse::testing::RenderBeacon;
using morse::testing::SignalOptions;
using testing::ChildProcess;

// Each line has to be a JSON value by itself: parse throws on anything else, an empty line
// included, so stray text on standard output fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
    return rows;
}

// Gives 0 when the text is not there, which the caller's check for a port above 0 catches. The 27
// is the length of the searched text, and stoi stops at the first character that is no digit, so a
// message going on with "40123" and a line end gives 40123.
int PortFrom(const std::string& err)
{
    const std::size_t at = err.find("listening on udp:127.0.0.1:");
    return at == std::string::npos ? 0 : std::stoi(err.substr(at + 27));
}

TEST(LiveCommandLine, FramesOverUdpArriveAsHeardInOrderAndSigtermEndsTheRun)
{
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
    // picked is known only from the program's own message, which must be read before anything can
    // be sent.
    ChildProcess decode(
        {TOLVRIN_DECODE, "--listen", "udp:127.0.0.1:0", "--udp-format", "s16le:8000", "--format", "jsonl"});
    ASSERT_TRUE(decode.Started());
    ASSERT_TRUE(decode.WaitForErr("listening on")) << decode.Err();
    const int port = PortFrom(decode.Err());
    ASSERT_GT(port, 0) << decode.Err();

    SignalOptions options;
    options.SampleRate = 8000;
    options.SnrDb = 12;
    options.TailSeconds = 6;  // the last frame is given out while the stream still runs
    const std::vector<std::string> frames = {RandomFrame(31), RandomFrame(32, true), RandomFrame(33)};
    testing::UdpSender sender(static_cast<std::uint16_t>(port));
    // At 8000 samples a second and 30 times real time, a datagram of 80 samples leaves about every
    // third of a millisecond.
    sender.Send(RenderBeacon(frames, options), options.SampleRate, 30);
    // Each frame is printed as soon as it is complete, before the run ends.
    ASSERT_TRUE(decode.WaitForLines(frames.size(), 20s)) << decode.Out() << decode.Err();
    decode.Signal(SIGTERM);
    ASSERT_EQ(decode.Wait(), 0) << decode.Err();

    const std::vector<nlohmann::json> rows = JsonLines(decode.Out());
    // The count is exact: the signal must not bring out a further row.
    ASSERT_EQ(rows.size(), frames.size());
    // Empty at first, so the first time compares greater. Times of equal width in this form sort
    // as text in the order of time, which is why the length is checked before the comparison.
    std::string previous;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["raw"], frames[i]);
        EXPECT_EQ(rows[i]["file"], "udp:127.0.0.1:" + std::to_string(port));
        const std::string received = rows[i]["received"];
        EXPECT_EQ(received.size(), 24u) << received;  // 2026-12-13T10:15:02.250Z
        EXPECT_GT(received, previous);
        previous = received;
    }
}

// SIGTERM while a frame is still held by the decoder (the audio goes on past
// it): the frame is finished and written, and the run ends with 0.
TEST(LiveCommandLine, SigtermOnStandardInputFinishesTheFrameBeingHeard)
{
    ChildProcess decode({TOLVRIN_DECODE, "--audio-stdin", "s16le:8000", "--format", "csv"});
    ASSERT_TRUE(decode.Started());
    SignalOptions options;
    options.SampleRate = 8000;
    options.SnrDb = 15;
    options.TailSeconds = 0.5;  // too little after the frame for the decoder to give it out by itself
    const std::string frame = RandomFrame(41);
    ASSERT_TRUE(decode.Write(testing::S16le(RenderBeacon({frame}, options))));
    std::this_thread::sleep_for(1s);  // read, decoded, held; the pipe stays open
    // Looks for the frame rather than for empty output, so a header written early does not matter.
    EXPECT_EQ(decode.Out().find(frame), std::string::npos) << "given out before the signal";
    decode.Signal(SIGTERM);
    ASSERT_EQ(decode.Wait(), 0) << decode.Err();
    const std::string out = decode.Out();
    // Rows end in CR LF, so the first data row begins two characters past the end of the header.
    const std::size_t headerEnd = out.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << out;
    EXPECT_TRUE(out.substr(0, headerEnd).ends_with(",received")) << out;
    const std::string row = out.substr(headerEnd + 2);
    EXPECT_TRUE(row.starts_with("1,-,1," + frame + ",")) << out;
    EXPECT_NE(row.find(",20"), std::string::npos) << out;  // the year the frame was heard
}

TEST(LiveCommandLine, StandardInputThatEndsEndsTheRunWithEveryFrame)
{
    ChildProcess decode({TOLVRIN_DECODE, "--audio-stdin", "s16le:8000", "--format", "text"});
    ASSERT_TRUE(decode.Started());
    SignalOptions options;
    options.SampleRate = 8000;
    // Shorter than the 0.5 s that is too little in the test above, so the last frame is left for
    // the end of the input to bring out.
    options.TailSeconds = 0.2;
    const std::vector<std::string> frames = {RandomFrame(51), RandomFrame(52)};
    ASSERT_TRUE(decode.Write(testing::S16le(RenderBeacon(frames, options))));
    // The program sees the end of its input only once this end of the pipe is closed; otherwise
    // Wait would give up after 30 s and return -1.
    decode.CloseInput();
    ASSERT_EQ(decode.Wait(), 0) << decode.Err();
    EXPECT_EQ(decode.Out(), frames[0] + "\n" + frames[1] + "\n");
}

TEST(LiveCommandLine, WithArchiveEveryFrameIsStoredWithItsTimeAndStation)
{
    // Declared first and so destroyed last, after the archive and the child process that use the
    // folder.
    testing::TempDir folder;
    const std::string location = (folder.Path() / "archive.sqlite").string();
    // The call sign is given in lower case and expected back from the archive in upper case.
    ChildProcess decode({TOLVRIN_DECODE, "--audio-stdin", "s16le:8000", "--format", "jsonl", "--archive", location,
                         "--callsign", "bj1zz"});
    ASSERT_TRUE(decode.Started());
    SignalOptions options;
    options.SampleRate = 8000;
    const std::vector<std::string> frames = {RandomFrame(81), RandomFrame(82)};
    ASSERT_TRUE(decode.Write(testing::S16le(RenderBeacon(frames, options))));
    decode.CloseInput();
    // The child has to be gone before the archive is opened below, so that the file is complete
    // and has no other user.
    ASSERT_EQ(decode.Wait(), 0) << decode.Err();
    EXPECT_NE(decode.Err().find("2 frames stored in"), std::string::npos) << decode.Err();
    const std::vector<nlohmann::json> rows = JsonLines(decode.Out());
    ASSERT_EQ(rows.size(), 2u);

    archive::Archive store(location);
    std::vector<archive::StoredFrame> stored;
    // An empty string means the read succeeded; on failure the assertion shows the text returned
    // instead.
    ASSERT_EQ(store.Read({},
                         [&](const archive::StoredFrame& frame) {
                             stored.push_back(frame);
                             return true;
                         }),
              "");
    ASSERT_EQ(stored.size(), 2u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].Record.RawLine, frames[i]);
        EXPECT_EQ(stored[i].First.From.Kind, archive::SourceKind::Live);
        EXPECT_EQ(stored[i].First.From.Name, "standard input");
        EXPECT_EQ(stored[i].First.By.CallSign, "BJ1ZZ");
        // The stored milliseconds, formatted, must equal the printed time to the last digit: both
        // come from one time for the frame.
        EXPECT_EQ(archive::FormatUtcTime(stored[i].First.ReceivedMs), rows[i]["received"]);
        ASSERT_TRUE(stored[i].First.Confidence);
        EXPECT_GT(*stored[i].First.Confidence, 0.9);
    }
}

// A frame heard while the archive is locked waits, and is stored once the lock
// is gone, while the run goes on and no other frame comes.
TEST(LiveCommandLine, AFrameHeardWhileTheArchiveIsDownIsStoredOnceItIsBack)
{
    testing::TempDir folder;
    const std::string location = (folder.Path() / "archive.sqlite").string();
    archive::Archive locker(location);
    ASSERT_EQ(locker.Open(), "");
    ASSERT_EQ(locker.RunStatement("BEGIN EXCLUSIVE"), "");
    ChildProcess decode({TOLVRIN_DECODE, "--listen", "udp:127.0.0.1:0", "--udp-format", "s16le:8000", "--format",
                         "jsonl", "--archive", location});
    ASSERT_TRUE(decode.Started());
    ASSERT_TRUE(decode.WaitForErr("listening on")) << decode.Err();
    const int port = PortFrom(decode.Err());
    SignalOptions options;
    options.SampleRate = 8000;
    options.SnrDb = 12;
    options.TailSeconds = 6;
    const std::string frame = RandomFrame(91);
    testing::UdpSender sender(static_cast<std::uint16_t>(port));
    sender.Send(RenderBeacon({frame}, options), options.SampleRate, 30);
    ASSERT_TRUE(decode.WaitForLines(1, 20s)) << decode.Out() << decode.Err();
    ASSERT_TRUE(decode.WaitForErr("is locked by another program", 20s)) << decode.Err();
    ASSERT_EQ(locker.RunStatement("ROLLBACK"), "");

    archive::Archive reader(location);
    std::size_t stored = 0;
    for (int i = 0; i < 300 && stored == 0; ++i) {
        std::this_thread::sleep_for(100ms);
        stored = 0;
        ASSERT_EQ(reader.Read({}, [&](const archive::StoredFrame&) { return ++stored > 0; }), "");
    }
    EXPECT_EQ(stored, 1u) << decode.Err();
    EXPECT_NE(decode.Err().find("works again; every frame is stored"), std::string::npos) << decode.Err();
    decode.Signal(SIGTERM);
    EXPECT_EQ(decode.Wait(), 0) << decode.Err();
}

// A refused run must end by itself with status 2, give its reason on the error stream and print
// nothing on standard output. Wait tells other endings apart: -1 for a program still listening
// after 30 s, 128 plus the signal number for one that was killed.
TEST(LiveCommandLine, BadInputsAreRefusedWithAReason)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        const char* Message;
    };
    const Case cases[] = {
        {"not udp", {"--listen", "tcp:7355"}, "udp:PORT or udp:ADDRESS:PORT"},
        {"no rate", {"--audio-stdin", "s16le"}, "sample rate is missing"},
        {"rate out of range", {"--audio-stdin", "s16le:100"}, "sample rate must be"},
        {"both inputs", {"--listen", "udp:0", "--audio-stdin", "s16le:8000"}, "cannot be used together"},
        {"files too", {"--audio-stdin", "s16le:8000", "pass.txt"}, "files cannot be decoded while listening"},
        {"not an address", {"--listen", "udp:example.org:7355"}, "numeric IPv4 or IPv6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The program's path goes first, since ChildProcess runs its first argument; the table
        // holds only what follows it.
        std::vector<std::string> arguments = {TOLVRIN_DECODE};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        ChildProcess decode(arguments);
        ASSERT_TRUE(decode.Started());
        EXPECT_EQ(decode.Wait(), 2);
        EXPECT_NE(decode.Err().find(c.Message), std::string::npos) << decode.Err();
        EXPECT_EQ(decode.Out(), "");
    }
}

}  // namespace
}  // namespace tolvrin
