// The saved-logins file on Windows: the same guarantees as on POSIX, with Win32 calls.
#include <windows.h>

#include "common/PathText.h"
#include "platform/WinHandle.h"
#include "platform/WinText.h"
#include "savedlogins/SavedLoginsFile.h"

namespace bmr {
namespace {

std::wstring widePath(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }

}  // namespace

FileContent readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    // Others may read, rename or delete the file meanwhile, but cannot open it for writing while
    // this handle exists.
    const win::Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD err = GetLastError();
        // A missing directory counts as a missing file too.
        const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        return {missing ? FileContent::Status::Missing : FileContent::Status::Unreadable, {}};
    }
    // Only a file on disk: a pipe or a device would block the reader.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return {FileContent::Status::Unreadable, {}};
    FileContent content{FileContent::Status::Read, {}};
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return {FileContent::Status::Unreadable, {}};
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) return content;
        content.bytes.append(buffer, n);
        // The size is not asked for beforehand, so this check alone enforces the cap.
        if (content.bytes.size() > maxBytes) return {FileContent::Status::Unreadable, {}};
    }
}

InterProcessLock::InterProcessLock(const std::string& path) {
    // Sharing read and write lets a second process open the lock file and wait in LockFileEx;
    // without it, its open would fail at once.
    win::Handle lock(CreateFileW(widePath(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!lock.valid()) throw SavedLoginsIoError(win::lastErrorText("cannot open " + path + ".lock"));
    // Zeroed, so the locked range starts at offset 0. The range may reach beyond the end of the
    // file, so an empty lock file works.
    OVERLAPPED whole{};
    // Without the fail-immediately flag this call waits for the current holder.
    if (!LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        throw SavedLoginsIoError(win::lastErrorText("cannot lock " + path + ".lock"));
    }
    // release() gives up ownership; otherwise the local handle would close at the end of the
    // constructor and drop the lock.
    lock_ = platform::FileHandle(lock.release());
}

InterProcessLock::~InterProcessLock() = default;  // closing releases the lock

}  // namespace bmr
