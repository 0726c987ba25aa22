/*
 * Opens regular files for reading and serves positional reads from them. openRegularFile opens
 * first and then examines what it got; the constructor keeps that descriptor and records the size
 * once, and readAt works on the same descriptor without moving its file position. Failures surface
 * as FileError with the path in the message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"

namespace bmr {

platform::FileHandle openRegularFile(const std::filesystem::path& path) {
    // O_NONBLOCK makes opening a FIFO return at once; on a regular file it changes nothing.
    platform::FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        throw FileError("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so the answer concerns the very file that was opened
    // even if the name is replaced meanwhile.
    if (::fstat(file.get(), &st) != 0) {
        throw FileError("cannot examine " + path.string() + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileError("cannot read " + path.string() + ": not a regular file");
    }
    return file;
}

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : path_(path), file_(openRegularFile(path)) {
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) {
        throw FileError("cannot read the size of " + path.string() + ": " + std::strerror(errno));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

ReadOnlyFile::~ReadOnlyFile() = default;

// Fills all n bytes or throws. pread may return less than asked: if 100 bytes are wanted and 60
// arrive, the next round asks for 40 at offset + 60.
void ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t n) const {
    while (n > 0) {
        const ssize_t got = ::pread(file_.get(), buffer, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError("cannot read " + path_.string() + ": " + std::strerror(errno));
        }
        if (got == 0) {
            throw FileError("cannot read " + path_.string() + ": it became shorter while being read");
        }
        buffer += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

}  // namespace bmr
