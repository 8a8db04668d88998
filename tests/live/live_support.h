/*
 * Feeds live inputs from a test and runs a program under its control. Samples become bytes through
 * S16le, which UdpSender::Send cuts into paced datagrams; Flood skips both the conversion and the
 * pacing. ChildProcess starts its program in the constructor and hands the output pipes to a
 * reader thread, which fills two strings that the waiting and reading methods look at under a
 * lock. Wait reaps the child and then joins that thread, so the output is complete once it has
 * returned an exit status.
 */
#pragma once
// Audio for live inputs in tests: generated samples as raw s16le bytes, sent over
// UDP to 127.0.0.1 at a chosen pace, and a child process with its standard
// streams in pipes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

namespace tolvrin::testing {

inline std::vector<unsigned char> S16le(const std::vector<float>& samples)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(samples.size() * 2);
    for (float x : samples) {
        // The upper limit keeps the result in 16 bits: 1.0 would give 32768, which wraps to
        // -32768, while 0.99997 rounds to 32767. As an example, 0.5 becomes 16384 and is stored as
        // 00 40, low byte first.
        const auto value = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 0.99997f) * 32768));
        bytes.push_back(static_cast<unsigned char>(value & 0xff));
        bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
    }
    return bytes;
}

class UdpSender {
public:
    explicit UdpSender(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // The port and the address go into the structure in network byte order, hence htons and
        // htonl.
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpSender() { ::close(socket_); }
    // The destructor closes the socket, so a copy would close it a second time.
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // Sends the samples as s16le in datagrams of 10 ms, at `speed` times real time.
    void Send(const std::vector<float>& samples, double rate, double speed)
    {
        const std::vector<unsigned char> bytes = S16le(samples);
        // 8000 samples a second give 80 samples, or 160 bytes; a fraction is cut off, so 22050
        // gives 220 samples. The rate must be at least 100, or the step is zero and the loop below
        // never advances.
        const std::size_t per = static_cast<std::size_t>(rate / 100) * 2;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += per) {
            ::sendto(socket_, bytes.data() + at, std::min(per, bytes.size() - at), 0,
                     reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            // Each deadline is counted from the start, not from the previous datagram, so late
            // wake-ups do not add up.
            std::this_thread::sleep_until(
                start + std::chrono::duration<double>(static_cast<double>(at + per) / 2 / rate / speed));
        }
    }

    // Sends datagrams of loud noise as fast as the system takes them: a flood
    // that no reader keeps up with. Returns how many went out.
    std::size_t Flood(std::size_t datagrams, std::size_t bytes = 8000)
    {
        std::vector<unsigned char> noise(bytes);
        // Computed from the index alone, so the noise is the same in every call.
        for (std::size_t i = 0; i < bytes; ++i) noise[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        std::size_t sent = 0;
        for (std::size_t i = 0; i < datagrams; ++i) {
            // Counts what the system accepted whole; the receiving socket may still drop it.
            if (::sendto(socket_, noise.data(), noise.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
                static_cast<ssize_t>(noise.size()))
                ++sent;
        }
        return sent;
    }

private:
    int socket_;
    sockaddr_in to_{};
};

// A program run with its standard input, output and error in pipes; output and
// error are collected as they come.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments)
    {
        int in[2], out[2], err[2];
        // With O_CLOEXEC the child keeps only the copies that dup2 makes as 0, 1 and 2. Without it
        // the child would also hold the write end of its own input and never see that input end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        // The pointers refer to the caller's strings, which outlive the call. The first argument
        // must be a path, as posix_spawn does not search PATH.
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        // Started even if the spawn failed: the child's ends are closed above, so the thread then
        // reads end of file at once and finishes.
        reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { Collect(outFd, errFd); });
    }
    ~ChildProcess()
    {
        // Closing the input lets a child that reads to the end finish. It is killed only while not
        // yet reaped, since its process number may afterwards belong to another process. The
        // thread is joined last, before the strings and the mutex it uses are destroyed.
        CloseInput();
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (reader_.joinable()) reader_.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Write(const std::vector<unsigned char>& bytes)
    {
        std::size_t done = 0;
        // A pipe may take only part of the data, so the rest is offered again; the call blocks
        // while the pipe is full and the child does not read.
        while (done < bytes.size()) {
            const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void CloseInput()
    {
        if (in_ >= 0) ::close(in_);
        // Makes a second call, such as the destructor's, do nothing.
        in_ = -1;
    }
    // Call this only while the child runs: kill with a process number of -1 addresses every
    // process the user may signal.
    void Signal(int signal) { ::kill(pid_, signal); }
    // The exit status, or -1 when it did not end by itself in the time.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The status can be collected only once, so later calls skip the loop and return the
        // stored one.
        while (status_ < 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137, as in a shell.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After a time-out the thread is left running, since the child still holds the pipes and a
        // join would block.
        if (status_ >= 0 && reader_.joinable()) reader_.join();
        return status_;
    }
    std::string Out() const
    {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string Err() const
    {
        std::lock_guard lock(mutex_);
        return err_;
    }
    // Waits until the error stream holds the text.
    bool WaitForErr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(10)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Searches all the text so far each time, so a match split over two reads is found.
            if (Err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits until the output holds at least this many lines.
    bool WaitForLines(std::size_t lines, std::chrono::seconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = Out();
            // Counts line ends, so a last line still being written does not count.
            if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lines) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    void Collect(int outFd, int errFd)
    {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int open = 2;
        char buffer[4096];
        while (open > 0) {
            // A time-out and an interrupted call are both simply tried again.
            if (::poll(fds, 2, 200) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up also sets revents, so what is left in the pipe is read before the end
                // shows as 0.
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors, so the other stream can go on alone.
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                // Held only for the append, never while waiting for data, so Out and Err return
                // promptly.
                std::lock_guard lock(mutex_);
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    // Negative until the child has been reaped, which Wait and the destructor test.
    int status_ = -1;
    std::thread reader_;
    // Guards only the two strings below; the other members have no lock, so one thread should make
    // the calls that change them.
    mutable std::mutex mutex_;
    std::string out_, err_;
};

}  // namespace tolvrin::testing
