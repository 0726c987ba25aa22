#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace bmr {

// What the file system says about a file without reading it. Any write, truncation,
// rename over it or time-stamp restore changes at least one member, so an unchanged
// identity lets a digest computed earlier stand for the content.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // last modification, nanoseconds since 1970
    std::int64_t ctimeNs = 0;  // last change of content or metadata, nanoseconds since 1970
    std::uint64_t device = 0;  // device number (Windows: volume serial number)
    std::uint64_t inode = 0;   // inode number (Windows: file index)

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path, following symbolic links; absent when the
// file cannot be examined or is not a regular file.
std::optional<FileIdentity> identifyFile(const std::filesystem::path& path);

}  // namespace bmr
