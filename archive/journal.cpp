#include "archive/journal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace tolvrin::archive {
namespace {

// Fields are separated by tabs; a name may hold anything, so tabs, line ends
// and backslashes in it are escaped.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

std::vector<std::string> Fields(std::string_view line)
{
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

template <typename T>
bool Number(const std::string& text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A line as Add writes it, back as a frame; false for one that is not (cut off
// by a crash while it was written).
bool ReadFrame(const std::string& line, FrameToStore& frame)
{
    const std::vector<std::string> f = Fields(line);
    if (f.size() != 9) return false;
    Sighting& heard = frame.Heard;
    const auto kind = SourceKindFromName(f[1]);
    if (!Number(f[0], heard.ReceivedMs) || !kind) return false;
    heard.From = {*kind, f[2], std::nullopt};
    if (std::int64_t offset = 0; !f[3].empty()) {
        if (!Number(f[3], offset)) return false;
        heard.From.OffsetMs = offset;
    }
    heard.By = {f[4], f[5]};
    heard.Confidence.reset();
    if (double confidence = 0; !f[6].empty()) {
        if (!Number(f[6], confidence)) return false;
        heard.Confidence = confidence;
    }
    heard.Forward = f[7] == "1";
    // The record is the line's decoding, as the heard-frame path made it.
    frame.Record = {};
    DecodeFrame(NormaliseLine(f[8]), frame.Record);
    frame.Record.RawLine = f[8];
    return true;
}

std::string LineOf(const FrameToStore& frame)
{
    const Sighting& heard = frame.Heard;
    std::string line = std::to_string(heard.ReceivedMs) + '\t' + std::string(SourceKindName(heard.From.Kind)) + '\t';
    AppendEscaped(line, heard.From.Name);
    line += '\t';
    if (heard.From.OffsetMs) line += std::to_string(*heard.From.OffsetMs);
    line += '\t';
    AppendEscaped(line, heard.By.CallSign);
    line += '\t';
    AppendEscaped(line, heard.By.Locator);
    line += '\t';
    if (heard.Confidence) {
        char text[32];
        line.append(text, std::to_chars(text, text + sizeof text, *heard.Confidence).ptr);
    }
    line += heard.Forward ? "\t1\t" : "\t0\t";
    AppendEscaped(line, frame.Record.RawLine);
    return line + '\n';
}

bool ReadLine(std::FILE* file, std::string& line)
{
    line.clear();
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
    return false;  // the end, or a last line cut off
}

// Whether the open file is still the one at the path (not removed, nor replaced).
bool IsAt(std::FILE* file, const std::string& path)
{
    struct stat opened {
    }, named{};
    return fstat(fileno(file), &opened) == 0 && opened.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

std::string Hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string JournalFolder() { return (std::filesystem::path(DefaultLocation()).parent_path() / "waiting").string(); }

Journal::Journal(std::string folder, std::string_view location) : folder_(std::move(folder))
{
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a: a name, not a secret
    for (const unsigned char c : location) hash = (hash ^ c) * 1099511628211ULL;
    prefix_ = "archive-" + Hex(hash) + "-";
    // The process and the moment: two journals of one process (an archive
    // opened again) are two files, and a stale one is taken over like any other.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::path(folder_) /
             (prefix_ + std::to_string(getpid()) + "-" + Hex(static_cast<std::uint64_t>(now)) + ".frames"))
                .string();
}

Journal::~Journal()
{
    if (file_ != nullptr) std::fclose(file_);  // closing releases the lock; the frames stay for the next run
}

std::string Journal::Open()
{
    if (file_ != nullptr) return {};
    std::error_code ignored;  // a folder that cannot be made shows when the file cannot
    std::filesystem::create_directories(folder_, ignored);
    // Another program taking over ended programs' journals may lock and remove
    // the file between its making and its locking here: then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        file_ = std::fopen(path_.c_str(), "a+b");
        if (file_ == nullptr) return "cannot keep the frames that wait in " + path_ + ": " + std::strerror(errno);
        if (flock(fileno(file_), LOCK_EX | LOCK_NB) == 0 && IsAt(file_, path_)) return {};
        std::fclose(file_);
        file_ = nullptr;
    }
    return "cannot keep the frames that wait in " + path_ + ": it is in use";
}

std::string Journal::Add(const std::vector<FrameToStore>& frames)
{
    if (frames.empty()) return {};
    if (std::string failed = Open(); !failed.empty()) return failed;
    std::string text;
    for (const FrameToStore& frame : frames) text += LineOf(frame);
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        const std::string reason = std::strerror(errno);
        std::clearerr(file_);  // a disk with room again takes the next frames
        // A line cut off by a full disk is dropped, so that the next line starts
        // clean; should that fail too, reading skips the cut line.
        std::fflush(file_);
        const bool cut = ftruncate(fileno(file_), end) == 0;
        return "cannot keep the frames that wait in " + path_ + ": " + reason + (cut ? "" : " (its end is cut off)");
    }
    added_ += static_cast<std::int64_t>(frames.size());
    return {};
}

std::string Journal::Read(std::size_t most, std::vector<FrameToStore>& frames)
{
    if (file_ == nullptr || Unread() == 0) return {};
    std::clearerr(file_);
    std::fseek(file_, readAt_, SEEK_SET);
    std::string line;
    for (std::size_t n = 0; n < most && ReadLine(file_, line);) {
        ++read_;
        FrameToStore frame;
        if (!ReadFrame(line, frame)) continue;
        frames.push_back(std::move(frame));
        ++n;
    }
    if (std::ferror(file_)) return "cannot read the frames that wait in " + path_ + ": " + std::strerror(errno);
    readAt_ = std::ftell(file_);
    if (std::feof(file_)) read_ = added_;  // lines of a crash cut short count as read
    return {};
}

void Journal::Clear()
{
    if (file_ == nullptr) return;
    std::remove(path_.c_str());
    std::fclose(file_);
    file_ = nullptr;
    readAt_ = 0;
    added_ = read_ = 0;
}

std::string Journal::Adopt(std::int64_t& frames)
{
    frames = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    if (error) return {};  // no journal yet
    std::vector<std::string> others;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.starts_with(prefix_) && name.ends_with(".frames") && entries->path().string() != path_)
            others.push_back(entries->path().string());
    }
    for (const std::string& other : others) {
        std::FILE* file = std::fopen(other.c_str(), "rb");
        if (file == nullptr) continue;
        // Its program still runs, or another program took it over already.
        if (flock(fileno(file), LOCK_EX | LOCK_NB) != 0 || !IsAt(file, other)) {
            std::fclose(file);
            continue;
        }
        std::vector<FrameToStore> batch;
        std::string line;
        std::string failed;
        bool more = true;
        while (failed.empty() && more) {
            more = ReadLine(file, line);
            FrameToStore frame;
            if (more && ReadFrame(line, frame)) batch.push_back(std::move(frame));
            if (batch.size() == 10'000 || (!more && !batch.empty())) {
                failed = Add(batch);
                frames += failed.empty() ? static_cast<std::int64_t>(batch.size()) : 0;
                batch.clear();
            }
        }
        // Only once every frame is in this journal does the other one go.
        if (failed.empty()) std::remove(other.c_str());
        std::fclose(file);
        if (!failed.empty()) return failed;
    }
    return {};
}

}  // namespace tolvrin::archive
