// The SiDS client through libcurl, the checks of what it sends, and one round of
// forwarding the queue.

#include "forward/sids_client.h"

#include "files/loaded_library.h"
#include "decoder/frame_decoding.h"
#include "time/utc_time.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tolvrin::archive {
namespace {

// Strips blanks and tabs from both ends without copying. The result points into the caller's text
// and may be empty, so it must not outlive that text.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Only ASCII capitals count, whatever the locale. CheckCallSign therefore puts its text in
// capitals before it asks.
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The part of a call sign before any /: a prefix of one to three letters and
// digits with at least one letter, a digit, and a suffix of one to four letters
// and digits that ends in a letter (DL1ABC, 2E0XYZ, 9A1AA, BJ1SK).
bool IsBaseCallSign(std::string_view call)
{
    // Checked before the loop so that back() is never called on an empty text.
    if (call.size() < 3 || call.size() > 10 || !IsLetter(call.back())) return false;
    for (char c : call) {
        if (!IsLetter(c) && !IsDigit(c)) return false;
    }
    // Some split into prefix, digit and suffix must fit.
    for (std::size_t digit = 1; digit <= 3 && digit + 1 < call.size(); ++digit) {
        // The split starts at index 1, so a leading digit belongs to the prefix. 2E0XYZ fails at
        // index 1 (E) and fits at index 2: prefix 2E, digit 0, suffix XYZ.
        if (!IsDigit(call[digit])) continue;
        const std::string_view prefix = call.substr(0, digit);
        const std::size_t suffix = call.size() - digit - 1;
        bool letter = false;
        for (char c : prefix) letter = letter || IsLetter(c);
        if (letter && suffix >= 1 && suffix <= 4) return true;
    }
    return false;
}

// Reads the whole trimmed text as one number and stores it only when it is finite and within the
// limit either way. On failure degrees keeps its old value and the message is returned. The limit
// also chooses the example shown: 90 means latitude, anything else longitude.
std::string ParseDegrees(std::string_view text, double limit, const char* what, double& degrees)
{
    const std::string_view number = Trimmed(text);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars stops at the first character it cannot use, so the end must be compared or
    // "45.6N" would pass as 45.6. It also reads "inf" and "nan", which is why isfinite is asked.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
        return std::string("the ") + what + " \"" + std::string(number.substr(0, 40)) +
               "\" is no number of degrees; write it as a decimal number such as " +
               (limit == 90 ? "45.6 (negative for south)" : "-122.3 (negative for west)");
    }
    if (value < -limit || value > limit) {
        char range[32];
        std::snprintf(range, sizeof range, "-%.0f to %.0f", limit, limit);
        return std::string("the ") + what + " " + std::string(number.substr(0, 40)) + " lies outside " + range +
               " degrees";
    }
    degrees = value;
    return {};
}

// The sign becomes a letter and the number is written without it: -122.3 with E and W gives
// 122.300W. Zero takes the positive letter.
std::string Degrees(double value, char positive, char negative)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%c", std::fabs(value), value < 0 ? negative : positive);
    return text;
}

// Printable ASCII of the answer's first line, at most 200 characters: what a
// server says is shown to the operator and kept in the archive, never more.
std::string FirstLine(std::string_view answer)
{
    std::string line;
    for (char c : answer) {
        if (c == '\r' || c == '\n') {
            // Line ends before any text are skipped, so an answer that starts with an empty line
            // still yields its first words.
            if (line.empty()) continue;
            break;
        }
        // Replaced byte by byte, so a two-byte UTF-8 letter shows as two question marks and no
        // control character reaches a terminal.
        line += (c >= ' ' && c <= '~') ? c : '?';
        if (line.size() == 200) {
            line += "...";
            break;
        }
    }
    return line;
}

