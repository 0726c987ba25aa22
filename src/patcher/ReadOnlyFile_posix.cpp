#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"

namespace bmr {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw FileError("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileError("cannot read the size of " + path.string() + ": " + std::strerror(error));
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

ReadOnlyFile::~ReadOnlyFile() { ::close(static_cast<int>(handle_)); }

void ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t n) const {
    while (n > 0) {
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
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
