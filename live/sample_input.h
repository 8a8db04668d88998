#pragma once
// Inputs of live audio that need no sound system: the sample stream SDR programs
// send over UDP, and raw samples on a pipe (standard input). A pump runs an input
// on a thread of its own and hands what it reads to a LiveDecoder.

#include "live/live_decoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvrin::live {

enum class SampleEncoding { S16le, F32le };

struct SampleFormat {
    SampleEncoding Encoding = SampleEncoding::S16le;
    double Rate = 48000;
    std::size_t BytesPerSample() const { return Encoding == SampleEncoding::S16le ? 2 : 4; }
};

// "s16le:48000", "f32le:8000". No value for anything else; error says why.
std::optional<SampleFormat> ParseSampleFormat(std::string_view text, std::string& error);

struct UdpAddress {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 7355;
};
// "udp:7355", "udp:127.0.0.1:7355", "udp:[::1]:7355"; port 0 is any free port.
std::optional<UdpAddress> ParseUdpAddress(std::string_view text, std::string& error);

// Raw mono samples of a format to floats; bytes left over (half a sample) wait
// for the next call.
class SampleConverter {
public:
    explicit SampleConverter(SampleEncoding encoding) : encoding_(encoding) {}
    void Convert(const unsigned char* bytes, std::size_t count, std::vector<float>& samples);

private:
    SampleEncoding encoding_;
    unsigned char partial_[4] = {};
    std::size_t partialCount_ = 0;
};

enum class ReadResult { Samples, Idle, End, Error };

class SampleInput {
public:
    virtual ~SampleInput() = default;
    // Waits up to timeoutMs for audio and appends it to samples.
    virtual ReadResult Read(int timeoutMs, std::vector<float>& samples) = 0;
    // Whether the input may be held back when the decoder is behind (a pipe
    // waits; a network stream or a sound card would lose the audio).
    virtual bool CanWait() const = 0;
    // What went wrong, after ReadResult::Error.
    const std::string& Error() const { return error_; }
    // Packets of audio lost before they could be read (a network stream that
    // came faster than it was read); from any thread.
    virtual std::uint64_t PacketsLost() const { return 0; }

protected:
    std::string error_;
};

class UdpInput : public SampleInput {
public:
    explicit UdpInput(SampleEncoding encoding) : converter_(encoding) {}
    ~UdpInput() override;
    // Binds to the address (port 0: any free port). What went wrong, or empty.
    [[nodiscard]] std::string Open(const UdpAddress& address);
    std::uint16_t Port() const { return port_; }
    // At most MostBytesPerRead (or 1024 datagrams) of what waits: a flood that
    // comes faster than it is read would otherwise keep one read going, and
    // growing, for ever.
    ReadResult Read(int timeoutMs, std::vector<float>& samples) override;
    bool CanWait() const override { return false; }
    std::uint64_t PacketsLost() const override { return lost_.load(); }
    static constexpr std::size_t MostBytesPerRead = 1 << 16;

private:
    int socket_ = -1;
    std::atomic<std::uint64_t> lost_{0};  // datagrams the system dropped: its buffer was full
    std::uint16_t port_ = 0;
    SampleConverter converter_;
    std::vector<unsigned char> datagram_;
};

// Reads a file descriptor (a pipe, standard input) without blocking for longer
// than a poll, so that a stop is seen even when no byte comes.
class DescriptorInput : public SampleInput {
public:
    DescriptorInput(int descriptor, SampleEncoding encoding)
        : descriptor_(descriptor), converter_(encoding), buffer_(1 << 16)
    {
    }
    ReadResult Read(int timeoutMs, std::vector<float>& samples) override;
    bool CanWait() const override { return true; }

private:
    int descriptor_;
    SampleConverter converter_;
    std::vector<unsigned char> buffer_;
};

// Runs an input on its own thread into a decoder until the input ends, fails, or
// Stop is called.
class InputPump {
public:
    static constexpr int PollMs = 100;
    InputPump(SampleInput& input, LiveDecoder& decoder);
    ~InputPump();
    InputPump(const InputPump&) = delete;
    InputPump& operator=(const InputPump&) = delete;
    void Stop();
    bool Ended() const { return ended_.load(); }
    // Set once the pump has ended through an input error.
    std::string Error() const;

private:
    void Run();
    SampleInput& input_;
    LiveDecoder& decoder_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace tolvrin::live
