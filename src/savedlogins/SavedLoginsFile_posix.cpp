/*
 * Reads a whole file under a size cap and provides the lock between processes, using an exclusive
 * flock on a separate lock file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "savedlogins/SavedLoginsFile.h"

namespace bmr {
namespace {

std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

FileContent readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const platform::FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return {errno == ENOENT ? FileContent::Status::Missing : FileContent::Status::Unreadable, {}};
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer concerns the very file that is
    // read below.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return {FileContent::Status::Unreadable, {}};
    }
    FileContent content{FileContent::Status::Read, {}};
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            return {FileContent::Status::Unreadable, {}};
        }
        content.bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so the content passes the cap by at most one buffer before the
        // read is given up.
        if (content.bytes.size() > maxBytes) return {FileContent::Status::Unreadable, {}};  // grew while read
    }
}

InterProcessLock::InterProcessLock(const std::string& path) {
    const std::string lockPath = path + ".lock";
    platform::FileHandle lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) throw SavedLoginsIoError(systemError("cannot open " + lockPath, errno));
    // Waits until the other holder lets go. A signal can end the wait early with EINTR, which only
    // means waiting again.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw SavedLoginsIoError(systemError("cannot lock " + lockPath, errno));
    }
    // Reached only with the lock held; on a throw above, the local handle closes the file.
    lock_ = std::move(lock);
}

InterProcessLock::~InterProcessLock() = default;  // closing releases the lock

}  // namespace bmr
