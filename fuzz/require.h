#pragma once
// A property every input must keep. A broken one stops the fuzzer, which then
// saves the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace tolvrin::fuzz {

inline void Require(bool holds, const char* property)
{
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
}

}  // namespace tolvrin::fuzz
