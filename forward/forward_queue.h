#pragma once
// The queue of frames to forward to a telemetry server, kept in the archive
// beside the frames, so that a restart goes on where the last run stopped.
//
// Which frames: forwarding begins with the frames stored after it was first
// started on the archive; frames stored before then are only sent when asked for
// by the time they were heard (AddHeardSince), so that turning forwarding on
// never floods the server with years of old frames.
//
// At most once: a frame is marked "sending" in its own transaction before its
// request goes out, and "sent" only after the server took it. A frame left
// "sending" by a run that stopped in the middle of its request may or may not
// have reached the server; it is never sent again unless the operator asks
// (ResendUnconfirmed).

#include "archive/archive.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvrin::archive {

// A frame whose send began longer ago than this, and is still not settled, was
// cut off (the program stopped); younger ones may still be on their way.
inline constexpr std::int64_t UnconfirmedAfterMs = 5 * 60 * 1000;

struct ForwardCounts {
    std::int64_t Sent = 0;
    std::int64_t Waiting = 0;  // queued, or being sent now
    std::int64_t Refused = 0;
    std::int64_t Unconfirmed = 0;  // the send was cut off: sent or not, nobody knows
};

struct QueuedFrame {
    std::int64_t FrameId = 0;
    std::int64_t ReceivedMs = 0;
    std::string RawLine;
    int NoradId = 0;  // of the satellite its call sign names; 0 when none
    int Attempts = 0;  // before this one
    std::string LastTry;  // why the last try failed; empty at first
};

struct Refusal {
    std::int64_t FrameId = 0;
    std::int64_t ReceivedMs = 0;
    std::string Reason;
};

class ForwardQueue {
public:
    // The queue uses the archive's connection: one thread at a time, as the archive.
    explicit ForwardQueue(Archive& archive) : archive_(archive) {}

    // Forwarding begins on this archive, with the frames stored from now on. Does
    // nothing when it has begun before.
    [[nodiscard]] std::string Start(std::int64_t nowMs);
    [[nodiscard]] std::string Started(bool& started);
    // Queues the frames heard at or after the time that are not queued yet.
    [[nodiscard]] std::string AddHeardSince(std::int64_t sinceMs, std::int64_t nowMs, std::int64_t& added);
    // Queues the frames stored since the last call (or since Start).
    [[nodiscard]] std::string Collect(std::int64_t nowMs);

    // The next frame due by now, marked as being sent; no value when none is due.
    [[nodiscard]] std::string Claim(std::int64_t nowMs, std::optional<QueuedFrame>& frame);
    [[nodiscard]] std::string MarkSent(std::int64_t frameId, std::int64_t nowMs);
    // Back to waiting until the time, with the reason of the failed try. The
    // failure holds for the server, not the frame: no waiting frame is due before then.
    [[nodiscard]] std::string MarkRetry(std::int64_t frameId, std::int64_t nextTryMs, std::string_view reason);
    // Never sent again; the reason is kept.
    [[nodiscard]] std::string MarkRefused(std::int64_t frameId, std::string_view reason);
    // The request went out but no answer came: never sent again unless asked.
    // The server may hang, so no waiting frame is due before holdUntilMs: the next
    // would wait for the whole timeout again.
    [[nodiscard]] std::string MarkUnconfirmed(std::int64_t frameId, std::string_view reason, std::int64_t holdUntilMs);
    // Sends cut off since the last one that went through.
    [[nodiscard]] std::string CutOffInARow(std::int64_t& count);
    // Frames whose send was cut off are queued again, due now.
    [[nodiscard]] std::string ResendUnconfirmed(std::int64_t nowMs, std::int64_t& requeued);

    [[nodiscard]] std::string Counts(std::int64_t nowMs, ForwardCounts& counts);
    // The earliest time a waiting frame is due; no value when none waits.
    [[nodiscard]] std::string NextTry(std::optional<std::int64_t>& nextTryMs);
    [[nodiscard]] std::string Refusals(const std::function<void(const Refusal&)>& refusal);
    // Without changing anything: the frames a run would send now, or later
    // after a failed try; with sinceMs, also those AddHeardSince would queue.
    [[nodiscard]] std::string Preview(std::optional<std::int64_t> sinceMs,
                                      const std::function<void(const QueuedFrame&)>& frame);

private:
    template <typename Body>
    std::string Guard(bool write, Body&& body);
    static void HoldPending(Engine& engine, std::int64_t untilMs);
    Archive& archive_;
};

}  // namespace tolvrin::archive
