/*
 * Turns raw audio bytes from a UDP socket or a file descriptor into float samples and feeds them
 * to a decoder from a background thread. Two parsers turn option text into a sample format and a
 * listening address. Each input waits with poll, takes the bytes that came and passes them to its
 * converter, which appends floats and holds a split sample for the next read. The pump repeats
 * this until the input ends, fails or is stopped. Its stop, ended and failed flags are atomics
 * because the thread and its owner share them.
 */
#include "live/sample_input.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tolvrin::live {
namespace {

// The whole text must be one decimal number: from_chars takes no leading blank or plus sign, and
// "48000x" fails because parsing stops before the end. Empty text and a value too large for long
// also give no value.
std::optional<long> ParseNumber(std::string_view text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

float SampleAt(SampleEncoding encoding, const unsigned char* b)
{
    if (encoding == SampleEncoding::S16le) {
        // Low byte first, and the narrowing to 16 signed bits restores the sign: bytes 00 80 make
        // 0x8000, which is -32768 and so -1.0. The largest value, 32767, stays just below 1.0.
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
        return static_cast<float>(value) / 32768.0f;
    }
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 as an
    // int would run into the sign bit.
    const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    const float value = std::bit_cast<float>(bits);
    // NaN or infinity from a garbled stream would poison the filters.
    return std::isfinite(value) ? value : 0.0f;
}

}  // namespace

std::optional<SampleFormat> ParseSampleFormat(std::string_view text, std::string& error)
{
    const std::size_t colon = text.find(':');
    // Without a colon this is the whole text, so a bare "s16le" passes the encoding check and gets
    // the message about the missing rate.
    const std::string_view encoding = text.substr(0, colon);
    SampleFormat format;
    if (encoding == "s16le") {
        format.Encoding = SampleEncoding::S16le;
    } else if (encoding == "f32le") {
        format.Encoding = SampleEncoding::F32le;
    } else {
        error = "the sample format must be s16le or f32le, followed by :RATE (as in s16le:48000)";
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        error = "the sample rate is missing: " + std::string(encoding) + ":48000, for instance";
        return std::nullopt;
    }
    const auto rate = ParseNumber(text.substr(colon + 1));
    if (!rate || !morse::StreamDecoder::ServesSampleRate(static_cast<double>(*rate))) {
        error = "the sample rate must be a whole number of hertz from " +
                std::to_string(static_cast<long>(morse::StreamDecoder::LowestSampleRateHz)) + " to " +
                std::to_string(static_cast<long>(morse::StreamDecoder::HighestSampleRateHz));
        return std::nullopt;
    }
    format.Rate = static_cast<double>(*rate);
    return format;
}

std::optional<UdpAddress> ParseUdpAddress(std::string_view text, std::string& error)
{
    // Set in advance for the early returns below; a bad port replaces it and success clears it.
    error = "the input must be udp:PORT or udp:ADDRESS:PORT (as in udp:127.0.0.1:7355)";
    if (!text.starts_with("udp:")) return std::nullopt;
    text.remove_prefix(4);
    UdpAddress address;
    // The last colon divides host from port, so those inside an IPv6 address stay with the host:
    // "[::1]:7355" gives "::1" and 7355. With no colon the text is only a port and the default
    // host stands.
    const std::size_t colon = text.rfind(':');
    std::string_view port = text;
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) return std::nullopt;
        address.Host = std::string(host);
        port = text.substr(colon + 1);
    }
    const auto number = ParseNumber(port);
    // Checked while still a long, because the cast to 16 bits would turn 65537 into 1.
    if (!number || *number < 0 || *number > 65535) {
        error = "the UDP port must be a number from 1 to 65535 (0: any free port)";
        return std::nullopt;
    }
    address.Port = static_cast<std::uint16_t>(*number);
    error.clear();
    return address;
}

void SampleConverter::Convert(const unsigned char* bytes, std::size_t count, std::vector<float>& samples)
{
    const std::size_t width = encoding_ == SampleEncoding::S16le ? 2 : 4;
    // Completes the sample the last call left split. With one s16le byte held and four arriving,
    // the first completes a sample, the next two make another and the last is held.
    while (partialCount_ > 0 && count > 0) {
        partial_[partialCount_++] = *bytes++;
        --count;
        if (partialCount_ == width) {
            samples.push_back(SampleAt(encoding_, partial_));
            partialCount_ = 0;
        }
    }
    const std::size_t whole = count / width;
    const std::size_t first = samples.size();
    samples.resize(first + whole);
    for (std::size_t i = 0; i < whole; ++i) samples[first + i] = SampleAt(encoding_, bytes + i * width);
    // Either no bytes are left here or partial_ is empty, so at most width - 1 bytes are stored
    // and partial_ cannot overflow.
    for (std::size_t i = whole * width; i < count; ++i) partial_[partialCount_++] = bytes[i];
}

UdpInput::~UdpInput()
{
    if (socket_ >= 0) ::close(socket_);
}

