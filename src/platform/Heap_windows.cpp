#include "platform/Heap.h"

namespace bmr::platform {

// The process heap already hands blocks this large straight to VirtualAlloc and frees them
// back to the system.
void returnLargeFreesToSystem() {}

}  // namespace bmr::platform
