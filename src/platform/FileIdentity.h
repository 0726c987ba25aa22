#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/FileHandle.h"

namespace bmr {

// A moment as the file system records it. Seconds and nanoseconds apart: nanoseconds
// since 1970 in 64 bits would end in the year 2262.
struct FileTime {
    std::int64_t seconds = 0;       // since 1970
    std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

    auto operator<=>(const FileTime&) const = default;
};

// What the file system says about a file without reading it. Any write, truncation,
// rename over it or time-stamp restore changes at least one member, so an unchanged
// identity lets a digest computed earlier stand for the content.
struct FileIdentity {
    std::uint64_t size = 0;
    FileTime modified;        // last modification of the content
    FileTime changed;         // last change of content or metadata (Windows: ChangeTime)
    std::uint64_t device = 0;  // device number (Windows: volume serial number)
    std::uint64_t inode = 0;   // inode number (Windows: file index)

    // The later of the two times: the last moment anything about the file changed.
    FileTime lastChange() const { return std::max(modified, changed); }
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path, following symbolic links; absent when the
// file cannot be examined or is not a regular file.
std::optional<FileIdentity> identifyFile(const std::filesystem::path& path);

// The same for a file already open: the file itself, whatever its path leads to now.
std::optional<FileIdentity> identifyOpenFile(platform::FileHandle::Native file);

}  // namespace bmr
