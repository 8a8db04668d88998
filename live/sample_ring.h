#pragma once
// A bounded ring of samples between one writer (the input) and one reader (the
// decoder thread). Neither side ever waits for the other: the writer learns how
// much fitted, the reader how much there was.

#include <atomic>
#include <cstddef>
#include <vector>

namespace tolvrin::live {

class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : data_(capacity + 1) {}

    std::size_t Capacity() const { return data_.size() - 1; }

    std::size_t Free() const
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return Capacity() - Used(head, tail);
    }

    // Writes as many of the samples as fit, in order; returns how many.
    std::size_t Write(const float* samples, std::size_t count)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, Capacity() - Used(head, tail));
        for (std::size_t i = 0, at = head; i < n; ++i) {
            data_[at] = samples[i];
            if (++at == data_.size()) at = 0;
        }
        head_.store((head + n) % data_.size(), std::memory_order_release);
        return n;
    }

    // Reads up to count samples; returns how many.
    std::size_t Read(float* into, std::size_t count)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, Used(head, tail));
        for (std::size_t i = 0, at = tail; i < n; ++i) {
            into[i] = data_[at];
            if (++at == data_.size()) at = 0;
        }
        tail_.store((tail + n) % data_.size(), std::memory_order_release);
        return n;
    }

private:
    std::size_t Used(std::size_t head, std::size_t tail) const
    {
        return head >= tail ? head - tail : head + data_.size() - tail;
    }

    std::vector<float> data_;
    std::atomic<std::size_t> head_{0};  // next slot the writer fills
    std::atomic<std::size_t> tail_{0};  // next slot the reader takes
};

}  // namespace tolvrin::live
