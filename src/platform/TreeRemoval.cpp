/*
 * Deletes a tree depth first, asking the inspector about each entry before touching it. Links go
 * to removeLink and are not descended into; a directory has its children removed by recursion
 * before it is removed itself. Failures are gathered into the result instead of stopping the walk.
 */
#include "platform/TreeRemoval.h"

#include <system_error>
#include <vector>

namespace bmr::platform {
namespace fs = std::filesystem;

namespace {

// Windows' values, so that the decision is the same function everywhere.
constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;

// The list is complete before the caller deletes anything, so no deletion disturbs a running
// iteration. An unreadable directory yields what was listed up to the error.
std::vector<fs::path> children(const fs::path& directory) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    return entries;
}

bool removeEntry(const fs::path& path) {
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
}

}  // namespace

EntryKind kindFromWindowsAttributes(std::uint32_t attributes) {
    // Tested before the directory bit because a junction carries both: 0x410 must come out as
    // Link, or removeTree would enter it.
    if ((attributes & ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Link;
    }
    return (attributes & ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::Other;
}

bool removeTree(const fs::path& path, const EntryInspector& inspect) {
    switch (inspect(path)) {
        case EntryKind::Missing:
            return true;
        case EntryKind::Link:
            return removeLink(path);
        case EntryKind::Other:
            return removeEntry(path);
        case EntryKind::Directory:
            break;
    }
    bool all = true;
    for (const auto& child : children(path)) {
        // The recursive call stands left of && so that it still runs after an earlier child has
        // failed.
        all = removeTree(child, inspect) && all;
    }
    return removeEntry(path) && all;
}

}  // namespace bmr::platform
