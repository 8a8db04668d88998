#include "archive/archive_writer.h"
#include "time/utc_time.h"

#include <algorithm>
#include <iterator>

namespace tolvrin::archive {

ArchiveWriter::ArchiveWriter(Archive& archive, ReportFunction report, std::chrono::milliseconds pauseAfterFailure,
                             std::size_t batchFrames)
    : archive_(archive), report_(std::move(report)), pause_(pauseAfterFailure),
      batchFrames_(std::max<std::size_t>(batchFrames, 1))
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
    if (std::string failed = archive_.Open(); !failed.empty()) Failed(std::move(failed));
}

void ArchiveWriter::Add(std::vector<FrameToStore>& frames)
{
    held_.insert(held_.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    frames.clear();
    if (failure_.empty() || std::chrono::steady_clock::now() - failedAt_ >= pause_) Try();
}

void ArchiveWriter::AddImported(std::string source, std::int64_t frames, std::optional<std::int64_t> bytes)
{
    HandOn();
    marks_.push_back({std::move(source), frames, bytes});
    if (Waiting() == 0 && failure_.empty()) Try();
}

bool ArchiveWriter::Flush()
{
    held_.insert(held_.end(), std::make_move_iterator(batch_.begin()), std::make_move_iterator(batch_.end()));
    batch_.clear();
    Try();
    return Waiting() == 0 && marks_.empty();
}

void ArchiveWriter::TryAgainIfDue()
{
    if (Waiting() == 0 && marks_.empty()) return;
    if (!failure_.empty() && std::chrono::steady_clock::now() - failedAt_ < pause_) return;
    held_.insert(held_.end(), std::make_move_iterator(batch_.begin()), std::make_move_iterator(batch_.end()));
    batch_.clear();
    Try();
}

void ArchiveWriter::Try()
{
    const std::size_t before = Waiting();
    std::string failed = archive_.Store(std::move(held_));  // it keeps what it could not store
    stored_ += static_cast<std::int64_t>(before - archive_.Pending());
    // A mark is only true once every frame before it is stored.
    while (failed.empty() && !marks_.empty()) {
        failed = archive_.MarkImported(marks_.front().Source, marks_.front().Frames, SystemNowMs(),
                                       marks_.front().Bytes);
        if (failed.empty()) marks_.erase(marks_.begin());
    }
    if (failed.empty()) {
        if (!failure_.empty() && report_)
            report_("archive " + archive_.ShownLocation() + " works again; every frame is stored");
        failure_.clear();
        reported_.clear();
        return;
    }
    Failed(std::move(failed));
}

void ArchiveWriter::Failed(std::string message)
{
    failedAt_ = std::chrono::steady_clock::now();
    // The same fault again is not told again: only the count of frames that wait
    // would differ.
    std::string fault = message;
    if (const std::size_t count = fault.rfind("; "); count != std::string::npos && fault.ends_with(" to be stored")) {
        fault.resize(count);
    }
    if (fault != reported_ && report_) report_(message);
    reported_ = std::move(fault);
    failure_ = std::move(message);
}

}  // namespace tolvrin::archive
