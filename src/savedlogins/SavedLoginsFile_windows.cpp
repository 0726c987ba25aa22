// The saved-logins file on Windows: the same guarantees as on POSIX, with Win32 calls.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "common/PathText.h"
#include "platform/WinHandle.h"
#include "platform/WinRandom.h"
#include "platform/WinText.h"
#include "savedlogins/SavedLoginsFile.h"

namespace bmr {
namespace {

std::wstring widePath(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }

struct LocalMemory {
    void* p = nullptr;
    ~LocalMemory() { LocalFree(p); }
};

// The current user's SID as text, for an access list that names only that user.
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw SavedLoginsIoError(win::lastErrorText("cannot read the current user"));
    }
    const win::Handle tokenHandle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        throw SavedLoginsIoError(win::lastErrorText("cannot read the current user"));
    }
    LocalMemory text;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
        throw SavedLoginsIoError(win::lastErrorText("cannot read the current user"));
    }
    text.p = sid;
    return sid;
}

std::string randomSuffix() {
    auto suffix = win::randomHex(6);
    if (!suffix) {
        // A guessable name beside a file of cookies is not worth the save.
        throw SavedLoginsIoError("cannot make a temporary name for the saved logins");
    }
    return *suffix;
}

}  // namespace

FileContent readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    const win::Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD err = GetLastError();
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
        if (n == 0) return content;
        content.bytes.append(buffer, n);
        if (content.bytes.size() > maxBytes) return {FileContent::Status::Unreadable, {}};
    }
}

void replaceFile(const std::string& path, const std::string& bytes) {
    const std::wstring target = widePath(path);
    const std::string tempName = path + "." + randomSuffix();
    const std::wstring temp = widePath(tempName);
    // Private from its creation, since it may hold cookies: the access list names the
    // current user alone and inherits nothing from the directory.
    const std::wstring sddl = L"D:P(A;;FA;;;" + currentUserSid() + L")";
    LocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor.p,
                                                              nullptr)) {
        throw SavedLoginsIoError(win::lastErrorText("cannot describe the access of " + path));
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.p, FALSE};
    {
        win::Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw SavedLoginsIoError(win::lastErrorText("cannot create " + tempName));
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
            if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr) || n == 0) {
                const std::string message = win::lastErrorText("cannot write " + tempName);
                file.close();
                DeleteFileW(temp.c_str());
                throw SavedLoginsIoError(message);
            }
            written += n;
        }
        if (!FlushFileBuffers(file.get())) {
            const std::string message = win::lastErrorText("cannot flush " + tempName);
            file.close();
            DeleteFileW(temp.c_str());
            throw SavedLoginsIoError(message);
        }
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string message = win::lastErrorText("cannot replace " + path);
        DeleteFileW(temp.c_str());
        throw SavedLoginsIoError(message);
    }
}

InterProcessLock::InterProcessLock(const std::string& path) {
    win::Handle lock(CreateFileW(widePath(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!lock.valid()) throw SavedLoginsIoError(win::lastErrorText("cannot open " + path + ".lock"));
    OVERLAPPED whole{};
    if (!LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        throw SavedLoginsIoError(win::lastErrorText("cannot lock " + path + ".lock"));
    }
    handle_ = reinterpret_cast<std::intptr_t>(lock.release());
}

InterProcessLock::~InterProcessLock() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

}  // namespace bmr
