#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "savedlogins/SavedLoginsFile.h"

namespace bmr {
namespace {

std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string directoryOf(const std::string& path) {
    auto dir = std::filesystem::path(path).parent_path();
    return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

FileContent readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return {errno == ENOENT ? FileContent::Status::Missing : FileContent::Status::Unreadable, {}};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return {FileContent::Status::Unreadable, {}};
    }
    FileContent content{FileContent::Status::Read, {}};
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return {FileContent::Status::Unreadable, {}};
        }
        content.bytes.append(buffer, static_cast<std::size_t>(n));
        if (content.bytes.size() > maxBytes) return {FileContent::Status::Unreadable, {}};  // grew while read
    }
}

void replaceFile(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    // mkostemp creates the file with mode 0600 before anything is written to it.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) throw SavedLoginsIoError(systemError("cannot create a temporary file for " + path, errno));
    bool committed = false;
    struct RemoveUnlessCommitted {
        const std::string& name;
        const bool& committed;
        ~RemoveUnlessCommitted() {
            if (!committed) ::unlink(name.c_str());
        }
    } cleanup{temp, committed};

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SavedLoginsIoError(systemError("cannot write " + temp, errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw SavedLoginsIoError(systemError("cannot sync " + temp, errno));
    if (::close(fd.release()) != 0) throw SavedLoginsIoError(systemError("cannot close " + temp, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        throw SavedLoginsIoError(systemError("cannot replace " + path, errno));
    }
    committed = true;
    // The rename itself must survive a crash, or the old content comes back.
    Fd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

InterProcessLock::InterProcessLock(const std::string& path) {
    const std::string lockPath = path + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw SavedLoginsIoError(systemError("cannot open " + lockPath, errno));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            throw SavedLoginsIoError(systemError("cannot lock " + lockPath, err));
        }
    }
    handle_ = fd;
}

InterProcessLock::~InterProcessLock() { ::close(static_cast<int>(handle_)); }  // closing releases the lock

}  // namespace bmr
