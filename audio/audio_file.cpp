#include "audio/audio_file.h"

#include "files/loaded_library.h"
#include "morse/stream_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tolvrin::audio {
namespace {

// libsndfile and its codecs, loaded when the first recording is opened: a
// window that never opens one does not map them.
struct SoundFileLibrary {
    decltype(&::sf_open_virtual) OpenVirtual = nullptr;
    decltype(&::sf_close) Close = nullptr;
    decltype(&::sf_get_string) GetString = nullptr;
    decltype(&::sf_readf_float) ReadFloat = nullptr;
    decltype(&::sf_error) Error = nullptr;
    decltype(&::sf_strerror) StrError = nullptr;
    std::string Failure;  // why it cannot be used; empty when loaded
};

constexpr const char* SoundFileLibraryFile = "libsndfile.so.1";

// Loaded once, whichever thread opens the first recording.
const SoundFileLibrary& SoundFile()
{
    static const SoundFileLibrary library = [] {
        SoundFileLibrary loaded;
        void* handle = OpenLibrary(SoundFileLibraryFile, loaded.Failure);
        if (handle == nullptr) return loaded;
        if (Find(handle, "sf_open_virtual", loaded.OpenVirtual) && Find(handle, "sf_close", loaded.Close) &&
            Find(handle, "sf_get_string", loaded.GetString) && Find(handle, "sf_readf_float", loaded.ReadFloat) &&
            Find(handle, "sf_error", loaded.Error) && Find(handle, "sf_strerror", loaded.StrError)) {
            return loaded;  // kept loaded for the rest of the run
        }
        const char* reason = dlerror();
        loaded = {};
        loaded.Failure = reason != nullptr ? reason : std::string(SoundFileLibraryFile) + " lacks a function";
        dlclose(handle);
        return loaded;
    }();
    return library;
}

bool IsMpegFrameHeader(std::string_view bytes)
{
    if (bytes.size() < 4) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned version = (byte(1) >> 3) & 3u;  // 1 is reserved
    // 0 is reserved (and ADTS AAC); 3, Layer I, is left out too: no recorder writes
    // it, and its first two bytes FF FE are the byte order mark of UTF-16 text.
    const unsigned layer = (byte(1) >> 1) & 3u;
    const unsigned bitrate = byte(2) >> 4;  // 15 is invalid
    const unsigned rate = (byte(2) >> 2) & 3u;  // 3 is reserved
    const unsigned emphasis = byte(3) & 3u;  // 2 is reserved
    return byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0 && version != 1 && layer != 0 && layer != 3 && bitrate != 15 &&
           rate != 3 && emphasis != 2;
}

bool IsId3Tag(std::string_view bytes)
{
    // "ID3", major version 2 to 4, a revision, flags, a size of four 7-bit bytes.
    if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (byte(3) < 2 || byte(3) > 4 || byte(4) == 0xFF) return false;
    return ((byte(6) | byte(7) | byte(8) | byte(9)) & 0x80) == 0;
}

// Whether an MP3 says how many samples it holds: a Xing or Info tag (LAME) or a
// VBRI tag (Fraunhofer) in its first frame. Without one, libsndfile estimates the
// length from the file size, and an ID3 tag or the encoder's padding makes the
// estimate a few frames long: no sign that the file was cut short.
bool MpegSaysItsLength(std::string_view head)
{
    std::size_t at = 0;
    if (IsId3Tag(head)) {
        const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(head[i])); };
        const std::size_t footer = (byte(5) & 0x10u) != 0 ? 10 : 0;
        at = 10 + footer + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    }
    if (at >= head.size() || !IsMpegFrameHeader(head.substr(at))) return false;
    // The tags sit after the side information (Xing, Info) or 32 bytes in (VBRI).
    const std::string_view frame = head.substr(at, 64);
    for (const std::string_view tag : {"Xing", "Info", "VBRI"})
        if (frame.find(tag) != std::string_view::npos) return true;
    return false;
}

