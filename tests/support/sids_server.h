/*
 * Runs a Python server as a child process and exchanges data with it through files in a temporary
 * folder. The constructor passes the paths of a port file and a log, then polls the port file
 * until a port number appears in it. Requests parses the whole log again at each call, so its
 * answer grows as the server writes. A start that fails just leaves the port at 0, so check
 * Listening before using Url.
 */
#pragma once
// The scripted telemetry server (sids_server.py) as a real process on
// 127.0.0.1, and the requests it recorded.

#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvrin::testing {

struct RecordedRequest {
    std::string Path;
    std::string ContentType;
    std::map<std::string, std::string> Fields;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so it asks for port 0 and the kernel picks a free one, which
    // getsockname then reads back in network byte order.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    close(s);
    return ntohs(address.sin_port);
}

class SidsServer {
public:
    // Listens once the constructor returns; port 0 takes a free one.
    explicit SidsServer(const std::string& script, int port = 0, bool tls = false)
    {
        const std::string portFile = (folder_.Path() / "port").string();
        log_ = folder_.Path() / "requests.jsonl";
        std::vector<std::string> args{"python3",     TOLVRIN_TEST_SIDS_SERVER,
                                      "--port",      std::to_string(port),
                                      "--port-file", portFile,
                                      "--log",       log_.string(),
                                      "--script",    script};
        if (tls) args.push_back("--tls");
        tls_ = tls;
        // argv points into the strings of args, so args must not change from here on; that is why
        // --tls is added first.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        // Up to 500 waits of 10 ms, about 5 seconds. A port file that is missing or still empty
        // leaves port_ at 0 and is read again.
        for (int i = 0; i < 500 && port_ == 0 && pid_ != 0; ++i) {
            if (std::ifstream in(portFile); in) in >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SidsServer()
    {
        if (pid_ != 0) {
            kill(pid_, SIGKILL);
            // Waits for the killed child to be gone, so that no zombie stays and folder_,
            // destroyed after this body, is no longer in use.
            waitpid(pid_, nullptr, 0);
        }
    }
    SidsServer(const SidsServer&) = delete;
    SidsServer& operator=(const SidsServer&) = delete;

    bool Listening() const { return port_ != 0; }
    std::string Url() const
    {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/api/telemetry/";
    }

    std::vector<RecordedRequest> Requests() const
    {
        std::vector<RecordedRequest> requests;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            // With exceptions off, a half-written line parses to a discarded value; a later call
            // returns it once it is complete.
            if (record.is_discarded()) break;  // being written
            requests.push_back(
                {record["path"], record["content_type"], record["fields"].get<std::map<std::string, std::string>>()});
        }
        return requests;
    }

    // Waits until the server has recorded this many requests.
    bool AwaitRequests(std::size_t count) const
    {
        // Waits about 10 seconds at most; more requests than asked for also count as success.
        for (int i = 0; i < 1000; ++i) {
            if (Requests().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    TempDir folder_;
    std::filesystem::path log_;
    pid_t pid_ = 0;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace tolvrin::testing
