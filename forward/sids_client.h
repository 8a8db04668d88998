#pragma once
// Frames to a telemetry server that speaks SiDS (Simple Downlink Sharing): one
// HTTP POST of form fields per frame, through libcurl. HTTPS with certificate
// checks; plain HTTP only to this machine, for testing.

#include "forward/forward_queue.h"
#include "time/utc_time.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvrin::archive {

inline constexpr std::string_view DefaultSidsUrl = "https://db.satnogs.org/api/telemetry/";

struct SidsStation {
    std::string CallSign;  // checked and in capitals
    double Latitude = 0;  // degrees, north positive
    double Longitude = 0;  // degrees, east positive
};

// Each returns a message for the operator, empty when the value is good.
// A call sign: prefix, a digit, suffix ending in a letter, and an optional
// /P, /MM, /QRP or such; written in capitals into callSign.
[[nodiscard]] std::string CheckCallSign(std::string_view text, std::string& callSign);
// Degrees as a decimal number: latitude from -90 to 90, longitude from -180 to 180.
[[nodiscard]] std::string ParseLatitude(std::string_view text, double& degrees);
[[nodiscard]] std::string ParseLongitude(std::string_view text, double& degrees);
// https:// to any host, http:// only to 127.0.0.1, ::1 or localhost; no user or
// password in it.
[[nodiscard]] std::string CheckEndpoint(std::string_view url);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// The fields of one frame, in the order sent. The frame is the line as a
// decoder reads it: capitals, without blanks.
FormFields SidsFields(const QueuedFrame& frame, const SidsStation& station, std::string_view version);
std::string EncodeForm(const FormFields& fields);

enum class SendResult {
    Sent,  // 2xx
    Retry,  // nothing reached the server, or it could not take it now (5xx): try later
    Refused,  // 4xx: this frame is not wanted; never sent again
    Unconfirmed,  // the request went out but no answer came: it may have been taken
    Moved,  // 3xx: the URL is not where the server takes frames; nothing goes until it is corrected
};

struct SendOutcome {
    SendResult Result = SendResult::Retry;
    long Status = 0;  // HTTP status; 0 without an answer
    std::string Reason;  // for the operator: the status and the answer's first line, or what failed
};

struct ClientOptions {
    long ConnectTimeoutMs = 15'000;
    long TotalTimeoutMs = 60'000;
};

class SidsClient {
public:
    // The URL must have passed CheckEndpoint.
    explicit SidsClient(std::string url, ClientOptions options = {});
    ~SidsClient();
    SidsClient(const SidsClient&) = delete;
    SidsClient& operator=(const SidsClient&) = delete;

    // Sends one frame. A set stop flag ends the request at once: Retry when
    // nothing was sent yet, else Unconfirmed.
    SendOutcome Post(const FormFields& fields, const std::atomic<bool>* stop = nullptr);

private:
    std::string url_;
    ClientOptions options_;
    void* handle_;  // CURL*, kept so that connections are reused
};

// Growing pauses after failed tries: the first, doubled after each failure,
// up to the longest.
struct RetryPolicy {
    std::int64_t FirstPauseMs = 5'000;
    std::int64_t LongestPauseMs = 600'000;
};
std::int64_t PauseAfter(int failedTries, const RetryPolicy& policy);

struct RoundReport {
    int Sent = 0;
    int Refused = 0;
    int Unconfirmed = 0;
    bool Waiting = false;  // a try failed; the queue waits until the pause is over
    std::string LastFailure;  // that failure
    // The server answered from another address: forwarding stops until the
    // URL is corrected, since every later try would be sent there in vain.
    std::string Stopped;
    std::vector<std::string> Refusals;  // by the server: "2026-12-13T10:15:02.250Z: HTTP 400: ..."
    std::vector<std::string> NotSent;  // held back before sending, as refusals by this program
};

using Clock = std::int64_t (*)();

// Sends the frames due now, one at a time, until none is due, a try fails (the
// pause then holds the whole queue: the server is down for every frame), or
// stop is set. Returns a message when the archive fails.
[[nodiscard]] std::string ForwardDue(ForwardQueue& queue, SidsClient& client, const SidsStation& station,
                                     std::string_view version, const RetryPolicy& policy, RoundReport& report,
                                     const std::atomic<bool>* stop = nullptr, Clock now = SystemNowMs);

}  // namespace tolvrin::archive
