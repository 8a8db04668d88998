// RebuildRecords on a paste of 100 frames mixed with 10,000 other lines, as an
// operator's log of a long session might look.

#include "record_list.h"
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

}  // namespace
