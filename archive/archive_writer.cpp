/*
 * Buffers heard frames on their way to the archive and decides when to attempt a store. Frames
 * move from the batch to the held list, then to the archive's own pending list, and spill from the
 * last two into the journal. Try is the one path that stores frames, replays the journal and
 * writes import marks, in that order. A non-empty failure_ means the last attempt failed; with
 * failedAt_ it makes Add and TryAgainIfDue wait, while Flush ignores the pause.
 */
#include "archive/archive_writer.h"
#include "time/utc_time.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace tolvrin::archive {
namespace {

// The same archive however it was named: a file by its absolute path, a server
// by its URL without the password.
std::string JournalKey(const std::string& location)
{
    if (IsPostgresUrl(location)) return MaskedLocation(location);
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist, so an archive not yet
    // created gets a key too.
    const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(location), error);
    return error ? location : path.string();
}

// An archive's message without its closing count of frames that wait.
std::string WithoutCount(std::string message)
{
    // "locked; 3 frames to be stored" becomes "locked". The search runs from the end, so an
    // earlier "; " inside the message survives.
    if (const std::size_t count = message.rfind("; ");
        count != std::string::npos && message.ends_with(" to be stored")) {
        message.resize(count);
    }
    return message;
}

}  // namespace

// The archive is held by reference and must outlive the writer.
ArchiveWriter::ArchiveWriter(Archive& archive, ReportFunction report, std::chrono::milliseconds pauseAfterFailure,
                             std::size_t batchFrames, std::string journalFolder)
    : archive_(archive), report_(std::move(report)), pause_(pauseAfterFailure),
      batchFrames_(std::max<std::size_t>(batchFrames, 1)),
      journal_(std::move(journalFolder), JournalKey(archive.LocationKey()))
{
}

void ArchiveWriter::Take(const ingest::HeardFrame& frame)
{
    if (!frame.Heard.ReceivedMs) {
        ++untimed_;
        return;
    }
    batch_.push_back(ToStore(frame, *frame.Heard.ReceivedMs));
    if (batch_.size() >= batchFrames_) HandOn();
}

void ArchiveWriter::HandOn()
{
    if (!batch_.empty()) Add(batch_);
}

void ArchiveWriter::Open()
{
    // Failed sets failure_, so TakeOver below adopts frames without trying the archive again at
    // once.
    if (std::string failed = archive_.Open(); !failed.empty()) Failed(std::move(failed));
    TakeOver();
}

void ArchiveWriter::TakeOver()
{
    std::int64_t adopted = 0;
    const std::string failed = journal_.Adopt(adopted);
    if (!failed.empty() && report_) report_(failed);
    if (adopted == 0) return;
    if (report_) {
        report_(std::to_string(adopted) + (adopted == 1 ? " frame" : " frames") + " left waiting for archive " +
                archive_.ShownLocation() + " by an earlier run " + (adopted == 1 ? "is" : "are") + " stored now");
    }
    if (failure_.empty()) Try();
}

