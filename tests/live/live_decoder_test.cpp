/*
 * Checks live decoding from raw bytes to finished lines: parsing of formats and addresses, joining
 * of split samples, the decoder's bounded buffer, UDP input and the cutting of text into frames.
 * The decoder tests push rendered beacon audio straight in, while most UDP tests send theirs
 * through a loopback socket, and in some of them an InputPump carries it on to the decoder.
 * Results are read either after Finish or by polling against a deadline, because decoding goes on
 * while the test runs. Expected texts come from RandomFrame, and the tests rely on the same number
 * giving the same frame again.
 */
#include "live/live_decoder.h"
#include "live/live_support.h"
#include "live/sample_input.h"
#include "live/text_lines.h"
#include "morse/testing/test_signal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tolvrin::live {
namespace {

using namespace std::chrono_literals;
using morse::testing::RandomFrame;
using morse::testing::RenderBeacon;
using morse::testing::SignalOptions;

// Keeps only the lines read as frames, in their order, so stray text decoded from noise does not
// upset a comparison with what was sent.
std::vector<std::string> FrameTexts(const std::vector<LiveLine>& lines)
{
    std::vector<std::string> texts;
    for (const LiveLine& line : lines)
        if (line.Heard.IsFrame) texts.push_back(line.Heard.Text);
    return texts;
}

// Collects lines until the decoder has finished or the deadline passes.
std::vector<LiveLine> LinesUntil(LiveDecoder& decoder, std::size_t frames, std::chrono::seconds deadline)
{
    std::vector<LiveLine> lines;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Stops at whichever comes first, so the result may hold fewer frames than asked for; callers
    // notice a time-out by comparing the texts. Only frames count towards the number, though other
    // lines are returned too.
    while (std::chrono::steady_clock::now() < end && FrameTexts(lines).size() < frames) {
        decoder.WaitForLines(100ms);
        decoder.TakeLines(lines);
    }
    return lines;
}

TEST(SampleFormats, ParsesFormatsAndAddressesAndRefusesTheRest)
{
    std::string error;
    const auto s16 = ParseSampleFormat("s16le:48000", error);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(s16);
    EXPECT_EQ(s16->Encoding, SampleEncoding::S16le);
    EXPECT_EQ(s16->Rate, 48000);
    const auto f32 = ParseSampleFormat("f32le:8000", error);
    ASSERT_TRUE(f32);
    EXPECT_EQ(f32->Encoding, SampleEncoding::F32le);
    // The last three are well-formed numbers refused for their value, so the rate has a lower and
    // an upper limit; "48k" shows that characters after the number are not ignored.
    for (const char* bad : {"s16le", "s16le:", "s16le:48k", "u8:8000", "s16le:100", "s16le:-48000", "s16le:99999999"}) {
        SCOPED_TRACE(bad);
        // Cleared for each entry, so that a message left by the one before cannot satisfy the
        // check below.
        error.clear();
        EXPECT_FALSE(ParseSampleFormat(bad, error));
        EXPECT_FALSE(error.empty());
    }

    struct Case {
        const char* Text;
        const char* Host;
        int Port;  // -1: refused
    };
    const Case cases[] = {
        {"udp:7355", "127.0.0.1", 7355},
        {"udp:0.0.0.0:9000", "0.0.0.0", 9000},
        {"udp:[::1]:7355", "::1", 7355},
        {"udp:127.0.0.1:0", "127.0.0.1", 0},
        {"udp:", "", -1},
        {"udp:70000", "", -1},
        {"udp:-1", "", -1},
        {"udp::7355", "", -1},
        {"tcp:7355", "", -1},
        {"udp:127.0.0.1:port", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto address = ParseUdpAddress(c.Text, error);
        if (c.Port < 0) {
            EXPECT_FALSE(address);
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(address) << error;
            EXPECT_EQ(address->Host, c.Host);
            EXPECT_EQ(address->Port, c.Port);
        }
    }
}

TEST(SampleFormats, SamplesSplitAcrossReadsAreJoined)
{
    // -32768, 16384 and 32767 as s16le, and 0.5f as f32le, handed over a byte or three at a time.
    const unsigned char s16[] = {0x00, 0x80, 0x00, 0x40, 0xff, 0x7f};
    SampleConverter converter(SampleEncoding::S16le);
    std::vector<float> samples;
    // The 1, 4 and 1 bytes cut inside two samples: the second call completes 00 80, delivers 00 40
    // whole and keeps ff, which the last call joins with 7f.
    converter.Convert(s16, 1, samples);
    converter.Convert(s16 + 1, 4, samples);
    converter.Convert(s16 + 5, 1, samples);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_EQ(samples[1], 0.5f);
    // 32767 / 32768 is about 0.99997, so full scale upwards falls just short of 1, whereas -32768
    // gives exactly -1.
    EXPECT_NEAR(samples[2], 1.0f, 1e-4);

    const float half = 0.5f;
    const float nan = std::nanf("");
    unsigned char f32[8];
    // Copies the float in the host's byte order, which is f32le only on a little-endian machine.
    std::memcpy(f32, &half, 4);
    std::memcpy(f32 + 4, &nan, 4);
    SampleConverter floats(SampleEncoding::F32le);
    samples.clear();
    // Three bytes hold no whole float; the second call brings the fourth byte and the complete NaN
    // after it.
    floats.Convert(f32, 3, samples);
    floats.Convert(f32 + 3, 5, samples);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], 0.0f);  // a NaN from a garbled stream is silence
}