// The libcurl functions the client calls, from the library loaded when the
// first URL is checked or the first client made: the window starts without
// libcurl and the 18 libraries only it needs (TLS, LDAP, SSH, IDN), which
// most runs never use.
struct CurlLibrary {
    // decltype takes the signature from curl.h without referring to the function itself, so these
    // members do not tie the program to libcurl at link time. They stay null until Load fills
    // them.
    decltype(&::curl_global_init) GlobalInit = nullptr;
    decltype(&::curl_easy_init) EasyInit = nullptr;
    decltype(&::curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&::curl_easy_setopt) EasySetopt = nullptr;
    decltype(&::curl_easy_perform) EasyPerform = nullptr;
    decltype(&::curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&::curl_slist_append) SlistAppend = nullptr;
    decltype(&::curl_slist_free_all) SlistFreeAll = nullptr;
    decltype(&::curl_url) Url = nullptr;
    decltype(&::curl_url_cleanup) UrlCleanup = nullptr;
    decltype(&::curl_url_get) UrlGet = nullptr;
    decltype(&::curl_url_set) UrlSet = nullptr;
    decltype(&::curl_free) Free = nullptr;
};

// The name with the ABI number, because the signatures above hold for that ABI; the plain
// libcurl.so usually comes only with the development package.
constexpr const char* CurlLibraryFile = "libcurl.so.4";

// Why the library cannot be used; empty when it was loaded with every function.
[[nodiscard]] std::string Load(CurlLibrary& curl)
{
    std::string failure;
    void* library = OpenLibrary(CurlLibraryFile, failure);
    if (library == nullptr) return failure;
    // The chain stops at the first function not found, so no later lookup runs before dlerror is
    // asked for the reason.
    const bool complete = Find(library, "curl_global_init", curl.GlobalInit) &&
                          Find(library, "curl_easy_init", curl.EasyInit) &&
                          Find(library, "curl_easy_cleanup", curl.EasyCleanup) &&
                          Find(library, "curl_easy_setopt", curl.EasySetopt) &&
                          Find(library, "curl_easy_perform", curl.EasyPerform) &&
                          Find(library, "curl_easy_getinfo", curl.EasyGetinfo) &&
                          Find(library, "curl_easy_strerror", curl.EasyStrerror) &&
                          Find(library, "curl_slist_append", curl.SlistAppend) &&
                          Find(library, "curl_slist_free_all", curl.SlistFreeAll) &&
                          Find(library, "curl_url", curl.Url) && Find(library, "curl_url_cleanup", curl.UrlCleanup) &&
                          Find(library, "curl_url_get", curl.UrlGet) && Find(library, "curl_url_set", curl.UrlSet) &&
                          Find(library, "curl_free", curl.Free);
    // The && keeps GlobalInit from being called through a null pointer. It has to succeed before
    // any other libcurl call is made.
    if (complete && curl.GlobalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) return {};  // kept for the rest of the run
    // Read before dlclose, which may replace the pending error. When every function was found but
    // the start failed, there is no loader error to show and the general text is used.
    const char* reason = complete ? nullptr : dlerror();
    failure = reason != nullptr ? reason : std::string(CurlLibraryFile) + " could not start";
    // Drops every pointer before the library is unloaded, so none is left pointing into memory
    // that is gone.
    curl = {};
    dlclose(library);
    return failure;
}

// The loaded library, loaded once whichever thread asks first; nullptr, with
// what to install in failure, when it cannot be used.
const CurlLibrary* Curl(std::string& failure)
{
    // An empty loadFailure doubles as the sign of success. A failed load is remembered too: later
    // calls repeat its message and do not try again in this run. After call_once returns, both
    // statics are only read, so threads need no further lock.
    static std::once_flag once;
    static CurlLibrary curl;
    static std::string loadFailure;
    std::call_once(once, [] { loadFailure = Load(curl); });
    if (loadFailure.empty()) return &curl;
    failure = "frames are sent through libcurl, which could not be loaded (" + loadFailure +
              "); install the package libcurl4";
    return nullptr;
}