void ArchiveWriter::Add(std::vector<FrameToStore>& frames)
{
    held_.insert(held_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    frames.clear();
    // With a pause of 10 s, an Add 4 s after a failure only waits, and one at 10 s tries again.
    if (failure_.empty() || std::chrono::steady_clock::now() - failedAt_ >= pause_) {
        Try();
    } else {
        Spill(false);  // within the pause they wait, on disk beyond the bound
    }
}

void ArchiveWriter::AddImported(std::string source, std::int64_t frames, std::optional<std::int64_t> bytes)
{
    HandOn();
    marks_.push_back({std::move(source), frames, bytes});
    // When frames still wait, the mark stays queued and a later Try writes it after them.
    if (Waiting() == 0 && failure_.empty()) Try();
}

bool ArchiveWriter::Flush()
{
    held_.insert(held_.end(), std::make_move_iterator(batch_.begin()), std::make_move_iterator(batch_.end()));
    batch_.clear();
    Try();
    // Whatever Try left in memory goes to the journal, however few frames it is. They still count
    // as waiting, so the result is false.
    if (Waiting() > 0) Spill(true);
    return Waiting() == 0 && marks_.empty();
}

void ArchiveWriter::TryAgainIfDue()
{
    if (Waiting() == 0 && marks_.empty()) return;
    if (!failure_.empty() && std::chrono::steady_clock::now() - failedAt_ < pause_) return;
    // A batch that is not full goes along too, so a quiet spell does not leave it waiting.
    held_.insert(held_.end(), std::make_move_iterator(batch_.begin()), std::make_move_iterator(batch_.end()));
    batch_.clear();
    Try();
}

std::vector<FrameToStore> ArchiveWriter::TakeBack()
{
    // Frames the archive already took come first, as they were handed in before the held and
    // batched ones. Journalled frames are not included.
    std::vector<FrameToStore> frames = archive_.TakePending();
    for (std::vector<FrameToStore>* kept : {&held_, &batch_}) {
        frames.insert(frames.end(), std::make_move_iterator(kept->begin()), std::make_move_iterator(kept->end()));
        kept->clear();
    }
    return frames;
}

std::string ArchiveWriter::Fault() const { return WithoutCount(failure_); }

void ArchiveWriter::Try()
{
    std::string failed = StoreHeld();
    // Frames from the journal, a batch at a time, so that memory stays bounded.
    while (failed.empty() && journal_.Unread() > 0) {
        failed = journal_.Read(MostHeldFrames, held_);
        if (failed.empty()) failed = StoreHeld();
    }
    // Only cleared once every journalled frame was read and stored; a failure on the way leaves
    // the journal in place.
    if (failed.empty()) journal_.Clear();
    // A mark is only true once every frame before it is stored.
    while (failed.empty() && !marks_.empty()) {
        failed = archive_.MarkImported(marks_.front().Source, marks_.front().Frames, SystemNowMs(),
                                       marks_.front().Bytes);
        // Dropped only after it was written, so a failure resumes at the same mark.
        if (failed.empty()) marks_.erase(marks_.begin());
    }
    if (failed.empty()) {
        if (!failure_.empty() && report_)
            report_("archive " + archive_.ShownLocation() + " works again; every frame is stored");
        failure_.clear();
        // Forgotten so that the same fault is told again if it comes back.
        reported_.clear();
        return;
    }
    Failed(std::move(failed));
    Spill(false);
}

std::string ArchiveWriter::StoreHeld()
{
    // Counted before the move empties held_. With 3 held and 2 pending before, and 1 pending
    // after, 4 were stored.
    const std::size_t before = held_.size() + archive_.Pending();
    std::string failed = archive_.Store(std::move(held_));  // it keeps what it could not store
    held_.clear();
    stored_ += static_cast<std::int64_t>(before - archive_.Pending());
    return failed;
}

void ArchiveWriter::Spill(bool all)
{
    // Exactly 10,000 frames stay in memory; one more sends all of them to the journal, not just
    // the excess.
    if (!all && archive_.Pending() + held_.size() <= MostHeldFrames) return;
    std::vector<FrameToStore> frames = archive_.TakePending();
    frames.insert(frames.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
    if (std::string failed = journal_.Add(frames); !failed.empty()) {
        // Kept in memory then; said once, as archive faults are.
        if (failed != reported_ && report_) report_(failed);
        reported_ = failed;
        held_ = std::move(frames);
    }
}

void ArchiveWriter::Failed(std::string message)
{
    // Each failure starts the pause afresh, even when the fault is the same and nothing is
    // reported.
    failedAt_ = std::chrono::steady_clock::now();
    // The same fault again is not told again: only the count of frames that wait
    // would differ.
    std::string fault = WithoutCount(message);
    if (fault != reported_ && report_) report_(message);
    reported_ = std::move(fault);
    failure_ = std::move(message);
}

}  // namespace tolvrin::archive
