// Where the archive lives, and how its location is shown.

#include "archive/archive.h"

#include "decoder/number_text.h"

#include <sys/stat.h>

#include <cstdlib>

namespace tolvrin::archive {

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
    const std::size_t slash = location.find('/', authority);
    if (slash == std::string_view::npos) return {};
    const std::size_t query = location.find('?', slash);
    if (location.substr(slash, query == std::string_view::npos ? query : query - slash).find('@') !=
        std::string_view::npos) {
        return "the URL's password holds a '/' (write it %2F), or its database name an '@' (write it %40); better, "
               "give the password in PGPASSWORD or ~/.pgpass";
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
    // information ends at an '@' before the first '/'. A password with an
    // unescaped '@' is masked up to the last such '@'; one with an unescaped '/'
    // puts an '@' after the '/' (CheckPostgresUrl refuses it), masked up to it.
    const std::size_t authority = shown.find("://") + 3;
    const std::size_t slash = std::min(shown.find('/', authority), shown.size());
    const std::size_t parameters = std::min(shown.find('?', slash), shown.size());
    std::size_t at = shown.rfind('@', slash == shown.size() ? std::string::npos : slash);
    if (at == std::string::npos || at < authority) at = std::min(shown.find('@', slash), parameters);
    if (at < parameters) {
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
    if (const SatelliteFacts* satellite = SatelliteOfFrame(record)) return std::string(satellite->Shown);
    return std::string(UnknownSatellite);
}

}  // namespace tolvrin::archive
