#pragma once

#include <filesystem>

namespace bmr {

// Applies a BSDIFF40 patch with the bspatch program (no shell). Throws PatchApplyError
// when it cannot be started or does not exit with status 0.
void runBspatch(const std::filesystem::path& oldFile, const std::filesystem::path& newFile,
                const std::filesystem::path& patchFile);

}  // namespace bmr
