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
    constexpr int MapBlocksFromBytes = 32 << 20;
    constexpr int KeepFreedUpToBytes = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, MapBlocksFromBytes);
    mallopt(M_TRIM_THRESHOLD, KeepFreedUpToBytes);
#endif
}

}  // namespace tolvrin::morse
