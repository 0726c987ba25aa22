#include <windows.h>

#include <string>

#include "patcher/PatcherErrors.h"
#include "patcher/VolumeSpace.h"

namespace bmr {

VolumeSpace volumeSpace(const std::filesystem::path& path) {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    // Any directory on the volume will do; quotas are already in the available figure.
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr)) {
        throw FileError("cannot read the free space of " + path.string() + ": Windows error " +
                        std::to_string(GetLastError()));
    }
    return VolumeSpace{available.QuadPart, total.QuadPart};
}

}  // namespace bmr
