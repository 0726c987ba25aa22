#pragma once

#include <cstdint>
#include <filesystem>

namespace bmr {

struct VolumeSpace {
    std::uint64_t available = 0;  // bytes this process may still write
    std::uint64_t total = 0;
};

// The figures of the volume that holds path. Throws FileError when the system cannot
// tell. One implementation file per system.
VolumeSpace volumeSpace(const std::filesystem::path& path);

}  // namespace bmr
