// Where the archive lives, and how its location is shown.

#include "archive/archive.h"

#include "decoder/number_text.h"

#include <sys/stat.h>

#include <cstdlib>

namespace tolvrin::archive {

// Chooses the archive's default path from the environment, tells PostgreSQL addresses from file
// paths, and hides passwords in an address before it is shown. Two small helpers turn a heard
// frame into the form the archive stores and name its satellite.
std::string DefaultLocation()
{
    // XDG: a relative XDG_DATA_HOME is invalid and is ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    if (data != nullptr && data[0] == '/') {
        folder = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.local/share";
    } else {
        folder = ".";
    }
    return folder + "/tolvrin/archive.sqlite";
}

std::string NoArchiveFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
    const char* kind = S_ISDIR(info.st_mode)                            ? "a folder"
                       : S_ISFIFO(info.st_mode)                         ? "a FIFO (named pipe)"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                       : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                        : "no regular file";
    return path + " is " + kind + ", not an archive file; give an archive file or a postgresql:// URL";
}

std::string CheckPostgresUrl(std::string_view location)
{
    const std::size_t authority = location.find("://") + 3;
    const std::size_t slash = std::min(location.find('/', authority), location.size());
    constexpr const char* Refused =
        "the URL's password holds an '@' or a '/' (write them %40 and %2F), or its database name an '@'; better, give "
        "the password in PGPASSWORD or ~/.pgpass";
    // libpq ends the user information at the first '@': a second one before the
    // host's '/' makes part of the password the host, which libpq then names.
    const std::string_view before = location.substr(authority, slash - authority);
    if (before.find('@') != before.rfind('@')) return Refused;
    // After the '/', an '@' only inside a parameter's value: elsewhere it comes
    // from a password whose '/' ended the user information early.
    const std::size_t query = std::min(location.find('?', slash), location.size());
    if (location.substr(slash, query - slash).find('@') != std::string_view::npos) return Refused;
    for (std::size_t start = query + 1; start < location.size();) {
        const std::size_t end = std::min(location.find('&', start), location.size());
        const std::string_view parameter = location.substr(start, end - start);
        const std::size_t at = parameter.find('@');
        if (at != std::string_view::npos && parameter.substr(0, at).find('=') == std::string_view::npos) return Refused;
        start = end + 1;
    }
    return {};
}

bool IsPostgresUrl(std::string_view location)
{
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string MaskedLocation(std::string_view location)
{
    if (!IsPostgresUrl(location)) return std::string(location);
    std::string shown(location);
    // user:password@ before the host, read as libpq reads it: the user
    // information ends at the '@' before the first '/'. In a URL libpq would
    // misread (CheckPostgresUrl refuses it) everything from the first ':' to the
    // last '@' is masked: a host hidden is better than a password shown.
    const std::size_t authority = shown.find("://") + 3;
    const std::size_t slash = std::min(shown.find('/', authority), shown.size());
    const std::size_t at = CheckPostgresUrl(location).empty() ? shown.rfind('@', slash) : shown.rfind('@');
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = shown.find(':', authority);
        if (colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
    // password=... among the parameters
    const std::size_t query = shown.find('?');
    if (query != std::string::npos) {
        constexpr std::string_view key = "password=";
        for (std::size_t start = query + 1; start <= shown.size();) {
            std::size_t end = std::min(shown.find('&', start), shown.size());
            if (shown.compare(start, key.size(), key) == 0) {
                shown.replace(start + key.size(), end - start - key.size(), "***");
                end = start + key.size() + 3;
            }
            start = end + 1;
        }
    }
    return shown;
}

FrameToStore ToStore(const ingest::HeardFrame& frame, std::int64_t receivedMs)
{
    return {frame.Record, {receivedMs, frame.Heard.From, frame.Heard.By, frame.Heard.Confidence, frame.Heard.Forward}};
}

std::string SatelliteOf(const TelemetryRecord& record)
{
    // A frame that matches no known satellite is still given a name to be stored under.
    if (const SatelliteFacts* satellite = SatelliteOfFrame(record)) return std::string(satellite->Shown);
    return std::string(UnknownSatellite);
}

}  // namespace tolvrin::archive
