/*
 * Reports a volume's free and total bytes from statvfs.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "patcher/PatcherErrors.h"
#include "patcher/VolumeSpace.h"

namespace bmr {

VolumeSpace volumeSpace(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        throw FileError("cannot read the free space of " + path.string() + ": " + std::strerror(errno));
    }
    // Blocks count in units of f_frsize: 1000 of 4096 bytes give 4096000. The cast widens before
    // multiplying, so a 32-bit count cannot overflow.
    return VolumeSpace{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                       static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace bmr
