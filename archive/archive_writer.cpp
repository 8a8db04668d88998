#include "archive_writer.h"
#include "utc_time.h"

#include <iterator>

namespace tolvrin::archive {

ArchiveWriter::ArchiveWriter(Archive& archive, ReportFunction report, std::chrono::milliseconds pauseAfterFailure)
    : archive_(archive), report_(std::move(report)), pause_(pauseAfterFailure)
{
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

void ArchiveWriter::AddImported(std::string source, std::int64_t frames)
{
    marks_.push_back({std::move(source), frames});
    if (Waiting() == 0 && failure_.empty()) Try();
}

bool ArchiveWriter::Flush()
{
    Try();
    return Waiting() == 0 && marks_.empty();
}

void ArchiveWriter::Try()
{
    const std::size_t before = Waiting();
    std::string failed = archive_.Store(std::move(held_));  // it keeps what it could not store
    stored_ += static_cast<std::int64_t>(before - archive_.Pending());
    // A mark is only true once every frame before it is stored.
    while (failed.empty() && !marks_.empty()) {
        failed = archive_.MarkImported(marks_.front().Source, marks_.front().Frames, SystemNowMs());
        if (failed.empty()) marks_.erase(marks_.begin());
    }
    if (failed.empty()) {
        if (!failure_.empty() && report_) report_("archive " + archive_.ShownLocation() + " works again; every frame is stored");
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