// Lets unique_ptr free a URL handle through a function known only at run time, hence the pointer
// to the loaded library. unique_ptr does not call it for a null handle.
struct UrlDeleter {
    const CurlLibrary* Curl;
    void operator()(CURLU* url) const { Curl->UrlCleanup(url); }
};

// Returns a copy, because libcurl allocates the text and wants it back through curl_free. A part
// that is absent and one that is empty both give an empty string.
std::string UrlPart(const CurlLibrary& curl, CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl.UrlGet(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string copy(text);
    curl.Free(text);
    return copy;
}

// What one Post shares with its two callbacks. It lives on the stack of Post, and libcurl passes
// its address back as the user pointer.
struct Transfer {
    std::string Answer;
    const std::atomic<bool>* Stop = nullptr;
};

// The write callback: keeps up to 4096 bytes and drops the rest. With 4000 bytes held and 1000
// arriving, 96 are added and 1000 returned.
std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Only the start of an answer is ever shown.
    if (transfer->Answer.size() < 4096) transfer->Answer.append(data, std::min(bytes, 4096 - transfer->Answer.size()));
    // The full count even when bytes were dropped: libcurl takes any other number as a write error
    // and ends the transfer.
    return bytes;
}

// The progress callback, which libcurl calls repeatedly during a transfer. A result other than 0
// makes it abort with CURLE_ABORTED_BY_CALLBACK, which Post reports as "stopped".
int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* transfer = static_cast<Transfer*>(user);
    return transfer->Stop != nullptr && transfer->Stop->load() ? 1 : 0;
}

// Two capital hex digits for each character of the line, so BJ1 becomes 424A31. The loop variable
// is unsigned so that the shift gives an index from 0 to 15 for bytes above 127 too.
std::string FrameHex(std::string_view line)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(line.size() * 2);
    for (unsigned char c : line) {
        hex += Hex[c >> 4];
        hex += Hex[c & 15];
    }
    return hex;
}

}  // namespace

// Trims, capitalises, then checks the part before the first slash and the part after it: "
// dl1abc/p " gives DL1ABC/P. callSign is written only on success.
std::string CheckCallSign(std::string_view text, std::string& callSign)
{
    std::string call(Trimmed(text));
    for (char& c : call) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::size_t slash = call.find('/');
    // Without a slash, slash is npos and substr takes the whole text.
    bool good = IsBaseCallSign(std::string_view(call).substr(0, slash));
    if (good && slash != std::string::npos) {
        const std::string_view suffix = std::string_view(call).substr(slash + 1);
        good = !suffix.empty() && suffix.size() <= 4;
        // A second slash is neither letter nor digit, so DL1ABC/P/M is turned down here.
        for (char c : suffix) good = good && (IsLetter(c) || IsDigit(c));
    }
    if (!good) {
        if (call.empty()) return "no call sign is set; the station's call sign names it to the server";
        std::string shown;
        for (char c : call.substr(0, 20)) shown += (c >= ' ' && c <= '~') ? c : '?';
        return "\"" + shown + "\" is no amateur call sign (such as DL1ABC or DL1ABC/P)";
    }
    callSign = std::move(call);
    return {};
}

std::string ParseLatitude(std::string_view text, double& degrees)
{
    return ParseDegrees(text, 90, "latitude", degrees);
}

std::string ParseLongitude(std::string_view text, double& degrees)
{
    return ParseDegrees(text, 180, "longitude", degrees);
}

