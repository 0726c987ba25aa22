/*
 * Creates, writes and syncs temporary files with POSIX calls and puts finished ones in place by
 * rename. Content goes through the temporary file's descriptor, which must be closed before the
 * file is installed. If the rename crosses volumes, the content is copied into a second temporary
 * file beside the target and that one is renamed. System call failures surface as FileError,
 * except in cleanup and directory syncing, where they are ignored.
 */
#include "patcher/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "patcher/PatcherErrors.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, int error) {
    throw FileError(what + ": " + std::strerror(error));
}

// Owns a descriptor and closes it on every way out, exceptions included; a negative one from a
// failed open is left alone.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void syncDirectoryOf(const fs::path& path) {
    // Makes the rename itself durable; a failure here leaves a valid file either way.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

// The message is made only on failure: this runs for every piece of every download.
void writeAll(int fd, std::string_view data, const fs::path& path) {
    // A write may take only part of the data, so the loop goes on with the rest; one interrupted
    // by a signal is repeated.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // Saved at once, because building the message could change errno.
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            throwErrno("cannot write " + path.string(), error);
        }
        if (n == 0) {
            // No progress and no errno: reported as a full disk instead of looping forever.
            throwErrno("cannot write " + path.string(), ENOSPC);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The mode the new content takes: the installed file's, so that an update keeps what the
// player or the installer set (an execute bit, read access for other users); a file new to
// the installation gets the ordinary 0644 instead of the temporary file's private 0600.
mode_t modeFor(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
        return st.st_mode & 07777;
    }
    return 0644;
}

void setMode(const fs::path& file, mode_t mode) {
    if (::chmod(file.c_str(), mode) != 0) {
        throwErrno("cannot set the mode of " + file.string(), errno);
    }
}

}  // namespace

TempFile::TempFile(const fs::path& directory, std::string_view prefix) {
    std::string pattern = (directory / (std::string(prefix) + "XXXXXX")).string();
    // mkostemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy; the finished name is read back from it.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    handle_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (handle_ < 0) {
        throwErrno("cannot create a temporary file in " + directory.string(), errno);
    }
    path_ = buffer.data();
}

TempFile::~TempFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
    // Without a release the file is deleted, so an exception midway leaves no partial file behind.
    if (!released_) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

void TempFile::write(std::string_view data) { writeAll(static_cast<int>(handle_), data, path_); }

void TempFile::syncAndClose() {
    const int fd = static_cast<int>(handle_);
    // Cleared before anything can fail, so that the destructor cannot close the same descriptor
    // number again after it may have been reused.
    handle_ = -1;
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throwErrno("cannot sync " + path_.string(), error);
    }
    if (::close(fd) != 0) {
        throwErrno("cannot close " + path_.string(), errno);
    }
}

void TempFile::close() {
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0) {
        throwErrno("cannot close " + path_.string(), errno);
    }
}

void installAtomically(const fs::path& source, const fs::path& target,
                       const std::function<void(std::uint64_t)>& beforeWrite) {
    // Read before the rename, after which target would already name the new file.
    const mode_t mode = modeFor(target);
    setMode(source, mode);
    if (::rename(source.c_str(), target.c_str()) == 0) {
        syncDirectoryOf(target);
        return;
    }
    // EXDEV means that source and target lie on different file systems; any other error is final.
    if (errno != EXDEV) {
        throwErrno("cannot move " + source.string() + " to " + target.string(), errno);
    }
    // Another volume: copy beside the target so that the final step is still one rename.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Named after the target with a leading dot: for "data.bin" it starts with ".data.bin.bmr-".
    TempFile sibling(dir, "." + target.filename().string() + ".bmr-");
    {
        Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) {
            throwErrno("cannot open " + source.string(), errno);
        }
        std::vector<char> buffer(1 << 20);
        while (true) {
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("cannot read " + source.string(), errno);
            }
            if (n == 0) {
                break;
            }
            // Announced before writing, so that a callback that throws stops the copy; the sibling
            // is then removed and target stays as it was.
            if (beforeWrite) {
                beforeWrite(static_cast<std::uint64_t>(n));
            }
            sibling.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    }
    sibling.syncAndClose();
    // The sibling is a new file with mkostemp's private mode, so the mode set on source has to be
    // applied again.
    setMode(sibling.path(), mode);
    if (::rename(sibling.path().c_str(), target.c_str()) != 0) {
        throwErrno("cannot move " + sibling.path().string() + " to " + target.string(), errno);
    }
    // The sibling's name is gone after the rename, so its destructor has nothing left to delete.
    sibling.release();
    syncDirectoryOf(target);
    // The target is complete by now, so a source that cannot be removed is no failure.
    std::error_code ec;
    fs::remove(source, ec);
}

}  // namespace bmr
