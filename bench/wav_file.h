/*
 * Turns float samples into a mono 16-bit WAV file and back. The writer puts down one fixed 44-byte
 * header and then the samples; the reader walks the chunks instead, so extra ones before the sound
 * do no harm. Integers are copied as they lie in memory, which fits the format on a little-endian
 * machine.
 */
#pragma once
// Just enough of the WAV format for the Morse benchmark: 16-bit PCM, mono.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tolvrin::bench {

inline bool WriteWav(const std::string& path, const std::vector<float>& samples, int sampleRate)
{
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The size of all that follows this field: 4 for WAVE, 24 for the format chunk, 8 for the data
    // chunk's head, then the samples. 1000 samples give 2036.
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(static_cast<std::uint32_t>(sampleRate));
    put32(static_cast<std::uint32_t>(sampleRate) * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    for (float x : samples) {
        // Clamped first, as a value beyond full scale would not fit 16 bits: 1.5 becomes 32767,
        // and 0.5 becomes 16384.
        const auto v = static_cast<std::int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, x)) * 32767));
        put16(static_cast<std::uint16_t>(v));
    }
    return static_cast<bool>(out);
}

// Reads what WriteWav writes; false for anything else.
inline bool ReadWav(const std::string& path, std::vector<float>& samples, int& sampleRate)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::string(riff, 4) != "RIFF" || std::string(riff + 8, 4) != "WAVE") return false;
    bool format = false;
    char id[4];
    std::uint32_t size = 0;
    while (in.read(id, 4) && in.read(reinterpret_cast<char*>(&size), 4)) {
        const std::string chunk(id, 4);
        if (chunk == "fmt ") {
            std::vector<char> f(size);
            in.read(f.data(), size);
            std::uint16_t type, channels, bits;
            std::uint32_t rate;
            std::memcpy(&type, f.data(), 2);
            std::memcpy(&channels, f.data() + 2, 2);
            std::memcpy(&rate, f.data() + 4, 4);
            std::memcpy(&bits, f.data() + 14, 2);
            if (type != 1 || channels != 1 || bits != 16) return false;
            sampleRate = static_cast<int>(rate);
            format = true;
        } else if (chunk == "data" && format) {
            std::vector<std::int16_t> raw(size / 2);
            in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
            samples.resize(raw.size());
            // Divides by 32768, not the writer's 32767, so that -32768 maps to exactly -1.
            for (std::size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<float>(raw[i]) / 32768.0f;
            return true;
        } else {
            // Chunks start at even offsets, so one of 5 bytes takes 6. A data chunk ahead of the
            // format is skipped here too.
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return false;
}

}  // namespace tolvrin::bench
