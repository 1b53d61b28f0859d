#include "core/allocation.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellory {

void keep_large_blocks() {
#if defined(__GLIBC__)
    // Blocks below 256 MB come from the heap, and freed memory stays there until release_kept_memory.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

void release_kept_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace pellory
