#include "morse/memory_reuse.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvrin::morse {

void KeepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // 32 MB is the largest mapping threshold glibc takes; setting either value
    // also stops glibc from moving them itself.
    constexpr int MapBlocksFrom = 32 << 20;
    constexpr int KeepFreedUpTo = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, MapBlocksFrom);
    mallopt(M_TRIM_THRESHOLD, KeepFreedUpTo);
#endif
}

}  // namespace tolvrin::morse
