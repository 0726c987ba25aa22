#include <windows.h>

#include <string>

#include "common/Errors.h"
#include "common/PathText.h"
#include "platform/LockFile.h"
#include "platform/WinText.h"

namespace bmr::platform {
namespace {

// The locked byte lies far beyond the recorded id: a locked range cannot be read through
// other handles, and those who wait read the id.
constexpr DWORD LOCKED_OFFSET_HIGH = 0x7fffffff;

[[noreturn]] void throwLastError(const std::string& what) { throw FileError(win::lastErrorText(what)); }

HANDLE openLockFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // Every sharing mode: the other runs open the same file while this one holds it.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool lockRange(HANDLE handle, DWORD flags) {
    OVERLAPPED at{};
    at.OffsetHigh = LOCKED_OFFSET_HIGH;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

}  // namespace

std::optional<LockFile> LockFile::open(const std::filesystem::path& path) {
    FileHandle handle(openLockFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
    if (handle.valid()) {
        return LockFile(std::move(handle), path, true);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT) {
        throw FileError(win::errorText("cannot open " + utf8Of(path), error));
    }
    handle = FileHandle(openLockFile(path, GENERIC_READ, OPEN_EXISTING));
    if (handle.valid()) {
        return LockFile(std::move(handle), path, false);
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    throwLastError("cannot open " + utf8Of(path));
}

bool LockFile::tryLock() {
    if (lockRange(handle_.get(), LOCKFILE_FAIL_IMMEDIATELY)) {
        return true;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
        return false;
    }
    throwLastError("cannot lock " + utf8Of(path_));
}

void LockFile::lock() {
    if (!lockRange(handle_.get(), 0)) {
        throwLastError("cannot lock " + utf8Of(path_));
    }
}

void LockFile::recordHolder() {
    if (!writable_) {
        return;
    }
    const std::string text = std::to_string(GetCurrentProcessId()) + "\n";
    LARGE_INTEGER start{};
    DWORD written = 0;
    // Only a hint for those who wait: a failed write leaves them naming no process.
    if (SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN) && SetEndOfFile(handle_.get())) {
        WriteFile(handle_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

std::optional<unsigned long> LockFile::holder() const {
    char buffer[32];
    DWORD got = 0;
    OVERLAPPED at{};
    if (!ReadFile(handle_.get(), buffer, sizeof buffer, &got, &at) || got == 0) {
        return std::nullopt;
    }
    return parseHolder(std::string_view(buffer, got));
}

}  // namespace bmr::platform
