// The forwarding queue, written once for both engines, on the archive's own
// connection. Every change is one write transaction, so two forwarders on one
// archive (the window and tolvrin-archive forward) never claim the same frame.

#include "forward/forward_queue.h"

#include "archive/engine.h"
#include "archive/frame_storage.h"

#include <vector>

namespace tolvrin::archive {
namespace {

// The frame's columns a send needs, then the queue's.
const std::string QueuedColumns = "f.id, f.received_ms, coalesce(q.attempts, 0), coalesce(q.reason, ''), " +
                                  RecordColumns("f.");

// Column numbers here follow QueuedColumns: 0 to 3 are the id, time, attempts and reason, and the
// record's columns start at 4. A column added before RecordColumns must shift the 4 as well.
QueuedFrame ReadQueued(const ResultRow& row)
{
    QueuedFrame frame;
    frame.FrameId = row.Integer(0);
    frame.ReceivedMs = row.Integer(1);
    frame.Attempts = static_cast<int>(row.Integer(2));
    frame.LastTry = row.Text(3);
    TelemetryRecord record;
    RecordFromRow(row, 4, record);
    const SatelliteFacts* satellite = SatelliteOfFrame(record);
    frame.NoradId = satellite != nullptr ? satellite->NoradId : 0;
    // Moved out last, since the satellite lookup above still reads the whole record.
    frame.RawLine = std::move(record.RawLine);
    return frame;
}

// No value means forward_start has no row, so the callback never ran: forwarding has not begun on
// this archive.
std::optional<std::int64_t> LastFrameId(Engine& engine)
{
    std::optional<std::int64_t> last;
    engine.Run("SELECT last_frame_id FROM forward_start", {}, [&](const ResultRow& row) { last = row.Integer(0); });
    return last;
}

// max(id) over an empty table still gives one row, holding NULL; the result then stays 0, below
// the first id Collect looks for.
std::int64_t NewestFrameId(Engine& engine)
{
    std::int64_t newest = 0;
    engine.Run("SELECT max(id) FROM frames", {}, [&](const ResultRow& row) {
        if (!row.IsNull(0)) newest = row.Integer(0);
    });
    return newest;
}

}  // namespace

// Every public operation runs its body through here and gets back an empty string, or the failure
// as text. A write body runs whole or not at all: its statements are committed together, and an
// exception from any of them rolls all back. Results a body has already put into the caller's
// variables are not undone, so they count only when the returned string is empty.
template <typename Body>
std::string ForwardQueue::Guard(bool write, Body&& body)
{
    if (std::string failed = archive_.Open(); !failed.empty()) return failed;
    if (archive_.version_ != SchemaVersion) return "archive " + archive_.shown_ + " is at an older schema version";
    Engine& engine = *archive_.engine_;
    try {
        if (!write) {
            body(engine);
            return {};
        }
        // Outside the inner try: when the transaction cannot begin, there is none to roll back.
        engine.BeginWrite();
        try {
            body(engine);
            engine.Commit();
            return {};
        } catch (...) {
            // The rollback comes before the rethrow, while the connection is still held; the outer
            // handler may drop it.
            engine.Rollback();
            throw;
        }
    } catch (const std::exception& error) {
        // The text is made first, because after the reset below the engine reference no longer
        // refers to a live object.
        std::string failed = archive_.Describe(error);
        // A lost server connection is made anew on the next call.
        if (!engine.Usable() || IsPostgresUrl(archive_.location_)) archive_.engine_.reset();
        return failed;
    }
}

std::string ForwardQueue::Start(std::int64_t nowMs)
{
    return Guard(true, [&](Engine& engine) {
        // Checked inside the write transaction, so two programs starting at once cannot both
        // insert a row. Returning early still commits, with nothing changed.
        if (LastFrameId(engine)) return;
        // The newest id is the starting mark: with frames up to 120 stored, the first one Collect
        // can take is 121.
        const std::vector<Parameter> start{nowMs, NewestFrameId(engine)};
        engine.Run("INSERT INTO forward_start (started_ms, last_frame_id) VALUES ($1, $2)", start);
    });
}

std::string ForwardQueue::Started(bool& started)
{
    return Guard(false, [&](Engine& engine) { started = LastFrameId(engine).has_value(); });
}

std::string ForwardQueue::AddHeardSince(std::int64_t sinceMs, std::int64_t nowMs, std::int64_t& added)
{
    added = 0;
    return Guard(true, [&](Engine& engine) {
        // The count and the insert below use the same conditions in one transaction, so the count
        // is the number of rows inserted. A frame with a queue row in any state is passed over,
        // which keeps sent and refused frames from being queued again.
        const std::vector<Parameter> since{sinceMs};
        engine.Run(
            "SELECT count(*) FROM frames f WHERE f.received_ms >= $1 AND f.forwardable = 1 "
            "AND NOT EXISTS (SELECT 1 FROM forward_queue q WHERE q.frame_id = f.id)",
            since, [&](const ResultRow& row) { added = row.Integer(0); });
        const std::vector<Parameter> insert{sinceMs, nowMs};
        engine.Run(
            "INSERT INTO forward_queue (frame_id, state, attempts, next_try_ms, reason) "
            "SELECT f.id, 'pending', 0, CAST($2 AS BIGINT), '' FROM frames f WHERE f.received_ms >= $1 "
            "AND f.forwardable = 1 AND NOT EXISTS (SELECT 1 FROM forward_queue q WHERE q.frame_id = f.id)",
            insert);
    });
}

// Takes the ids above the mark up to the newest, then moves the mark there in the same
// transaction. With the mark at 120 and the newest id 125, frames 121 to 125 are looked at and the
// mark becomes 125. NOT EXISTS passes over those AddHeardSince has queued already.
std::string ForwardQueue::Collect(std::int64_t nowMs)
{
    return Guard(true, [&](Engine& engine) {
        const std::optional<std::int64_t> last = LastFrameId(engine);
        if (!last) return;  // forwarding has not begun
        // Writers take turns (BeginWrite), and frame ids grow with every insert,
        // so no frame stored before the newest id can still appear.
        const std::int64_t newest = NewestFrameId(engine);
        if (newest <= *last) return;
        const std::vector<Parameter> range{*last, newest, nowMs};
        engine.Run(
            "INSERT INTO forward_queue (frame_id, state, attempts, next_try_ms, reason) "
            "SELECT f.id, 'pending', 0, CAST($3 AS BIGINT), '' FROM frames f WHERE f.id > $1 AND f.id <= $2 "
            "AND f.forwardable = 1 AND NOT EXISTS (SELECT 1 FROM forward_queue q WHERE q.frame_id = f.id)",
            range);
        // The mark also moves past frames that are not forwardable, so they are not looked at
        // again.
        engine.Run("UPDATE forward_start SET last_frame_id = $1", std::vector<Parameter>{newest});
    });
}

// Picks the pending frame due longest, the lower id first on a tie, and marks it in the same
// transaction, so another forwarder finds it no longer pending.
std::string ForwardQueue::Claim(std::int64_t nowMs, std::optional<QueuedFrame>& frame)
{
    frame.reset();
    return Guard(true, [&](Engine& engine) {
        const std::vector<Parameter> due{nowMs};
        engine.Run("SELECT " + QueuedColumns +
                       " FROM forward_queue q JOIN frames f ON f.id = q.frame_id "
                       "WHERE q.state = 'pending' AND q.next_try_ms <= $1 ORDER BY q.next_try_ms, q.frame_id LIMIT 1",
                   due, [&](const ResultRow& row) { frame = ReadQueued(row); });
        if (!frame) return;
        // The row was read before this update, so the caller sees the tries before this one: on a
        // first claim Attempts is 0 while the table now holds 1. claimed_ms is what later tells a
        // cut off send from a running one.
        const std::vector<Parameter> claim{frame->FrameId, nowMs};
        engine.Run(
            "UPDATE forward_queue SET state = 'sending', attempts = attempts + 1, claimed_ms = $2 "
            "WHERE frame_id = $1",
            claim);
    });
}

std::string ForwardQueue::MarkSent(std::int64_t frameId, std::int64_t nowMs)
{
    return Guard(true, [&](Engine& engine) {
        // sent_ms is also the point from which CutOffInARow counts.
        const std::vector<Parameter> sent{frameId, nowMs};
        engine.Run("UPDATE forward_queue SET state = 'sent', sent_ms = $2, reason = '' WHERE frame_id = $1", sent);
    });
}

std::string ForwardQueue::MarkRetry(std::int64_t frameId, std::int64_t nextTryMs, std::string_view reason)
{
    return Guard(true, [&](Engine& engine) {
        // attempts is left alone, as Claim has already counted this try.
        const std::vector<Parameter> retry{frameId, nextTryMs, reason};
        engine.Run(
            "UPDATE forward_queue SET state = 'pending', next_try_ms = $2, reason = $3, claimed_ms = NULL "
            "WHERE frame_id = $1",
            retry);
        HoldPending(engine, nextTryMs);
    });
}

std::string ForwardQueue::MarkUnconfirmed(std::int64_t frameId, std::string_view reason, std::int64_t holdUntilMs)
{
    return Guard(true, [&](Engine& engine) {
        // claimed_ms is kept here, unlike in MarkRetry, because CutOffInARow compares it with the
        // last successful send.
        const std::vector<Parameter> unsure{frameId, reason};
        engine.Run("UPDATE forward_queue SET state = 'unconfirmed', reason = $2 WHERE frame_id = $1", unsure);
        HoldPending(engine, holdUntilMs);
    });
}

// Counts unconfirmed frames claimed after the latest sent_ms. With the last success at 1000 and
// unconfirmed claims at 900, 1500 and 2000, the count is 2. When nothing was ever sent, the limit
// is 0 and all of them count.
std::string ForwardQueue::CutOffInARow(std::int64_t& count)
{
    count = 0;
    return Guard(false, [&](Engine& engine) {
        engine.Run(
            "SELECT count(*) FROM forward_queue WHERE state = 'unconfirmed' AND claimed_ms > "
            "coalesce((SELECT max(sent_ms) FROM forward_queue WHERE state = 'sent'), 0)",
            std::vector<Parameter>{}, [&](const ResultRow& row) { count = row.Integer(0); });
    });
}

// Only ever moves a due time later. Held until 5000, a frame due at 3000 becomes due at 5000,
// while one due at 8000 keeps its time. Must run inside the caller's write transaction.
void ForwardQueue::HoldPending(Engine& engine, std::int64_t untilMs)
{
    engine.Run("UPDATE forward_queue SET next_try_ms = $1 WHERE state = 'pending' AND next_try_ms < $1",
               std::vector<Parameter>{untilMs});
}

std::string ForwardQueue::MarkRefused(std::int64_t frameId, std::string_view reason)
{
    return Guard(true, [&](Engine& engine) {
        const std::vector<Parameter> refused{frameId, reason};
        engine.Run("UPDATE forward_queue SET state = 'refused', reason = $2 WHERE frame_id = $1", refused);
    });
}

// Besides the unconfirmed frames, takes those still "sending" after UnconfirmedAfterMs (300000).
// At 1000000, one claimed at 650000 is queued again and one claimed at 900000 is left, as its
// request may still be running. Attempts and the last reason are kept.
std::string ForwardQueue::ResendUnconfirmed(std::int64_t nowMs, std::int64_t& requeued)
{
    requeued = 0;
    return Guard(true, [&](Engine& engine) {
        const std::vector<Parameter> cutOff{nowMs - UnconfirmedAfterMs};
        engine.Run(
            "SELECT count(*) FROM forward_queue "
            "WHERE state = 'unconfirmed' OR (state = 'sending' AND claimed_ms < $1)",
            cutOff, [&](const ResultRow& row) { requeued = row.Integer(0); });
        const std::vector<Parameter> requeue{nowMs - UnconfirmedAfterMs, nowMs};
        engine.Run(
            "UPDATE forward_queue SET state = 'pending', next_try_ms = $2, claimed_ms = NULL "
            "WHERE state = 'unconfirmed' OR (state = 'sending' AND claimed_ms < $1)",
            requeue);
    });
}

std::string ForwardQueue::Counts(std::int64_t nowMs, ForwardCounts& counts)
{
    counts = {};
    return Guard(false, [&](Engine& engine) {
        // A state can come in two groups, old and not old, hence the sums below. A NULL claimed_ms
        // falls to the ELSE, so it counts as not old; the age matters only for "sending".
        const std::vector<Parameter> cutOff{nowMs - UnconfirmedAfterMs};
        engine.Run(
            "SELECT state, CASE WHEN claimed_ms < $1 THEN 1 ELSE 0 END AS old, count(*) FROM forward_queue "
            "GROUP BY state, old",
            cutOff, [&](const ResultRow& row) {
                const std::string_view state = row.Text(0);
                const std::int64_t n = row.Integer(2);
                if (state == "sent")
                    counts.Sent += n;
                else if (state == "refused")
                    counts.Refused += n;
                else if (state == "unconfirmed" || (state == "sending" && row.Integer(1) != 0))
                    counts.Unconfirmed += n;
                else
                    counts.Waiting += n;
            });
        // Frames stored since the last collection wait as well.
        if (const std::optional<std::int64_t> last = LastFrameId(engine)) {
            engine.Run("SELECT count(*) FROM frames WHERE id > $1 AND forwardable = 1", std::vector<Parameter>{*last},
                       [&](const ResultRow& row) { counts.Waiting += row.Integer(0); });
        }
    });
}

// The time may already be past, when a frame is due now. Frames being sent do not count.
std::string ForwardQueue::NextTry(std::optional<std::int64_t>& nextTryMs)
{
    nextTryMs.reset();
    return Guard(false, [&](Engine& engine) {
        engine.Run("SELECT min(next_try_ms) FROM forward_queue WHERE state = 'pending'", {}, [&](const ResultRow& row) {
            if (!row.IsNull(0)) nextTryMs = row.Integer(0);
        });
    });
}

std::string ForwardQueue::Refusals(const std::function<void(const Refusal&)>& refusal)
{
    // The callback runs while the query is being read, on the archive's connection; a
    // std::exception it throws ends the listing and comes back as the failure text.
    return Guard(false, [&](Engine& engine) {
        engine.Run(
            "SELECT q.frame_id, f.received_ms, q.reason FROM forward_queue q JOIN frames f ON f.id = q.frame_id "
            "WHERE q.state = 'refused' ORDER BY f.received_ms, q.frame_id",
            {}, [&](const ResultRow& row) {
                refusal({row.Integer(0), row.Integer(1), std::string(row.Text(2))});
            });
    });
}

std::string ForwardQueue::Preview(std::optional<std::int64_t> sinceMs,
                                  const std::function<void(const QueuedFrame&)>& frame)
{
    return Guard(false, [&](Engine& engine) {
        // Before Start the newest id stands in for the mark, so no frame lies above it: the same
        // outcome as starting now.
        const std::int64_t last = LastFrameId(engine).value_or(NewestFrameId(engine));
        // Without a time, the comparison with $2 is never true and adds no frames.
        const std::vector<Parameter> which{last, sinceMs ? Parameter(*sinceMs) : Parameter()};
        // The left join keeps frames without a queue row, for which QueuedColumns supplies 0
        // attempts and an empty reason. The order is by time heard, not the due time Claim goes
        // by.
        engine.Run(
            "SELECT " + QueuedColumns +
                " FROM frames f LEFT JOIN forward_queue q ON q.frame_id = f.id "
                "WHERE q.state = 'pending' OR (q.frame_id IS NULL AND f.forwardable = 1 AND (f.id > $1 OR f.received_ms >= $2)) "
                "ORDER BY f.received_ms, f.id",
            which, [&](const ResultRow& row) { frame(ReadQueued(row)); });
    });
}

}  // namespace tolvrin::archive
