#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/Errors.h"
#include "platform/LockFile.h"

namespace bmr::platform {
namespace {

[[noreturn]] void throwErrno(const std::string& what, int error) {
    throw FileError(what + ": " + std::strerror(error));
}

bool cannotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::optional<LockFile> LockFile::open(const std::filesystem::path& path) {
    // flock, not fcntl: fcntl's locks belong to the process, so a second run inside one
    // process would not wait, and closing any descriptor of the file would drop them.
    FileHandle handle(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (handle.valid()) {
        return LockFile(std::move(handle), path, true);
    }
    const int error = errno;
    if (!cannotWrite(error)) {
        throwErrno("cannot open " + path.string(), error);
    }
    handle = FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (handle.valid()) {
        return LockFile(std::move(handle), path, false);
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    throwErrno("cannot open " + path.string(), errno);
}

bool LockFile::tryLock() {
    while (::flock(handle_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            throwErrno("cannot lock " + path_.string(), errno);
        }
    }
    return true;
}

void LockFile::lock() {
    while (::flock(handle_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throwErrno("cannot lock " + path_.string(), errno);
        }
    }
}

void LockFile::recordHolder() {
    if (!writable_) {
        return;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    // Only a hint for those who wait: a short write leaves them naming no process.
    if (::ftruncate(handle_.get(), 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(handle_.get(), text.data(), text.size(), 0);
    }
}

std::optional<unsigned long> LockFile::holder() const {
    char buffer[32];
    const auto got = ::pread(handle_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    return parseHolder(std::string_view(buffer, static_cast<std::size_t>(got)));
}

}  // namespace bmr::platform
