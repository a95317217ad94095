/*
 * On glibc, large blocks come from the heap, which is never trimmed; elsewhere nothing changes.
 */
#include "worker/freedmemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kiv::worker {

void keepFreedMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

} // namespace kiv::worker
