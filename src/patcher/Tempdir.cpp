#include "patcher/FileOps.h"

#include <system_error>

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"

namespace bmr {
namespace fs = std::filesystem;

void prepareTempdir(const fs::path& directory) {
    std::error_code ec;
    const std::string name = utf8Of(directory);
    if (fs::is_symlink(fs::symlink_status(directory, ec))) {
        // Emptying it would empty whatever it points at: only the link itself goes.
        fs::remove(directory, ec);
        if (ec) {
            throw FileError("cannot remove the link " + name + ": " + ec.message());
        }
    }
    if (fs::create_directory(directory, ec)) {
        return;
    }
    if (ec) {
        throw FileError("cannot create " + name + ": " + ec.message());
    }
    // Not followed: a link that appeared meanwhile is in the way like a file.
    if (!fs::is_directory(fs::symlink_status(directory, ec))) {
        throw FileError("cannot create " + name + ": a file of that name is in the way");
    }
    // Left over from an earlier run whose clean-up could not finish: its content is garbage.
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
    if (ec) {
        throw FileError("cannot empty " + name + ": " + ec.message());
    }
}

}  // namespace bmr
