#include "patcher/FileOps.h"

#include <system_error>

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"
#include "platform/TreeRemoval.h"

namespace bmr {
namespace fs = std::filesystem;

void prepareTempdir(const fs::path& directory) {
    std::error_code ec;
    const std::string name = utf8Of(directory);
    if (platform::inspectEntry(directory) == platform::EntryKind::Link && !platform::removeLink(directory)) {
        // Written through, it would put the run's files wherever it points: only the link itself may go.
        throw FileError("cannot remove the link " + name);
    }
    if (fs::create_directory(directory, ec)) {
        return;
    }
    if (ec) {
        throw FileError("cannot create " + name + ": " + ec.message());
    }
    // Not followed: a link that appeared meanwhile is in the way like a file.
    if (platform::inspectEntry(directory) != platform::EntryKind::Directory) {
        throw FileError("cannot create " + name + ": a file of that name is in the way");
    }
    // Left over from an earlier run: the run's construction swept it already, keeping only
    // the copies in progress that a download here continues.
}

}  // namespace bmr
