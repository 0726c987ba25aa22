/*
 * Writes the new content through an AtomicFile set up in the target's own directory, then commits
 * it to the target.
 */
#include "savedlogins/SavedLoginsFile.h"

#include "common/PathText.h"
#include "platform/AtomicFile.h"

namespace bmr {

void replaceFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path target = pathFromUtf8(path);
    // A bare file name has an empty parent path, so the current directory is named explicitly.
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    platform::AtomicFile file(directory, utf8Of(target.filename()) + ".", platform::FileAccess::Private);
    file.write(bytes);
    file.commit(target);
}

}  // namespace bmr
