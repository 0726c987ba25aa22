/*
 * Closes the HANDLE once: release empties the member first, so a repeated close returns true.
 */
#include <windows.h>

#include "platform/FileHandle.h"

namespace bmr::platform {

bool FileHandle::close() noexcept {
    if (!valid()) {
        return true;
    }
    return CloseHandle(release()) != 0;
}

}  // namespace bmr::platform
