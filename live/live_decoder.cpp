#include "live/live_decoder.h"

#include "morse/fft.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace tolvrin::live {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BlockSamples = 4096;
constexpr double LevelSeconds = 0.1;
constexpr double PeakHoldSeconds = 1;
constexpr std::size_t MostSpectrumLines = 100;  // waiting to be taken; older ones are dropped
constexpr double AnchorEverySeconds = 0.1;
constexpr double AnchorsKeptSeconds = 600;
// The noise is measured between these, where the beacon's tone lies.
constexpr double NoiseLowHz = 200;
constexpr double NoiseHighHz = 3000;
constexpr double SnrBandwidthHz = 2500;
constexpr double HannNoiseBandwidthBins = 1.5;

std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Db(double power) { return power > 1e-20 ? 10 * std::log10(power) : -200; }

// The FFT length for bins of about 12 Hz: tones of a CW signal stand apart.
std::size_t FftLength(double rate)
{
    std::size_t n = 256;
    while (static_cast<double>(n) < rate / 12 && n < (std::size_t{1} << 16)) n *= 2;
    return n;
}

}  // namespace

std::int64_t NowUtcMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LiveDecoder::LiveDecoder(double sampleRate, UtcClock clock)
    : rate_(sampleRate), clock_(std::move(clock)),
      ring_(static_cast<std::size_t>(std::clamp(sampleRate, 1.0, morse::StreamDecoder::HighestSampleRateHz) *
                                     BufferSeconds)),
      stream_(std::make_unique<morse::StreamDecoder>(sampleRate)), block_(BlockSamples)
{
    const std::size_t n = FftLength(std::max(rate_, 1.0));
    fft_ = std::make_unique<morse::Fft>(n);
    history_.assign(n, 0);
    window_ = morse::HannWindow(n);
    real_.resize(n);
    imag_.resize(n);
    status_.SampleRate = rate_;
    thread_ = std::thread([this] { Run(); });
}

LiveDecoder::~LiveDecoder() { Finish(); }

std::size_t LiveDecoder::Push(const float* samples, std::size_t count)
{
    if (count == 0) return 0;  // a read that gave nothing is no sign of audio
    const std::size_t written = ring_.Write(samples, count);
    pushed_ += written;
    lastInputNs_.store(SteadyNs());
    const std::int64_t ms = clock_();
    {
        std::lock_guard lock(anchorMutex_);
        // The first audio arrived now: a file read faster than it plays started here.
        if (anchors_.empty()) anchors_.push_back({pushed_ - written, ms});
        // A new note every tenth of a second; in between the last one moves on.
        // Measured from when it was made, else pushes close together would
        // move one note on for ever.
        if (anchors_.size() == 1 || ms - anchorMadeMs_ >= static_cast<std::int64_t>(AnchorEverySeconds * 1000)) {
            anchors_.push_back({pushed_, ms});
            anchorMadeMs_ = ms;
        } else {
            anchors_.back() = {pushed_, ms};
        }
    }
    wakeCv_.notify_one();
    const std::size_t dropped = count - written;
    if (dropped > 0) dropped_.fetch_add(dropped);
    return dropped;
}

void LiveDecoder::PushWaiting(const float* samples, std::size_t count, const std::atomic<bool>& stop)
{
    while (count > 0 && !stop.load() && !finishing_.load()) {
        const std::size_t room = ring_.Free();
        if (room == 0) {
            std::unique_lock lock(roomMutex_);
            roomCv_.wait_for(lock, 20ms, [this] { return ring_.Free() > 0; });
            continue;
        }
        const std::size_t n = std::min(room, count);
        const std::size_t dropped = Push(samples, n);  // fits: this thread alone writes
        samples += n - dropped;
        count -= n - dropped;
    }
}

