#include "platform/Heap.h"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bmr::platform {

void returnLargeFreesToSystem() {
#if defined(__GLIBC__)
    // A fixed threshold: glibc raises its own after each large free, and from then on serves
    // blocks of that size from the threads' arenas, which keep them.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
}

}  // namespace bmr::platform
