// The saved-logins file on Windows: the same guarantees as on POSIX, with Win32 calls.
#include <windows.h>

#include <filesystem>

#include "savedlogins/SavedLoginsFile.h"

namespace bmr {
namespace {

std::wstring widePath(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

std::string lastError(const std::string& what) { return what + ": Windows error " + std::to_string(GetLastError()); }

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

FileContent readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    Handle file{CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        return {missing ? FileContent::Status::Missing : FileContent::Status::Unreadable, {}};
    }
    // Only a file on disk: a pipe or a device would block the reader.
    if (GetFileType(file.h) != FILE_TYPE_DISK) return {FileContent::Status::Unreadable, {}};
    FileContent content{FileContent::Status::Read, {}};
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) return {FileContent::Status::Unreadable, {}};
        if (n == 0) return content;
        content.bytes.append(buffer, n);
        if (content.bytes.size() > maxBytes) return {FileContent::Status::Unreadable, {}};
    }
}

void replaceFile(const std::string& path, const std::string& bytes) {
    const std::wstring target = widePath(path);
    const std::wstring temp = target + L".new";
    {
        Handle file{CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) throw SavedLoginsIoError(lastError("cannot create " + path + ".new"));
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
            if (!WriteFile(file.h, bytes.data() + written, chunk, &n, nullptr) || n == 0) {
                DeleteFileW(temp.c_str());
                throw SavedLoginsIoError(lastError("cannot write " + path + ".new"));
            }
            written += n;
        }
        if (!FlushFileBuffers(file.h)) throw SavedLoginsIoError(lastError("cannot flush " + path + ".new"));
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        throw SavedLoginsIoError(lastError("cannot replace " + path));
    }
}

InterProcessLock::InterProcessLock(const std::string& path) {
    HANDLE h = CreateFileW(widePath(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw SavedLoginsIoError(lastError("cannot open " + path + ".lock"));
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        throw SavedLoginsIoError(lastError("cannot lock " + path + ".lock"));
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

InterProcessLock::~InterProcessLock() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

}  // namespace bmr
