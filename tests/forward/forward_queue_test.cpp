// The forwarding queue on both engines: which frames it takes, that each frame is
// claimed by one forwarder only, and how failed tries hold it.

#include "forward/forward_queue.h"
#include "forward/sids_client.h"

#include "support/archive_engine.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tolvrin::archive {
namespace {

using testing::FrameWith;

constexpr std::int64_t T0 = 1'797'156'902'000;  // 2026-12-13 10:15:02 UTC

// Frames that differ in their instruction counter (channel 14).
FrameToStore Numbered(int n, std::int64_t receivedMs)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const std::string counter{Hex[(n >> 8) & 15], Hex[(n >> 4) & 15], Hex[n & 15]};
    FrameToStore frame;
    frame.Record.RawLine = FrameWith({{48, counter}});
    DecodeFrame(NormaliseLine(frame.Record.RawLine), frame.Record);
    frame.Heard.ReceivedMs = receivedMs;
    frame.Heard.From = {SourceKind::Import, "pass.txt", std::nullopt};
    return frame;
}

void StoreNumbered(Archive& archive, int from, int to, std::int64_t receivedMs)
{
    std::vector<FrameToStore> frames;
    for (int n = from; n < to; ++n) frames.push_back(Numbered(n, receivedMs + n * 20'000));
    ASSERT_EQ(archive.Store(frames), "");
}

// Claims every frame due now and marks it sent; their times, in order.
std::vector<std::int64_t> SendAll(ForwardQueue& queue, std::int64_t nowMs)
{
    std::vector<std::int64_t> times;
    std::optional<QueuedFrame> frame;
    while (queue.Claim(nowMs, frame).empty() && frame) {
        times.push_back(frame->ReceivedMs);
        EXPECT_EQ(queue.MarkSent(frame->FrameId, nowMs), "");
    }
    return times;
}

class ForwardQueueTest : public testing::ArchiveEngineTest {};

TEST_P(ForwardQueueTest, TakesFramesStoredAfterItBeganAndOlderOnesOnlyWhenAsked)
{
    Archive archive(location_);
    StoreNumbered(archive, 0, 3, T0 - 86'400'000);  // a day before
    ForwardQueue queue(archive);
    bool started = true;
    ASSERT_EQ(queue.Started(started), "");
    EXPECT_FALSE(started);
    // Nothing is queued before forwarding begins.
    ASSERT_EQ(queue.Collect(T0), "");
    EXPECT_TRUE(SendAll(queue, T0).empty());

    ASSERT_EQ(queue.Start(T0), "");
    ASSERT_EQ(queue.Start(T0 + 1), "");  // a second start moves nothing
    StoreNumbered(archive, 3, 5, T0 - 3'600'000);  // heard earlier, stored now: an imported pass
    ForwardCounts counts;
    ASSERT_EQ(queue.Counts(T0, counts), "");
    EXPECT_EQ(counts.Waiting, 2);
    ASSERT_EQ(queue.Collect(T0), "");
    ASSERT_EQ(queue.Collect(T0), "");
    EXPECT_EQ(SendAll(queue, T0), (std::vector<std::int64_t>{T0 - 3'600'000 + 60'000, T0 - 3'600'000 + 80'000}));

    // Asking for the older frames by the time they were heard queues them once;
    // a preview shows them without queueing them.
    std::vector<std::int64_t> previewed;
    ASSERT_EQ(queue.Preview(T0 - 86'400'000 + 20'000, [&](const QueuedFrame& f) { previewed.push_back(f.ReceivedMs); }),
              "");
    EXPECT_EQ(previewed, (std::vector<std::int64_t>{T0 - 86'400'000 + 20'000, T0 - 86'400'000 + 40'000}));
    ASSERT_EQ(queue.Counts(T0, counts), "");
    EXPECT_EQ(counts.Waiting, 0);
    std::int64_t added = 0;
    ASSERT_EQ(queue.AddHeardSince(T0 - 86'400'000 + 20'000, T0, added), "");
    EXPECT_EQ(added, 2);
    ASSERT_EQ(queue.AddHeardSince(T0 - 86'400'000, T0, added), "");
    EXPECT_EQ(added, 1);
    EXPECT_EQ(SendAll(queue, T0).size(), 3u);
    ASSERT_EQ(queue.Counts(T0, counts), "");
    EXPECT_EQ(counts.Sent, 5);
    EXPECT_EQ(counts.Waiting, 0);
}

TEST_P(ForwardQueueTest, AFailedTryHoldsTheWholeQueueUntilItsPauseIsOver)
{
    Archive archive(location_);
    ForwardQueue queue(archive);
    ASSERT_EQ(queue.Start(T0), "");
    StoreNumbered(archive, 0, 3, T0);
    ASSERT_EQ(queue.Collect(T0), "");
    std::optional<QueuedFrame> first;
    ASSERT_EQ(queue.Claim(T0, first), "");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Attempts, 0);
    ASSERT_EQ(queue.MarkRetry(first->FrameId, T0 + 5'000, "HTTP 503"), "");

    std::optional<QueuedFrame> frame;
    ASSERT_EQ(queue.Claim(T0 + 4'999, frame), "");
    EXPECT_FALSE(frame) << "a frame went out while the server was held";
    std::optional<std::int64_t> next;
    ASSERT_EQ(queue.NextTry(next), "");
    EXPECT_EQ(next, T0 + 5'000);
    ASSERT_EQ(queue.Claim(T0 + 5'000, frame), "");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->FrameId, first->FrameId);  // the failed frame first, with its history
    EXPECT_EQ(frame->Attempts, 1);
    EXPECT_EQ(frame->LastTry, "HTTP 503");
}

TEST_P(ForwardQueueTest, CountsRefusedAndCutOffFramesAndResendsTheseOnlyWhenAsked)
{
    Archive archive(location_);
    ForwardQueue queue(archive);
    ASSERT_EQ(queue.Start(T0), "");
    StoreNumbered(archive, 0, 4, T0);
    ASSERT_EQ(queue.Collect(T0), "");
    std::vector<QueuedFrame> claimed;
    for (int i = 0; i < 4; ++i) {
        std::optional<QueuedFrame> frame;
        ASSERT_EQ(queue.Claim(T0, frame), "");
        ASSERT_TRUE(frame);
        claimed.push_back(*frame);
    }
    ASSERT_EQ(queue.MarkSent(claimed[0].FrameId, T0), "");
    ASSERT_EQ(queue.MarkRefused(claimed[1].FrameId, "HTTP 400: bad frame"), "");
    ASSERT_EQ(queue.MarkUnconfirmed(claimed[2].FrameId, "no answer", T0), "");
    // claimed[3] stays "sending", as after a crash in the middle of its request.

    ForwardCounts counts;
    ASSERT_EQ(queue.Counts(T0 + 1'000, counts), "");
    EXPECT_EQ(counts.Sent, 1);
    EXPECT_EQ(counts.Refused, 1);
    EXPECT_EQ(counts.Unconfirmed, 1);
    EXPECT_EQ(counts.Waiting, 1);  // may still be on its way
    const std::int64_t later = T0 + UnconfirmedAfterMs + 1;
    ASSERT_EQ(queue.Counts(later, counts), "");
    EXPECT_EQ(counts.Unconfirmed, 2);
    EXPECT_EQ(counts.Waiting, 0);

    std::vector<Refusal> refusals;
    ASSERT_EQ(queue.Refusals([&](const Refusal& r) { refusals.push_back(r); }), "");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].Reason, "HTTP 400: bad frame");

    std::optional<QueuedFrame> frame;
    ASSERT_EQ(queue.Claim(later, frame), "");
    EXPECT_FALSE(frame) << "a frame of unknown outcome went out again by itself";
    std::int64_t requeued = 0;
    ASSERT_EQ(queue.ResendUnconfirmed(later, requeued), "");
    EXPECT_EQ(requeued, 2);
    EXPECT_EQ(SendAll(queue, later).size(), 2u);
}

// The pause after a send cut off grows with the sends cut off in a row: one that
// went through since starts the count again, however many are still unsure.
TEST_P(ForwardQueueTest, SendsCutOffInARowCountSinceTheLastThatWentThrough)
{
    Archive archive(location_);
    ForwardQueue queue(archive);
    ASSERT_EQ(queue.Start(T0), "");
    StoreNumbered(archive, 0, 5, T0);
    ASSERT_EQ(queue.Collect(T0), "");
    const auto claim = [&](std::int64_t at) {
        std::optional<QueuedFrame> frame;
        EXPECT_EQ(queue.Claim(at, frame), "");
        return frame ? frame->FrameId : 0;
    };
    std::int64_t inARow = -1;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.MarkUnconfirmed(claim(T0 + i), "no answer", T0), "");
    ASSERT_EQ(queue.CutOffInARow(inARow), "");
    EXPECT_EQ(inARow, 3);
    ASSERT_EQ(queue.MarkSent(claim(T0 + 10), T0 + 10), "");
    ASSERT_EQ(queue.CutOffInARow(inARow), "");
    EXPECT_EQ(inARow, 0);
    ASSERT_EQ(queue.MarkUnconfirmed(claim(T0 + 20), "no answer", T0 + 20), "");
    ASSERT_EQ(queue.CutOffInARow(inARow), "");
    EXPECT_EQ(inARow, 1);
}

TEST_P(ForwardQueueTest, TwoForwardersOnOneArchiveNeverClaimTheSameFrame)
{
    {
        Archive archive(location_);
        ForwardQueue queue(archive);
        ASSERT_EQ(queue.Start(T0), "");
        StoreNumbered(archive, 0, 60, T0);
        ASSERT_EQ(queue.Collect(T0), "");
    }
    std::vector<std::int64_t> claimed[2];
    std::thread forwarders[2];
    for (int i = 0; i < 2; ++i) {
        forwarders[i] = std::thread([&, i] {
            Archive archive(location_);
            ForwardQueue queue(archive);
            claimed[i] = SendAll(queue, T0);
        });
    }
    for (std::thread& forwarder : forwarders) forwarder.join();
    std::multiset<std::int64_t> all(claimed[0].begin(), claimed[0].end());
    all.insert(claimed[1].begin(), claimed[1].end());
    EXPECT_EQ(all.size(), 60u);
    EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), 60u) << "a frame was claimed twice";
}

TOLVRIN_ON_BOTH_ENGINES(ForwardQueueTest);

// A frame goes out under the satellite its call sign names, whatever its
// Satellite Number reads; a frame whose time the operator did not confirm (a
// paste, an import of old text) never goes out.
TEST_P(ForwardQueueTest, SendsTheCallSignsSatelliteAndNeverAFrameHeldBack)
{
    Archive archive(location_);
    ForwardQueue queue(archive);
    ASSERT_EQ(queue.Start(T0), "");
    std::vector<FrameToStore> frames{Numbered(1, T0), Numbered(2, T0 + 20'000), Numbered(3, T0 + 40'000)};
    frames[0].Record.RawLine = FrameWith({{48, "001"}, {64, "2"}});  // BJ1SK, number misread
    DecodeFrame(NormaliseLine(frames[0].Record.RawLine), frames[0].Record);
    frames[1].Record.RawLine = FrameWith({{48, "002"}, {5, "L"}, {64, "1"}});  // BJ1SL, number misread
    DecodeFrame(NormaliseLine(frames[1].Record.RawLine), frames[1].Record);
    frames[2].Heard.Forward = false;
    ASSERT_EQ(archive.Store(frames), "");
    ASSERT_EQ(queue.Collect(T0 + 60'000), "");
    std::vector<int> norad;
    std::optional<QueuedFrame> frame;
    while (queue.Claim(T0 + 60'000, frame).empty() && frame) {
        norad.push_back(frame->NoradId);
        ASSERT_EQ(queue.MarkSent(frame->FrameId, T0 + 60'000), "");
    }
    EXPECT_EQ(norad, (std::vector<int>{42761, 42759}));
    std::int64_t added = 0;
    ASSERT_EQ(queue.AddHeardSince(T0, T0 + 60'000, added), "");
    EXPECT_EQ(added, 0);
}

TEST(PauseAfter, DoublesFromTheFirstPauseUpToTheLongest)
{
    const RetryPolicy policy{5'000, 600'000};
    const std::pair<int, std::int64_t> cases[] = {{1, 5'000},   {2, 10'000},  {3, 20'000},
                                                  {7, 320'000}, {8, 600'000}, {1000, 600'000}};
    for (const auto& [failures, pause] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(PauseAfter(failures, policy), pause);
    }
}

}  // namespace
}  // namespace tolvrin::archive