// libsndfile's virtual I/O, over the recording's bytes.
sf_count_t SourceLength(void* source) { return static_cast<RecordingSource*>(source)->Length(); }

sf_count_t SourceSeek(sf_count_t offset, int whence, void* source)
{
    return static_cast<RecordingSource*>(source)->Seek(offset, whence);
}

sf_count_t SourceRead(void* into, sf_count_t count, void* source)
{
    // libsndfile takes a negative count as nothing read.
    return std::max<sf_count_t>(0, static_cast<RecordingSource*>(source)->Read(into, count));
}

sf_count_t SourceTell(void* source) { return static_cast<RecordingSource*>(source)->Position(); }

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

bool LooksLikeAudio(std::string_view firstBytes)
{
    const auto startsWith = [&](std::string_view signature) {
        return firstBytes.substr(0, signature.size()) == signature;
    };
    const auto formAt8 = [&](std::string_view form) {
        return firstBytes.size() >= 12 && firstBytes.substr(8, 4) == form;
    };
    if (startsWith("RIFF") || startsWith("RIFX") || startsWith("RF64")) return formAt8("WAVE");
    if (startsWith("FORM")) return formAt8("AIFF") || formAt8("AIFC");
    return startsWith("fLaC") || startsWith("OggS") || startsWith(".snd") || startsWith("caff") ||
           IsId3Tag(firstBytes) || IsMpegFrameHeader(firstBytes);
}

AudioReader::AudioReader(const std::string& path, const KeepGoingFunction& keepGoing) : name_(path)
{
    OpenSource(source_.Open(path, keepGoing));
}

AudioReader::AudioReader(std::FILE* stream, std::string_view firstBytes, const std::string& name,
                         const KeepGoingFunction& keepGoing)
    : name_(name)
{
    OpenSource(source_.Open(stream, firstBytes, keepGoing));
}

AudioReader::~AudioReader()
{
    if (file_ != nullptr) SoundFile().Close(file_);
}

void AudioReader::OpenSource(const std::string& error)
{
    const std::string cannot = "cannot read the recording " + name_ + ": ";
    if (!error.empty()) {
        error_ = cannot + error;
        return;
    }
    if (source_.Cancelled()) return;
    std::string head(64 * 1024, '\0');  // where a WAV's chunks before its data end, and an MP3's first frame
    head.resize(static_cast<std::size_t>(
        std::max<std::int64_t>(source_.Read(head.data(), static_cast<std::int64_t>(head.size())), 0)));
    if (source_.Seek(0, SEEK_SET) != 0) {
        error_ = cannot + "it cannot be read from its start again";
        return;
    }
    MendEmptyDataSize(head);

    const SoundFileLibrary& sf = SoundFile();
    if (!sf.Failure.empty()) {
        error_ = cannot + "libsndfile is needed and could not be loaded (" + sf.Failure +
                 "); install the package libsndfile1";
        return;
    }
    SF_VIRTUAL_IO io{SourceLength, SourceSeek, SourceRead, nullptr, SourceTell};
    SF_INFO info{};
    SNDFILE* handle = sf.OpenVirtual(&io, SFM_READ, &info, &source_);
    if (handle == nullptr) {
        error_ = cannot + sf.StrError(nullptr);
        return;
    }
    // The header decides how much is allocated and how long the decoding takes:
    // what the decoder does not serve is refused before any of it.
    if (!morse::StreamDecoder::ServesSampleRate(info.samplerate)) {
        error_ = cannot + "its sample rate of " + std::to_string(info.samplerate) + " Hz is outside the " +
                 std::to_string(static_cast<int>(morse::StreamDecoder::LowestSampleRateHz)) + " to " +
                 std::to_string(static_cast<int>(morse::StreamDecoder::HighestSampleRateHz)) + " Hz that are decoded";
    } else if (info.channels < 1 || info.channels > MaximumChannels) {
        error_ = cannot + "it has " + std::to_string(info.channels) + " channels; 1 to " +
                 std::to_string(MaximumChannels) + " are read";
    }
    if (!error_.empty()) {
        sf.Close(handle);
        return;
    }
    file_ = handle;
    if (const char* date = sf.GetString(handle, SF_STR_DATE)) dateTag_ = date;
    sampleRate_ = info.samplerate;
    channels_ = info.channels;
    // libsndfile gives the largest count when the file does not say (an Ogg cut short).
    frames_ = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    lengthEstimated_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !MpegSaysItsLength(head);
}