// Frames pushed as a sound card would, with a clock that runs with the audio, or
// faster than it as from a receiver that catches up: each line's time is when
// its last character arrived.
TEST(LiveDecoder, FramesComeOutInOrderWithTheTimeOfTheirLastCharacter)
{
    SignalOptions options;
    options.SampleRate = 8000;
    options.SnrDb = 10;
    const std::vector<std::string> frames = {RandomFrame(11), RandomFrame(12, true)};
    const std::vector<float> audio = RenderBeacon(frames, options);
    // The decoder's clock is derived from the samples pushed, not from real time, so the expected
    // times do not depend on how fast the machine runs the test.
    for (const double speed : {1.0, 10.0}) {
        SCOPED_TRACE(speed);
        const std::int64_t startMs = 1'800'000'000'000;
        // Atomic, so that the clock may be read on another thread while this one pushes.
        std::atomic<std::int64_t> pushedSamples{0};
        // At 8000 samples a second, 80000 samples are 10 s of audio: the clock has then advanced
        // 10000 ms at speed 1, but 1000 ms at speed 10.
        LiveDecoder decoder(options.SampleRate, [&] {
            return startMs + static_cast<std::int64_t>(static_cast<double>(pushedSamples.load()) * 1000 / 8000 / speed);
        });
        const std::atomic<bool> stop{false};
        for (std::size_t at = 0; at < audio.size(); at += 160) {
            const std::size_t n = std::min<std::size_t>(160, audio.size() - at);
            // Counted before the push, so the clock already covers these samples when the decoder
            // gets them. A piece of 160 samples is 20 ms of audio.
            pushedSamples += static_cast<std::int64_t>(n);
            decoder.PushWaiting(audio.data() + at, n, stop);
        }
        // The lines are taken just once, without polling, so this relies on Finish having decoded
        // all that was pushed.
        decoder.Finish();
        std::vector<LiveLine> lines;
        decoder.TakeLines(lines);
        ASSERT_EQ(FrameTexts(lines), frames);
        for (const LiveLine& line : lines) {
            // A character ending 45 s into the audio is expected at 45000 ms for speed 1 and at
            // 4500 ms for speed 10.
            EXPECT_NEAR(static_cast<double>(line.ReceivedMs - startMs), line.Heard.EndSeconds * 1000 / speed,
                        speed == 1 ? 30 : 130)  // faster audio: within a note of a tenth of a second
                << line.Heard.Text;
        }
        // The ASSERT on the two frame texts guarantees that both elements exist.
        EXPECT_LT(lines[0].ReceivedMs, lines[1].ReceivedMs);
        const LiveStatus status = decoder.Status();
        EXPECT_EQ(status.SamplesIn, audio.size());
        EXPECT_EQ(status.SamplesDropped, 0u);
        EXPECT_NEAR(status.WordsPerMinute, options.WordsPerMinute, 1);
        EXPECT_NEAR(status.ToneHz, options.ToneHz, 10);
    }
}

TEST(LiveDecoder, AudioBeyondTheBufferIsDroppedAndCounted)
{
    const double rate = 8000;
    LiveDecoder decoder(rate);
    // Ten seconds more than the buffer holds, in a single push: at 8000 samples a second exactly
    // 80000 must be refused. The exact count needs an empty buffer at the start, and room freed
    // during the push would lower it.
    const std::vector<float> burst(static_cast<std::size_t>(rate * (LiveDecoder::BufferSeconds + 10)), 0.0f);
    const std::size_t dropped = decoder.Push(burst.data(), burst.size());
    EXPECT_EQ(dropped, static_cast<std::size_t>(rate * 10));
    decoder.Finish();
    const LiveStatus status = decoder.Status();
    EXPECT_EQ(status.SamplesDropped, dropped);
    // Each sample is counted once, either as taken in or as dropped, so the two add up to the
    // burst.
    EXPECT_EQ(status.SamplesIn, burst.size() - dropped);
}

