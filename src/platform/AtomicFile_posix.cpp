#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "platform/AtomicFile.h"

namespace bmr::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, int error) {
    throw FileError(what + ": " + std::strerror(error));
}

fs::path directoryOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

void syncDirectoryOf(const fs::path& path) {
    // Makes the rename itself durable; a failure here leaves a valid file either way.
    const FileHandle dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        ::fsync(dir.get());
    }
}

// The mode the new content takes: the installed file's, so that an update keeps what the
// player or the installer set (an execute bit, read access for other users); a file new to
// the installation gets the ordinary 0644 instead of the temporary file's private 0600.
// Only the target's own status counts: a link there (to a setuid program, say) is replaced
// by the rename and passes on nothing of what it leads to. The content comes from a mirror,
// so it is never made setuid, setgid or sticky, nor writable by other accounts.
mode_t modeLike(const fs::path& target) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 0755;
    }
    return 0644;
}

// Another volume: the content is copied beside the target, so that the last step is
// still one rename there.
FileIdentity copyBeside(const FileHandle& file, const fs::path& source, const fs::path& target, FileAccess access,
                        const ReplaceOptions& options) {
    AtomicFile sibling(directoryOf(target), "." + target.filename().string() + ".bmr-", access);
    std::vector<char> buffer(1 << 20);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("cannot read " + source.string(), errno);
        }
        if (n == 0) {
            break;
        }
        if (options.beforeCopy) {
            options.beforeCopy(static_cast<std::uint64_t>(n));
        }
        sibling.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    const FileIdentity identity = sibling.commit(target, options);
    ::unlink(source.c_str());
    return identity;
}

// source, open as file and synced, takes the place of target.
FileIdentity replaceFrom(const FileHandle& file, const fs::path& source, const fs::path& target, FileAccess access,
                         const ReplaceOptions& options) {
    if (access == FileAccess::LikeTarget && ::fchmod(file.get(), modeLike(target)) != 0) {
        throwErrno("cannot set the mode of " + source.string(), errno);
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        if (errno != EXDEV) {
            throwErrno("cannot move " + source.string() + " to " + target.string(), errno);
        }
        return copyBeside(file, source, target, access, options);
    }
    syncDirectoryOf(target);
    const auto identity = identifyOpenFile(file.get());
    if (!identity) {
        throwErrno("cannot examine " + target.string(), errno);
    }
    return *identity;
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& directory, std::string_view prefix, FileAccess access) : access_(access) {
    std::string pattern = (directory / (std::string(prefix) + "XXXXXX")).string();
    // mkostemp creates the file with mode 0600, before anything is written to it.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throwErrno("cannot create a temporary file in " + directory.string(), errno);
    }
    handle_ = FileHandle(fd);
    path_ = pattern;
}

AtomicFile::AtomicFile(const fs::path& path, std::optional<std::uint64_t> keep)
    : path_(path), access_(FileAccess::LikeTarget) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (keep ? 0 : O_CREAT | O_EXCL);
    handle_ = FileHandle(::open(path.c_str(), flags, 0600));
    if (!handle_.valid()) {
        throwErrno("cannot open " + path.string(), errno);
    }
    if (!keep) {
        return;
    }
    // Not created here: a failure below must leave the file where it was.
    owned_ = false;
    struct stat st {};
    if (::fstat(handle_.get(), &st) != 0) {
        throwErrno("cannot examine " + path.string(), errno);
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < *keep) {
        throw FileError("cannot continue " + path.string() + ": it holds fewer than " + std::to_string(*keep) +
                        " bytes");
    }
    const auto length = static_cast<off_t>(*keep);
    if (::ftruncate(handle_.get(), length) != 0 || ::lseek(handle_.get(), length, SEEK_SET) != length) {
        throwErrno("cannot cut " + path.string(), errno);
    }
    owned_ = true;
}

AtomicFile::~AtomicFile() {
    handle_.close();
    if (owned_) {
        ::unlink(path_.c_str());
    }
}

// The message is made only on failure: this runs for every piece of every download.
void AtomicFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(handle_.get(), data.data(), data.size());
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            throwErrno("cannot write " + path_.string(), error);
        }
        if (n == 0) {
            throwErrno("cannot write " + path_.string(), ENOSPC);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::sync() {
    if (::fsync(handle_.get()) != 0) {
        throwErrno("cannot sync " + path_.string(), errno);
    }
}

void AtomicFile::close() {
    if (!handle_.close()) {
        throwErrno("cannot close " + path_.string(), errno);
    }
}

FileIdentity AtomicFile::commit(const fs::path& target, const ReplaceOptions& options) {
    sync();
    const FileIdentity identity = replaceFrom(handle_, path_, target, access_, options);
    owned_ = false;
    // The content is on the disk and in place: what closing reports changes nothing now.
    handle_.close();
    return identity;
}

void replaceWith(const fs::path& source, const fs::path& target, const ReplaceOptions& options) {
    const FileHandle file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        throwErrno("cannot open " + source.string(), errno);
    }
    replaceFrom(file, source, target, FileAccess::LikeTarget, options);
}

}  // namespace bmr::platform
