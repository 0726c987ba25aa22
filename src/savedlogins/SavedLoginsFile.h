#pragma once

#include <cstdint>
#include <string>

#include "common/Errors.h"
#include "platform/FileHandle.h"

namespace bmr {

// The saved-logins file could not be read, written or locked.
BMR_DEFINE_ERROR(SavedLoginsIoError, FileError);

struct FileContent {
    enum class Status { Missing, Unreadable, Read };
    Status status = Status::Missing;
    std::string bytes;
};

// A saved-logins file holds a handful of names; anything larger is not one.
inline constexpr std::uint64_t MAX_SAVED_LOGINS_FILE_BYTES = 1u << 20;

// The whole file. "Unreadable" covers a path that exists but cannot be opened or read, and
// one that is no regular file (a FIFO would block the reader) or is larger than maxBytes.
FileContent readWholeFile(const std::string& path, std::uint64_t maxBytes = MAX_SAVED_LOGINS_FILE_BYTES);

// Makes bytes the file's whole content so that a crash or a full disk leaves either the old
// file or the new one, never a truncated one; private to the user from its first byte, since
// it may hold cookies. Throws FileError.
void replaceFile(const std::string& path, const std::string& bytes);

// Serialises reload-merge-write cycles of launcher processes sharing one file. Held from
// construction to destruction; a lock file beside the file carries the lock and is left in place.
// A symbolic link in the lock file's place is refused, never followed.
class InterProcessLock {
public:
    explicit InterProcessLock(const std::string& path);
    ~InterProcessLock();
    InterProcessLock(const InterProcessLock&) = delete;
    InterProcessLock& operator=(const InterProcessLock&) = delete;

private:
    platform::FileHandle lock_;
};

}  // namespace bmr
