#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace bmr::platform {

// What a directory entry is, as a removal must see it: the entry itself, never what a
// link leads to.
enum class EntryKind {
    Missing,
    Directory,
    // A symbolic link; on Windows any reparse point (a junction, a symbolic link, a mount
    // point), whatever else its attributes say.
    Link,
    Other,
};

// The decision for Windows' attributes of an entry.
EntryKind kindFromWindowsAttributes(std::uint32_t attributes);

// What the entry at path is, not following it.
EntryKind inspectEntry(const std::filesystem::path& path);

using EntryInspector = std::function<EntryKind(const std::filesystem::path&)>;

// Removes path and everything beneath it, entry by entry. A link is removed itself and
// never entered, at any depth, so nothing outside the tree can be lost through one.
// Whatever cannot be removed (a file still in use) stays; false when anything stayed.
// inspect stands in for inspectEntry where tests need entries a system cannot make.
bool removeTree(const std::filesystem::path& path, const EntryInspector& inspect = inspectEntry);

// Removes the link at path itself, not what it leads to; false when it stays.
bool removeLink(const std::filesystem::path& path);

}  // namespace bmr::platform