// Lets libcurl's own parser split the URL, so that the host judged here is not the product of a
// second, differing parser. Needs the library, so a failed load is returned as the message.
std::string CheckEndpoint(std::string_view url)
{
    std::string failure;
    const CurlLibrary* curl = Curl(failure);
    if (curl == nullptr) return failure;
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl->Url(), UrlDeleter{curl});
    // With flags 0 libcurl does not guess a missing scheme, so "host/path" fails here. The copy
    // into a string supplies the terminating null that a string_view does not promise.
    if (!parsed || curl->UrlSet(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return "\"" + FirstLine(url.substr(0, 100)) + "\" is no URL; write it as https://host/path/";
    }
    // Comes before the scheme is looked at, so it applies to https as well.
    if (!UrlPart(*curl, parsed.get(), CURLUPART_USER).empty() ||
        !UrlPart(*curl, parsed.get(), CURLUPART_PASSWORD).empty()) {
        return "the URL holds a user name or password; the server needs none, and it would be shown in the clear";
    }
    const std::string scheme = UrlPart(*curl, parsed.get(), CURLUPART_SCHEME);
    std::string host = UrlPart(*curl, parsed.get(), CURLUPART_HOST);
    // Host names ignore case but the comparison below does not, so LocalHost must become localhost
    // first.
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme == "https") return {};
    if (scheme == "http") {
        // libcurl returns an IPv6 host with its brackets, hence "[::1]".
        if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return {};
        return "plain http:// is only for a test server on this machine (127.0.0.1 or localhost); " + host +
               " must be reached with https://, so that frames go to the server they are meant for";
    }
    return "the URL must begin with https://";
}

// Turns a queued frame and the station into form fields. The frame field holds the hex of the
// line's characters, even where those are hex digits themselves. Coordinates carry a letter in
// place of a sign.
FormFields SidsFields(const QueuedFrame& frame, const SidsStation& station, std::string_view version)
{
    return {
        {"noradID", std::to_string(frame.NoradId)},
        {"source", station.CallSign},
        {"timestamp", FormatUtcTime(frame.ReceivedMs)},
        {"frame", FrameHex(NormaliseLine(frame.RawLine))},
        {"locator", "longLat"},
        {"longitude", Degrees(station.Longitude, 'E', 'W')},
        {"latitude", Degrees(station.Latitude, 'N', 'S')},
        {"version", std::string(version)},
    };
}

// Joins name=value pairs with &, percent-encoding each byte other than ASCII letters, digits and -
// . _ ~. So source with DL1ABC/P becomes source=DL1ABC%2FP, and a blank becomes %20.
std::string EncodeForm(const FormFields& fields)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        for (const std::string* text : {&name, &value}) {
            for (unsigned char c : *text) {
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~') {
                    body += static_cast<char>(c);
                } else {
                    body += '%';
                    body += Hex[c >> 4];
                    body += Hex[c & 15];
                }
            }
            // Comparing addresses tells name from value even when both hold the same text; an
            // empty value still gets its equals sign.
            if (text == &name) body += '=';
        }
    }
    return body;
}

SidsClient::SidsClient(std::string url, ClientOptions options) : url_(std::move(url)), options_(options)
{
    std::string failure;
    // Without the library handle_ is not set. Post and the destructor therefore ask Curl first and
    // read handle_ only when it gives a library; its answer stays the same for the whole run.
    if (const CurlLibrary* curl = Curl(failure)) handle_ = curl->EasyInit();
}

SidsClient::~SidsClient()
{
    std::string failure;
    if (const CurlLibrary* curl = Curl(failure)) curl->EasyCleanup(static_cast<CURL*>(handle_));
}

