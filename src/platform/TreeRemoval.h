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

// Seams for tests, called during a walk.
struct WalkHooks {
    // Called with the path of each directory the walk is about to enter, after it has
    // seen the entry as a directory: where another account could swap it for a link.
    std::function<void(const std::filesystem::path&)> beforeEntering;
    // The kind to act on for an entry, given the kind the walk saw; stands in for entries
    // a system cannot make (a junction under Wine).
    std::function<EntryKind(const std::filesystem::path&, EntryKind)> kindOf;
};

// Removes path and everything beneath it, entry by entry. A link is removed itself and
// never entered, at any depth, so nothing outside the tree can be lost through one. The
// walk goes by open directory, never by path again: each directory is opened from its
// parent's handle without following a link, listed and emptied through its own handle,
// so a directory swapped for a link while the walk runs is not followed either. Only
// the directory that holds path is reached by its path. Whatever cannot be removed (a
// file still in use) stays; false when anything stayed.
bool removeTree(const std::filesystem::path& path, const WalkHooks& hooks = {});

// Removes everything beneath the directory path, the same way; path itself stays. False
// when path is no directory (a link is not followed) or anything stayed.
bool emptyDirectory(const std::filesystem::path& path, const WalkHooks& hooks = {});

// Removes the link at path itself, not what it leads to; false when it stays.
bool removeLink(const std::filesystem::path& path);

}  // namespace bmr::platform