TEST(LiveDecoder, ShowsLevelSnrAndSpectrumOfATone)
{
    const double rate = 8000;
    SignalOptions options;
    options.SampleRate = rate;
    options.SnrDb = 20;
    options.PeakDbfs = -6;
    const std::vector<float> audio = RenderBeacon({RandomFrame(5)}, options);
    LiveDecoder decoder(rate);
    const std::atomic<bool> stop{false};
    // The first 30 s: the lead and the start of the frame, keyed.
    decoder.PushWaiting(audio.data(), static_cast<std::size_t>(rate * 30), stop);
    std::vector<SpectrumLine> spectrum;
    // Polls for up to 100 times 20 ms, about 2 s, until all 240000 samples are counted as taken
    // in. Running out of time is no failure here; the checks below then judge whatever has been
    // decoded.
    for (int i = 0; i < 100 && decoder.Status().SamplesIn < rate * 30; ++i) std::this_thread::sleep_for(20ms);
    decoder.TakeSpectrum(spectrum);
    const LiveStatus status = decoder.Status();
    EXPECT_GT(status.LevelDb, -30);
    EXPECT_LT(status.LevelDb, 0);
    EXPECT_NEAR(status.SnrDb, options.SnrDb, 6);
    EXPECT_NEAR(status.PeakHz, options.ToneHz, 15);
    // An ASSERT, as back() on an empty vector is undefined.
    ASSERT_FALSE(spectrum.empty());
    const SpectrumLine& line = spectrum.back();
    // The bins times their width must reach nearly 4000 Hz, half the sample rate.
    EXPECT_GE(static_cast<double>(line.PowerDb.size()) * line.BinHz, 3900);
    // The text heard so far and its tone, marked on the waterfall.
    EXPECT_FALSE(status.Hearing.empty());
    // Each character heard has its own confidence.
    EXPECT_EQ(status.Hearing.size(), status.HearingConfidence.size());
    // Only the first four characters are compared, as the later ones may still be in doubt. An
    // empty text would pass as a prefix, hence the check for emptiness above.
    EXPECT_TRUE(RandomFrame(5).starts_with(status.Hearing.substr(0, 4))) << status.Hearing;
    ASSERT_FALSE(line.TonesHz.empty());
    EXPECT_NEAR(line.TonesHz[0], options.ToneHz, 15);
}

