#include "platform/Processors.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace bmr::platform {

unsigned usableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask covers the process's processor group, which is where its threads run.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    return std::thread::hardware_concurrency();
}

}  // namespace bmr::platform