// A recorder that stops before it writes the header again leaves a WAV whose data
// size is 0, though the samples follow: the size is read as "to the end".
void AudioReader::MendEmptyDataSize(std::string_view bytes)
{
    const bool little = bytes.substr(0, 4) == "RIFF";
    if (!(little || bytes.substr(0, 4) == "RIFX") || bytes.substr(8, 4) != "WAVE") return;
    const auto number = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto b = static_cast<unsigned char>(bytes[at + (little ? 3 - i : i)]);
            value = value << 8 | b;
        }
        return value;
    };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = number(at + 4);
        if (bytes.substr(at, 4) == "data") {
            const std::int64_t start = static_cast<std::int64_t>(at) + 8;
            const std::int64_t rest = std::min<std::int64_t>(source_.Length() - start, 0xFFFFFFFE);
            if (size != 0 || rest <= 0) return;
            const auto value = static_cast<std::uint32_t>(rest);
            unsigned char field[4];
            for (std::size_t i = 0; i < 4; ++i)
                field[little ? i : 3 - i] = static_cast<unsigned char>(value >> (8 * i));
            source_.Patch(static_cast<std::int64_t>(at) + 4, field);
            dataSizeMended_ = true;
            return;
        }
        at += 8 + std::size_t{size} + (size & 1u);
    }
}

double AudioReader::Done() const
{
    if (frames_ > 0) return std::min(1.0, static_cast<double>(framesRead_) / static_cast<double>(frames_));
    if (source_.Length() > 0)
        return std::min(1.0, static_cast<double>(source_.Position()) / static_cast<double>(source_.Length()));
    return 0;
}

bool AudioReader::ReadMono(std::vector<float>& out, std::size_t maxFrames)
{
    out.clear();
    if (file_ == nullptr || maxFrames == 0) return false;
    const auto channels = static_cast<std::size_t>(channels_);
    // A mono recording is read straight into `out`; others are averaged over their channels.
    std::vector<float>& read = channels == 1 ? out : interleaved_;
    read.resize(maxFrames * channels);
    const sf_count_t got = SoundFile().ReadFloat(file_, read.data(), static_cast<sf_count_t>(maxFrames));
    if (got <= 0) {
        out.clear();
        EndOfData();
        return false;
    }
    framesRead_ += got;
    out.resize(static_cast<std::size_t>(got));
    if (channels == 1) return true;
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t frame = 0; frame < out.size(); ++frame) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved_[frame * channels + c];
        out[frame] = sum * scale;
    }
    return true;
}

void AudioReader::EndOfData()
{
    const std::string heard = Seconds(static_cast<double>(framesRead_) / sampleRate_);
    if (SoundFile().Error(file_) != SF_ERR_NO_ERROR) {
        error_ = "cannot read the recording " + name_ + ": " + SoundFile().StrError(file_);
    } else if (dataSizeMended_) {
        notice_ = "the recording " + name_ + ": its header says 0 samples; read " + heard + " to the end of the file";
    } else if (frames_ < 0) {
        notice_ = "the recording " + name_ + " does not say how long it is (cut short?); read " + heard + " to its end";
    } else if (framesRead_ < frames_ && !lengthEstimated_) {
        error_ = "the recording " + name_ + " ends early: " + std::to_string(framesRead_) + " of " +
                 std::to_string(frames_) + " sample frames could be read (" + heard + ")";
    }
}

}  // namespace tolvrin::audio
