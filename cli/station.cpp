#include "cli/station.h"

#include "audio/audio_file.h"
#include "cli/input_kind.h"

#include <cstdio>
#include <filesystem>

namespace tolvrin::cli {
namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ReadStation(std::string_view callSign, std::string_view locator, archive::Station& station)
{
    station = {};
    bool letter = false, digit = false, valid = callSign.size() <= 20;
    for (char c : callSign) {
        const char u = Upper(c);
        letter |= IsUpper(u);
        digit |= IsDigit(u);
        valid &= IsUpper(u) || IsDigit(u) || u == '/';
        station.CallSign.push_back(u);
    }
    if (!callSign.empty() && !(valid && letter && digit && callSign.size() >= 3)) {
        return "--callsign " + std::string(callSign) + " is no call sign; write it as DL1ABC or DL1ABC/P";
    }
    // Field (A-R), square (0-9), subsquare (a-x), extended square (0-9).
    valid = locator.size() == 4 || locator.size() == 6 || locator.size() == 8;
    for (std::size_t i = 0; valid && i < locator.size(); ++i) {
        const char c = locator[i];
        if (i < 2) {
            valid = Upper(c) >= 'A' && Upper(c) <= 'R';
            station.Locator.push_back(Upper(c));
        } else if (i < 4 || i >= 6) {
            valid = IsDigit(c);
            station.Locator.push_back(c);
        } else {
            valid = Lower(c) >= 'a' && Lower(c) <= 'x';
            station.Locator.push_back(Lower(c));
        }
    }
    if (!locator.empty() && !valid) {
        return "--locator " + std::string(locator) + " is no Maidenhead locator; write it as JO62 or JO62qm";
    }
    return {};
}

std::string CheckArchiveLocation(const std::string& location)
{
    if (location.empty() || archive::IsPostgresUrl(location)) return {};
    std::error_code error;
    if (std::filesystem::is_directory(location, error)) {
        return "--archive " + location + " is a folder; give an archive file or a postgresql:// URL";
    }
    std::FILE* file = std::fopen(location.c_str(), "rb");
    if (file == nullptr) return {};  // a new archive, or a fault the archive names
    char start[FirstBlockBytes];
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    const std::string_view bytes(start, got);
    constexpr std::string_view Sqlite("SQLite format 3\0", 16);
    if (got == 0 || bytes.starts_with(Sqlite)) return {};
    // A damaged archive is binary and left to the archive to name; a recording
    // or text is an input given where the archive was expected.
    if (audio::LooksLikeAudio(bytes) || !BinaryKind(bytes)) {
        return "--archive " + location +
               " is no archive but an input; to store in the default archive write --archive= or put --archive "
               "after the files, else give the archive first: --archive FILE.sqlite";
    }
    return {};
}

}  // namespace tolvrin::cli
