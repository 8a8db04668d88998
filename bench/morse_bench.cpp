// Helpers of the Morse benchmark.
//   morse_bench score TRUTH DECODED  character error rate and frames exactly right
//   morse_bench score-frames TRUTH DECODED  the same, each frame against its best stretch
//   morse_bench speed [RATE] [RUNS]  decoding speed on one core, in times real time (best of RUNS, 5)

#include "decoder/ascii_case.h"
#include "morse/memory_reuse.h"
#include "morse/stream_decoder.h"
#include "morse/testing/test_signal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tolvrin::morse::HeardLine;
using tolvrin::morse::StreamDecoder;
using tolvrin::morse::testing::EditDistance;

// Letters and digits in capitals: how the frame decoder sees a line, less the
// marks a decoder prints for what it could not read, which are not held against it.
std::string Plain(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += tolvrin::AsciiUpper(c);
    return out;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// CER: for each frame, the edit distance to the stretch of the decoded text that
// matches it best, both reduced to letters and digits, summed over the frames'
// length; so other stations' lines beside the beacon's are not held against it.
// Without other stations, the whole text against all frames, so that garbage
// between frames counts too. A frame is exactly right when it appears whole in
// the decoded text, so decoders without line structure are judged alike.
int Score(const std::string& truthPath, const std::string& decodedPath, bool perFrame)
{
    std::string truth, decoded;
    const std::vector<std::string> frames = ReadLines(truthPath);
    for (const auto& f : frames) truth += Plain(f);
    for (const auto& d : ReadLines(decodedPath)) decoded += Plain(d);
    int exact = 0;
    std::size_t distance = 0;
    for (const auto& f : frames) {
        exact += decoded.find(Plain(f)) != std::string::npos;
        // Other stations' lines around a frame cost nothing, text merged into it does.
        if (perFrame) distance += EditDistance(Plain(f), decoded, true);
    }
    if (!perFrame) distance = EditDistance(truth, decoded);
    const double cer = truth.empty() ? 0.0 : 100.0 * static_cast<double>(distance) / static_cast<double>(truth.size());
    std::cout << cer << " " << exact << " " << frames.size() << "\n";
    return 0;
}

int Speed(double rate, int runs)
{
    using namespace tolvrin::morse::testing;
    SignalOptions options;
    options.SampleRate = rate;
    options.SnrDb = 0;
    options.LinearDriftHz = 50;
    std::vector<std::string> frames;
    for (std::uint32_t f = 0; f < 4; ++f) frames.push_back(RandomFrame(f));
    const std::vector<float> samples = RenderBeacon(frames, options);
    const double seconds = static_cast<double>(samples.size()) / rate;
    double best = 1e30;
    std::size_t heard = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        StreamDecoder decoder(rate);
        std::vector<HeardLine> lines;
        for (std::size_t i = 0; i < samples.size(); i += 4096)
            decoder.Feed(samples.data() + i, std::min<std::size_t>(4096, samples.size() - i), lines);
        decoder.Finish(lines);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        heard = lines.size();
    }
    std::cout << rate << " Hz: " << seconds << " s of audio in " << best * 1000 << " ms, " << seconds / best
              << " x real time (" << heard << " lines)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    tolvrin::morse::KeepFreedMemoryForReuse();  // as the programs that decode do
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "score") return Score(args[1], args[2], false);
    if (args.size() == 3 && args[0] == "score-frames") return Score(args[1], args[2], true);
    if (!args.empty() && args[0] == "speed")
        return Speed(args.size() > 1 ? std::stod(args[1]) : 48000,
                     args.size() > 2 ? std::max(1, std::stoi(args[2])) : 5);
    std::cerr << "usage: morse_bench score TRUTH DECODED | score-frames TRUTH DECODED | speed [RATE] [RUNS]\n";
    return 2;
}
