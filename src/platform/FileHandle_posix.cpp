#include <unistd.h>

#include "platform/FileHandle.h"

namespace bmr::platform {

bool FileHandle::close() noexcept {
    if (!valid()) {
        return true;
    }
    // Not retried on EINTR: the descriptor is released whatever close reports.
    return ::close(release()) == 0;
}

}  // namespace bmr::platform
