#pragma once
// Live reception: audio arrives from an input (a UDP stream, standard input, a
// sound card) and is decoded on a thread of its own as it comes. The input hands
// samples over without waiting; the decoder's results (the lines heard with the
// UTC time of their last character, the signal's level and tone, the spectrum
// for a waterfall) are picked up by whoever shows or writes them.

#include "live/sample_ring.h"
#include "morse/stream_decoder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvrin::morse {
class Fft;
}

namespace tolvrin::live {

// UTC, milliseconds since 1970.
using UtcClock = std::function<std::int64_t()>;
std::int64_t NowUtcMs();

struct LiveLine {
    morse::HeardLine Heard;
    std::int64_t ReceivedMs = 0;  // UTC time of the line's last character
};

// What the decoder hears now. Levels are in dB against a full-scale sine.
struct LiveStatus {
    double SampleRate = 0;
    std::uint64_t SamplesIn = 0;  // taken by the decoder
    std::uint64_t SamplesDropped = 0;  // lost because the decoder fell behind
    double LevelDb = -200;  // RMS over the last tenth of a second
    double SnrDb = -200;  // strongest tone of the last second against the noise in 2500 Hz
    double PeakHz = 0;  // where that tone is
    double SecondsSinceInput = 0;  // since samples last arrived; 0 before the first
    bool Started = false;  // samples have arrived
    // The line being heard: its text so far (empty until the speed is known), one
    // confidence per character, its tone and speed; else those of the last line.
    std::string Hearing;
    std::vector<float> HearingConfidence;
    double ToneHz = 0;
    double WordsPerMinute = 0;
};

// One line of the waterfall: power in dB of each bin from 0 Hz up.
struct SpectrumLine {
    std::vector<float> PowerDb;
    double BinHz = 0;
    std::vector<double> TonesHz;  // tones being decoded, to be marked
};

class LiveDecoder {
public:
    static constexpr double BufferSeconds = 30;  // audio the decoder may fall behind by before samples are lost
    static constexpr double StallSeconds = 2.5;  // without input, the frame being heard is finished
    static constexpr double SpectrumEverySeconds = 0.1;
    static constexpr double SpectrumTopHz = 4000;  // the band the waterfall shows
    static constexpr double HearingEverySeconds = 2;  // how often the text being heard is decoded again

    explicit LiveDecoder(double sampleRate, UtcClock clock = NowUtcMs);
    // Finishes and waits for the thread.
    ~LiveDecoder();
    LiveDecoder(const LiveDecoder&) = delete;
    LiveDecoder& operator=(const LiveDecoder&) = delete;

    double SampleRate() const { return rate_; }

    // The input side, from one thread. Never waits: samples that do not fit into
    // the buffer are dropped and counted. Returns how many were dropped.
    std::size_t Push(const float* samples, std::size_t count);
    // For an input that can be held back (a pipe or file): waits for room instead
    // of dropping, until stop is set.
    void PushWaiting(const float* samples, std::size_t count, const std::atomic<bool>& stop);

    // The end of the audio: what was pushed is decoded, the frame being heard is
    // finished, and the thread ends. Lines then wait for TakeLines.
    void Finish();

    // The consumer side, from any thread.
    // Waits up to timeout for lines; true when some wait, or the decoder has finished.
    bool WaitForLines(std::chrono::milliseconds timeout);
    void TakeLines(std::vector<LiveLine>& lines);
    void TakeSpectrum(std::vector<SpectrumLine>& lines);
    LiveStatus Status() const;
    bool Finished() const { return finished_.load(); }

private:
    void Run();
    void Decode(const float* samples, std::size_t count);
    void Analyse(const float* samples, std::size_t count);
    void Spectrum();
    void UpdateHearing();
    void FinishStream();
    void GiveOut(std::vector<morse::HeardLine>& heard);
    std::int64_t UtcAtSample(double sample);

    const double rate_;
    UtcClock clock_;
    SampleRing ring_;

    // Input side.
    std::uint64_t pushed_ = 0;  // samples written into the ring
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::int64_t> lastInputNs_{0};  // steady clock
    struct Anchor {
        std::uint64_t Sample;  // samples written when...
        std::int64_t Ms;  // ...this UTC time was read
    };
    std::mutex anchorMutex_;
    std::deque<Anchor> anchors_;
    std::int64_t anchorMadeMs_ = 0;  // when the last note was made
    std::condition_variable roomCv_;
    std::mutex roomMutex_;

    // Decoder thread.
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::atomic<bool> finishing_{false};
    std::atomic<bool> finished_{false};
    std::unique_ptr<morse::StreamDecoder> stream_;
    std::uint64_t decoded_ = 0;  // samples fed to the decoder
    std::uint64_t streamStart_ = 0;  // sample at which the current stream decoder started
    bool streamFed_ = false;
    std::vector<float> block_;
    std::vector<morse::HeardLine> heard_;
    std::uint64_t nextHearing_ = 0;
    std::vector<double> tonesHeard_;
    // Level and spectrum.
    double squareSum_ = 0;
    std::size_t squareCount_ = 0;
    std::vector<float> history_;  // the last FFT length of samples, a ring
    std::size_t historyAt_ = 0;
    std::size_t sinceSpectrum_ = 0;
    std::vector<float> window_, real_, imag_;
    std::unique_ptr<morse::Fft> fft_;
    std::deque<std::pair<float, float>> recentPeaks_;  // peak power and its frequency, per spectrum line
    std::vector<float> sorted_;

    // Results, under resultMutex_.
    mutable std::mutex resultMutex_;
    std::condition_variable resultCv_;
    std::vector<LiveLine> lines_;
    std::deque<SpectrumLine> spectra_;
    LiveStatus status_;

    std::thread thread_;
};

}  // namespace tolvrin::live