// Sets up the kept handle, performs one blocking POST and sorts the result into a SendOutcome. The
// handle serves one transfer at a time, so two threads must not call Post on the same client at
// once.
SendOutcome SidsClient::Post(const FormFields& fields, const std::atomic<bool>* stop)
{
    std::string failure;
    const CurlLibrary* library = Curl(failure);
    if (library == nullptr) return {SendResult::Retry, 0, std::move(failure)};
    const CurlLibrary& lib = *library;
    auto* curl = static_cast<CURL*>(handle_);
    if (curl == nullptr) return {SendResult::Retry, 0, "libcurl could not start (out of memory)"};
    // Checked again here, so that no caller can send a frame to where it must not go.
    if (std::string wrong = CheckEndpoint(url_); !wrong.empty()) return {SendResult::Retry, 0, std::move(wrong)};
    // libcurl does not copy what CURLOPT_POSTFIELDS points to, so body must stay alive and
    // unchanged until EasyPerform returns.
    const std::string body = EncodeForm(fields);
    Transfer transfer;
    transfer.Stop = stop;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = lib.SlistAppend(nullptr, "Content-Type: application/x-www-form-urlencoded");
    headers = lib.SlistAppend(headers, "Expect:");  // a one-packet form needs no 100-continue round trip

    // EasySetopt is variadic and converts nothing: number options must be passed as long, hence 0L
    // and the cast of the body size.
    lib.EasySetopt(curl, CURLOPT_URL, url_.c_str());
    lib.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.EasySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The first option checks the certificate's chain, the second that it was issued for the host
    // in the URL. Both are needed to know which server answers.
    lib.EasySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.EasySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would not work well with several
    // threads.
    lib.EasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_.ConnectTimeoutMs);
    lib.EasySetopt(curl, CURLOPT_TIMEOUT_MS, options_.TotalTimeoutMs);
    lib.EasySetopt(curl, CURLOPT_USERAGENT, "Tolvrin");
    lib.EasySetopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.EasySetopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    lib.EasySetopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    lib.EasySetopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
    lib.EasySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib.EasySetopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
    lib.EasySetopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls CheckStop only while progress reporting is on; without this line a set stop
    // flag would not interrupt a transfer.
    lib.EasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.EasySetopt(curl, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = lib.EasyPerform(curl);
    long status = 0;
    long requestBytes = 0;
    lib.EasyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lib.EasyGetinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    const char* location = nullptr;
    // Filled in for a redirect that was not followed. The text belongs to the handle, so movedTo
    // takes a copy.
    lib.EasyGetinfo(curl, CURLINFO_REDIRECT_URL, &location);
    const std::string movedTo = location != nullptr ? FirstLine(location) : std::string();
    // The handle outlives this call, but the header list is freed next and error is a local array.
    // Both are detached so that the handle keeps no pointer to them.
    lib.EasySetopt(curl, CURLOPT_HTTPHEADER, nullptr);
    lib.EasySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    lib.SlistFreeAll(headers);

    // An answer cut off midway also counts as none: if the status 200 arrived but the time ran out
    // in the body, code is an error and the frame is Unconfirmed, not Sent.
    if (code != CURLE_OK || status == 0) {
        std::string reason = code == CURLE_ABORTED_BY_CALLBACK
                                 ? "stopped"
                                 : FirstLine(error[0] != 0 ? error : lib.EasyStrerror(code));
        // Once the request has gone out, the server may have taken the frame
        // though its answer never came: sending it again could store it twice.
        if (requestBytes > 0) return {SendResult::Unconfirmed, 0, "the request went out but no answer came: " + reason};
        return {SendResult::Retry, 0, "no connection: " + reason};
    }
    std::string reason = "HTTP " + std::to_string(status);
    if (const std::string line = FirstLine(transfer.Answer); !line.empty()) reason += ": " + line;
    if (status >= 200 && status < 300) return {SendResult::Sent, status, reason};
    if (status >= 400 && status < 500) return {SendResult::Refused, status, reason};
    // Redirects are not followed: a form sent on to wherever an answer points
    // could take the station's frames anywhere.
    if (status >= 300 && status < 400) {
        return {SendResult::Moved, status,
                "HTTP " + std::to_string(status) + ": the server takes frames at " +
                    (movedTo.empty() ? std::string("another address, which it did not name") : movedTo.substr(0, 200)) +
                    "; correct the URL"};
    }
    // What is left, above all 5xx, speaks of the server and not of the frame, so the frame may be
    // tried again.
    return {SendResult::Retry, status, reason};
}

