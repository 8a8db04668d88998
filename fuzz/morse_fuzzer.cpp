// The Morse decoder on any audio, at any sample rate and channel count the input
// chooses, as 16-bit integers or raw floats (a float recording may hold NaN or
// infinities), fed in blocks of any size: straight into the stream decoder, and
// as a WAV file through the recording reader. Neither must crash, hang or take
// memory the header asks for, a rate or channel count that is not served must
// be refused with a message, and what comes out must be well formed.
//
// Input: sample rate (uint32, little-endian), channels (uint16), flags (bit 0:
// floats), block size selector (block = 1 + 37 * byte), then interleaved samples.
// The seed keyed_frame_start_8000 is the header 8000 Hz, 1 channel, integers,
// blocks of 7401, then the first 4 s of the samples of
//   cwgen seed.wav truth.txt --frames 1 --rate 8000 --snr 5 --lead 0.5 --tail 0.5 --seed 3
// The seeds rate_* are headers that once crashed or exhausted the decoder, each
// followed by 4000 random bytes (CHANNELS is 1 but in rate_50000000_hz_1024_channels):
//   python3 -c 'import random,struct,sys; random.seed(1); sys.stdout.buffer.write(
//     struct.pack("<IHBB", RATE, CHANNELS, 0, 200) + random.randbytes(4000))' > rate_RATE_hz

#include "audio/recording_decoder.h"
#include "decoder/frame_decoding.h"
#include "fuzz/require.h"
#include "morse/stream_decoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using tolvrin::fuzz::Require;
using tolvrin::morse::HeardLine;
using tolvrin::morse::StreamDecoder;

namespace {

struct Input {
    std::uint32_t SampleRate;
    std::uint16_t Channels;
    bool Floats;
    std::size_t Block;
    const std::uint8_t* Samples;
    std::size_t Size;  // whole sample frames only
};

void RequireWellFormed(const std::vector<HeardLine>& lines)
{
    for (const auto& line : lines) {
        Require(line.Confidence.size() == line.Text.size(), "a confidence for every character");
        for (float confidence : line.Confidence)
            Require(confidence >= 0 && confidence <= 1, "confidence within 0 to 1");
        Require(line.StartSeconds <= line.EndSeconds, "a line ends after it starts");
        if (line.IsFrame)
            Require(tolvrin::IsBeaconFrame(tolvrin::NormaliseLine(line.Text)), "a frame has a frame's shape");
    }
}

// The channels mixed to one, as the recording reader does.
void DecodeStream(const Input& in)
{
    const std::size_t width = in.Floats ? sizeof(float) : 2;
    const std::size_t channels = std::max<std::size_t>(1, in.Channels);
    std::vector<float> samples(in.Size / width / channels);
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            const std::uint8_t* at = in.Samples + (frame * channels + c) * width;
            if (in.Floats) {
                float value;
                std::memcpy(&value, at, sizeof value);
                sum += value;
            } else {
                sum += static_cast<float>(static_cast<std::int16_t>(at[0] | (at[1] << 8))) / 32768.0f;
            }
        }
        samples[frame] = sum / static_cast<float>(channels);
    }
    StreamDecoder decoder(in.SampleRate);
    std::vector<HeardLine> lines;
    for (std::size_t start = 0; start < samples.size(); start += in.Block) {
        decoder.Feed(samples.data() + start, std::min(in.Block, samples.size() - start), lines);
    }
    decoder.Finish(lines);
    if (!StreamDecoder::ServesSampleRate(in.SampleRate)) Require(lines.empty(), "nothing heard at a rate not served");
    RequireWellFormed(lines);
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void DecodeWav(const Input& in)
{
    const std::uint32_t width = in.Floats ? 4 : 2;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(in.Size);
    std::string wav = "RIFF";
    PutLittleEndian(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    PutLittleEndian(wav, 16, 4);
    PutLittleEndian(wav, in.Floats ? 3 : 1, 2);  // IEEE float or PCM
    PutLittleEndian(wav, in.Channels, 2);
    PutLittleEndian(wav, in.SampleRate, 4);
    PutLittleEndian(wav, in.SampleRate * in.Channels * width, 4);
    PutLittleEndian(wav, in.Channels * width, 2);
    PutLittleEndian(wav, width * 8, 2);
    wav += "data";
    PutLittleEndian(wav, dataBytes, 4);
    wav.append(reinterpret_cast<const char*>(in.Samples), in.Size);

    const int fd = ::memfd_create("morse_fuzzer.wav", MFD_CLOEXEC);
    Require(fd >= 0 && ::write(fd, wav.data(), wav.size()) == static_cast<ssize_t>(wav.size()), "memfd works");
    std::FILE* file = ::fdopen(fd, "rb");
    Require(file != nullptr, "fdopen works");
    const tolvrin::audio::RecordingResult result = tolvrin::audio::DecodeRecording(file, "", "fuzz.wav");
    std::fclose(file);

    const bool served = StreamDecoder::ServesSampleRate(in.SampleRate) && in.Channels >= 1 && in.Channels <= 64;
    if (!served) {
        Require(result.Lines.empty() && !result.Error.empty(), "a rate or channel count not served is refused");
        Require(result.Error.find("fuzz.wav") != std::string::npos, "the refusal names the file");
    }
    RequireWellFormed(result.Lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t HeaderBytes = 8;
    if (size < HeaderBytes) return 0;
    Input in{};
    in.SampleRate = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    in.Channels = static_cast<std::uint16_t>(data[4] | data[5] << 8);
    in.Floats = (data[6] & 1) != 0;
    in.Block = 1 + data[7] * 37u;
    in.Samples = data + HeaderBytes;
    const std::size_t frameBytes = std::max<std::size_t>(1, in.Channels) * (in.Floats ? 4 : 2);
    in.Size = (size - HeaderBytes) / frameBytes * frameBytes;

    DecodeStream(in);
    DecodeWav(in);
    return 0;
}
