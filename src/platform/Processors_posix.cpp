#include "platform/Processors.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

namespace bmr::platform {

unsigned usableProcessors() {
#if defined(__linux__)
    // The mask may be wider than the default cpu_set_t on machines with many processors.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int n = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return n > 0 ? static_cast<unsigned>(n) : 0;
        }
        CPU_FREE(set);
    }
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace bmr::platform
