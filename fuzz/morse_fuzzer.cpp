// The Morse decoder on any audio: samples as 16-bit integers or as raw floats (a
// float recording may hold NaN or infinities), at any of the usual sample rates,
// fed in blocks of any size. It must not crash or hang, and what it gives out
// must be well formed.
// The seed fuzz/corpus/morse/keyed_frame_start_8000 is the bytes 0 0 200 (8000 Hz,
// integers, blocks of 7401) and then the first 4 s of the samples of
//   cwgen seed.wav truth.txt --frames 1 --rate 8000 --snr 5 --lead 0.5 --tail 0.5 --seed 3

#include "frame_decoding.h"
#include "require.h"
#include "stream_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

using tolvrin::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::array<double, 7> rates = {8000, 11025, 22050, 44100, 48000, 96000, 192000};
    if (size < 3) return 0;
    const double rate = rates[data[0] % rates.size()];
    const bool floats = (data[1] & 1) != 0;
    const std::size_t block = 1 + data[2] * 37u;
    data += 3;
    size -= 3;

    std::vector<float> samples;
    if (floats) {
        samples.resize(size / sizeof(float));
        std::memcpy(samples.data(), data, samples.size() * sizeof(float));
    } else {
        samples.resize(size / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto value = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            samples[i] = static_cast<float>(value) / 32768.0f;
        }
    }

    tolvrin::morse::StreamDecoder decoder(rate);
    std::vector<tolvrin::morse::HeardLine> lines;
    for (std::size_t start = 0; start < samples.size(); start += block) {
        decoder.Feed(samples.data() + start, std::min(block, samples.size() - start), lines);
    }
    decoder.Finish(lines);

    for (const auto& line : lines) {
        Require(line.Confidence.size() == line.Text.size(), "a confidence for every character");
        for (float confidence : line.Confidence) Require(confidence >= 0 && confidence <= 1, "confidence within 0 to 1");
        Require(line.StartSeconds <= line.EndSeconds, "a line ends after it starts");
        if (line.IsFrame) Require(tolvrin::IsBeaconFrame(tolvrin::NormaliseLine(line.Text)), "a frame has a frame's shape");
    }
    return 0;
}
