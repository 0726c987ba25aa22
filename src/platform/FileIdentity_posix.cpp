/*
 * Fills a FileIdentity from the system's stat data, for a path or for an open descriptor. Both
 * routes end in identityOf, which accepts regular files only. A failed system call gives the same
 * empty result as a directory or a device, so callers cannot tell these cases apart.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/FileIdentity.h"

namespace bmr {

namespace {

FileTime fileTime(const struct timespec& t) {
    // tv_nsec stays below 1,000,000,000, so 32 bits hold it.
    return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

std::optional<FileIdentity> identityOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    FileIdentity id;
    id.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
    // macOS has its own names for the time fields with nanoseconds.
    id.modified = fileTime(st.st_mtimespec);
    id.changed = fileTime(st.st_ctimespec);
#else
    id.modified = fileTime(st.st_mtim);
    id.changed = fileTime(st.st_ctim);
#endif
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

}  // namespace

std::optional<FileIdentity> identifyFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identityOf(st);
}

std::optional<FileIdentity> identifyOpenFile(platform::FileHandle::Native file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        return std::nullopt;
    }
    return identityOf(st);
}

}  // namespace bmr
