#pragma once
// A recording decoded on a thread of its own, so that the window stays live while
// it runs: the progress comes back to the window's thread, and cancelling sets a
// flag that the decoder reads between blocks.

#include "audio/recording_decoder.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

namespace tolvrin {

class RecordingJob : public QObject {
    Q_OBJECT
public:
    explicit RecordingJob(QObject* parent = nullptr);
    // Cancels a decoding that still runs and waits for its thread.
    ~RecordingJob() override;

    // Starts decoding the recording; false, and nothing started, while one runs.
    [[nodiscard]] bool Start(const QString& path);
    bool IsRunning() const { return thread_ != nullptr; }
    // Asks the decoding to stop at its next block; Finished follows, cancelled.
    void Cancel();
    // Cancels and waits until the thread has ended; Finished is not emitted.
    void Abandon();

signals:
    // The share done, 0 to 1, at most a thousand times a decoding.
    void Progress(double done);
    void Finished(const QString& path, const tolvrin::audio::RecordingResult& result);

private:
    struct Shared {
        std::atomic<bool> Cancel{false};
        audio::RecordingResult Result;
    };

    void Collect(QThread* thread, const QString& path);

    QThread* thread_ = nullptr;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tolvrin
