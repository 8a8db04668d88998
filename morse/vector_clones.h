#pragma once
// The loop that does most of the decoder's arithmetic, the decimating filter, is
// compiled twice on x86-64 Linux: for the baseline CPU (SSE2, four floats at
// once) and for x86-64-v3 (AVX2, eight at once; desktop CPUs since about 2013).
// The loader picks the one the CPU runs. Elsewhere it is compiled once.

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define TOLVRIN_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TOLVRIN_VECTOR_CLONES
#endif
