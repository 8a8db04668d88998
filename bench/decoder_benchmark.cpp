// RebuildRecords on a paste of 100 frames mixed with 10,000 other lines, as an
// operator's log of a long session might look; and on copy as it comes by ear,
// with cut-number letters, damaged fields and mixed line ends.

#include "decoder/record_list.h"
#include "support/frames.h"

#include <benchmark/benchmark.h>

namespace {

std::string MixedPaste(int frames, int otherLines)
{
    std::string text;
    const int otherPerFrame = otherLines / frames;
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < otherPerFrame; ++i) text += "noise " + std::to_string(i) + " heard at 435.715 MHz\r\n";
        text += std::string(tolvrin::testing::BaseFrame) + "\r\n";
    }
    return text;
}

void RebuildRecordsMixed(benchmark::State& state)
{
    const std::string text = MixedPaste(100, 10'000);
    tolvrin::RecordList list;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvrin::RebuildRecords(list, text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(RebuildRecordsMixed)->Unit(benchmark::kMicrosecond);

void RebuildRecordsFramesOnly(benchmark::State& state)
{
    const std::string text = MixedPaste(100, 0);
    tolvrin::RecordList list;
    for (auto _ : state) benchmark::DoNotOptimize(tolvrin::RebuildRecords(list, text));
}
BENCHMARK(RebuildRecordsFramesOnly)->Unit(benchmark::kMicrosecond);

// 100 lines of frames as copied by ear: digits as cut-number letters, half of
// them with damaged fields, near misses and noise lines between them, CR LF, LF
// and CR line ends.
std::string RealisticCopy()
{
    using tolvrin::testing::FrameWith;
    const std::string frames[] = {
        FrameWith({}),
        FrameWith({{15, "1TT"}, {21, "1T2"}, {24, "3U4"}, {31, "7T"}, {37, "21"}}),
        FrameWith({{15, "1E1"}, {30, "X"}}),
        FrameWith({{18, "O45"}, {54, "AXC"}, {64, "2"}}),
        FrameWith({{12, "RTT"}, {48, "TRA"}, {57, "RUV"}, {60, "ABC"}}),
        FrameWith({{24, "7E9"}}),
    };
    const char* const ends[] = {"\r\n", "\n", "\r"};
    std::string text;
    for (int f = 0; f < 50; ++f) {
        text += "QSB, frame " + std::to_string(f) + " follows" + ends[f % 3];
        text += std::string(frames[f % 6]).substr(0, f % 10 == 9 ? 70 : 77) + ends[(f / 3) % 3];
        text += frames[(f + 1) % 6] + ends[f % 3];
    }
    return text;
}

void RebuildRecordsRealisticCopy(benchmark::State& state)
{
    const std::string text = RealisticCopy();
    tolvrin::RecordList list;
    for (auto _ : state) benchmark::DoNotOptimize(tolvrin::RebuildRecords(list, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(RebuildRecordsRealisticCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
