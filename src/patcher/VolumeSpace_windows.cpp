#include <windows.h>

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"
#include "patcher/VolumeSpace.h"
#include "platform/WinText.h"

namespace bmr {

VolumeSpace volumeSpace(const std::filesystem::path& path) {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    // Any directory on the volume will do; quotas are already in the available figure.
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr)) {
        throw FileError(win::lastErrorText("cannot read the free space of " + utf8Of(path)));
    }
    return VolumeSpace{available.QuadPart, total.QuadPart};
}

}  // namespace bmr