std::string UdpInput::Open(const UdpAddress& address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // Numeric only, so opening never waits for a name lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.Port);
    const std::string shown = address.Host + " port " + service;
    if (const int status = ::getaddrinfo(address.Host.c_str(), service.c_str(), &hints, &found); status != 0)
        return "cannot listen on " + shown + ": the address must be a numeric IPv4 or IPv6 address (" +
               gai_strerror(status) + ")";
    const int descriptor = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (descriptor < 0) {
        // Kept before the clean-up calls, which may change errno.
        const int error = errno;
        ::freeaddrinfo(found);
        return "cannot listen on " + shown + ": " + std::strerror(error);
    }
    // Room for a second of audio at the highest rate while the reader is busy.
    const int bufferBytes = 1 << 21;
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Each datagram then says how many the system dropped before it.
    const int countDrops = 1;
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RXQ_OVFL, &countDrops, sizeof countDrops);
    if (::bind(descriptor, found->ai_addr, found->ai_addrlen) != 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        ::close(descriptor);
        return "cannot listen on " + shown + ": " + std::strerror(error);
    }
    ::freeaddrinfo(found);
    // With port 0 the system picks the port, so the real one is asked back from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    socket_ = descriptor;
    // Larger than any UDP payload, whose length field has 16 bits, so no datagram is cut short.
    datagram_.resize(65536);
    return {};
}

ReadResult UdpInput::Read(int timeoutMs, std::vector<float>& samples)
{
    // Needs a successful Open: poll ignores a negative descriptor, and every call would just time
    // out as Idle.
    pollfd wait{socket_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ReadResult::Idle;
    if (ready < 0) {
        error_ = std::string("cannot wait for UDP audio: ") + std::strerror(errno);
        return ReadResult::Error;
    }
    bool any = false;
    // What waits, up to a bound, so that a burst costs one wake-up and a flood
    // still reaches the decoder (which drops and counts what does not fit).
    // Empty datagrams count too: a flood of them would give no bytes at all.
    for (std::size_t read = 0, datagrams = 0; read < MostBytesPerRead && datagrams < 1024; ++datagrams) {
        // The byte bound is tested before each receive, so a read may pass it by one datagram,
        // which is still taken whole.
        iovec part{datagram_.data(), datagram_.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
        // Built afresh each time round, because recvmsg overwrites the control length with what it
        // used.
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // The poll vouches for the first datagram only; without MSG_DONTWAIT the loop would block
        // once the queue is empty.
        const ssize_t bytes = ::recvmsg(socket_, &message, MSG_DONTWAIT);
        if (bytes < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) break;
            error_ = std::string("cannot receive UDP audio: ") + std::strerror(errno);
            return ReadResult::Error;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
            std::uint32_t dropped = 0;  // since the socket was made, wrapping at 2^32
            std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
            const std::uint64_t before = lost_.load();
            // Adds the 32-bit difference, which stays right across a wrap: with 4294967290 counted
            // and 4 reported, the difference is 10 and the total 4294967300.
            lost_.store(before + static_cast<std::uint32_t>(dropped - static_cast<std::uint32_t>(before)));
        }
        converter_.Convert(datagram_.data(), static_cast<std::size_t>(bytes), samples);
        read += static_cast<std::size_t>(bytes);
        any = any || bytes > 0;
    }
    return any ? ReadResult::Samples : ReadResult::Idle;
}

ReadResult DescriptorInput::Read(int timeoutMs, std::vector<float>& samples)
{
    pollfd wait{descriptor_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ReadResult::Idle;
    if (ready < 0) {
        error_ = std::string("cannot wait for audio on the input: ") + std::strerror(errno);
        return ReadResult::Error;
    }
    const ssize_t bytes = ::read(descriptor_, buffer_.data(), buffer_.size());
    if (bytes < 0) {
        if (errno == EINTR || errno == EAGAIN) return ReadResult::Idle;
        error_ = std::string("cannot read audio from the input: ") + std::strerror(errno);
        return ReadResult::Error;
    }
    // A readable descriptor that gives no bytes is at its end; a split sample still held is never
    // given out.
    if (bytes == 0) return ReadResult::End;
    converter_.Convert(buffer_.data(), static_cast<std::size_t>(bytes), samples);
    return ReadResult::Samples;
}

InputPump::InputPump(SampleInput& input, LiveDecoder& decoder) : input_(input), decoder_(decoder)
{
    // Started in the body, when every member is initialised. The input and decoder are held by
    // reference and must outlive the thread.
    thread_ = std::thread([this] { Run(); });
}

InputPump::~InputPump() { Stop(); }

void InputPump::Stop()
{
    // An idle thread sees this after its current poll, at most about PollMs later. A repeated call
    // is harmless, as the thread is no longer joinable.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

// The text is a plain string written by the pump thread. It is read only once failed_ is set,
// after which that thread leaves its loop and writes it no more.
std::string InputPump::Error() const { return failed_.load() ? input_.Error() : std::string(); }

void InputPump::Run()
{
    std::vector<float> samples;
    const bool canWait = input_.CanWait();
    while (!stop_.load()) {
        samples.clear();
        const ReadResult result = input_.Read(PollMs, samples);
        // Pushed before the result is examined, since a UDP read that fails midway may already
        // have appended samples. The list can also be empty after Samples, when only part of a
        // sample came.
        if (!samples.empty()) {
            if (canWait) {
                decoder_.PushWaiting(samples.data(), samples.size(), stop_);
            } else {
                (void)decoder_.Push(samples.data(), samples.size());
            }
        }
        // Set before ended_, so whoever sees Ended() can already get the error text.
        if (result == ReadResult::Error) failed_.store(true);
        if (result == ReadResult::End || result == ReadResult::Error) break;
    }
    ended_.store(true);
}

}  // namespace tolvrin::live