// With the default policy the first failure gives 5 s, the second 10 s, the third 20 s, the
// seventh 320 s; the eighth would give 640 s and is cut to 600 s. The loop ends once the longest
// pause is reached, so a large count cannot make the doubling overflow. A count of 0 gives the
// first pause.
std::int64_t PauseAfter(int failedTries, const RetryPolicy& policy)
{
    std::int64_t pause = policy.FirstPauseMs;
    for (int i = 1; i < failedTries && pause < policy.LongestPauseMs; ++i) pause *= 2;
    return std::min(pause, policy.LongestPauseMs);
}

// Claims one frame at a time, posts it and records the outcome before claiming the next. Sent and
// refused frames let the round go on; the other outcomes end it. The returned message is about the
// queue only: sending trouble goes into report. now is a function because a send can take long,
// and each mark needs the time after it.
std::string ForwardDue(ForwardQueue& queue, SidsClient& client, const SidsStation& station, std::string_view version,
                       const RetryPolicy& policy, RoundReport& report, const std::atomic<bool>* stop, Clock now)
{
    if (std::string failed = queue.Collect(now()); !failed.empty()) return failed;
    // Stops the round between frames; the same flag passed to Post interrupts a send under way. A
    // stopped round returns an empty message.
    while (stop == nullptr || !stop->load()) {
        std::optional<QueuedFrame> frame;
        if (std::string failed = queue.Claim(now(), frame); !failed.empty()) return failed;
        if (!frame) return {};
        const std::string when = FormatUtcTime(frame->ReceivedMs);
        std::string failed;
        // Settled without contacting the server. It counts as refused, but its text goes into
        // NotSent so that Refusals holds only what the server said.
        if (frame->NoradId == 0) {
            const std::string reason = "the frame names no satellite this program knows";
            report.NotSent.push_back(when + ": " + reason);
            ++report.Refused;
            failed = queue.MarkRefused(frame->FrameId, "not sent: " + reason);
        } else {
            const SendOutcome outcome = client.Post(SidsFields(*frame, station, version), stop);
            switch (outcome.Result) {
            case SendResult::Sent:
                ++report.Sent;
                failed = queue.MarkSent(frame->FrameId, now());
                break;
            case SendResult::Refused:
                ++report.Refused;
                report.Refusals.push_back(when + ": " + outcome.Reason);
                failed = queue.MarkRefused(frame->FrameId, outcome.Reason);
                break;
            case SendResult::Unconfirmed: {
                // Likely a hung server: the round ends and the queue waits, longer
                // for each send cut off in a row, so a dead server costs one
                // timeout, not one a frame.
                ++report.Unconfirmed;
                report.Waiting = true;
                report.LastFailure = outcome.Reason;
                std::int64_t cutOff = 0;
                // Asked before this frame is marked, so the + 1 below adds the present send. With
                // two cut off before it, PauseAfter gets 3 and waits 20 s by default.
                if (failed = queue.CutOffInARow(cutOff); !failed.empty()) return failed;
                return queue.MarkUnconfirmed(frame->FrameId, outcome.Reason,
                                             now() + PauseAfter(static_cast<int>(cutOff) + 1, policy));
            }
            case SendResult::Moved:
                report.Stopped = outcome.Reason;
                // The frame goes back to the queue, so it is not lost while the URL is wrong.
                // Stopped is set instead of Waiting, which lets the caller tell a wrong URL from a
                // passing failure.
                return queue.MarkRetry(frame->FrameId, now() + PauseAfter(frame->Attempts + 1, policy), outcome.Reason);
            case SendResult::Retry:
                report.Waiting = true;
                report.LastFailure = outcome.Reason;
                // Also reached when stop ended the request before anything went out; that frame
                // gets a pause like any other failed try.
                failed = queue.MarkRetry(frame->FrameId, now() + PauseAfter(frame->Attempts + 1, policy),
                                         outcome.Reason);
                return failed;
            }
        }
        // Ends the round when an outcome could not be recorded, before another frame is claimed.
        if (!failed.empty()) return failed;
    }
    return {};
}

}  // namespace tolvrin::archive