void LiveDecoder::Finish()
{
    finishing_.store(true);
    wakeCv_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool LiveDecoder::WaitForLines(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(resultMutex_);
    return resultCv_.wait_for(lock, timeout, [this] { return !lines_.empty() || finished_.load(); });
}

void LiveDecoder::TakeLines(std::vector<LiveLine>& lines)
{
    std::lock_guard lock(resultMutex_);
    for (LiveLine& line : lines_) lines.push_back(std::move(line));
    lines_.clear();
}

void LiveDecoder::TakeSpectrum(std::vector<SpectrumLine>& lines)
{
    std::lock_guard lock(resultMutex_);
    for (SpectrumLine& line : spectra_) lines.push_back(std::move(line));
    spectra_.clear();
}

LiveStatus LiveDecoder::Status() const
{
    LiveStatus status;
    {
        std::lock_guard lock(resultMutex_);
        status = status_;
    }
    status.SamplesDropped = dropped_.load();
    const std::int64_t last = lastInputNs_.load();
    status.Started = last != 0;
    status.SecondsSinceInput = last == 0 ? 0 : static_cast<double>(SteadyNs() - last) * 1e-9;
    return status;
}

void LiveDecoder::Run()
{
    for (;;) {
        const std::size_t n = ring_.Read(block_.data(), block_.size());
        if (n > 0) {
            roomCv_.notify_one();
            Decode(block_.data(), n);
            continue;
        }
        if (finishing_.load()) break;
        // The input went quiet (a sender stopped, a device went away): what was
        // heard is finished rather than held until audio comes again.
        const std::int64_t last = lastInputNs_.load();
        if (streamFed_ && last != 0 && static_cast<double>(SteadyNs() - last) * 1e-9 > StallSeconds) FinishStream();
        std::unique_lock lock(wakeMutex_);
        wakeCv_.wait_for(lock, 50ms);
    }
    // Samples pushed after the last read but before finishing_ was seen.
    while (const std::size_t n = ring_.Read(block_.data(), block_.size())) Decode(block_.data(), n);
    FinishStream();
    finished_.store(true);
    {
        std::lock_guard lock(resultMutex_);
        status_.Hearing.clear();
        status_.HearingConfidence.clear();
    }
    resultCv_.notify_all();
}

void LiveDecoder::Decode(const float* samples, std::size_t count)
{
    Analyse(samples, count);
    stream_->Feed(samples, count, heard_);
    decoded_ += count;
    streamFed_ = true;
    GiveOut(heard_);
    if (decoded_ >= nextHearing_) {
        nextHearing_ = decoded_ + static_cast<std::uint64_t>(HearingEverySeconds * rate_);
        UpdateHearing();
    }
    std::lock_guard lock(resultMutex_);
    status_.SamplesIn = decoded_;
}

void LiveDecoder::FinishStream()
{
    if (!streamFed_) return;
    stream_->Finish(heard_);
    GiveOut(heard_);
    stream_ = std::make_unique<morse::StreamDecoder>(rate_);
    streamStart_ = decoded_;
    streamFed_ = false;
    tonesHeard_.clear();
    std::lock_guard lock(resultMutex_);
    status_.Hearing.clear();
    status_.HearingConfidence.clear();
}

void LiveDecoder::GiveOut(std::vector<morse::HeardLine>& heard)
{
    if (heard.empty()) return;
    std::vector<LiveLine> lines;
    for (morse::HeardLine& line : heard) {
        const double end = static_cast<double>(streamStart_) + line.EndSeconds * rate_;
        lines.push_back({std::move(line), UtcAtSample(end)});
    }
    heard.clear();
    {
        std::lock_guard lock(resultMutex_);
        status_.ToneHz = lines.back().Heard.ToneHz;
        status_.WordsPerMinute = lines.back().Heard.WordsPerMinute;
        for (LiveLine& line : lines) lines_.push_back(std::move(line));
    }
    resultCv_.notify_all();
}

// The UTC time at which a sample arrived, from the times the input noted as it
// pushed: the nearest note at or after the sample, less the audio between, but
// not before the note that came before.
std::int64_t LiveDecoder::UtcAtSample(double sample)
{
    std::lock_guard lock(anchorMutex_);
    if (anchors_.empty()) return clock_();
    const auto at = std::lower_bound(anchors_.begin(), anchors_.end(), sample,
                                     [](const Anchor& a, double s) { return static_cast<double>(a.Sample) < s; });
    const Anchor& anchor = at == anchors_.end() ? anchors_.back() : *at;
    double ms = static_cast<double>(anchor.Ms) - (static_cast<double>(anchor.Sample) - sample) / rate_ * 1000;
    // Audio that came faster than it plays (a file through a pipe) arrived
    // after the note before.
    if (at != anchors_.begin() && at != anchors_.end()) ms = std::max(ms, static_cast<double>(std::prev(at)->Ms));
    // Notes long past are no longer needed: lines end near the audio decoded.
    const double oldest = static_cast<double>(decoded_) - AnchorsKeptSeconds * rate_;
    while (anchors_.size() > 1 && static_cast<double>(anchors_.front().Sample) < oldest) anchors_.pop_front();
    return static_cast<std::int64_t>(std::llround(ms));
}

void LiveDecoder::UpdateHearing()
{
    std::vector<morse::HeardLine> hearing;
    stream_->Hearing(hearing);
    tonesHeard_.clear();
    for (const morse::HeardLine& line : hearing) tonesHeard_.push_back(line.ToneHz);
    // The line with the most text is the one shown; a tone without text yet
    // still gives its frequency.
    const morse::HeardLine* shown = nullptr;
    for (const morse::HeardLine& line : hearing)
        if (shown == nullptr || line.Text.size() > shown->Text.size()) shown = &line;
    std::lock_guard lock(resultMutex_);
    if (shown == nullptr) {
        status_.Hearing.clear();
        status_.HearingConfidence.clear();
        return;
    }
    status_.Hearing = shown->Text;
    status_.HearingConfidence = shown->Confidence;
    if (shown->ToneHz > 0) status_.ToneHz = shown->ToneHz;
    if (shown->WordsPerMinute > 0) status_.WordsPerMinute = shown->WordsPerMinute;
}

void LiveDecoder::Analyse(const float* samples, std::size_t count)
{
    const std::size_t levelSamples = std::max<std::size_t>(1, static_cast<std::size_t>(LevelSeconds * rate_));
    const std::size_t hop = std::max<std::size_t>(1, static_cast<std::size_t>(SpectrumEverySeconds * rate_));
    for (std::size_t i = 0; i < count; ++i) {
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        squareSum_ += static_cast<double>(x) * x;
        if (++squareCount_ == levelSamples) {
            // A full-scale sine reads 0 dB.
            const double level = Db(2 * squareSum_ / static_cast<double>(squareCount_));
            squareSum_ = 0;
            squareCount_ = 0;
            std::lock_guard lock(resultMutex_);
            status_.LevelDb = level;
        }
        history_[historyAt_] = x;
        if (++historyAt_ == history_.size()) historyAt_ = 0;
        if (++sinceSpectrum_ == hop) {
            sinceSpectrum_ = 0;
            Spectrum();
        }
    }
}

void LiveDecoder::Spectrum()
{
    const std::size_t n = history_.size();
    double windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        real_[i] = history_[(historyAt_ + i) % n] * window_[i];
        imag_[i] = 0;
        windowSum += window_[i];
    }
    fft_->Transform(real_.data(), imag_.data());
    SpectrumLine line;
    line.BinHz = rate_ / static_cast<double>(n);
    const std::size_t bins = std::min(n / 2, static_cast<std::size_t>(SpectrumTopHz / line.BinHz) + 1);
    line.PowerDb.resize(bins);
    // A sine of amplitude A gives |X| = A * sum(w) / 2: scaled so that a
    // full-scale sine reads 0 dB.
    const double scale = 4 / (windowSum * windowSum);
    const std::size_t low = static_cast<std::size_t>(NoiseLowHz / line.BinHz);
    const std::size_t high = std::min(bins, static_cast<std::size_t>(NoiseHighHz / line.BinHz));
    sorted_.clear();
    float peak = 0;
    std::size_t peakBin = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        const float power = static_cast<float>((real_[k] * real_[k] + imag_[k] * imag_[k]) * scale);
        line.PowerDb[k] = static_cast<float>(Db(power));
        if (k >= low && k < high) {
            sorted_.push_back(power);
            if (power > peak) {
                peak = power;
                peakBin = k;
            }
        }
    }
    // Keyed tones are off half the time: the peak is held over a second, the
    // noise is the median bin of this line.
    recentPeaks_.emplace_back(peak, static_cast<float>(static_cast<double>(peakBin) * line.BinHz));
    while (static_cast<double>(recentPeaks_.size()) > PeakHoldSeconds / SpectrumEverySeconds) recentPeaks_.pop_front();
    const auto held = std::max_element(recentPeaks_.begin(), recentPeaks_.end());
    double snr = -200;
    if (!sorted_.empty()) {
        std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(sorted_.size() / 2),
                         sorted_.end());
        // The median of exponentially distributed bin powers is ln 2 times their mean.
        const double noisePerBin = sorted_[sorted_.size() / 2] / std::numbers::ln2;
        const double noiseIn2500 = noisePerBin * SnrBandwidthHz / (HannNoiseBandwidthBins * line.BinHz);
        if (noisePerBin > 0) snr = Db(std::max(0.0, held->first - noisePerBin) / noiseIn2500);
    }
    std::lock_guard lock(resultMutex_);
    status_.SnrDb = snr;
    status_.PeakHz = held->second;
    line.TonesHz = tonesHeard_;
    spectra_.push_back(std::move(line));
    while (spectra_.size() > MostSpectrumLines) spectra_.pop_front();
}

}  // namespace tolvrin::live
