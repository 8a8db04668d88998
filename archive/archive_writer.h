#pragma once
// Stores frames as a program decodes them, and keeps them while the archive fails:
// after a failure it waits a while before it tries again, so that a locked or
// unreachable archive does not hold up the decoding at every frame.

#include "archive/archive.h"
#include "archive/journal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvrin::archive {

class ArchiveWriter : public ingest::FrameSink {
public:
    // report is told each new failure of the archive, and when it works again.
    using ReportFunction = std::function<void(const std::string& message)>;

    // Frames taken from the heard-frame path are handed on batchFrames at a time
    // (and by HandOn and Flush).
    // Frames beyond MostHeldFrames that wait for the archive go to a journal in
    // journalFolder (see journal.h).
    ArchiveWriter(Archive& archive, ReportFunction report,
                  std::chrono::milliseconds pauseAfterFailure = std::chrono::seconds(10), std::size_t batchFrames = 1,
                  std::string journalFolder = JournalFolder());
    static constexpr std::size_t MostHeldFrames = 10'000;

    // A frame from the heard-frame path. One whose time is not known is never
    // stored (no time is made up for it), only counted.
    void Take(const ingest::HeardFrame& frame) override;
    std::int64_t Untimed() const { return untimed_; }
    // Hands on the frames taken so far.
    void HandOn();

    // Opens the archive, saying so when that fails; the frames wait for it then.
    // Frames left waiting by an ended program for the same archive are taken
    // over and stored.
    void Open();
    // Only takes over and stores what ended programs left waiting: the archive
    // is opened then, or else with the first frame stored.
    void TakeOver();
    // Stores the frames, with those still waiting; while the archive failed less
    // than the pause ago they only wait.
    void Add(std::vector<FrameToStore>& frames);
    // Notes the source as imported whole once every frame handed in before is stored.
    void AddImported(std::string source, std::int64_t frames, std::optional<std::int64_t> bytes);
    // Tries now, whatever the pause; true when nothing waits any more. What still
    // waits is kept in the journal, so that it outlives the program.
    [[nodiscard]] bool Flush();
    // Tries again once the pause after a failure is over, for a program that
    // calls it on a timer: frames that wait are stored when the archive works
    // again, not only when the next frame comes.
    void TryAgainIfDue();

    // The frames that wait in memory, handed back to be kept elsewhere: after a
    // Flush whose journal could not be written (a data folder that is read-only).
    std::vector<FrameToStore> TakeBack();
    // For a program whose own timer paces the attempts.
    void SetPause(std::chrono::milliseconds pause) { pause_ = pause; }

    std::size_t Waiting() const
    {
        return batch_.size() + held_.size() + archive_.Pending() + static_cast<std::size_t>(journal_.Unread());
    }
    // Where frames that wait are kept once memory would hold too many.
    const std::string& JournalPath() const { return journal_.Path(); }
    std::int64_t Journalled() const { return journal_.Unread(); }
    std::int64_t Stored() const { return stored_; }
    // The last failure's message; empty once the archive works.
    const std::string& Failure() const { return failure_; }
    // The same without the count of frames that waited then (Waiting says how many wait now).
    std::string Fault() const;

private:
    void Try();
    std::string StoreHeld();
    // Moves frames that wait from memory to the journal: all of them, or only
    // when there are more than MostHeldFrames.
    void Spill(bool all);
    void Failed(std::string message);

    struct Mark {
        std::string Source;
        std::int64_t Frames = 0;
        std::optional<std::int64_t> Bytes;
    };

    Archive& archive_;
    ReportFunction report_;
    std::chrono::milliseconds pause_;
    std::size_t batchFrames_;
    std::vector<FrameToStore> batch_;  // taken, not handed on yet
    std::int64_t untimed_ = 0;
    std::vector<FrameToStore> held_;  // not handed to the archive yet
    Journal journal_;
    std::vector<Mark> marks_;
    std::chrono::steady_clock::time_point failedAt_{};
    std::string failure_;
    std::string reported_;  // the fault last told, without the count of frames that wait
    std::int64_t stored_ = 0;
};

}  // namespace tolvrin::archive
