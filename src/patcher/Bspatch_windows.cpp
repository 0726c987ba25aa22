// Windows has no bspatch program to run; until the patch is applied in-process a
// patch fails as an unusable one, and the file falls back to nothing.
#include "patcher/Bspatch.h"

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"

namespace bmr {

void runBspatch(const std::filesystem::path& oldFile, const std::filesystem::path& /*newFile*/,
                const std::filesystem::path& /*patchFile*/) {
    throw PatchApplyError("cannot patch " + utf8Of(oldFile) + ": no patch program on Windows");
}

}  // namespace bmr