// The sender goes quiet between two frames and comes back: the first frame is
// given out, the pause is seen as a stall, the second frame is given out once it
// is heard, both in order.
TEST(UdpInput, SenderThatStopsAndRestartsOnLoopback)
{
    const double rate = 8000;
    UdpInput input(SampleEncoding::S16le);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // Port() then tells the sender where to send. Open returns an empty string on success and the
    // reason otherwise.
    ASSERT_EQ(input.Open({"127.0.0.1", 0}), "");
    ASSERT_NE(input.Port(), 0);
    LiveDecoder decoder(rate);
    // Declared after the input and the decoder and therefore destroyed before them, while both
    // still exist for it.
    InputPump pump(input, decoder);

    SignalOptions options;
    options.SampleRate = rate;
    options.SnrDb = 15;
    const std::vector<std::string> frames = {RandomFrame(21), RandomFrame(22)};
    testing::UdpSender sender(input.Port());
    // Fast, but slow enough that the decoder and the socket keep up.
    options.Seed = 1;
    // At 40 times real time a datagram of 10 ms leaves every 0.25 ms, so a minute of audio takes
    // 1.5 s.
    sender.Send(RenderBeacon({frames[0]}, options), rate, 40);
    std::vector<LiveLine> lines = LinesUntil(decoder, 1, 20s);
    ASSERT_EQ(FrameTexts(lines), std::vector<std::string>{frames[0]});
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    // The second frame must not be sent before the stall shows, or the test would cover no pause.
    // The 10 s limit has to stay above StallSeconds.
    while (decoder.Status().SecondsSinceInput <= LiveDecoder::StallSeconds && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(50ms);
    EXPECT_GT(decoder.Status().SecondsSinceInput, LiveDecoder::StallSeconds);
    options.Seed = 2;
    sender.Send(RenderBeacon({frames[1]}, options), rate, 40);
    // LinesUntil starts with an empty list, so this waits for one further frame and does not count
    // the first again.
    std::vector<LiveLine> more = LinesUntil(decoder, 1, 20s);
    ASSERT_EQ(FrameTexts(more), std::vector<std::string>{frames[1]});
    EXPECT_LT(lines.back().ReceivedMs, more.back().ReceivedMs);
    EXPECT_EQ(decoder.Status().SamplesDropped, 0u);
    pump.Stop();
    EXPECT_EQ(pump.Error(), "");
}

// More datagrams than the system's buffer holds, none read meanwhile: each read
// takes a bounded piece, and every datagram is either read or counted as lost.
TEST(UdpInput, FloodIsReadInBoundedPiecesAndItsLossesCounted)
{
    UdpInput input(SampleEncoding::S16le);
    ASSERT_EQ(input.Open({"127.0.0.1", 0}), "");
    testing::UdpSender sender(input.Port());
    // Each datagram is 4000 samples of two bytes, which lets the test turn samples back into
    // datagrams: 12000 samples are 24000 bytes, or 3 datagrams.
    constexpr std::size_t Bytes = 8000;
    std::size_t sent = sender.Flood(2000, Bytes);
    std::size_t received = 0;
    std::vector<float> samples;
    ASSERT_EQ(input.Read(1000, samples), ReadResult::Samples);
    // The limit may be passed by at most one datagram, the one that crosses it and is taken whole.
    EXPECT_LE(samples.size() * 2, UdpInput::MostBytesPerRead + Bytes);
    // The system says how many it dropped with the next datagram it gives: one
    // more, once the rest is read.
    for (bool last = false; !last;) {
        // Counts the read before it, the first one included, and must come before the clear.
        received += samples.size() * 2 / Bytes;
        samples.clear();
        // With no time to wait, any result but Samples means the queue is empty, so the extra
        // datagram below is sure to find room.
        if (input.Read(0, samples) == ReadResult::Samples) continue;
        sent += sender.Flood(1, Bytes);
        ASSERT_EQ(input.Read(1000, samples), ReadResult::Samples);
        last = true;
    }
    // The loop ends without counting its last read, so that one is added here.
    received += samples.size() * 2 / Bytes;
    EXPECT_GT(input.PacketsLost(), 0u);
    // An exact balance: if 27 of 2001 datagrams were read, PacketsLost must be 1974.
    EXPECT_EQ(received + input.PacketsLost(), sent);
}

// A flood through the pump: the decoder keeps taking audio (it is never "no
// audio"), drops what does not fit and counts it, and hears a beacon once the
// flood is over.
TEST(UdpInput, DecodingGoesOnThroughAFlood)
{
    const double rate = 8000;
    UdpInput input(SampleEncoding::S16le);
    ASSERT_EQ(input.Open({"127.0.0.1", 0}), "");
    LiveDecoder decoder(rate);
    InputPump pump(input, decoder);
    std::atomic<bool> flooding{true};
    // These threads have to be joined before the vector goes, since destroying a joinable thread
    // ends the program. An ASSERT between here and the join would return early and do just that,
    // so use EXPECT.
    std::vector<std::thread> flooders;
    for (int i = 0; i < 3; ++i) {
        flooders.emplace_back([&] {
            testing::UdpSender sender(input.Port());
            while (flooding.load()) sender.Flood(100);
        });
    }
    double longestQuiet = 0;
    for (const auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        const LiveStatus status = decoder.Status();
        // Before the decoder has started, each round adds its own 0.1 s instead, so a decoder that
        // never starts ends near 3 s of quiet rather than at zero.
        longestQuiet = status.Started ? std::max(longestQuiet, status.SecondsSinceInput) : longestQuiet + 0.1;
    }
    flooding.store(false);
    for (std::thread& t : flooders) t.join();
    EXPECT_LT(longestQuiet, LiveDecoder::StallSeconds);
    // The flood may overflow the socket's buffer or the decoder's, depending on which falls
    // behind, so only the sum is certain to be above zero.
    EXPECT_GT(decoder.Status().SamplesDropped + input.PacketsLost(), 0u);
    std::vector<LiveLine> ignored;
    decoder.TakeLines(ignored);
    // Loud noise leaves the decoder tuned to it until a stall starts it afresh.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (decoder.Status().SecondsSinceInput <= LiveDecoder::StallSeconds && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(50ms);

    SignalOptions options;
    options.SampleRate = rate;
    options.SnrDb = 15;
    testing::UdpSender sender(input.Port());
    sender.Send(RenderBeacon({RandomFrame(31)}, options), rate, 20);
    EXPECT_EQ(FrameTexts(LinesUntil(decoder, 1, 30s)), std::vector<std::string>{RandomFrame(31)});
    pump.Stop();
    EXPECT_EQ(pump.Error(), "");
}

TEST(UdpInput, AddressInUseOrNotLocalIsRefusedWithAReason)
{
    UdpInput first(SampleEncoding::S16le);
    ASSERT_EQ(first.Open({"127.0.0.1", 0}), "");
    UdpInput second(SampleEncoding::S16le);
    // The first input is still open and holds the port the system gave it.
    const std::string busy = second.Open({"127.0.0.1", first.Port()});
    EXPECT_NE(busy.find("Address already in use"), std::string::npos) << busy;
    UdpInput named(SampleEncoding::S16le);
    // A host name is refused, not looked up, so the test needs no name service.
    const std::string name = named.Open({"localhost", 7355});
    EXPECT_NE(name.find("numeric"), std::string::npos) << name;
}

TEST(TextLineSplitter, CutsReceivedTextIntoFramesAndLines)
{
    const std::string a =
        "BJ1SK 704984 681 056 202 201 292 286 638 316 508 182 802 D 91 0FE FB0 1F5 2B1 7BB 897 CAMSAT CAMSAT";
    const std::string b =
        "BJ1SL 251783 055 768 219 535 843 541 281 013 194 823 333 A 3A 97D 84E 9F5 E41 9AE 767 CAMSAT CAMSAT";
    struct Case {
        const char* Name;
        std::vector<std::string> Pieces;
        std::vector<std::string> Lines;
        std::string Waiting;
    };
    // The 30th character lies inside the group 292, the 50th inside 182. In the wrapped frame the
    // first line end stands next to a blank and adds none, while the second splits FB0 and becomes
    // a blank, giving "F B0". With XXXXXX for the last CAMSAT the suffix is never found, so the
    // frame's length decides that the line end closes it.
    const Case cases[] = {
        {"frames back to back without line ends", {a + " " + b + " "}, {a, b}, ""},
        {"a frame split across pieces", {a.substr(0, 30), a.substr(30) + " VVV"}, {a}, "VVV"},
        {"the prefix itself split", {"QRZ DE B", "J1S" + a.substr(4)}, {"QRZ DE", a}, ""},
        {"line ends, CR LF and blank lines", {"CQ CQ\r\n\r\n", a + "\n", "TEST\r"}, {"CQ CQ", a, "TEST"}, ""},
        {"a frame cut short by the next", {a.substr(0, 50) + " " + b}, {a.substr(0, 50), b}, ""},
        {"lower case", {"bj1sk 123 camsat camsat"}, {"bj1sk 123 camsat camsat"}, ""},
        {"text without end waits", {"EEE TTT"}, {}, "EEE TTT"},
        // A receive pane that wraps its lines writes line ends into a frame.
        {"a frame wrapped at a blank and inside a group",
         {a.substr(0, 40) + "\n" + a.substr(40, 27) + "\r\n" + a.substr(67) + "\nCQ\n"},
         {a.substr(0, 67) + " " + a.substr(67), "CQ"},
         ""},
        {"a line end after a frame's length ends it",
         {a.substr(0, a.size() - 6) + "XXXXXX\nQRZ\n"},
         {a.substr(0, a.size() - 6) + "XXXXXX", "QRZ"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh splitter for each case, but one for all its pieces, since text has to carry over
        // from one Feed to the next.
        TextLineSplitter splitter;
        std::vector<std::string> lines;
        for (const std::string& piece : c.Pieces) splitter.Feed(piece, lines);
        EXPECT_EQ(lines, c.Lines);
        EXPECT_EQ(splitter.Waiting(), c.Waiting);
    }
}

TEST(TextLineSplitter, EndlessTextIsCutAndAResetDropsWhatWaits)
{
    TextLineSplitter splitter;
    std::vector<std::string> lines;
    // One cut is expected at the limit, which leaves ten characters over for Reset to drop.
    splitter.Feed(std::string(TextLineSplitter::LongestLine + 10, 'E'), lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), TextLineSplitter::LongestLine);
    splitter.Reset();
    EXPECT_EQ(splitter.Waiting(), "");
}

}  // namespace
}  // namespace tolvrin::live
